#pragma once
// The exchanges of the online commands over the HTTP client port: one client
// built per call, one request, dropped when the call ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "online/api.h"
#include "online/update_download.h"
#include "platform/http.h"

namespace zv::online {

// Without limits a service that accepts and never answers would keep the
// page's call, and the sign-out waiting for it, pending for ever.
inline constexpr HttpTimeLimits kApiTimeLimits{std::chrono::seconds(15), std::chrono::seconds(60)};
// From the start of the connection until the last byte of the body.
inline constexpr HttpTimeLimits kDownloadTimeLimits{std::nullopt, std::chrono::seconds(180)};
// The service's records are small; an answer past this is read no further.
inline constexpr std::uint64_t kApiBodyCap = 4 * 1024 * 1024;

// The port's request for an API request: "authorization" when it carries a
// token, "content-type" only with a JSON body.
HttpRequest to_http_request(const ApiRequest& request, const HttpTimeLimits& limits);

class HttpExchange final : public Exchange {
 public:
  // The factory outlives the exchange.
  HttpExchange(HttpClientFactory& factory, HttpTimeLimits limits) : factory_(factory), limits_(limits) {}

  zv::Expected<std::uint16_t, std::string> send(const ApiRequest& request) override;
  zv::Expected<std::string, std::string> read_text() override;

 private:
  HttpClientFactory& factory_;
  HttpTimeLimits limits_;
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<HttpResponse> response_;
};

class HttpDownload final : public Download {
 public:
  HttpDownload(HttpClientFactory& factory, HttpTimeLimits limits) : factory_(factory), limits_(limits) {}

  zv::Expected<void, std::string> build_client() override;
  zv::Expected<DownloadHead, std::string> send(const std::string& url) override;
  zv::Expected<std::optional<std::string_view>, std::string> next_piece() override;

 private:
  HttpClientFactory& factory_;
  HttpTimeLimits limits_;
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<HttpResponse> response_;
  std::string piece_;
};

}  // namespace zv::online
