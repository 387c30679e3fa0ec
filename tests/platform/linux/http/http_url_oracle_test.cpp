// Our resolution of redirect locations (used where the HTTP library has none) against
// libcurl's, which the Linux client follows redirects with.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http_support/http_url.h"
#include "libcurl_resolution.h"

namespace zv {
namespace {

TEST(HttpUrl, LocationsResolveAsLibcurlResolvesThem) {
  // The bases differ in what a relative location has to replace: a last segment, a query, a
  // segment with a parameter below several folders, and no path at all, where landing must still
  // get its slash.
  const std::string bases[] = {
      "https://api.zorvelin.com/api/moved",
      "https://api.zorvelin.com/redirect/302/3?abs=1",
      "http://download.zorvelin.com:8080/a/b/c/d;p?q",
      "https://api.zorvelin.com",
  };
  const std::string locations[] = {
      "landing",
      "/redirect/302/2",
      "../up",
      "./here",
      "../../../../too/far",
      "?only=query",

      "//other.zorvelin.com/x",
      "https://other.zorvelin.com/landing?x=1",
      "http://download.zorvelin.com/f",
      "g;x?y#s",
      "/a/./b/../c",
      ".",
      "..",
      "g/",
      "a%2Fb",
  };
  for (const std::string& base : bases) {
    auto parsed = parse_http_url(base);
    ASSERT_TRUE(parsed) << base;
    for (const std::string& location : locations) {
      auto ours = resolve_http_location(*parsed, location);
      auto theirs = libcurl_resolution(base, location);
      ASSERT_TRUE(theirs) << base << " + " << location;
      ASSERT_TRUE(ours) << base << " + " << location;
      EXPECT_EQ(ours->text, *theirs) << base << " + " << location;
    }
  }
}

// The text keeps the spelling it came with, dot segments included, and loses only the fragment.
// The scheme is lowercased while the host keeps its case, a missing port comes from the scheme,
// and an empty path becomes a slash, so ?x gives the target /?x.
TEST(HttpUrl, PartsOnTheWire) {
  struct Case {
    std::string text;
    // Nothing here means the parser must refuse the text.
    std::optional<HttpUrl> parts;
  } cases[] = {
      {"https://api.zorvelin.com/api/x/../presets?a=b#frag",
       HttpUrl{"https://api.zorvelin.com/api/x/../presets?a=b", "https", "api.zorvelin.com", "443",
               "/api/x/../presets?a=b"}},
      {"HTTP://Download.Zorvelin.com:8080?x",
       HttpUrl{"HTTP://Download.Zorvelin.com:8080?x", "http", "Download.Zorvelin.com", "8080", "/?x"}},
      {"https://user:pw@[::1]:4443/p", HttpUrl{"https://user:pw@[::1]:4443/p", "https", "::1", "4443", "/p"}},
      {"not a url", std::nullopt},
      {"https:///nohost", std::nullopt},
      {"https://api.zorvelin.com:99999/", std::nullopt},
      {"https://api.zorvelin.com/a b", std::nullopt},
      {"mailto:someone@zorvelin.com", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_http_url(c.text);
    // Stops on a mismatch, so below this line both sides hold a value or neither does.
    ASSERT_EQ(parsed.has_value(), c.parts.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->text, c.parts->text);
    EXPECT_EQ(parsed->scheme, c.parts->scheme);
    EXPECT_EQ(parsed->host, c.parts->host);
    EXPECT_EQ(parsed->port, c.parts->port);
    EXPECT_EQ(parsed->target, c.parts->target);
  }
}

}  // namespace
}  // namespace zv
