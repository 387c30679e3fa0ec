#include "base/os_error.h"

namespace zv {

std::string os_error_text(int code) { return os_error_description(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace zv
