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

}  // namespace
}  // namespace zv
