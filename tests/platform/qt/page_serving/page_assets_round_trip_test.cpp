// The table the build embedded decodes to the page folder's files byte for byte,
// and its script digests agree with an independent SHA-256 (nettle).
#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "build_paths.h"
#include "page/program_page.h"
#include "platform/qt/page_serving/page_serving.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Maps each regular file below the page folder to its bytes. Keys take the table's form, a slash
// and then the path relative to the folder with forward slashes, so assets/a.js becomes
// "/assets/a.js".
std::map<std::string, std::string> page_folder() {
  std::map<std::string, std::string> files;
  const fs::path root = zv::build_paths::page_dir;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps the bytes untranslated, as a byte for byte comparison needs.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    files["/" + fs::relative(entry.path(), root).generic_string()] = s.str();
  }
  return files;
}

std::string nettle_digest(const std::string& content) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, content.size(), reinterpret_cast<const uint8_t*>(content.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  // The 32 digest bytes encode to 44 characters; the extra zeroed byte ends the string, because
  // base64_encode_raw writes no terminator.
  char text[BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE) + 1] = {};
  base64_encode_raw(text, sizeof digest, digest);
  return "'sha256-" + std::string(text) + "'";
}

TEST(PageAssetsRoundTrip, EveryFileDecodesToTheFolderContent) {
  const AssetTable table = program_page();
  const auto files = page_folder();
  // Without this, an empty folder and an empty table would compare equal.
  ASSERT_FALSE(files.empty());
  std::map<std::string, std::string> embedded;
  for (const AssetEntry& entry : table.entries()) {
    auto decoded = decode_brotli(entry.brotli);
    ASSERT_TRUE(decoded) << entry.path;
    embedded[std::string(entry.path)] = *decoded;
  }
  // Comparing whole maps also catches files missing from the table and entries with no file behind
  // them.
  EXPECT_EQ(embedded, files);
}

TEST(PageAssetsRoundTrip, ScriptDigestsInKeyOrder) {
  const AssetTable table = program_page();
  std::vector<std::string> expected;
  // std::map iterates in ascending key order, so the expected digests depend on order as well as
  // content.
  for (const auto& [path, content] : page_folder()) {
    if (path.ends_with(".js")) expected.push_back(nettle_digest(content));
  }
  std::vector<std::string> actual(table.script_digests().begin(), table.script_digests().end());
  EXPECT_EQ(actual, expected);
  // The prefix 'sha256- with its opening quote is 8 characters, the base64 text 44 and the closing
  // quote 1, which makes 53.
  for (const auto& digest : actual) EXPECT_EQ(digest.size(), 53u);
}

}  // namespace
}  // namespace zv
