/*
 * Decides from the text of a URI alone what may happen to it: load in place, go to the desktop or
 * be refused. classify_navigation tries the app's own origin first and the external schemes after
 * that, so whatever neither accepts ends as a refusal. The functions share no state, and a text
 * without a usable scheme or origin gives an empty string, not an error.
 */
#include "shell/web_policy.h"

#include <algorithm>
#include <cctype>

namespace tovrell::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Another character before the colon than a letter, digit, '+', '-' or '.' means there is no
// scheme, so "/a:b" gives an empty string.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return lower(uri.substr(0, colon));
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  std::string_view origin(kAppOrigin);
  if (uri.size() < origin.size() || lower(uri.substr(0, origin.size())) != origin) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_external_link(std::string_view uri) {
  std::string scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

NavigationVerdict classify_navigation(std::string_view uri) {
  if (is_app_uri(uri)) return NavigationVerdict::Allow;
  if (uri == "about:blank") return NavigationVerdict::Allow;
  if (is_external_link(uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

std::string app_path(std::string_view uri) {
  // The min keeps substr from throwing on a URI shorter than the origin; the rest is then empty
  // and the path becomes "/".
  std::string_view rest = uri.substr(std::min(uri.size(), std::string_view(kAppOrigin).size()));
  auto end = rest.find_first_of("?#");
  std::string path(rest.substr(0, end));
  return path.empty() ? "/" : path;
}

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  // With no path, query or fragment this is npos, and the whole URL is the origin.
  auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

std::string content_security_policy(std::string_view relay_base_url) {
  std::string relay = origin_of(relay_base_url);
  std::string connect = "connect-src 'self'";
  if (!relay.empty()) connect += " " + relay;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self' data:; " + connect +
         "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace tovrell::shell
