#pragma once
// Absolute http and https addresses as a client puts them on the wire, and a
// redirect's "location" resolved against the address that answered it (the
// reference resolution of RFC 3986, dot segments removed).

#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct HttpUrl {
  std::string text;    // the whole address, without its fragment
  std::string scheme;  // lower case
  std::string host;    // as written, without IPv6 brackets
  std::string port;    // the scheme's default when the address names none
  std::string target;  // path (at least "/") and "?query", as written
};

// Any scheme followed by "//" and a host; nothing for text that is no such address.
// The caller decides which schemes it serves.
std::optional<HttpUrl> parse_http_url(std::string_view text);

// The address a location leads to from `base`: absolute, scheme-relative,
// path-absolute, relative or query-only.
std::optional<HttpUrl> resolve_http_location(const HttpUrl& base, std::string_view location);

// Scheme, host (without ASCII case) and port equal.
bool same_http_origin(const HttpUrl& a, const HttpUrl& b);

}  // namespace zv
