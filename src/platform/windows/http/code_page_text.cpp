#include "platform/windows/http/code_page_text.h"

#include <windows.h>

#include "base/utf.h"

namespace zv {
namespace {

struct CodePage {
  std::string_view encoding;
  UINT code_page;
  UINT fallback = 0;  // where a system lacks the first
};

// The WHATWG encodings under their Windows code pages. GBK decodes as GB18030 (its
// four-byte form included), as browsers do; a system without the GB18030 code page
// (wine) takes the two-byte GBK of 936. ISO-8859-10, -14 and -16 have no code page
// and fall back to UTF-8, as ISO-2022-JP does where the system lacks it.
constexpr CodePage kCodePages[] = {
    {"ibm866", 866},           {"iso-8859-2", 28592},  {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},     {"iso-8859-6", 28596},  {"iso-8859-7", 28597},   {"iso-8859-8", 28598},
    {"iso-8859-8-i", 38598},   {"iso-8859-13", 28603}, {"iso-8859-15", 28605},  {"koi8-r", 20866},
    {"koi8-u", 21866},         {"macintosh", 10000},   {"windows-874", 874},    {"windows-1250", 1250},
    {"windows-1251", 1251},    {"windows-1252", 1252}, {"windows-1253", 1253},  {"windows-1254", 1254},
    {"windows-1255", 1255},    {"windows-1256", 1256}, {"windows-1257", 1257},  {"windows-1258", 1258},
    {"x-mac-cyrillic", 10007}, {"gbk", 54936, 936},    {"gb18030", 54936, 936}, {"big5", 950},
    {"euc-jp", 20932},         {"iso-2022-jp", 50220}, {"shift_jis", 932},      {"euc-kr", 949},
};

// The UTF-16 of bytes that decode without a fault, or nothing.
// ISO-2022-JP takes no flags: its faults are decoded as the system decodes them.
std::optional<std::u16string> strict(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  const DWORD flags = code_page == 50220 ? 0 : MB_ERR_INVALID_CHARS;
  const int in = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, flags, bytes.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), in, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

}  // namespace

std::optional<std::string> CodePageTextDecoder::decode(std::string_view encoding, std::string_view bytes) const {
  UINT code_page = 0;
  for (const CodePage& entry : kCodePages) {
    if (entry.encoding != encoding) continue;
    code_page = entry.code_page;
    if (!IsValidCodePage(code_page)) code_page = entry.fallback;
  }
  if (code_page == 0 || !IsValidCodePage(code_page)) return std::nullopt;
  if (auto whole = strict(code_page, bytes)) return utf16_to_utf8(*whole);

  // Without MB_ERR_INVALID_CHARS the system puts its own default character (often
  // "?") where a byte does not decode, and a cut character at the end may vanish; so
  // each character is found on its own, the shortest sequence that decodes, and a
  // byte that starts none becomes U+FFFD.
  std::u16string out;
  for (std::size_t at = 0; at < bytes.size();) {
    bool found = false;
    for (std::size_t length = 1; length <= 4 && at + length <= bytes.size(); ++length) {
      if (auto piece = strict(code_page, bytes.substr(at, length))) {
        out += *piece;
        at += length;
        found = true;
        break;
      }
    }
    if (!found) {
      out.push_back(static_cast<char16_t>(kReplacementCharacter));
      ++at;
    }
  }
  return utf16_to_utf8(out);
}

}  // namespace zv
