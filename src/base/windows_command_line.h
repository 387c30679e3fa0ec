#pragma once
// The Windows command-line rules: a process gets one line of text, which the
// started program splits back into arguments (CommandLineToArgvW and the C run
// time). These pure functions work on UTF-8 text and are used on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// One argument as it must appear in a command line so that the program receives
// it unchanged. An argument without blank, tab, line feed, vertical tab or double
// quote stays as it is; any other (the empty one included) is put between double
// quotes, a double quote gets a backslash, and the backslashes right before a
// double quote (or before the closing quote) are doubled.
std::string quote_windows_argument(std::string_view argument);

// The program and its arguments as one command line, each quoted, separated by blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

// Splits a command line as CommandLineToArgvW does: the first item (the program)
// ends at the next blank or tab, or between double quotes without any escapes; the
// arguments after it follow the backslash and double-quote rules. An empty line
// gives no items.
std::vector<std::string> parse_windows_command_line(std::string_view line);

}  // namespace zv
