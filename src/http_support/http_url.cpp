/*
 * Splits absolute addresses into parts and resolves redirect locations against them.
 * parse_http_url cuts the text from the left into scheme, authority and target and gives up on the
 * first part that does not fit. resolve_http_location builds a full address as text and hands it
 * back to parse_http_url, so every resolved address passes the same checks. Its base has to come
 * from parse_http_url, since it relies on a "//" in the text and on a target that begins with "/".
 */
#include "http_support/http_url.h"

#include "base/ascii.h"

namespace zv {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of a reference, when it starts with one ("x:").
std::optional<std::string_view> scheme_of(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// Characters that never belong in an address on the wire.
bool has_forbidden(std::string_view text) {
  // Covers the control characters, space and delete; bytes from 0x80 up pass. The loop variable is
  // unsigned so that those do not compare as negative.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// An unknown scheme gets an empty port, as the choice of schemes is left to the caller.
std::string default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

// RFC 3986 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  // Gathers the finished segments. "/a/b/../c" moves "/a" and "/b" over, then "/../c" leaves "/c"
  // to read and erases "/b", giving "/a/c".
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./") || path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const std::size_t slash = out.rfind('/');
      // A ".." above the root finds no slash and leaves the result empty instead of failing.
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const std::size_t next = path.find('/', 1);
      out += path.substr(0, next);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

std::string_view without_fragment(std::string_view text) { return text.substr(0, text.find('#')); }

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view text) {
  text = without_fragment(text);
  if (has_forbidden(text)) return std::nullopt;
  auto scheme = scheme_of(text);
  if (!scheme) return std::nullopt;
  std::string_view rest = text.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  HttpUrl url;
  url.scheme = ascii_lower(*scheme);
  std::string_view host = authority;
  std::string_view port;
  // Brackets are tested first, because the colons of an IPv6 address would otherwise be taken for
  // the start of a port.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : port) {
    if (!is_digit(c)) return std::nullopt;
  }
  // The length test comes first so that stoul cannot overflow and throw.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
  url.host = std::string(host);
  url.port = port.empty() ? default_port(url.scheme) : std::string(port);
  // A tail of "?x" becomes the target "/?x" and an empty one becomes "/"; `text` keeps what was
  // written.
  if (tail.empty() || tail[0] == '?') url.target.push_back('/');
  url.target += tail;
  url.text = std::string(text);
  return url;
}

std::optional<HttpUrl> resolve_http_location(const HttpUrl& base, std::string_view location) {
  location = without_fragment(location);
  if (has_forbidden(location)) return std::nullopt;
  if (scheme_of(location)) return parse_http_url(location);
  // Everything up to the path of the base: "scheme://authority".
  const std::size_t authority_start = base.text.find("//") + 2;
  const std::size_t path_start = base.text.find_first_of("/?", authority_start);
  const std::string origin = base.text.substr(0, path_start);
  if (location.starts_with("//")) return parse_http_url(base.scheme + ":" + std::string(location));

  const std::string_view base_target = base.target;
  const std::string_view base_path = base_target.substr(0, base_target.find('?'));
  std::string path;
  std::string query;
  const std::size_t q = location.find('?');
  std::string_view ref_path = location.substr(0, q);
  if (q != std::string_view::npos) query = std::string(location.substr(q));
  // An empty path keeps the base's path, and its query too unless the location brings one.
  if (ref_path.empty()) {
    path = std::string(base_path);
    if (q == std::string_view::npos)
      query =
          base_target.find('?') == std::string_view::npos ? "" : std::string(base_target.substr(base_target.find('?')));
  } else if (ref_path.starts_with("/")) {
    path = remove_dot_segments(ref_path);
  } else {
    const std::size_t slash = base_path.rfind('/');
    // The base's last segment gives way to the reference: base path "/a/b" and location "c" merge
    // into "/a/c".
    const std::string merged = std::string(base_path.substr(0, slash + 1)) + std::string(ref_path);
    path = remove_dot_segments(merged);
  }
  std::string text = origin;
  if (path.empty() || path[0] != '/') text += '/';
  text += path;
  text += query;
  return parse_http_url(text);
}

// Ports compare as text with the defaults already filled in, so an http address naming port 80
// equals one naming none.
bool same_http_origin(const HttpUrl& a, const HttpUrl& b) {
  return a.scheme == b.scheme && ascii_lower(a.host) == ascii_lower(b.host) && a.port == b.port;
}

}  // namespace zv
