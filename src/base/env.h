#pragma once
// Environment variables, telling an unset variable from an empty one and from one
// whose value is not valid Unicode.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace zv {

enum class EnvVarError {
  not_present,  // unset (or a name that cannot be a variable's name)
  not_unicode,  // set, but not valid UTF-8 (POSIX) or holding lone surrogates (Windows)
};

// The value as UTF-8; an empty value is a value.
Expected<std::string, EnvVarError> env_var(std::string_view name);

// The value as the system holds it, for folders: a path need not be valid Unicode.
std::optional<std::filesystem::path> env_var_path(std::string_view name);

}  // namespace zv
