// The libcurl client against the stand-in service, from tools/suites/52-http.sh: the
// shared cases, with the stand-in's root as the only one trusted and the production
// host names connected to its ports.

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

}  // namespace zv
