/*
 * Tests quoting of single arguments and parsing of whole command lines separately, each against
 * fixed expectations, and then feeds built lines back through the parser. The separate tables
 * matter because a round trip alone would also pass if both sides shared the same mistake.
 */
#include "base/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

using Args = std::vector<std::string>;

TEST(QuoteWindowsArgument, Table) {
  struct Row {
    std::string argument;
    std::string quoted;
  };
  // Quotes are added for an empty argument and for one with a blank, tab, newline or quote.
  // Backslashes count only in front of a quote: in a\"b the one backslash is doubled and a third
  // escapes the quote. A lone backslash needs no quotes and stays single.
  const Row rows[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\dir\\file", "C:\\dir\\file"},                    // backslashes alone stay
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // doubled before the closing quote
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b -> "a\\\"b"
      {"&|%^", "&|%^"},              // cmd.exe characters mean nothing here
      {"\"", "\"\\\"\""},
      {"\\", "\\"},
      {"new\nline", "\"new\nline\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quote_windows_argument(row.argument), row.quoted) << row.argument;
  }
}

// Cases of the documented CommandLineToArgvW behaviour, written independently of
// the quoting function.
TEST(ParseWindowsCommandLine, KnownLines) {
  struct Row {
    std::string line;
    Args items;
  };
  // Before a quote, backslashes are halved. Three of them give one backslash and a literal quote;
  // four give two, and the quote opens a quoted part. A leading blank means an empty program name.
  const Row rows[] = {
      {"p \"abc\" d e", {"p", "abc", "d", "e"}},
      {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {"\"C:\\Program Files\\app.exe\" x", {"C:\\Program Files\\app.exe", "x"}},
      {"C:\\a\\\"b c", {"C:\\a\\\"b", "c"}},  // the program name knows no escapes
      {"p \"\" \"\"", {"p", "", ""}},
      {"p  \t a   ", {"p", "a"}},
      {"p", {"p"}},
      {" x", {"", "x"}},
      {"", {}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p a\"\"\"b", {"p", "a\"b"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_windows_command_line(row.line), row.items) << row.line;
  }
}

TEST(WindowsCommandLine, RoundTripsThroughTheParser) {
  const std::vector<Args> cases = {
      {},
      {""},
      {"", ""},
      {"&|%^\""},
      {"trailing\\"},
      {"trailing two\\\\"},
      {"C:\\Program Files\\Zorvelin\\"},
      {"\\\"", "\\\\\"", "\"\\"},
      {" ", "\t", "  leading", "trailing  "},
      {"a b", "c", "d e f"},
      {"--device", "VB-Audio \"Cable\" \xE6\xBE\x9C\xE5\xB2\x91"},
      {"%PATH%", "^", "&&", "|", "<>"},
      {"\"\"", "\"\"\"", "x\"\"y"},
      {"line\nbreak", "v\vtab"},
  };
  // The blanks force quotes around the program, whose name the parser reads without escapes.
  const std::string program = "C:\\Program Files\\Zorvelin\\zorvelin.exe";
  for (const Args& args : cases) {
    const std::string line = windows_command_line(program, args);
    Args expected = args;
    // The parser returns the program as its first item, so it is put in front of the arguments.
    expected.insert(expected.begin(), program);
    EXPECT_EQ(parse_windows_command_line(line), expected) << line;
  }
}

}  // namespace
}  // namespace zv
