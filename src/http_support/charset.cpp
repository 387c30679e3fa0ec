/*
 * Turns body bytes into UTF-8 text. decode_body_text first looks for a byte-order mark, then takes
 * the charset from the content type through charset_parameter and encoding_for_label, and stays
 * with UTF-8 when either finds nothing. The canonical name picks the route: UTF-8, UTF-16 and
 * x-user-defined go to stateless helpers, while a name without a branch goes to the
 * LegacyTextDecoder. The encoding names in kLabels are compared as plain strings in
 * decode_body_text and handed on to the decoder, so a spelling changed in one place must change in
 * the others.
 */
#include "http_support/charset.h"

#include <array>
#include <utility>

#include "base/utf.h"

namespace zv {
namespace {

// One row of the lookup. Both views point at string literals, so an encoding taken from a row
// stays valid for the whole run. Labels must be lower case, as encoding_for_label folds its input
// and not the table.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The labels of the WHATWG Encoding Standard, each with its encoding's name.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"asmo-708", "iso-8859-6"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"csiso58gb231280", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"csksc56011987", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Vertical tab is not among these blanks, although isspace would accept it.
bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Narrows the view without copying, so the result lives only as long as the text behind it.
std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Joins byte pairs into 16-bit code units and converts those. The letter A is 41 00 in
// little-endian order and 00 41 in big-endian order; both give lo 0x41 and hi 0, so 0x0041. No
// byte-order mark is looked for here: the caller has to cut it off first.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Testing i + 1 keeps the read inside an odd-sized body and, unlike size() - 1, does not wrap on
  // an empty one.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned cast, a byte from 0x80 up would be negative where char is signed and
    // would set the high bits of the joined unit.
    auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  std::string text = utf16_to_utf8(units);
  // A lone last byte is an unfinished code unit.
  if (bytes.size() % 2 != 0) append_utf8(text, kReplacementCharacter);
  return text;
}

std::string decode_user_defined(std::string_view bytes) {
  std::string text;
  for (unsigned char b : bytes) {
    // ASCII stays as it is; the upper half maps onto private-use characters, 0x80 to U+F780 and
    // 0xFF to U+F7FF, so each byte can be recovered from the text.
    if (b < 0x80) text.push_back(static_cast<char>(b));
    else append_utf8(text, 0xF780 + (b - 0x80));
  }
  return text;
}

}  // namespace

// A linear search for an exact match after folding: " Latin1 " becomes "latin1" and gives
// "windows-1252". The result views the table, not `folded`, which dies on return.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string folded(strip_blanks(label));
  for (char& c : folded) c = ascii_lower(c);
  for (const Label& entry : kLabels) {
    if (entry.label == folded) return entry.encoding;
  }
  return std::nullopt;
}

// Walks the parameters with `i` and returns the first one named charset, even when its value is
// empty. For "text/html; Charset=GBK", i starts at 9, the name folds to "charset" and the value is
// "GBK" with its case kept.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  // The media type, then parameters each after a ";": name "=" token or quoted text.
  std::size_t i = content_type.find(';');
  // Each pass starts with i on a ";", and npos means that no parameter is left.
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past the ";"
    std::size_t name_start = i;
    while (i < content_type.size() && content_type[i] != '=' && content_type[i] != ';') ++i;
    std::string name(strip_blanks(content_type.substr(name_start, i - name_start)));
    for (char& c : name) c = ascii_lower(c);
    if (i >= content_type.size()) return std::nullopt;
    // A name without "=" is passed over; i already stands on the ";" of the next parameter.
    if (content_type[i] == ';') continue;
    ++i;  // past the "="
    while (i < content_type.size() && is_ascii_blank(content_type[i])) ++i;
    std::string value;
    if (i < content_type.size() && content_type[i] == '"') {
      // Reads up to the closing quote, so a ";" inside quotes belongs to the value: in x="a;b";
      // charset=gbk the next parameter is charset. An unclosed quote takes the rest of the text.
      for (++i; i < content_type.size() && content_type[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not close the
        // value. As the last character it stands for itself.
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value.push_back(content_type[i]);
      }
      i = content_type.find(';', i);
    } else {
      std::size_t end = content_type.find(';', i);
      value = std::string(
          strip_blanks(content_type.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      // After the last parameter this is npos, which ends the loop.
      i = end;
    }
    if (name == "charset") return value;
  }
  return std::nullopt;
}

// The tests run in order of rank. The encodings decoded here return before `legacy` is consulted,
// so a converter is not asked for UTF-8, UTF-16, x-user-defined or replacement.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type,
                             const LegacyTextDecoder* legacy) {
  // substr cuts at the end of the body, so one shorter than the mark compares unequal without a
  // read past it.
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  // The mark is removed so that it does not show up as a character in the text.
  if (starts("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (starts("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (starts("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);

  std::string_view encoding = "utf-8";
  if (content_type) {
    if (auto label = charset_parameter(*content_type)) {
      // An unknown label keeps the default instead of failing the body.
      if (auto known = encoding_for_label(*label)) encoding = *known;
    }
  }
  if (encoding == "utf-8") return utf8_lossy(bytes);
  if (encoding == "utf-16le") return decode_utf16(bytes, true);
  if (encoding == "utf-16be") return decode_utf16(bytes, false);
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "replacement") {
    // These encodings are never decoded: the whole body is one replacement character.
    std::string text;
    // An empty body has nothing to replace and stays empty.
    if (!bytes.empty()) append_utf8(text, kReplacementCharacter);
    return text;
  }
  if (legacy != nullptr) {
    // The converter may decline an encoding; the bytes are then read as UTF-8 below, just as when
    // there is no converter.
    if (auto text = legacy->decode(encoding, bytes)) return std::move(*text);
  }
  return utf8_lossy(bytes);
}

}  // namespace zv
