#pragma once
// A scripted HTTP client for unit tests. Replies are arranged per method and URL (or
// queued for the next requests in turn); every request that would reach the wire is
// kept for checking. Nothing is followed: a scripted 3xx comes back as it is, like a
// redirect without a usable location. A request that matches nothing fails as if no
// connection could be made.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace zv {

struct FakeHttpReply {
  std::uint16_t status = 200;
  std::vector<HttpHeader> headers;
  // The body as it arrives, piece by piece.
  std::vector<std::string> pieces;
  // Set: sending fails with this kind (and the request's URL) instead of answering.
  std::optional<HttpErrorKind> send_error;
  // Set: after the pieces, reading fails with this kind instead of ending.
  std::optional<HttpErrorKind> body_error;

  static FakeHttpReply with_body(std::uint16_t status, std::string body, std::vector<HttpHeader> headers = {}) {
    FakeHttpReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    if (!body.empty()) reply.pieces.push_back(std::move(body));
    return reply;
  }
  static FakeHttpReply failing(HttpErrorKind kind) {
    FakeHttpReply reply;
    reply.send_error = kind;
    return reply;
  }
};

class FakeHttp final : public HttpClientFactory {
 public:
  // The reply to every request with this method and exact URL (a later call replaces it).
  void on(const std::string& method, const std::string& url, FakeHttpReply reply);
  // Replies for the next requests, whatever they ask, before the routes above.
  void push(FakeHttpReply reply);
  // While set, building a client fails with "builder error".
  void fail_build(bool fail);

  // Requests that passed the header check, in the order they were sent.
  std::vector<HttpRequest> sent() const;
  int builds() const;
  // Pieces handed to readers so far, over all responses.
  std::size_t pieces_read() const;
  // Responses dropped before their body was read to its end.
  int responses_dropped_early() const;

  Expected<std::unique_ptr<HttpClient>, HttpError> build() override;

 private:
  friend class FakeHttpClient;
  friend class FakeHttpResponse;
  Expected<FakeHttpReply, HttpError> take(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, FakeHttpReply> routes_;
  std::deque<FakeHttpReply> queue_;
  std::vector<HttpRequest> sent_;
  bool fail_build_ = false;
  int builds_ = 0;
  std::size_t pieces_read_ = 0;
  int dropped_early_ = 0;
};

}  // namespace zv
