#include "platform/linux/http/iconv_text.h"

#include <iconv.h>

#include <cerrno>

#include "base/utf.h"

namespace zv {
namespace {

struct Name {
  std::string_view encoding;
  const char* iconv_name;
};

// The WHATWG encodings under the names glibc knows. Several WHATWG encodings are the
// Windows code pages behind the older names (GBK decodes as GB18030, Shift_JIS as
// CP932, EUC-KR as CP949).
constexpr Name kNames[] = {
    {"ibm866", "IBM866"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"gbk", "GB18030"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "CP932"},
    {"euc-kr", "CP949"},
};

// windows-1252 as browsers have it: the five bytes the code page leaves undefined
// stand for the C1 controls of the same number.
bool windows_1252_c1(unsigned char byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// glibc's CP1255 and CP1258 compose a letter and the mark after it into one
// character (a + U+0301 into á); browsers decode these pages a byte to a
// character, so each byte goes through the converter alone.
bool composes(std::string_view encoding) { return encoding == "windows-1255" || encoding == "windows-1258"; }

std::string convert(iconv_t cd, std::string_view encoding, std::string_view bytes) {
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    const int error = errno;
    if (error == E2BIG) continue;
    auto byte = static_cast<unsigned char>(*in);
    if (error == EILSEQ && encoding == "windows-1252" && windows_1252_c1(byte)) {
      append_utf8(out, byte);
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    if (error == EINVAL) break;  // an unfinished sequence at the end
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush what the converter holds back: a shift state (ISO-2022-JP), a letter that
  // waits for a mark (CP1258).
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  return out;
}

}  // namespace

std::optional<std::string> IconvTextDecoder::decode(std::string_view encoding, std::string_view bytes) const {
  const char* from = nullptr;
  for (const Name& name : kNames) {
    if (name.encoding == encoding) from = name.iconv_name;
  }
  if (from == nullptr) return std::nullopt;
  iconv_t cd = iconv_open("UTF-8", from);
  // iconv_open's documented failure value.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;  // NOLINT(performance-no-int-to-ptr)

  std::string out;
  if (composes(encoding)) {
    std::optional<std::string> high[128];
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        out += c;
        continue;
      }
      std::optional<std::string>& text = high[byte - 0x80];
      if (!text) text = convert(cd, encoding, std::string_view(&c, 1));
      out += *text;
    }
  } else {
    out = convert(cd, encoding, bytes);
  }
  iconv_close(cd);
  return out;
}

}  // namespace zv
