#pragma once
// The HTTP client on WinHTTP. WinHTTP only moves the bytes of one hop: redirects,
// proxies, header defaults, the time limits of a whole request and the body's charset
// are ours, so the client behaves as the Linux one does. TLS is the system's: the
// server's chain must lead to a root of the system's store.

#include <memory>

#include "http_support/proxy_resolution.h"
#include "platform/http.h"
#include "platform/registry.h"

namespace zv {

class WinHttpFactory final : public HttpClientFactory {
 public:
  // `registry` supplies the user's Internet settings (may be null: none); `env`
  // defaults to the process's environment.
  explicit WinHttpFactory(Registry* registry, EnvLookup env = {});

  Expected<std::unique_ptr<HttpClient>, HttpError> build() override;

 private:
  Registry* registry_;
  EnvLookup env_;
};

}  // namespace zv
