/*
 * Joins the platform's description and the number, so code 2 ends in " (os error 2)".
 */
#include "base/os_error.h"

namespace zv {

std::string os_error_text(int code) { return os_error_description(code) + " (os error " + std::to_string(code) + ")"; }

std::string os_error_text(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::generic_category()) return error.message();
#endif
  return os_error_text(error.value());
}

}  // namespace zv
