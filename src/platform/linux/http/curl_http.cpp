#include "platform/linux/http/curl_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <mutex>

#include "http_support/body_text.h"
#include "http_support/internet_settings.h"
#include "http_support/redirects.h"
#include "platform/linux/http/iconv_text.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

// While this much of the body waits unread, libcurl is paused, so a reader that
// takes its time does not make the whole download pile up in memory.
constexpr std::size_t kBufferLimit = 256 * 1024;

bool global_init_ok() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct UrlParts {
  std::string url;
  std::string scheme;  // lower case
  std::string host;    // lower case, without IPv6 brackets
  std::string port;    // the default port when the URL names none
};

class CurlUrl {
 public:
  CurlUrl() : handle_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(handle_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  // Sets an absolute URL, or resolves a relative one against the URL already set.
  // libcurl reads the text up to its first NUL: an address holding one would
  // reach a shortened address instead of failing.
  bool set(const std::string& url) {
    return handle_ != nullptr && url.find('\0') == std::string::npos &&
           curl_url_set(handle_, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }

  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle_, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }

 private:
  CURLU* handle_;
};

std::optional<UrlParts> parts_of(const CurlUrl& url) {
  auto full = url.get(CURLUPART_URL);
  auto scheme = url.get(CURLUPART_SCHEME);
  auto host = url.get(CURLUPART_HOST);
  auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!full || !scheme || !host) return std::nullopt;
  std::string h = ascii_lower(*host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return UrlParts{*full, ascii_lower(*scheme), h, port.value_or("")};
}

std::optional<UrlParts> parse_absolute(const std::string& text) {
  CurlUrl url;
  if (!url.set(text)) return std::nullopt;
  auto parts = parts_of(url);
  // Kept as the caller wrote it: the request line and error texts use it unchanged.
  if (parts) parts->url = text;
  return parts;
}

std::optional<UrlParts> resolve_location(const std::string& base, const std::string& location) {
  CurlUrl url;
  if (!url.set(base) || !url.set(location)) return std::nullopt;
  return parts_of(url);
}

// What one request asks of each hop, changed as redirects say.
using HopRequest = zv::HopRequest<UrlParts>;

struct ClientSettings {
  EnvLookup env;
  std::optional<InternetSettings> internet;
  std::optional<CurlHttpTestOptions> test;
};

// One hop's transfer on its own multi handle, so the body can be read piece by piece
// on the caller's thread.
class Transfer {
 public:
  Transfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~Transfer() {
    if (multi_ != nullptr && easy_ != nullptr && attached_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(connect_to_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool usable() const { return easy_ != nullptr && multi_ != nullptr; }

  // False when libcurl refuses an option; the caller reports that as unsendable.
  bool start(const HopRequest& hop, const ClientSettings& settings, const HttpTimeLimits& limits,
             std::optional<Clock::time_point> deadline) {
    deadline_ = deadline;
    body_ = hop.body.value_or("");
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };

    set(CURLOPT_URL, hop.url.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out as the caller built it.
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // libcurl's own connect limit cannot be switched off; without a limit of ours the
    // longest it takes is the next best thing.
    long connect_ms = static_cast<long>(INT_MAX);
    if (limits.connect) connect_ms = static_cast<long>(std::max<std::int64_t>(1, limits.connect->count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    if (deadline_) set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(remaining_ms())));

    // The proxy is chosen here; an empty proxy keeps libcurl from reading the
    // environment itself (it would ignore HTTP_PROXY in capitals).
    std::optional<std::string> proxy = resolve_proxy({hop.url.scheme, hop.url.host}, settings.env, settings.internet);
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");

    if (settings.test) {
      if (!settings.test->ca_file.empty()) set(CURLOPT_CAINFO, settings.test->ca_file.c_str());
      if (!proxy) {
        for (const std::string& entry : settings.test->connect_to)
          connect_to_ = curl_slist_append(connect_to_, entry.c_str());
        if (connect_to_ != nullptr) set(CURLOPT_CONNECT_TO, connect_to_);
      }
    }

    bool has_accept = false;
    bool has_content_type = false;
    for (const HttpHeader& h : hop.headers) {
      has_accept = has_accept || same_name(h.name, "accept");
      has_content_type = has_content_type || same_name(h.name, "content-type");
    }
    if (!has_accept) headers_ = curl_slist_append(headers_, "accept: */*");
    for (const HttpHeader& h : hop.headers) {
      // "name;" is libcurl's way to send a header whose value is empty.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    // libcurl's own defaults that the client must not send.
    headers_ = curl_slist_append(headers_, "Expect:");
    if (!has_content_type) headers_ = curl_slist_append(headers_, "Content-Type:");
    set(CURLOPT_HTTPHEADER, headers_);

    if (hop.method == "GET" && !hop.body) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST" || hop.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      set(CURLOPT_POSTFIELDS, body_.c_str());
      if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
      set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (!ok) return false;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
    attached_ = true;
    return true;
  }

  // Runs the transfer until the final head has arrived or it ended.
  void wait_for_head() {
    drive([this] { return head_done_; });
  }

  bool head_done() const { return head_done_; }
  long status() const { return status_; }
  const std::vector<HttpHeader>& headers() const { return header_list_; }

  // Outcome once ended: nothing while running or after a clean end.
  bool ended() const { return done_ || timed_out_; }
  bool failed() const { return timed_out_ || (done_ && result_ != CURLE_OK); }
  CURLcode result() const { return timed_out_ ? CURLE_OPERATION_TIMEDOUT : result_; }
  // The status a proxy answered the tunnel's CONNECT with; 0 when there was none.
  long connect_status() const {
    long status = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &status) != CURLE_OK) return 0;
    return status;
  }

  // The next bytes of the body: a piece, nothing at the end, or a failure (ended()).
  enum class Piece { data, end, failure };
  Piece next(std::string& out) {
    if (buffer_.empty()) drive([this] { return !buffer_.empty(); });
    if (!buffer_.empty()) {
      out.swap(buffer_);
      buffer_.clear();
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      return Piece::data;
    }
    return failed() ? Piece::failure : Piece::end;
  }

 private:
  std::int64_t remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    return std::max<std::int64_t>(0, left);
  }

  template <class Done>
  void drive(Done done) {
    while (!done() && !ended()) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        done_ = true;
        result_ = CURLE_SEND_ERROR;
        return;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = message->data.result;
        }
      }
      if (done() || ended()) return;
      int wait_ms = 1000;
      if (deadline_) {
        std::int64_t left = remaining_ms();
        if (left == 0) {
          timed_out_ = true;
          return;
        }
        wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left));
      }
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.empty()) return 0;
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim 1xx head before it is forgotten.
      self->header_list_.clear();
      self->head_done_ = false;
      std::size_t space = line.find(' ');
      long status = 0;
      if (space != std::string_view::npos) {
        std::string_view digits = line.substr(space + 1, 3);
        std::from_chars(digits.data(), digits.data() + digits.size(), status);
      }
      self->status_ = status;
      return line.size();
    }
    if (line == "\r\n" || line == "\n") {
      if (self->status_ >= 200) self->head_done_ = true;
      return line.size();
    }
    if ((line.front() == ' ' || line.front() == '\t') && !self->header_list_.empty()) {
      // An obsolete folded line continues the previous header's value.
      auto& value = self->header_list_.back().value;
      value += ' ';
      value += trim_blanks(line);
      return line.size();
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      self->header_list_.push_back(
          {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->buffer_.size() >= kBufferLimit) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->buffer_.append(data, size * count);
    return size * count;
  }

  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  bool attached_ = false;
  std::string body_;
  std::optional<Clock::time_point> deadline_;

  long status_ = 0;
  bool head_done_ = false;
  std::vector<HttpHeader> header_list_;
  std::string buffer_;
  bool paused_ = false;
  bool done_ = false;
  bool timed_out_ = false;
  CURLcode result_ = CURLE_OK;
};

using CurlHttpResponse = StreamedHttpResponse<Transfer, IconvTextDecoder>;

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(ClientSettings settings) : settings_(std::move(settings)) {}

  Expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request) override {
    auto fail = [](HttpErrorKind kind, const std::string& url) { return unexpected(HttpError{kind, url}); };
    auto first = parse_absolute(request.url);
    if (auto refused = refused_before_sending(request, first)) return unexpected(std::move(*refused));

    std::optional<Clock::time_point> deadline;
    if (request.limits.total) deadline = Clock::now() + *request.limits.total;

    HopRequest hop{request.method, *first, request.headers, request.body};
    for (int redirects = 0;; ++redirects) {
      auto transfer = std::make_unique<Transfer>();
      if (!transfer->usable()) return fail(HttpErrorKind::builder, hop.url.url);
      if (!transfer->start(hop, settings_, request.limits, deadline)) return fail(HttpErrorKind::request, hop.url.url);
      transfer->wait_for_head();
      if (!transfer->head_done()) {
        CURLcode code = transfer->result();
        bool unusable = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
        if (transfer->connect_status() == 407) {
          return unexpected(HttpError{HttpErrorKind::request, hop.url.url, HttpErrorCause::proxy_login});
        }
        return fail(unusable ? HttpErrorKind::builder : HttpErrorKind::request, hop.url.url);
      }

      if (content_length_overflows(transfer->headers())) return fail(HttpErrorKind::request, hop.url.url);
      const HopOutcome outcome = next_hop(
          hop, request, redirects, static_cast<unsigned>(transfer->status()), transfer->headers(),
          [](const UrlParts& base, const std::string& location) { return resolve_location(base.url, location); },
          [](const UrlParts& a, const UrlParts& b) {
            return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
          });
      if (outcome == HopOutcome::answer) {
        return std::unique_ptr<HttpResponse>(new CurlHttpResponse(std::move(transfer), hop.url.url, request.body_cap));
      }
      if (outcome == HopOutcome::refused) return fail(HttpErrorKind::redirect, hop.url.url);
    }
  }

 private:
  ClientSettings settings_;
};

}  // namespace

CurlHttpFactory::CurlHttpFactory(Registry* registry, EnvLookup env)
    : registry_(registry), env_(env ? std::move(env) : EnvLookup(process_env)) {}

CurlHttpFactory::CurlHttpFactory(Registry* registry, EnvLookup env, CurlHttpTestOptions test_options)
    : registry_(registry),
      env_(env ? std::move(env) : EnvLookup(process_env)),
      test_options_(std::move(test_options)) {}

Expected<std::unique_ptr<HttpClient>, HttpError> CurlHttpFactory::build() {
  if (!global_init_ok()) return unexpected(HttpError{HttpErrorKind::builder, {}});
  ClientSettings settings{env_, std::nullopt, test_options_};
  if (registry_ != nullptr) settings.internet = read_internet_settings(*registry_);
  return std::unique_ptr<HttpClient>(new CurlHttpClient(std::move(settings)));
}

}  // namespace zv
