#pragma once
// The HTTP client on libcurl. libcurl only moves the bytes of one hop: redirects,
// proxies, header defaults and the body's charset are ours, so the client behaves the
// same as the Windows one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_support/proxy_resolution.h"
#include "platform/http.h"
#include "platform/registry.h"

namespace zv {

// For tests only: trust this CA file instead of the system's roots, and connect to
// other addresses than the URL names ("HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries as
// libcurl's CURLOPT_CONNECT_TO takes them), so URLs and error texts keep their
// production host. Not applied to requests that go through a proxy: the proxy decides
// where the tunnel leads.
struct CurlHttpTestOptions {
  std::string ca_file;
  std::vector<std::string> connect_to;
};

class CurlHttpFactory final : public HttpClientFactory {
 public:
  // `registry` supplies the user's Internet settings (may be null: none); `env`
  // defaults to the process's environment.
  explicit CurlHttpFactory(Registry* registry, EnvLookup env = {});
  CurlHttpFactory(Registry* registry, EnvLookup env, CurlHttpTestOptions test_options);

  Expected<std::unique_ptr<HttpClient>, HttpError> build() override;

 private:
  Registry* registry_;
  EnvLookup env_;
  std::optional<CurlHttpTestOptions> test_options_;
};

}  // namespace zv
