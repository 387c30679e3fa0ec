// Fuzz target of Equalizer APO's config.txt as the program reads it and adds its
// Include line: the input is the file, written to a folder of the fuzzer's own. The
// text read is well-formed UTF-8; a file in UTF-8 or a code page gets the line
// appended once, its bytes before it kept, and is left as it is after that; a file in
// UTF-16 is never written to; the follow and refuse policies agree on a plain file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "apo_integration/eqapo_include.h"
#include "common/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
namespace eqapo = zv::eqapo;
using zv::fuzz::require;

// One folder for the whole run, removed at exit. In memory where the system has such a
// folder: each input is written, read and appended to several times.
const fs::path& config_path() {
  static const fs::path path = [] {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "zv-include-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr);
    static const fs::path folder = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    return folder / eqapo::kConfigFileName;
  }();
  return path;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  require(static_cast<bool>(out));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  require(static_cast<bool>(in));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool looks_utf16(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") || bytes.find('\0') != std::string_view::npos;
}

// A line, its line end taken off, that is exactly `wanted`.
bool has_line(std::string_view text, std::string_view wanted) {
  for (std::size_t at = text.find(wanted); at != std::string_view::npos; at = text.find(wanted, at + 1)) {
    const std::string_view after = text.substr(at + wanted.size());
    const bool starts_line = at == 0 || text[at - 1] == '\n';
    if (starts_line && (after.empty() || after.starts_with("\n") || after.starts_with("\r\n"))) return true;
  }
  return false;
}

template <class Replace>
std::string with_each(std::string_view text, Replace replace) {
  std::string out;
  for (char c : text) out += replace(c);
  return out;
}

bool mentions_curve_file(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find(eqapo::kCurveFileName) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path& path = config_path();
  write_file(path, bytes);

  const auto text = eqapo::read_text_lossy(path);
  require(text.has_value() && zv::fuzz::is_strict_utf8(*text));
  const bool present = eqapo::config_includes_delta(*text);
  require(!has_line(*text, eqapo::kIncludeLine) || present);
  require(mentions_curve_file(*text) || !present);
  // Neither the case of ASCII letters nor the kind of slash matters, and a commented
  // line includes nothing.
  require(eqapo::config_includes_delta(with_each(*text, [](char c) {
            return (c >= 'a' && c <= 'z') ? std::string(1, static_cast<char>(c - 'a' + 'A')) : std::string(1, c);
          })) == present);
  require(eqapo::config_includes_delta(
              with_each(*text, [](char c) { return c == '/' ? std::string("\\") : std::string(1, c); })) == present);
  require(!eqapo::config_includes_delta(
      "#" + with_each(*text, [](char c) { return c == '\n' ? std::string("\n#") : std::string(1, c); })));

  const auto links = (size % 2 == 0) ? eqapo::LinkPolicy::follow : eqapo::LinkPolicy::refuse;
  const auto appended = eqapo::ensure_delta_include(path, links);
  const std::string after = read_file(path);
  if (present) {
    require(appended.has_value() && !*appended && after == bytes);
    return 0;
  }
  if (looks_utf16(bytes)) {
    require(!appended.has_value() && appended.error().message.find(eqapo::kUtf16Cause) != std::string::npos &&
            after == bytes);
    return 0;
  }
  require(appended.has_value() && *appended);
  require(after.size() > bytes.size() && std::string_view(after).substr(0, bytes.size()) == bytes);
  // The new line ends as the file's lines do, and a last line left open is closed first.
  const std::string_view line_end = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string expected = bytes.empty() || bytes.back() == '\n' ? "" : std::string(line_end);
  expected += std::string(eqapo::kIncludeLine) + std::string(line_end);
  require(std::string_view(after).substr(bytes.size()) == expected);

  const auto reread = eqapo::read_text_lossy(path);
  require(reread.has_value() && eqapo::config_includes_delta(*reread));
  const auto second = eqapo::ensure_delta_include(path, links);
  require(second.has_value() && !*second && read_file(path) == after);
  return 0;
}
