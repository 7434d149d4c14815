#pragma once
// What the web view may load, which pages may call commands, and which links leave the app.
// Plain C++ so the rules can be tested without a display.
#include <string>
#include <string_view>

namespace tovrell::shell {

inline constexpr const char* kAppScheme = "tovrell";
inline constexpr const char* kAppOrigin = "tovrell://localhost";
inline constexpr const char* kStartUri = "tovrell://localhost/";

// True when the URI is inside the app's own scheme and origin.
bool is_app_uri(std::string_view uri);

// The schemes the desktop's default handler may open: http, https, mailto, tel.
bool is_external_link(std::string_view uri);

enum class NavigationVerdict { Allow, OpenExternally, Refuse };
// Main-frame navigation: the app's own pages load in place, external links go to the desktop,
// anything else is refused.
NavigationVerdict classify_navigation(std::string_view uri);

// The path part of an app URI ("/contacts" for "tovrell://localhost/contacts?x#y"), "/" when empty.
std::string app_path(std::string_view uri);

// The Content-Security-Policy of every served page: only the app's origin, plus the relay for fetch.
std::string content_security_policy(std::string_view relay_base_url);

// The origin ("scheme://host[:port]") of an absolute URL, empty when it has none.
std::string origin_of(std::string_view url);

}  // namespace tovrell::shell
