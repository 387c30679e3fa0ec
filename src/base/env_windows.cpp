/*
 * Reads variables through the wide Windows API, growing the buffer until the value fits. Both
 * public functions share raw_env; env_var then checks and converts to UTF-8, while env_var_path
 * keeps the UTF-16 units untouched.
 */
#include <windows.h>

#include <string>

#include "base/env.h"
#include "base/utf.h"

namespace zv {

namespace {

std::optional<std::wstring> raw_env(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::u16string name16 = utf8_to_utf16(name);
  // wchar_t is 16 bits wide on Windows, so the same units can be passed without a copy.
  const auto* wide_name = reinterpret_cast<const wchar_t*>(name16.c_str());
  // A value of 100 characters makes the first call return 101; the buffer grows to 101, the second
  // call returns 100 and the result is cut to that. It is a loop because another thread may
  // lengthen the value between two calls.
  std::wstring value(64, L'\0');
  for (;;) {
    // 0 is both "unset" and "empty"; only the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n includes the terminator when the buffer was too small
  }
}

std::u16string_view as_utf16(const std::wstring& w) { return {reinterpret_cast<const char16_t*>(w.data()), w.size()}; }

}  // namespace

Expected<std::string, EnvVarError> env_var(std::string_view name) {
  const auto value = raw_env(name);
  if (!value) return unexpected(EnvVarError::not_present);
  // Lone surrogates have no UTF-8 form, so they are refused before the conversion.
  if (!is_valid_utf16(as_utf16(*value))) return unexpected(EnvVarError::not_unicode);
  return utf16_to_utf8(as_utf16(*value));
}

std::optional<std::filesystem::path> env_var_path(std::string_view name) {
  const auto value = raw_env(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace zv
