/*
 * Checks how a request path becomes an asset, its content and its content type, using small tables
 * built in memory instead of the embedded page. Sample texts are compressed with the real Brotli
 * encoder and put into a table, and serve_page_request then has to find, decode and label them.
 * The type and key rules are also tested directly through content_type_for and asset_key, without
 * a table. Compressed streams are kept in named storage beside the table for as long as it is
 * used.
 */
#include "platform/qt/page_serving/page_serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace zv {
namespace {

const std::string kIndex =
    "<!doctype html>\n<html><head><title>澜岑</title></head><body><div id=\"root\"></div></body></html>";
const std::string kScript = "import { a } from './b.js';\nconsole.log(a);\n";
const std::string kStyle = "body { color: #fff; }\n";
const std::string kIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"></svg>";
// The explicit length of 8 keeps the zero bytes; built from the bare literal, the string would end
// after "wOF2".
const std::string kFont = std::string("wOF2\0\1\0\0", 8) + "font bytes";
const std::string kAbout = "<html><body>about</body></html>";
const std::string kDocs = "<!DOCTYPE html><p>docs</p>";

// Compresses with quality 11 and a window of 22 bits. The size variable goes in as the buffer's
// capacity and comes back as the number of bytes written, to which the buffer is then cut.
std::vector<std::uint8_t> compress(const std::string& content) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const uint8_t*>(content.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small page of the same shape as the real one, plus two broken entries.
class Page {
 public:
  Page() {
    add("/index.html", compress(kIndex));
    add("/assets/index-z.js", compress(kScript));
    add("/assets/index-z.css", compress(kStyle));
    add("/zorvelin.svg", compress(kIcon));
    add("/assets/inter-latin.woff2", compress(kFont));
    add("/about.html", compress(kAbout));
    add("/docs/index.html", compress(kDocs));
    add("/broken.js", {0x1b, 0xff, 0x00, 0x12});
    auto trailing = compress(kScript);
    // The stream before this byte is complete and valid, so the entry can fail only because of
    // what follows it.
    trailing.push_back(0x00);
    add("/trailing.js", trailing);
    // The table is made last, when entries_ has stopped growing and its elements no longer move.
    table_ = AssetTable(entries_, {});
  }
  const AssetTable& table() const { return table_; }

 private:
  // The stream is stored first and the entry is made from the stored one. Adding at the end of a
  // deque leaves references to earlier elements valid, which a growing vector would not.
  void add(const char* path, std::vector<std::uint8_t> stream) {
    streams_.push_back(std::move(stream));
    entries_.push_back({path, streams_.back()});
  }
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

TEST(PageServing, ResolvesRequestPathsInOrder) {
  Page page;
  struct Case {
    std::string path;
    std::string content;
    std::string type;
  };
  // For example, "/docs/" loses its slash and becomes "/docs"; neither that nor "/docs.html" is a
  // key in Page, so "/docs/index.html" answers. A path that matches nothing still succeeds, with
  // the index page's content and type.
  const Case cases[] = {
      {"", kIndex, "text/html"},
      {"/", kIndex, "text/html"},
      {"/index.html", kIndex, "text/html"},
      {"/index", kIndex, "text/html"},    // with ".html"
      {"/about", kAbout, "text/html"},    // with ".html"
      {"/docs", kDocs, "text/html"},      // with "/index.html"
      {"/docs/", kDocs, "text/html"},     // one trailing "/" removed first
      {"/assets/", kIndex, "text/html"},  // the folder itself: falls back to index.html
      {"/no-such-page", kIndex, "text/html"},
      {"/no-such.js", kIndex, "text/html"},  // content recognised as HTML before the extension
      {"/assets/index-z.js", kScript, "text/javascript"},
      {"/assets%2Findex-z.css", kStyle, "text/css"},  // percent-decoded before the lookup
      {"/assets%2findex-z.css", kStyle, "text/css"},
      {"/assets\\index-z.css", kStyle, "text/css"},    // a Windows separator splits too
      {"//assets/./index-z.css", kStyle, "text/css"},  // empty and "." parts dropped
      {"/zorvelin.svg", kIcon, "image/svg+xml"},
      {"/assets/inter-latin.woff2", kFont, "application/font-woff"},
      {"/broken.js", kIndex, "text/html"},             // a stream that does not decode counts as absent
      {"/trailing.js", kIndex, "text/html"},           // bytes after the stream: not one stream
      {"/assets/../index.html", kIndex, "text/html"},  // ".." stays a part: no such key, so index.html
  };
  for (const Case& c : cases) {
    auto served = serve_page_request(page.table(), c.path);
    // Stops at the first failure, since the checks below dereference the result.
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->content, c.content) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
}

// The fallback to index.html is itself a lookup that can fail. The error names the requested asset
// without its leading slash, and for "/" it names index.html.
TEST(PageServing, NothingResolvesWithoutAnIndex) {
  const std::vector<std::uint8_t> stream = compress(kScript);
  const AssetEntry entries[] = {{"/app.js", stream}};
  AssetTable table(entries, {});
  auto served = serve_page_request(table, "/missing");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: missing");
  auto root = serve_page_request(table, "/");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "asset not found: index.html");
}

TEST(PageServing, HtmlIsServedAsUtf8Text) {
  // The byte 0xff cannot occur in valid UTF-8, so it is expected back as the three bytes EF BF BD,
  // the replacement character U+FFFD.
  const std::string invalid = "<!doctype html><p>\xff</p>";
  const std::vector<std::uint8_t> stream = compress(invalid);
  const AssetEntry entries[] = {{"/index.html", stream}};
  AssetTable table(entries, {});
  auto served = serve_page_request(table, "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content, "<!doctype html><p>\xef\xbf\xbd</p>");
}

TEST(PageServing, ContentTypes) {
  struct Case {
    std::string name;
    std::string content;
    std::string type;
  };
  // Names and contents disagree on purpose in many rows, to show which one wins. "<htmlx>" fails
  // as an HTML tag because the name runs on after "html", leaving the .css extension to decide. An
  // unknown or absent extension with unrecognised content gives text/html.
  const Case cases[] = {
      {"a.svg", "<html>", "image/svg+xml"},         // the name decides before the content
      {"a.css", "  \n<HTML lang=x>", "text/html"},  // white space and case
      {"a.css", "<htmlx>", "text/css"},             // not a tag of its own
      {"a.css", "<b>bold</b>", "text/html"},
      {"a.js", "wOF2rest", "application/font-woff"},
      {"a.js", "wOFFrest", "application/font-woff"},
      {"a.txt", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"a.js", "console.log(1)", "text/javascript"},
      {"a.mjs", "x", "text/javascript"},
      {"a.html", "plain words", "text/html"},
      {"a.json", "{}", "application/json"},
      {"a.unknown", "x", "text/html"},
      {"noextension", "x", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.name, c.content), c.type) << c.name << " " << c.content;
}

TEST(PageServing, AssetKeys) {
  // "./a//b/" splits into ".", "a", an empty part, "b" and another empty part; only "a" and "b"
  // remain, giving "/a/b". A ".." is kept as an ordinary part and does not climb, and an empty
  // name gives just "/".
  const std::pair<std::string, std::string> cases[] = {
      {"index.html", "/index.html"},
      {"assets/a.js", "/assets/a.js"},
      {"assets\\a.js", "/assets/a.js"},
      {"./a//b/", "/a/b"},
      {"../a", "/../a"},
      {"", "/"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(asset_key(name), key) << name;
}

}  // namespace
}  // namespace zv
