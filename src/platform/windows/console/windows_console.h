#pragma once
// A console program's arguments and standard streams on Windows, in UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace zv::windows_console {

// The command line as the system splits it, without the program's own name.
std::vector<std::string> arguments();

enum class StdStream { Out, Err };

// Writes all of `text`: as wide characters when the stream is a console (shown
// whatever its code page), else the bytes unchanged (UTF-8, no line-end
// translation). False when the stream cannot be written.
bool write(StdStream stream, std::string_view text);

}  // namespace zv::windows_console
