// Fuzz target of the address parser and of the resolution of redirect locations. The
// input is a base address, optionally followed by a line feed and a location. A parsed
// address holds only what may go on the wire, and its parts put together again parse
// to the same parts; a resolved location is itself an address that parses to what it
// says, and a relative location never leaves the origin of its base. Where both are
// plain (a host name, a path and a query of letters, digits and a few marks), the
// location leads where libcurl, which the Linux client follows redirects with, says.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fuzz_check.h"
#include "http_support/http_url.h"
#include "libcurl_resolution.h"

namespace {

using zv::HttpUrl;
using zv::fuzz::require;

bool is_wire_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '#') return false;
  }
  return true;
}

bool same_parts(const HttpUrl& a, const HttpUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.target == b.target;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An IPv6 literal (or any host holding a colon, or one that starts with a bracket) is
// written between brackets, as an address on the wire has it.
std::string assembled(const HttpUrl& url) {
  const bool bracketed = url.host.find(':') != std::string::npos || url.host.front() == '[';
  std::string text = url.scheme + "://";
  text += bracketed ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) text += ":" + url.port;
  return text + url.target;
}

void check_address(const HttpUrl& url) {
  require(is_wire_text(url.text) && is_wire_text(url.target));
  require(!url.host.empty());
  require(url.target.front() == '/');
  for (char c : url.scheme) require(c < 'A' || c > 'Z');
  require(all_digits(url.port) && url.port.size() <= 5 && (url.port.empty() || std::stoul(url.port) <= 65535));

  const auto again = zv::parse_http_url(url.text);
  require(again && same_parts(*again, url) && again->text == url.text);
  const auto rebuilt = zv::parse_http_url(assembled(url));
  require(rebuilt && same_parts(*rebuilt, url));
  require(zv::same_http_origin(*rebuilt, url));
}

bool has_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

// No "." or ".." segment is left in the path of a resolved reference.
bool free_of_dot_segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Letters, digits and "-._~/?=&": nothing libcurl would encode, normalise or refuse.
bool is_plain(std::string_view text) {
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("-._~/?=&").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// libcurl removes dot segments from the base's path too, which no location keeps; and
// where ".." follows an empty segment ("..//x") it removes the empty one with it, where
// the RFC and browsers keep it ("/a/b/..//x" is "/a//x"); an empty location leads it
// to "/", not to the base. A host of numbers it writes as an IPv4 address, it drops
// an empty query, and a path with dot segments that ends in "/" before a query loses
// that slash ("./?x" from "/a/b" is "/a?x" there, "/a/?x" in the RFC).
bool comparable_with_libcurl(const HttpUrl& base, std::string_view location) {
  if (base.scheme != "http" && base.scheme != "https") return false;
  if (base.text != base.scheme + "://" + base.host + base.target) return false;  // no user, port or upper case
  if (!is_plain(base.host) || base.host.front() < 'a' || base.host.front() > 'z') return false;
  if (base.host.find_first_of("/?") != std::string::npos) return false;
  if (!is_plain(base.target) || !free_of_dot_segments(base.target) || base.target.find("//") != std::string::npos) {
    return false;
  }
  const std::string_view path = location.substr(0, location.find('?'));
  if (path.size() < location.size() && path.ends_with('/') && path.find('.') != std::string_view::npos) return false;
  return !location.empty() && is_plain(location) && location.find("//") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view base_text = input.substr(0, split);

  const auto base = zv::parse_http_url(base_text);
  if (!base) return 0;
  check_address(*base);
  require(base->text == base_text.substr(0, base_text.find('#')));
  if (split == std::string_view::npos) return 0;

  const std::string_view location = input.substr(split + 1);
  const auto resolved = zv::resolve_http_location(*base, location);
  if (!resolved) return 0;
  check_address(*resolved);

  if (comparable_with_libcurl(*base, location)) {
    const auto theirs = zv::libcurl_resolution(base->text, std::string(location));
    std::string_view ours = resolved->text;
    if (ours.find('?') == ours.size() - 1) ours.remove_suffix(1);
    if (theirs) require(ours == *theirs);
  }

  const std::string_view reference = location.substr(0, location.find('#'));
  if (!has_scheme(reference) && !reference.starts_with("//")) {
    require(zv::same_http_origin(*base, *resolved));
    if (!reference.empty() && reference.front() != '?') require(free_of_dot_segments(resolved->target));
  }
  return 0;
}
