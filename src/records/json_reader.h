#pragma once
// The strict one-pass reader of JSON text: web-service bodies and the page's
// argument objects. Every fault text ends with " at line L column C", counted in
// bytes from the start of the text. Nesting takes from a budget of 128; values
// skipped under undeclared keys take nothing from it and are skipped without
// recursion, however deep they nest.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "records/json_value.h"

namespace zv::json {

inline constexpr int kNestingBudget = 128;

using ReadStatus = Expected<void, std::string>;

// Parses a whole text holding one JSON value (objects keep the last of repeated
// keys), followed by nothing but whitespace.
Expected<Value, std::string> parse_json(std::string_view text);

// Reads a text that it does not own: the text must outlive the reader.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Tab, line feed, carriage return and space; nothing else.
  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }

  // "<message> at line L column C" for the first `count` bytes.
  std::string fault_text(std::string_view message, std::size_t count) const;
  // The fault is seen at the current byte, which is counted; at the end of the
  // text the whole text is counted.
  Unexpected<std::string> fault_here(std::string_view message) const;
  // The count covers the bytes read so far.
  Unexpected<std::string> fault_after(std::string_view message) const;

  // At an opening bracket or brace: takes one from the budget and steps over it.
  ReadStatus enter();
  void leave() { ++budget_; }

  // At a double quote: the string, escapes resolved.
  ReadStatus read_string(std::string& out);
  // Any value, after optional whitespace; arrays and objects use the budget.
  ReadStatus read_value(Value& out);
  // Any well-formed value, after optional whitespace, without using the budget.
  ReadStatus skip_value();
  // Whatever value stands here (after whitespace) is of the wrong kind: reads a
  // scalar to its end and gives the type message wanting `wanted`, or the fault
  // of the text itself when no value begins here.
  Unexpected<std::string> wrong_type(std::string_view wanted);
  // Only whitespace may follow, up to the end.
  ReadStatus expect_end();

  // After an element or member of an open array or object: true when another one
  // follows (the comma is consumed), false at the closing byte (consumed; the
  // caller gives back the budget it took). `close` is ']' or '}'.
  Expected<bool, std::string> next_in_container(char close);
  // Right after the opening byte: false when the container closes at once.
  Expected<bool, std::string> first_in_object();
  Expected<bool, std::string> first_in_array();
  // A member's key (after whitespace), then, separately, its colon, so that a
  // repeated key can be reported right after its closing quote.
  ReadStatus read_key(std::string& key);
  ReadStatus read_colon();

 private:
  template <bool Build>
  ReadStatus parse(Value* out);
  // Steps over a number by the grammar alone; `out`, when given, receives its value.
  ReadStatus read_number(Value* out);
  ReadStatus read_word(Value& out);
  ReadStatus read_hex4(unsigned& code);

  std::string_view text_;
  std::size_t pos_ = 0;
  int budget_ = kNestingBudget;
};

}  // namespace zv::json
