#pragma once
// The structured error of the commands that fail with more than a message: a
// camelCase code, the sentence shown to the user and the file concerned.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zv {

struct CommandError {
  std::string code;
  std::string message;
  std::optional<std::string> path;  // display form; written as null when absent

  bool operator==(const CommandError&) const = default;
};

// A given path is stored as its display text (not valid Unicode becomes U+FFFD).
CommandError command_error(std::string code, std::string message,
                           const std::optional<std::filesystem::path>& path = std::nullopt);

// From a failed file operation on `path`: a refusal gives "permissionDenied"
// (reads included), a missing file "notFound", anything else "ioError"; the cause
// is the system's text of the error with its number.
CommandError command_error_from_io(std::error_code error, const std::filesystem::path& path);
// A failure the program detected itself while reading (such as a text that is not
// valid UTF-8): "ioError" with that description as the cause.
CommandError command_error_from_io(std::string_view cause, const std::filesystem::path& path);

// {"code":…,"message":…,"path":… or null}
std::string serialize_command_error(const CommandError& error);

}  // namespace zv
