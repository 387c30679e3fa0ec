#include "base/windows_command_line.h"

namespace zv {

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n + 1 backslashes and the quote read back as n backslashes and a quote.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out.push_back(c);
    backslashes = 0;
  }
  // Before the closing quote, 2n backslashes read back as n.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = quote_windows_argument(program);
  for (const std::string& argument : arguments) {
    line.push_back(' ');
    line += quote_windows_argument(argument);
  }
  return line;
}

std::vector<std::string> parse_windows_command_line(std::string_view line) {
  std::vector<std::string> items;
  if (line.empty()) return items;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };

  std::size_t i = 0;
  std::string program;
  if (line[0] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !is_blank(line[i])) program.push_back(line[i++]);
  }
  items.push_back(std::move(program));
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return items;

  std::string current;
  std::size_t backslashes = 0;
  int quotes = 0;  // odd while inside a quoted part
  while (i < line.size()) {
    const char c = line[i];
    if (is_blank(c) && quotes == 0) {
      items.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i == line.size()) return items;
    } else if (c == '\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
    } else if (c == '"') {
      // The backslashes just copied become half as many; an odd one escapes the quote.
      current.resize(current.size() - backslashes / 2);
      if (backslashes % 2 == 1) {
        current.back() = '"';
      } else {
        ++quotes;
      }
      ++i;
      backslashes = 0;
      // A run of quotes: every third one is a literal quote.
      while (i < line.size() && line[i] == '"') {
        if (++quotes == 3) {
          current.push_back('"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      current.push_back(c);
      backslashes = 0;
      ++i;
    }
  }
  items.push_back(std::move(current));
  return items;
}

}  // namespace zv
