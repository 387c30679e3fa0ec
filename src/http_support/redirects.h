#pragma once
// How every adapter of the HTTP port checks a request before sending it, and how it
// follows redirects itself, one hop at a time, so the rules are ours and not those of
// the library below: which statuses lead on, how many hops, which schemes, what a
// method change takes away, and where credentials go.

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/http.h"

namespace zv {

// One request as it goes from hop to hop; `Url` is the adapter's parsed address.
template <class Url>
struct HopRequest {
  std::string method;
  Url url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
};

inline bool is_redirect_status(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What stops a request before anything is sent: a header value that cannot go on
// the wire, an address that is none (`first` empty), a scheme the client does not
// serve, or http under the https-only policy.
template <class Url>
std::optional<HttpError> refused_before_sending(const HttpRequest& request, const std::optional<Url>& first) {
  for (const HttpHeader& h : request.headers) {
    if (!http_header_value_sendable(h.value)) return HttpError{HttpErrorKind::request, request.url};
  }
  if (!first) return HttpError{HttpErrorKind::builder, {}};
  if (first->scheme != "http" && first->scheme != "https") return HttpError{HttpErrorKind::builder, request.url};
  if (request.redirects == HttpRedirectPolicy::https_only && first->scheme != "https") {
    return HttpError{HttpErrorKind::builder, request.url};
  }
  return std::nullopt;
}

enum class HopOutcome {
  answer,   // this hop's response is the request's answer
  follow,   // the request moved on: send `hop` again
  refused,  // a redirect that may not be followed: "error following redirect" for this hop's address
};

// What the answer of `hop` (its status and headers) means for `request`, after
// `redirects` hops already followed. On `follow` the hop holds the next request.
// `resolve(url, location)` gives the address a location leads to, if any;
// `same_origin(a, b)` compares scheme, host and port.
template <class Url, class Resolve, class SameOrigin>
HopOutcome next_hop(HopRequest<Url>& hop, const HttpRequest& request, int redirects, unsigned status,
                    const std::vector<HttpHeader>& headers, Resolve&& resolve, SameOrigin&& same_origin) {
  auto named = [](const HttpHeader& h, const char* name) { return ascii_lower(h.name) == name; };
  if (!is_redirect_status(status)) return HopOutcome::answer;
  std::optional<std::string> location;
  for (const HttpHeader& h : headers) {
    if (named(h, "location")) {
      location = h.value;
      break;
    }
  }
  // Without a usable location the redirect is the answer.
  if (!location || location->empty()) return HopOutcome::answer;
  std::optional<Url> next = resolve(hop.url, *location);
  if (!next) return HopOutcome::answer;

  if (redirects == kHttpMaxRedirects) return HopOutcome::refused;
  if (next->scheme != "http" && next->scheme != "https") return HopOutcome::refused;
  if (request.redirects == HttpRedirectPolicy::https_only && next->scheme != "https") return HopOutcome::refused;
  if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
    if (hop.method != "HEAD") hop.method = "GET";
    hop.body.reset();
    std::erase_if(hop.headers,
                  [&](const HttpHeader& h) { return named(h, "content-type") || named(h, "content-length"); });
  }
  // Credentials go only to the origin they were meant for.
  if (!same_origin(*next, hop.url)) {
    std::erase_if(hop.headers, [&](const HttpHeader& h) { return named(h, "authorization"); });
  }
  hop.url = std::move(*next);
  return HopOutcome::follow;
}

}  // namespace zv
