/*
 * Reads variables with getenv; env_var adds a UTF-8 check, while env_var_path passes the bytes on
 * as they are.
 */
#include <stdlib.h>

#include "base/env.h"
#include "base/utf.h"

namespace zv {

namespace {

const char* raw_env(std::string_view name) {
  // A NUL would cut the name short in c_str(), so "PATH\0X" would read PATH.
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  return getenv(std::string(name).c_str());
}

}  // namespace

Expected<std::string, EnvVarError> env_var(std::string_view name) {
  const char* value = raw_env(name);
  if (value == nullptr) return unexpected(EnvVarError::not_present);
  // Copied at once, since the pointer leads into the environment, which a later change may
  // overwrite.
  std::string text(value);
  if (!is_valid_utf8(text)) return unexpected(EnvVarError::not_unicode);
  return text;
}

std::optional<std::filesystem::path> env_var_path(std::string_view name) {
  const char* value = raw_env(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace zv
