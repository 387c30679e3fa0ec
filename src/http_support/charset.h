#pragma once
// The text of a response body, decoded the way browsers decode it: the charset
// parameter of "content-type" is looked up among the WHATWG encoding labels; UTF-8
// when it is absent or names no known encoding; a byte-order mark at the start wins;
// bytes that do not decode become U+FFFD. UTF-8 and UTF-16 are decoded here; the other
// encodings (GBK, Shift_JIS, windows-1252, ...) by the platform's converter.

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The canonical encoding name for a label ("utf-8", "gbk", "windows-1252", ...), or
// nothing for a label that names no encoding. Surrounding ASCII blanks and case do not
// matter.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the "charset" parameter of a content type, unquoted, when present.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Converts bytes in one of the legacy encodings to UTF-8, each undecodable sequence
// becoming U+FFFD. Returns nothing when it does not know the encoding, so the caller
// falls back to UTF-8.
class LegacyTextDecoder {
 public:
  virtual ~LegacyTextDecoder() = default;
  virtual std::optional<std::string> decode(std::string_view encoding, std::string_view bytes) const = 0;
};

// The body as UTF-8 text. `content_type` is the response's header, when it has one;
// `legacy` may be null, and the legacy encodings then fall back to UTF-8.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type,
                             const LegacyTextDecoder* legacy);

}  // namespace zv
