#pragma once
// The text of a failed system operation, as every message of the program shows it.

#include <string>
#include <system_error>

namespace zv {

// "<system description> (os error N)". The description is strerror on POSIX
// and FormatMessageW on Windows (the message's trailing line break removed),
// in the system's language.
std::string os_error_text(int code);

// The same for an error code of either kind: the system's own numbers, or, on
// Windows, a C library errno (whose numbers the system would read otherwise),
// told by its own description.
std::string os_error_text(const std::error_code& error);

// The bare system description of `code`, without the " (os error N)" suffix and
// without trailing white space.
std::string os_error_description(int code);

}  // namespace zv
