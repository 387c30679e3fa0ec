/*
 * Sends HTTP requests through WinHTTP and follows redirects itself. The factory builds a client
 * from the environment lookup and, when it has a registry, the Internet settings. For each request
 * the client loops over hops: a Hop picks its proxy, opens its own session, connection and
 * request, sends, and reads the status and headers, after which next_hop decides whether to
 * answer, refuse or go on. The last Hop moves into the response with its handles still open, and
 * the body is then drawn from it by next. One deadline, fixed before the first hop, covers
 * redirects and body alike.
 */
#include "platform/windows/http/winhttp_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "base/wide_text.h"
#include "http_support/body_text.h"
#include "http_support/http_url.h"
#include "http_support/internet_settings.h"
#include "http_support/redirects.h"
#include "platform/windows/http/code_page_text.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// The most that one call of next reads, however much WinHTTP has ready.
constexpr DWORD kPieceSize = 64 * 1024;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale; other bytes, those outside ASCII included, stay as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The end also loses CR and LF, which the front keeps.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Bytes outside ASCII go out percent-encoded; everything else as the caller wrote it.
std::string wire_target(std::string_view target) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : target) {
    // The two UTF-8 bytes C3 A9 become "%C3%A9". A percent sign is ASCII and passes through, so
    // text that is already encoded is not encoded twice.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Owns one WinHTTP handle and closes it once, which is why copying is ruled out. Assigning to h
// does not close what it held, so h is filled only while it is null.
struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// The proxy of one hop as WinHttpOpen takes it ("host:port"), with its credentials.
struct ProxyServer {
  std::wstring server;
  std::wstring user;
  std::wstring password;
};

// Nothing for a proxy WinHTTP cannot speak to (SOCKS, a TLS proxy).
std::optional<ProxyServer> proxy_server(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    if (ascii_lower(rest.substr(0, scheme)) != "http") return std::nullopt;
    rest.remove_prefix(scheme + 3);
  }
  // The path is cut off first, so that an "@" in it is not taken for the end of a login.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyServer proxy;
  // The last "@" ends the login and the first colon ends the user name, so a password may contain
  // both characters.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = rest.substr(0, at);
    const std::size_t colon = credentials.find(':');
    proxy.user = wide(credentials.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = wide(credentials.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  if (rest.empty()) return std::nullopt;
  proxy.server = wide(rest);
  return proxy;
}

// What a client needs to choose a proxy for each hop. internet is empty when the factory had no
// registry.
struct ClientSettings {
  EnvLookup env;
  std::optional<InternetSettings> internet;
};

// What one request asks of each hop, changed as redirects say.
using HopRequest = zv::HopRequest<HttpUrl>;

// The failure of a hop before its head arrived.
struct HopFailure {
  HttpErrorKind kind;
  HttpErrorCause cause = HttpErrorCause::none;
};

// One hop: its own session (the proxy can only be given when the session opens), its
// connection and its request, all closed with it.
class Hop {
 public:
  explicit Hop(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

  // Returns nothing on success, when the status and headers are ready and the body can be read
  // with next. The steps build on each other: options, headers and limits need the request handle
  // and must be in place before the send.
  std::optional<HopFailure> send(const HopRequest& hop, const ClientSettings& settings, const HttpTimeLimits& limits) {
    const std::optional<std::string> proxy_url =
        resolve_proxy({hop.url.scheme, hop.url.host}, settings.env, settings.internet);
    std::optional<ProxyServer> proxy;
    if (proxy_url) {
      proxy = proxy_server(*proxy_url);
      // A proxy that cannot be used fails the hop; the request does not go out directly instead.
      if (!proxy) return HopFailure{HttpErrorKind::request};
    }
    via_proxy_ = proxy.has_value();
    // The access type is always given outright, so the choice made by resolve_proxy holds and not
    // WinHTTP's own default. The final zero makes the session synchronous: the calls below block
    // until they are done.
    session_.h = WinHttpOpen(nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                             proxy ? proxy->server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session_.h == nullptr) return HopFailure{HttpErrorKind::builder};

    int port = 0;
    // Text that is no number leaves the port at 0, which WinHTTP takes as the default port of the
    // scheme.
    std::from_chars(hop.url.port.data(), hop.url.port.data() + hop.url.port.size(), port);
    const std::wstring host = wide(hop.url.host);
    connection_.h = WinHttpConnect(session_.h, host.c_str(), static_cast<INTERNET_PORT>(port), 0);
    if (connection_.h == nullptr) return failure_of(GetLastError());

    const std::wstring method = wide(hop.method);
    const std::wstring target = wide(wire_target(hop.url.target));
    // WinHTTP must not escape the target again, since wire_target has already put it in its final
    // form.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (hop.url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    request_.h = WinHttpOpenRequest(connection_.h, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request_.h == nullptr) return failure_of(GetLastError());
    head_request_ = hop.method == "HEAD";

    // Redirects are ours; no cookie store; no answer to an authentication challenge.
    // A login in the proxy's address is the one exception: WinHTTP uses no credentials
    // while its authentication is off, so it stays on for that request, the login goes
    // to the proxy as Basic with the first request, and the user's own logon is never
    // offered to anyone.
    const bool proxy_login = proxy && !proxy->user.empty();
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!proxy_login) features |= WINHTTP_DISABLE_AUTHENTICATION;
    if (!WinHttpSetOption(request_.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
      return HopFailure{HttpErrorKind::request};
    }
    if (proxy_login) {
      DWORD no_logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
      if (!WinHttpSetOption(request_.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &no_logon, sizeof no_logon) ||
          !WinHttpSetCredentials(request_.h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, proxy->user.c_str(),
                                 proxy->password.c_str(), nullptr)) {
        return HopFailure{HttpErrorKind::request};
      }
    }

    std::string lines;
    bool has_accept = false;
    for (const HttpHeader& h : hop.headers) has_accept = has_accept || same_name(h.name, "accept");
    // The default goes in only when the caller named no accept header in any letter case.
    if (!has_accept) lines += "accept: */*\r\n";
    for (const HttpHeader& h : hop.headers) lines += h.name + ": " + h.value + "\r\n";
    const std::wstring header_text = wide(lines);
    if (!WinHttpAddRequestHeaders(request_.h, header_text.c_str(), static_cast<DWORD>(header_text.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return HopFailure{HttpErrorKind::request};
    }

    // WinHTTP's limits are per operation and default to 30 to 60 seconds; the client
    // has none but the request's own. Sending makes the connection, TLS included, so
    // while it runs every operation is held to the connect limit; wine also waits for
    // the response head inside the send, under the limit of that wait alone.
    std::optional<std::int64_t> connect_ms;
    // A limit of 0 ms is raised to 1, because WinHTTP reads 0 as no limit at all.
    if (limits.connect) connect_ms = std::max<std::int64_t>(1, limits.connect->count());
    // With a connect limit of 5000 ms and 2000 ms left until the deadline, each operation gets
    // 2000.
    const int sending = limit_ms(connect_ms);
    if (!WinHttpSetTimeouts(request_.h, sending, sending, sending, sending) || !set_head_limit()) {
      return HopFailure{HttpErrorKind::request};
    }
    if (expired()) return HopFailure{HttpErrorKind::request};

    // WinHTTP reads the body from this buffer until the response head has been received, so the
    // hop keeps its own copy.
    body_ = hop.body.value_or("");
    const DWORD body_size = static_cast<DWORD>(body_.size());
    if (!WinHttpSendRequest(request_.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body_.empty() ? WINHTTP_NO_REQUEST_DATA : body_.data(), body_size, body_size, 0)) {
      return failure_of(GetLastError());
    }
    // The connect limit has done its work; from here on only the deadline bounds the waiting.
    if (!set_receive_limit()) return HopFailure{HttpErrorKind::request};
    if (!WinHttpReceiveResponse(request_.h, nullptr)) return failure_of(GetLastError());
    if (expired()) return HopFailure{HttpErrorKind::request};

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return HopFailure{HttpErrorKind::request};
    }
    // A proxy that refuses the tunnel answers in its place; the origin was never reached.
    if (via_proxy_ && status == 407 && hop.url.scheme == "https") {
      return HopFailure{HttpErrorKind::request, HttpErrorCause::proxy_login};
    }
    status_ = status;
    read_headers();
    return std::nullopt;
  }

  DWORD status() const { return status_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }

  std::optional<std::uint64_t> content_length() const {
    for (const HttpHeader& h : headers_) {
      if (same_name(h.name, "content-length")) return parse_content_length(h.value);
    }
    return std::nullopt;
  }

  enum class Piece { data, end, failure };
  // Gives the body piece by piece into out, replacing what it held. Once it has returned end or
  // failure, it keeps returning the same.
  Piece next(std::string& out) {
    if (failed_) return Piece::failure;
    if (ended_) return Piece::end;
    auto fail = [this] {
      failed_ = true;
      return Piece::failure;
    };
    // The limits are set anew for each piece, because the time left has shrunk since the last one.
    if (expired() || !set_receive_limit()) return fail();
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request_.h, &available)) return fail();
    if (expired()) return fail();
    // Zero available bytes mark the end of the body. If the head announced 100 bytes and 60 came,
    // that is a failure; after a HEAD request the same header is no promise of a body.
    if (available == 0) {
      // A body that ends before the length its head announced broke off.
      if (auto length = content_length(); length && body_expected() && received_ != *length) return fail();
      ended_ = true;
      return Piece::end;
    }
    out.resize(std::min(available, kPieceSize));
    DWORD got = 0;
    if (!WinHttpReadData(request_.h, out.data(), static_cast<DWORD>(out.size()), &got)) return fail();
    if (expired()) return fail();
    out.resize(got);
    received_ += got;
    // Asks again when a read brought nothing, so that a data piece is never empty.
    if (got == 0) return next(out);
    return Piece::data;
  }

 private:
  // The nearer of a limit of its own and the request's deadline; -1, WinHTTP's "no
  // limit", when there is neither.
  int limit_ms(std::optional<std::int64_t> own) const {
    std::optional<std::int64_t> ms = own;
    if (deadline_) {
      const std::int64_t left = remaining_ms();
      ms = ms ? std::min(*ms, left) : left;
    }
    if (!ms) return -1;
    // A deadline already reached leaves 0 ms, which becomes 1 so that it does not turn into no
    // limit; very long limits are cut to what an int holds.
    return static_cast<int>(std::clamp<std::int64_t>(*ms, 1, INT_MAX));
  }

  std::int64_t remaining_ms() const {
    // Needs a deadline to be set. Parts of a millisecond are dropped, so 0.9 ms counts as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    return std::max<std::int64_t>(0, left);
  }

  // WinHTTP limits each operation by itself, and several in a row can outlast the deadline, so
  // this is asked again after the blocking calls that receive.
  bool expired() const { return deadline_ && Clock::now() >= *deadline_; }

  bool set_head_limit() {
    // Without a deadline the -1 becomes the largest DWORD, WinHTTP's value for waiting without
    // end.
    DWORD ms = static_cast<DWORD>(limit_ms(std::nullopt));
    return WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
  }

  bool set_receive_limit() {
    DWORD ms = static_cast<DWORD>(limit_ms(std::nullopt));
    return WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms) && set_head_limit();
  }

  // HEAD answers and the statuses 1xx, 204 and 304 carry no body, even where a Content-Length is
  // given.
  bool body_expected() const { return !head_request_ && status_ >= 200 && status_ != 204 && status_ != 304; }

  static HopFailure failure_of(DWORD error) {
    // An address WinHTTP cannot take is reported as a builder error, other failures as request
    // errors.
    const bool unusable = error == ERROR_WINHTTP_INVALID_URL || error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    return HopFailure{unusable ? HttpErrorKind::builder : HttpErrorKind::request};
  }

  void read_headers() {
    DWORD size = 0;
    // Called without a buffer only to learn the size, which comes back in bytes; 200 bytes make a
    // buffer of 101 wide characters.
    WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &size, WINHTTP_NO_HEADER_INDEX)) {
      return;
    }
    // After a successful read size counts the bytes without the terminator, so this cuts the text
    // to its real length.
    raw.resize(size / sizeof(wchar_t));
    const std::string text = narrow(raw);
    std::string_view rest = text;
    bool status_line = true;
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      // The first line is the status line, whose code has already been queried as a number.
      if (status_line) {
        status_line = false;
        continue;
      }
      if (line.empty()) continue;
      if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
        // An obsolete folded line continues the previous header's value.
        headers_.back().value += ' ';
        // "a: b" followed by an indented "c" gives the value "b c".
        headers_.back().value += trim_blanks(line);
        continue;
      }
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      headers_.push_back(
          {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
    }
  }

  std::optional<Clock::time_point> deadline_;
  // Members are destroyed in reverse order, so the request closes before its connection and the
  // connection before its session.
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
  std::string body_;
  bool via_proxy_ = false;
  bool head_request_ = false;
  DWORD status_ = 0;
  std::vector<HttpHeader> headers_;
  std::uint64_t received_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

using WinHttpResponse = StreamedHttpResponse<Hop, CodePageTextDecoder>;

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(ClientSettings settings) : settings_(std::move(settings)) {}

  Expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request) override {
    auto fail = [](HttpErrorKind kind, const std::string& url) { return unexpected(HttpError{kind, url}); };
    auto first = parse_http_url(request.url);
    // first may hold a parse error. It is used without a test below, so this call has to refuse
    // every address that did not parse.
    if (auto refused = refused_before_sending(request, first)) return unexpected(std::move(*refused));
    // Kept as the caller wrote it: error texts use it unchanged.
    first->text = request.url;

    std::optional<Clock::time_point> deadline;
    // With a total of 10 seconds, a first hop that took 7 leaves 3 for the redirect and the body
    // together.
    if (request.limits.total) deadline = Clock::now() + *request.limits.total;

    // A copy that next_hop rewrites for each redirect, while the caller's request stays unchanged.
    HopRequest hop{request.method, *first, request.headers, request.body};
    for (int redirects = 0;; ++redirects) {
      auto transfer = std::make_unique<Hop>(deadline);
      if (auto failure = transfer->send(hop, settings_, request.limits)) {
        // The error names the address of the hop that failed, which after a redirect is not the
        // one the caller gave.
        return unexpected(HttpError{failure->kind, hop.url.text, failure->cause});
      }

      // Tested before the redirect decision, so a redirect with such a length fails as well.
      if (content_length_overflows(transfer->headers())) return fail(HttpErrorKind::request, hop.url.text);
      const HopOutcome outcome = next_hop(hop, request, redirects, static_cast<unsigned>(transfer->status()),
                                          transfer->headers(), resolve_http_location, same_http_origin);
      if (outcome == HopOutcome::answer) {
        // The response takes over the hop, so the connection stays open while the body is read.
        return std::unique_ptr<HttpResponse>(new WinHttpResponse(std::move(transfer), hop.url.text, request.body_cap));
      }
      if (outcome == HopOutcome::refused) return fail(HttpErrorKind::redirect, hop.url.text);
    }
  }

 private:
  ClientSettings settings_;
};

}  // namespace

// The registry is borrowed and must outlive the calls of build; null means no Internet settings.
// An empty lookup is replaced by the process environment.
WinHttpFactory::WinHttpFactory(Registry* registry, EnvLookup env)
    : registry_(registry), env_(env ? std::move(env) : EnvLookup(process_env)) {}

Expected<std::unique_ptr<HttpClient>, HttpError> WinHttpFactory::build() {
  if (!WinHttpCheckPlatform()) return unexpected(HttpError{HttpErrorKind::builder, {}});
  ClientSettings settings{env_, std::nullopt};
  // Read once per client: a later change of the system's proxy settings reaches only clients built
  // after it.
  if (registry_ != nullptr) settings.internet = read_internet_settings(*registry_);
  return std::unique_ptr<HttpClient>(new WinHttpClient(std::move(settings)));
}

}  // namespace zv
