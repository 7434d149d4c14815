/*
 * Pins down how addresses are sorted for the web view: which ones the app opens itself, which go
 * to an outside program and which are refused. It also checks how an address is cut down to a path
 * or an origin, and that the relay's origin reaches the content security policy.
 */
#include "shell/web_policy.h"

#include <gtest/gtest.h>

using namespace tovrell::shell;

TEST(WebPolicy, NavigationVerdicts) {
  struct Case { const char* uri; NavigationVerdict verdict; };
  // Two refused addresses begin with the full text of the app's own origin, so comparing prefixes
  // is not enough: in localhost.evil.example the host goes on, and in localhost@evil the host is
  // evil. Scheme and host match in either case.
  const Case cases[] = {
      {"tovrell://localhost/", NavigationVerdict::Allow},
      {"tovrell://localhost/contacts/abc?x=1#top", NavigationVerdict::Allow},
      {"TOVRELL://LOCALHOST/deals", NavigationVerdict::Allow},
      {"tovrell://localhost", NavigationVerdict::Allow},
      {"tovrell://localhost.evil.example/", NavigationVerdict::Refuse},
      {"tovrell://localhost@evil/", NavigationVerdict::Refuse},
      {"tovrell://other/", NavigationVerdict::Refuse},
      {"https://example.com/", NavigationVerdict::OpenExternally},
      {"HTTP://example.com/", NavigationVerdict::OpenExternally},
      {"mailto:ann@example.com", NavigationVerdict::OpenExternally},
      {"tel:+4412345", NavigationVerdict::OpenExternally},
      {"file:///etc/passwd", NavigationVerdict::Refuse},
      {"javascript:alert(1)", NavigationVerdict::Refuse},
      {"data:text/html,hi", NavigationVerdict::Refuse},
      {"ftp://example.com/", NavigationVerdict::Refuse},
      {"", NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.verdict) << c.uri;
}

TEST(WebPolicy, ExternalLinkSchemes) {
  EXPECT_TRUE(is_external_link("https://a.example"));
  EXPECT_TRUE(is_external_link("mailto:x@y"));
  EXPECT_FALSE(is_external_link("file:///tmp/x"));
  // The scheme must match whole: httpx merely begins like http, and the bare word https below has
  // no colon, so it names no scheme.
  EXPECT_FALSE(is_external_link("httpx://a"));
  EXPECT_FALSE(is_external_link("/relative"));
  EXPECT_FALSE(is_external_link("https"));
}

TEST(WebPolicy, AppPathAndCsp) {
  EXPECT_EQ(app_path("tovrell://localhost/contacts?x=1"), "/contacts");
  EXPECT_EQ(app_path("tovrell://localhost"), "/");
  EXPECT_EQ(app_path("tovrell://localhost/assets/index-abc.js"), "/assets/index-abc.js");
  EXPECT_EQ(origin_of("http://127.0.0.1:8765/api"), "http://127.0.0.1:8765");
  std::string csp = content_security_policy("https://relay.example.com/base");
  // The base path is cut off, leaving the origin. The semicolon in the searched text proves it,
  // since "/base" would stand before it.
  EXPECT_NE(csp.find("connect-src 'self' https://relay.example.com;"), std::string::npos);
  EXPECT_NE(csp.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
}
