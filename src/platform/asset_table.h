#pragma once
// The embedded page as the program hands it to the desktop shell: a read-only
// table from path ("/index.html") to the file's bytes as one Brotli stream, and
// the content-security-policy digests of the page's two script modules. The
// shell decompresses a file when it serves it; this table never changes and
// points into constant data of the program, so it lives as long as the process.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

struct AssetEntry {
  std::string_view path;                 // begins with "/", "/" between folders
  std::span<const std::uint8_t> brotli;  // exactly one Brotli stream
};

class AssetTable {
 public:
  AssetTable() = default;
  // script_digests: "'sha256-<Base64>'", the entry module first, then the window module.
  AssetTable(std::span<const AssetEntry> entries, std::vector<std::string_view> script_digests)
      : entries_(entries), script_digests_(std::move(script_digests)) {}

  // The compressed bytes of the entry whose path is exactly `path`.
  std::optional<std::span<const std::uint8_t>> find(std::string_view path) const {
    for (const AssetEntry& entry : entries_) {
      if (entry.path == path) return entry.brotli;
    }
    return std::nullopt;
  }

  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const std::string_view> script_digests() const { return script_digests_; }
  // No page of this program carries an inline script, so every page has none.
  std::span<const std::string_view> inline_script_digests(std::string_view /*page*/) const { return {}; }

 private:
  std::span<const AssetEntry> entries_;
  std::vector<std::string_view> script_digests_;
};

}  // namespace zv
