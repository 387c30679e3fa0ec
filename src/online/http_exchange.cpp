/*
 * Carries the online calls and the installer download over the HTTP client, turning client errors
 * into text. Both classes keep the client and the response as members, because later reads
 * continue from what send stored. An exchange builds its client inside send, while a download has
 * build_client as a separate step that must succeed first.
 */
#include "online/http_exchange.h"

#include <utility>

namespace zv::online {

HttpRequest to_http_request(const ApiRequest& request, const HttpTimeLimits& limits) {
  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  // Without a token the header is left out altogether, not sent empty.
  if (request.bearer_token) http.headers.push_back({"authorization", "Bearer " + *request.bearer_token});
  if (request.json_body) {
    http.headers.push_back({"content-type", std::string(kJsonContentType)});
    http.body = *request.json_body;
  }
  http.limits = limits;
  // A hop to plain http would send the password and the token in clear.
  http.redirects = HttpRedirectPolicy::https_only;
  http.body_cap = kApiBodyCap;
  return http;
}

zv::Expected<std::uint16_t, std::string> HttpExchange::send(const ApiRequest& request) {
  auto client = factory_.build();
  // A client that cannot be built is reported like a failed send, so settle passes either one to
  // send_failed.
  if (!client) return zv::unexpected(http_error_text(client.error()));
  client_ = std::move(*client);
  auto response = client_->send(to_http_request(request, limits_));
  if (!response) return zv::unexpected(http_error_text(response.error()));
  response_ = std::move(*response);
  return response_->status();
}

// Valid only after send has returned a status, since that is when response_ is filled.
zv::Expected<std::string, std::string> HttpExchange::read_text() {
  auto text = response_->text();
  if (!text) return zv::unexpected(http_error_text(text.error()));
  return std::move(*text);
}

zv::Expected<void, std::string> HttpDownload::build_client() {
  auto client = factory_.build();
  if (!client) return zv::unexpected(http_error_text(client.error()));
  client_ = std::move(*client);
  return {};
}

zv::Expected<DownloadHead, std::string> HttpDownload::send(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.limits = limits_;
  // The address was tested to be https; a redirect must not take the installer from elsewhere.
  request.redirects = HttpRedirectPolicy::https_only;
  request.body_cap = kUpdateBodyCap;
  auto response = client_->send(request);
  if (!response) return zv::unexpected(http_error_text(response.error()));
  response_ = std::move(*response);
  return DownloadHead{response_->status(), response_->content_length()};
}

// There are three outcomes: an error text, an empty optional at the end of the body, or a view of
// the next bytes. The view points into piece_, which the next piece overwrites, so the caller must
// use or copy it before calling again.
zv::Expected<std::optional<std::string_view>, std::string> HttpDownload::next_piece() {
  auto piece = response_->next_piece();
  if (!piece) return zv::unexpected(http_error_text(piece.error()));
  if (!*piece) return std::optional<std::string_view>();
  piece_ = std::move(**piece);
  return std::optional<std::string_view>(piece_);
}

}  // namespace zv::online
