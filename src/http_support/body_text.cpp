/*
 * Parses a head's "content-length" and gathers a response's body into one string, handing a
 * piece's failure to the caller as its error and leaving the choice of charset to
 * decode_body_text.
 */
#include "http_support/body_text.h"

#include <charconv>

#include "base/ascii.h"

namespace zv {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The end check rejects trailing text: "12, 12" stops after "12" and names no length, and
  // neither does a number past 64 bits.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> named_content_length(const HttpResponse& response) {
  const auto value = response.header("content-length");
  return value ? parse_content_length(*value) : std::nullopt;
}

bool content_length_overflows(const std::vector<HttpHeader>& headers) {
  for (const HttpHeader& h : headers) {
    if (ascii_lower(h.name) != "content-length") continue;
    const std::string_view value = h.value;
    if (value.empty()) return false;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
    }
    std::uint64_t n = 0;
    // With nothing but digits left, out_of_range is the one way this can fail.
    return std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc::result_out_of_range;
  }
  return false;
}

Expected<std::string, HttpError> read_body_text(HttpResponse& response, const LegacyTextDecoder* legacy) {
  std::string bytes;
  for (;;) {
    auto piece = response.next_piece();
    if (!piece) return unexpected(piece.error());
    // An empty optional marks the end of the body; an empty piece does not.
    if (!*piece) break;
    bytes += **piece;
  }
  const auto type = response.header("content-type");
  return decode_body_text(bytes, type ? std::optional<std::string_view>(*type) : std::nullopt, legacy);
}

}  // namespace zv
