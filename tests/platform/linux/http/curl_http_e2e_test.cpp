// The libcurl client against the stand-in service, from tools/suites/52-http.sh: the
// shared cases, with the stand-in's root as the only one trusted and the production
// host names connected to its ports; then what libcurl would add by itself.

#include "platform/linux/http/curl_http.h"

#include "../../http_client_e2e_cases.h"

namespace zv {

std::unique_ptr<HttpClientFactory> make_e2e_factory(EnvLookup env, Registry* registry) {
  const test::Standin& s = test::standin();
  CurlHttpTestOptions options;
  options.ca_file = s.certs + "/ca.pem";
  for (const char* host : {"api", "download", "other", "wrong-name", "selfsigned", "expired"}) {
    std::string name = std::string(host) + ".zorvelin.com";
    options.connect_to.push_back(name + ":443:127.0.0.1:" + s.https);
    options.connect_to.push_back(name + ":80:127.0.0.1:" + s.http);
  }
  // A second port of the API host, for a hop that changes only the port.
  options.connect_to.push_back("api.zorvelin.com:8443:127.0.0.1:" + s.https);
  return std::make_unique<CurlHttpFactory>(registry, std::move(env), std::move(options));
}

namespace {

// libcurl asks for "Expect: 100-continue" only above a body size (1 MiB in the
// version Debian ships), so the small bodies of the shared cases cannot show that the
// client turns it off.
TEST_F(HttpClientE2e, LargeBodyGoesOutWithoutExpect) {
  const std::string body = "{\"message\":\"" + std::string(1100 * 1024, 'a') + "\"}";
  auto http = client();
  ASSERT_TRUE(http);
  HttpRequest request = get(kApi + "/api/large");
  request.method = "POST";
  request.headers = {{"content-type", "application/json; charset=utf-8"}};
  request.body = body;
  auto response = http->send(request);
  ASSERT_TRUE(response) << http_error_text(response.error());
  json log = request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(count_named(log[0], "expect"), 0);
  EXPECT_TRUE(has_line(log[0], "content-type: application/json; charset=utf-8"));
  EXPECT_TRUE(log[0]["body_hex"] == to_hex(body));
}

// The token stays with its origin: scheme, host and port, compared as an origin and not
// as text. (The WinHTTP suite reaches the stand-in through a hosts file, so only ports 443
// and 80; these hops are run here.)
TEST_F(HttpClientE2e, AuthorizationFollowsOnlyToTheSameOrigin) {
  struct Case {
    const char* location;
    const char* listener;
    bool kept;
  } cases[] = {
      {"/landing", "https", true},
      {"https://API.Zorvelin.com/landing", "https", true},
      {"https://api.zorvelin.com:443/landing", "https", true},
      {"https://api.zorvelin.com:8443/landing", "https", false},
      {"http://api.zorvelin.com/landing", "http", false},
      {"https://other.zorvelin.com/landing", "https", false},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    control("POST", "/reset");
    script({{"path", "/moved"},
            {"reply", {{"status", 302}, {"headers", json::array({json::array({"location", c.location})})}}}});
    HttpRequest request = get(kApi + "/moved");
    request.headers = {{"authorization", "Bearer secret"}};
    auto response = http->send(request);
    ASSERT_TRUE(response) << http_error_text(response.error());
    json log = request_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["target"], "/landing");
    EXPECT_EQ(log[1]["listener"], c.listener);
    EXPECT_EQ(count_named(log[1], "authorization"), c.kept ? 1 : 0);
  }
}

}  // namespace
}  // namespace zv
