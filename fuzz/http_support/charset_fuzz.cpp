// Fuzz target of the decoding of response bodies. The input is a content type, a line
// feed and the body (without a line feed, the body alone and no content type). Every
// decoded text is well-formed UTF-8, judged by a reader of the fuzzer's own; without a
// converter for the legacy encodings the text stays the same where ours decodes;
// well-formed text survives a byte-order mark and UTF-16 in both orders, encoded here;
// each byte of a single-byte encoding becomes one code point, ASCII unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fuzz_check.h"
#include "http_support/charset.h"
#include "platform/linux/http/iconv_text.h"

namespace {

using zv::fuzz::is_strict_utf8;
using zv::fuzz::require;
using zv::fuzz::strict_utf8_code_points;

std::string utf16_bytes(const std::u32string& code_points, bool little_endian) {
  std::string out;
  auto unit = [&](char32_t u) {
    const auto high = static_cast<char>(u >> 8);
    const auto low = static_cast<char>(u & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  };
  for (char32_t c : code_points) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

bool is_single_byte(std::string_view encoding) {
  constexpr std::string_view kSingleByte[] = {
      "ibm866",       "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",
      "iso-8859-8",   "iso-8859-8-i", "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",
      "koi8-r",       "koi8-u",       "macintosh",    "windows-874",  "windows-1250", "windows-1251", "windows-1252",
      "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic"};
  for (std::string_view name : kSingleByte) {
    if (name == encoding) return true;
  }
  return false;
}

bool starts_with_mark(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zv::IconvTextDecoder legacy;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  std::optional<std::string_view> content_type;
  std::string_view body = input;
  if (split != std::string_view::npos) {
    content_type = input.substr(0, split);
    body = input.substr(split + 1);
  }

  std::string_view encoding = "utf-8";
  if (content_type) {
    if (const auto label = zv::charset_parameter(*content_type)) {
      if (const auto known = zv::encoding_for_label(*label)) encoding = *known;
    }
  }

  const std::string text = zv::decode_body_text(body, content_type, &legacy);
  const auto code_points = strict_utf8_code_points(text);
  require(code_points.has_value());
  const std::string plain = zv::decode_body_text(body, content_type, nullptr);
  require(is_strict_utf8(plain));
  const bool decoded_here = encoding == "utf-8" || encoding == "utf-16le" || encoding == "utf-16be" ||
                            encoding == "x-user-defined" || encoding == "replacement";
  if (decoded_here || starts_with_mark(body)) require(plain == text);

  if (!starts_with_mark(body) && is_single_byte(encoding)) {
    require(code_points->size() == body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      const auto byte = static_cast<unsigned char>(body[i]);
      if (byte < 0x80) require((*code_points)[i] == byte);
    }
  }

  // Any well-formed text, whatever the content type names, behind each byte-order mark.
  const std::string well_formed = zv::decode_body_text(body, std::nullopt, nullptr);
  const auto units = strict_utf8_code_points(well_formed);
  require(units.has_value());
  if (!starts_with_mark(body) && is_strict_utf8(body)) require(well_formed == body);
  require(zv::decode_body_text("\xEF\xBB\xBF" + well_formed, content_type, &legacy) == well_formed);
  require(zv::decode_body_text("\xFF\xFE" + utf16_bytes(*units, true), content_type, &legacy) == well_formed);
  require(zv::decode_body_text("\xFE\xFF" + utf16_bytes(*units, false), content_type, &legacy) == well_formed);
  return 0;
}
