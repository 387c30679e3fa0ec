/*
 * Turns the raw path of a page request into decoded bytes and a content type. serve_page_request
 * undoes the percent escapes, builds candidate keys with asset_key and takes the first whose
 * stream decode_brotli accepts. The type is then judged from the decoded bytes and the requested
 * name, not from the key that matched. Nothing is kept between calls: the helpers work on their
 * arguments and constant tables.
 */
#include "platform/qt/page_serving/page_serving.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>

#include "base/utf.h"

namespace zv {
namespace {

using namespace std::string_view_literals;

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which bytes from 0x80 up
    // become where char is signed.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The HTML signatures of the WHATWG MIME sniffing rules: after leading white
// space, one of these (case-insensitive) followed by a blank or ">".
bool looks_like_html(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size() && (content[start] == ' ' || content[start] == '\t' || content[start] == '\n' ||
                                    content[start] == '\r' || content[start] == '\f')) {
    ++start;
  }
  const std::string_view rest = content.substr(start);
  static constexpr std::array<std::string_view, 17> tags = {
      "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
      "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
  for (std::string_view tag : tags) {
    if (!iequals_prefix(rest, tag)) continue;
    // A tag that ends the content has no byte after it to check, and this also keeps the index
    // below in range.
    if (rest.size() == tag.size()) continue;
    const char next = rest[tag.size()];
    // A longer tag also matches its shorter prefix: for "<body>", "<b" matches first but is
    // followed by "o", so the loop goes on to "<body".
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

struct Signature {
  std::string_view magic;
  std::string_view type;
};

std::optional<std::string> signature_type(std::string_view content) {
  // The sv suffix keeps embedded zero bytes. Without it "\0asm" would have length 0, and an empty
  // magic matches any content.
  static constexpr std::array<Signature, 9> signatures = {{
      {"wOF2"sv, "application/font-woff"},
      {"wOFF"sv, "application/font-woff"},
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"%PDF-"sv, "application/pdf"},
      {"\0asm"sv, "application/wasm"},
      {"\0\0\1\0"sv, "image/x-icon"},
  }};
  for (const Signature& s : signatures) {
    if (content.substr(0, s.magic.size()) == s.magic) return std::string(s.type);
  }
  // Bytes 4 to 7 lie between the two marks and are not compared. The size check comes first
  // because substr(8, 4) throws on content shorter than 8 bytes.
  if (content.size() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WEBP") return "image/webp";
  if (looks_like_html(content)) return "text/html";
  return std::nullopt;
}

std::string extension_type(std::string_view name) {
  // The last dot of the whole name counts, folders included: "v1.2/page" gives "2/page", which no
  // row holds, so it ends as text/html.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 14> rows = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
  }};
  for (const Row& row : rows) {
    if (row.ext == ext) return std::string(row.type);
  }
  return "text/html";
}

std::string percent_decoded(std::string_view path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs two hex digits after the "%": "%e4" becomes 14 * 16 + 4 = 228, while "%4" at
    // the end or "%zz" stays as written.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  // Converted only once all bytes are collected, since one UTF-8 character may span several
  // escapes.
  return utf8_lossy(bytes);
}

}  // namespace

std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  // At least 64 bytes, because the buffer grows by doubling and a size of 0 would never grow.
  out.resize(std::max<std::size_t>(stream.size(), 64));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  BrotliDecoderResult result;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Worked out anew each round, as resize may move the buffer. After 64 full bytes it grows to
    // 128 and writing goes on at offset 64.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // The whole input was passed at once, so a request for more input means a truncated stream and
    // fails below like an error.
    break;
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream mean it is not exactly one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string asset_key(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  // The last part sets start to size + 1, which ends the loop. "a\.//b.js" gives "/a/b.js"; ".."
  // is kept as an ordinary part.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view name, std::string_view content) {
  // Checked before the content, since an SVG that opens with a comment could be taken for HTML.
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".svg") return "image/svg+xml";
  if (auto sniffed = signature_type(content); sniffed && *sniffed != "text/plain") return *sniffed;
  return extension_type(name);
}

Expected<ServedFile, std::string> serve_page_request(const AssetTable& table, std::string_view raw_path) {
  // "/docs/" is looked up as "/docs", and "/" becomes empty and so index.html.
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  const std::string decoded = percent_decoded(raw_path);
  std::string name;
  if (decoded.empty() || decoded == "/") {
    name = "index.html";
  } else {
    name = decoded.front() == '/' ? decoded.substr(1) : decoded;
  }
  // "/settings" tries "/settings", "/settings.html", "/settings/index.html" and at last
  // "/index.html", so an unknown path still gets the start page.
  const std::string attempts[] = {asset_key(name), asset_key(name + ".html"), asset_key(name + "/index.html"),
                                  "/index.html"};
  for (const std::string& key : attempts) {
    auto stream = table.find(key);
    if (!stream) continue;
    auto content = decode_brotli(*stream);
    // A stream that does not decode counts as missing, and the next key is tried.
    if (!content) continue;
    std::string type = content_type_for(name, *content);
    // Goes by the key, because the requested name may lack ".html".
    if (key.size() >= 5 && key.substr(key.size() - 5) == ".html") *content = utf8_lossy(*content);
    return ServedFile{std::move(*content), std::move(type)};
  }
  return unexpected("asset not found: " + name);
}

}  // namespace zv
