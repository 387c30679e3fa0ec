#pragma once
// The HTTP client as the online commands and the installer download use it: one
// request at a time, sent by a client that is built for one call and dropped after.
// Redirects are followed by the adapter under the request's policy; the body is read
// whole as text (decoded by the charset the response names) or piece by piece.
// Every failure is one of six kinds, shown to the user as a short English text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace zv {

enum class HttpErrorKind {
  builder,   // the client could not be built, or the request is unusable before sending
  request,   // no connection, TLS failure, a time limit before the head, a header that cannot be sent
  redirect,  // too many redirects, or a hop the policy refuses
  body,      // the connection broke or a time limit ran out while the body arrived
  decode,    // the body could not be decoded
  upgrade,   // a protocol upgrade failed
};

// The one deeper cause the user is told: the rest would read alike whatever the
// library underneath, but a proxy that wants another login is the user's to mend.
enum class HttpErrorCause {
  none,
  proxy_login,  // the proxy refused the tunnel with 407: no login, or not the one it takes
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::request;
  // The URL of the request the failure belongs to, empty when there is none.
  std::string url;
  HttpErrorCause cause = HttpErrorCause::none;
  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// "error sending request" and the like; the only words the user sees of a failure.
inline std::string_view http_error_kind_text(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::builder:
      return "builder error";
    case HttpErrorKind::request:
      return "error sending request";
    case HttpErrorKind::redirect:
      return "error following redirect";
    case HttpErrorKind::body:
      return "request or response body error";
    case HttpErrorKind::decode:
      return "error decoding response body";
    case HttpErrorKind::upgrade:
      return "error upgrading connection";
  }
  return "error sending request";
}

// The kind's text, then " for url (" URL ")" when the URL is known, then the cause
// when there is one. No other deeper cause: the texts must not depend on the library
// underneath.
inline std::string http_error_text(const HttpError& error) {
  std::string text(http_error_kind_text(error.kind));
  if (!error.url.empty()) {
    text += " for url (";
    text += error.url;
    text += ")";
  }
  if (error.cause == HttpErrorCause::proxy_login) text += ": proxy authentication required (HTTP 407)";
  return text;
}

struct HttpHeader {
  std::string name;  // sent as written; the program writes lower-case names
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// A header value that cannot be put on the wire: a control character other than the
// horizontal tab (a token holding a line break, for instance) would split the request.
inline bool http_header_value_sendable(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

enum class HttpRedirectPolicy {
  any_scheme,  // http and https hops are followed
  https_only,  // a hop to anything but https fails with a redirect error
};

// At most this many redirects are followed for one request; one more is an error.
inline constexpr int kHttpMaxRedirects = 10;

struct HttpTimeLimits {
  // Until the connection (TLS included) of each hop is made.
  std::optional<std::chrono::milliseconds> connect;
  // The whole request: from the first connection until the last byte of the body,
  // redirects included.
  std::optional<std::chrono::milliseconds> total;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // In the order they are sent, after the client's own "accept: */*" (which a header
  // named "accept" here replaces).
  std::vector<HttpHeader> headers;
  // Nothing: no body and no content type. An empty string is sent as an empty body.
  std::optional<std::string> body;
  HttpTimeLimits limits;
  HttpRedirectPolicy redirects = HttpRedirectPolicy::any_scheme;
  // Set: reading the body (text() or piece by piece) fails with a body error as soon
  // as it has brought more bytes than this, so an endless answer cannot fill memory.
  std::optional<std::uint64_t> body_cap;
};

// A response whose head has arrived. Dropping it stops reading and closes the
// connection; pieces not read are never fetched.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual std::uint16_t status() const = 0;
  // The length that "content-length" names, when it names one.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // Every header line of the final response, in order, names as received.
  virtual const std::vector<HttpHeader>& headers() const = 0;
  // The URL that answered (the last hop of a redirect chain).
  virtual const std::string& url() const = 0;

  // The rest of the body, decoded as text by the charset of "content-type" (UTF-8 when
  // it names none the decoder knows); a byte-order mark wins; bytes that do not decode
  // become U+FFFD.
  virtual Expected<std::string, HttpError> text() = 0;
  // The next piece of the body as it arrived, or nothing at its end.
  virtual Expected<std::optional<std::string>, HttpError> next_piece() = 0;

  // The first header of that name (compared without ASCII case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the head of the final response (redirects
  // followed). Any status is a response; only the transport can fail.
  virtual Expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request) = 0;
};

// Builds one client per call. Building can fail (with the kind `builder` and no URL),
// which each command handles as its Part says.
class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual Expected<std::unique_ptr<HttpClient>, HttpError> build() = 0;
};

inline std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto lower = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
  };
  for (const HttpHeader& h : headers()) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(h.name[i]) == lower(name[i]);
    if (same) return h.value;
  }
  return std::nullopt;
}

}  // namespace zv
