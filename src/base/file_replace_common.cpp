/*
 * Builds temporary names from a per-process random salt and a shared counter, and recognises names
 * of that form again so that leftovers can be found.
 */
#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include "base/file_replace.h"

namespace zv {

bool is_replacement_temporary(std::string_view entry, std::string_view file_name) {
  if (!entry.starts_with(file_name)) return false;
  std::string_view rest = entry.substr(file_name.size());
  if (!rest.ends_with(".tmp")) return false;
  rest.remove_suffix(4);
  if (rest.empty()) return true;
  // For a.txt, the entry a.txt.12-3.tmp leaves .12-3 and passes; a.txt..tmp leaves a lone dot and
  // fails.
  if (rest.size() < 2 || rest.front() != '.') return false;
  for (char c : rest.substr(1)) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return true;
}

std::filesystem::path replacement_temporary(const std::filesystem::path& file) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t salt = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  // The multiplier is odd, so different counts give different numbers within one process.
  const std::uint64_t n = (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ salt;
  std::filesystem::path temp = file;
  temp += "." + std::to_string(n) + ".tmp";
  return temp;
}

}  // namespace zv
