#pragma once
// The line "Include: delta_game.txt" in Equalizer APO's config.txt: the test
// whether a line already pulls our curve file in, and appending it when none
// does. config.txt is Equalizer APO's file: it is read whole and only ever
// gets that one line added at its end.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "records/command_error.h"

namespace zv::eqapo {

inline constexpr std::string_view kConfigFileName = "config.txt";
inline constexpr std::string_view kCurveFileName = "delta_game.txt";
inline constexpr std::string_view kIncludeLine = "Include: delta_game.txt";

// Every backslash replaced by a slash.
std::string normalise_include_path(std::string_view text);

// Whether one line of config.txt's text includes delta_game.txt of the same
// folder: comments (# and ;) skipped, the key compared without ASCII case,
// quotes, a trailing comment and leading "./" around the value ignored.
bool config_includes_delta(std::string_view text);

// How the file itself may be reached. The elevated finishing mode never writes
// through a symbolic link or reparse point: whoever placed the link would
// choose the file an administrator appends to.
enum class LinkPolicy { follow, refuse };

// Appends the Include line to the existing config.txt at `path` unless it is
// there already; answers whether it appended. The line end follows the file
// (CRLF when it holds one anywhere); a missing final line end is added first.
// A file in UTF-16 (with a byte-order mark, or without one: it holds NULs) is
// never appended to, since ASCII appended to it would corrupt it: it is read as
// UTF-16 for the test, and answered with an I/O error when it lacks the line.
// The file is left whole, old or new, also on a full disk (replace_file), and
// copies in several processes at once add the line once: the test and the
// write happen under a lock on the file (FileLock).
Expected<bool, CommandError> ensure_delta_include(const std::filesystem::path& path,
                                                  LinkPolicy links = LinkPolicy::follow);

// config.txt is a short text. A larger file is refused after reading no more than
// this, so a huge file cannot fill the memory of the finishing mode running as root.
inline constexpr std::size_t kConfigReadCap = 8 * 1024 * 1024;

// The text of a file as UTF-8 (decoded from UTF-16 when it is that, as above),
// invalid sequences replaced by U+FFFD, or the file error for `path` (an I/O
// error for a file larger than kConfigReadCap).
Expected<std::string, CommandError> read_text_lossy(const std::filesystem::path& path);

// The cause texts of the refusals above.
inline constexpr std::string_view kUtf16Cause =
    "文件为 UTF-16 编码，追加的文字会损坏它；请将其另存为 UTF-8 或 ANSI 编码后重试";
inline constexpr std::string_view kTooLargeCause = "文件大于 8 MiB，不是 Equalizer APO 的配置文件，未改动它";
inline constexpr std::string_view kLinkCause = "文件是符号链接或重解析点，出于安全考虑不经由它写入";

}  // namespace zv::eqapo
