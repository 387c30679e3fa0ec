#include "records/command_error.h"

#include "base/os_error.h"
#include "base/path_display.h"
#include "records/json_writer.h"

namespace zv {

namespace {

// The Windows numbers are checked as well, because there the codes of the
// system category are Win32 errors, not errno values.
constexpr int kWinAccessDenied = 5;
constexpr int kWinFileNotFound = 2;
constexpr int kWinPathNotFound = 3;

bool is_windows_code(const std::error_code& e, int code) {
#ifdef _WIN32
  return e.category() == std::system_category() && e.value() == code;
#else
  (void)e;
  (void)code;
  return false;
#endif
}

bool is_refusal(const std::error_code& e) {
  return e == std::errc::permission_denied || e == std::errc::operation_not_permitted ||
         is_windows_code(e, kWinAccessDenied);
}

bool is_not_found(const std::error_code& e) {
  return e == std::errc::no_such_file_or_directory || is_windows_code(e, kWinFileNotFound) ||
         is_windows_code(e, kWinPathNotFound);
}

// The system's text of the error with its number. On Windows the C library's
// errno values (generic category) are no Windows error numbers, so they are
// described by the C library instead.
std::string cause_text(const std::error_code& e) {
#ifdef _WIN32
  if (e.category() == std::generic_category()) return e.message();
#endif
  return os_error_text(e.value());
}

CommandError io_error(std::string_view cause, const std::string& shown) {
  return CommandError{"ioError", "无法读写 " + shown + "：" + std::string(cause), shown};
}

}  // namespace

CommandError command_error(std::string code, std::string message, const std::optional<std::filesystem::path>& path) {
  CommandError e{std::move(code), std::move(message), std::nullopt};
  if (path) e.path = path_display(*path);
  return e;
}

CommandError command_error_from_io(std::error_code error, const std::filesystem::path& path) {
  const std::string shown = path_display(path);
  const std::string cause = cause_text(error);
  if (is_refusal(error)) {
    return CommandError{"permissionDenied", "无法写入 " + shown + "：" + cause + "。请以管理员身份运行澜岑。", shown};
  }
  if (is_not_found(error)) return CommandError{"notFound", "未找到 " + shown + "：" + cause, shown};
  return io_error(cause, shown);
}

CommandError command_error_from_io(std::string_view cause, const std::filesystem::path& path) {
  return io_error(cause, path_display(path));
}

std::string serialize_command_error(const CommandError& error) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("code").string(error.code);
  w.key("message").string(error.message);
  w.key("path").string_or_null(error.path);
  w.end_object();
  return out;
}

}  // namespace zv
