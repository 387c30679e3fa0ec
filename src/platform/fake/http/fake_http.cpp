/*
 * Plays the HTTP side of a test from a script. A request sent through a client goes to its
 * FakeHttp, which records it and picks a reply, and the reply comes back either as an error or as
 * a response that hands out its body piece by piece. Clients and responses hold a plain reference
 * to the FakeHttp and update its counters, so it must outlive them all.
 */
#include "platform/fake/http/fake_http.h"

#include "http_support/body_text.h"

namespace zv {

class FakeHttpResponse final : public HttpResponse {
 public:
  FakeHttpResponse(FakeHttp& owner, FakeHttpReply reply, std::string url, std::optional<std::uint64_t> body_cap)
      : owner_(owner), reply_(std::move(reply)), url_(std::move(url)), cap_(body_cap) {
    // Done in the body, after the members are set, because the helper is given this very object
    // and can only see headers once reply_ holds them.
    length_ = named_content_length(*this);
  }

  // A body counts as read only when next_piece has reported its end or its error. With two pieces,
  // a reader that stops after the second one is still counted as an early drop; it takes a third
  // call to set finished_.
  ~FakeHttpResponse() override {
    if (!finished_) {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.dropped_early_;
    }
  }

  std::uint16_t status() const override { return reply_.status; }
  std::optional<std::uint64_t> content_length() const override { return length_; }
  const std::vector<HttpHeader>& headers() const override { return reply_.headers; }
  const std::string& url() const override { return url_; }

  Expected<std::string, HttpError> text() override { return read_body_text(*this, nullptr); }

  Expected<std::optional<std::string>, HttpError> next_piece() override {
    if (next_ < reply_.pieces.size()) {
      // A refused piece leaves next_ and finished_ as they were, so it is not counted as read and
      // the response later counts as dropped early.
      if (!cap_.take(reply_.pieces[next_].size())) return unexpected(HttpError{HttpErrorKind::body, url_});
      std::lock_guard lock(owner_.mutex_);
      ++owner_.pieces_read_;
      return std::optional<std::string>(reply_.pieces[next_++]);
    }
    finished_ = true;
    if (reply_.body_error) return unexpected(HttpError{*reply_.body_error, url_});
    return std::optional<std::string>{};
  }

 private:
  FakeHttp& owner_;
  FakeHttpReply reply_;
  std::string url_;
  BodyCapCount cap_;
  std::optional<std::uint64_t> length_;
  std::size_t next_ = 0;
  bool finished_ = false;
};

class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(FakeHttp& owner) : owner_(owner) {}

  Expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request) override {
    for (const HttpHeader& h : request.headers) {
      // Checked before take, so a refused request is neither recorded nor uses up a queued reply.
      // A scripted send_error comes after take and does both.
      if (!http_header_value_sendable(h.value)) return unexpected(HttpError{HttpErrorKind::request, request.url});
    }
    auto reply = owner_.take(request);
    if (!reply) return unexpected(reply.error());
    if (reply->send_error) return unexpected(HttpError{*reply->send_error, request.url});
    return std::unique_ptr<HttpResponse>(
        new FakeHttpResponse(owner_, std::move(*reply), request.url, request.body_cap));
  }

 private:
  FakeHttp& owner_;
};

void FakeHttp::on(const std::string& method, const std::string& url, FakeHttpReply reply) {
  std::lock_guard lock(mutex_);
  routes_[{method, url}] = std::move(reply);
}

void FakeHttp::push(FakeHttpReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeHttp::fail_build(bool fail) {
  std::lock_guard lock(mutex_);
  fail_build_ = fail;
}

std::vector<HttpRequest> FakeHttp::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

int FakeHttp::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

std::size_t FakeHttp::pieces_read() const {
  std::lock_guard lock(mutex_);
  return pieces_read_;
}

int FakeHttp::responses_dropped_early() const {
  std::lock_guard lock(mutex_);
  return dropped_early_;
}

Expected<std::unique_ptr<HttpClient>, HttpError> FakeHttp::build() {
  std::lock_guard lock(mutex_);
  if (fail_build_) return unexpected(HttpError{HttpErrorKind::builder, {}});
  ++builds_;
  return std::unique_ptr<HttpClient>(new FakeHttpClient(*this));
}

Expected<FakeHttpReply, HttpError> FakeHttp::take(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  sent_.push_back(request);
  if (!queue_.empty()) {
    FakeHttpReply reply = std::move(queue_.front());
    queue_.pop_front();
    return reply;
  }
  auto it = routes_.find({request.method, request.url});
  if (it == routes_.end()) return unexpected(HttpError{HttpErrorKind::request, request.url});
  // A copy, so the route can answer again, while a queued reply is moved out and serves once.
  return it->second;
}

}  // namespace zv
