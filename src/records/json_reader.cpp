/*
 * Reads JSON text into values, or steps over a value without keeping it, and reports the first
 * fault with its line and column. The reader holds the text, a position and a budget for nesting;
 * small steps for strings, numbers, words and separators move the position on, and one loop joins
 * them, keeping the open containers on a stack of its own. The steps for strings, numbers and
 * words expect the position on the first character of their token, so the caller skips whitespace
 * and peeks first. After a fault the position stays where reading stopped, and the message is
 * built from it. A whole document also needs the closing check that nothing but whitespace
 * follows.
 */
#include "records/json_reader.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "records/decode_messages.h"

namespace zv::json {

namespace {

// Just the four characters that JSON allows; std::isspace would also take vertical tab and form
// feed, and it follows the C locale.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Answers -1 for a character that is no hex digit, which read_hex4 tests for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The power of ten of the leading digit of a well-formed number that is not
// zero, saturated; enough to tell an overflow from an underflow without the
// C library, whose conversions follow the process locale.
long long decimal_magnitude(std::string_view number) {
  // For 12.5e3 two integer digits give 1, and the exponent makes it 4, as in 12500. For 0.00012
  // three zeros follow the point, which gives -4.
  long long integer_digits = 0;
  long long leading = 0;  // zeros after the point before the first non-zero digit
  bool seen_point = false;
  bool seen_nonzero = false;
  std::size_t i = number.front() == '-' ? 1 : 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    // Zeros ahead of the first non-zero digit carry no weight before the point, but after it each
    // one moves the leading digit down a power. Later zeros count as ordinary digits, so 100 has
    // three.
    if (!seen_nonzero && c == '0') {
      if (seen_point) ++leading;
      continue;
    }
    if (!seen_nonzero) seen_nonzero = true;
    if (!seen_point) ++integer_digits;
  }
  long long magnitude = integer_digits > 0 ? integer_digits - 1 : -(leading + 1);
  if (i < number.size()) {
    ++i;
    bool minus = false;
    if (number[i] == '+' || number[i] == '-') minus = number[i++] == '-';
    long long exponent = 0;
    for (; i < number.size(); ++i) {
      // Growth stops once the exponent has reached 1000000000, so it is at most 9999999999 and
      // cannot overflow however many digits the text has.
      if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    }
    magnitude += minus ? -exponent : exponent;
  }
  return magnitude;
}

// An open array or object of the iterative parse.
struct BuildFrame {
  bool object = false;
  Array elements;
  std::vector<Member> members;
  // The name waiting for its value. It is kept per frame because the parse loop reuses one key
  // string for nested members and for string values.
  std::string key;
};

}  // namespace

void TextReader::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

std::string TextReader::fault_text(std::string_view message, std::size_t count) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(count - line_start);
  return out;
}

// Blames the character at the position, hence the + 1; at the end of the text there is none, so
// the count is the whole length.
Unexpected<std::string> TextReader::fault_here(std::string_view message) const {
  return unexpected(fault_text(message, at_end() ? text_.size() : pos_ + 1));
}

// Blames what was just consumed: the column is that of the last character before the position.
Unexpected<std::string> TextReader::fault_after(std::string_view message) const {
  return unexpected(fault_text(message, pos_));
}

// Steps past the opening bracket and spends one level. The last level cannot be spent: with a
// budget of 1 this fails, before the position moves, so the fault points at the bracket. In the
// parse loop leave() is called for each container that closes.
ReadStatus TextReader::enter() {
  if (budget_ - 1 == 0) return fault_here("recursion limit exceeded");
  --budget_;
  ++pos_;
  return {};
}

// Reads four digits from just behind the u: 00e9 becomes 233. The position moves only past good
// digits, so a fault points at the bad one.
ReadStatus TextReader::read_hex4(unsigned& code) {
  code = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return fault_here("EOF while parsing a string");
    const int h = hex_value(peek());
    if (h < 0) return fault_here("invalid escape");
    code = code * 16 + static_cast<unsigned>(h);
    ++pos_;
  }
  return {};
}

// Expects the position on the opening quote and leaves it behind the closing one. Plain stretches
// are appended in one piece, and only escapes are handled one at a time; on a fault out holds the
// part read so far.
ReadStatus TextReader::read_string(std::string& out) {
  out.clear();
  ++pos_;  // the opening quote
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be taken for control characters.
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_, run, pos_ - run);
    if (at_end()) return fault_here("EOF while parsing a string");
    const char c = peek();
    if (c == '"') {
      ++pos_;
      return {};
    }
    // The run above stops only at a quote, a backslash or a control character, so what is left
    // here is a control character.
    if (c != '\\') return fault_here("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (at_end()) return fault_here("EOF while parsing a string");
    const char e = peek();
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        break;
      default:
        return fault_here("invalid escape");
    }
    ++pos_;
    // The short escapes are complete at this point; u goes on to its four hex digits.
    if (e != 'u') continue;
    unsigned code = 0;
    if (auto st = read_hex4(code); !st) return st;
    // A low half cannot come first; a high half must be followed directly by an escaped low one.
    if (code >= 0xDC00 && code <= 0xDFFF) return fault_after("lone leading surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
      // The text ending right here is reported as an unterminated string.
      if (at_end()) return fault_here("EOF while parsing a string");
      if (peek() != '\\') return fault_here("unexpected end of hex escape");
      ++pos_;
      if (at_end()) return fault_here("EOF while parsing a string");
      if (peek() != 'u') return fault_here("unexpected end of hex escape");
      ++pos_;
      unsigned low = 0;
      if (auto st = read_hex4(low); !st) return st;
      if (low < 0xDC00 || low > 0xDFFF) return fault_after("lone leading surrogate in hex escape");
      // Joins the halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    // The code is no surrogate here and at most 0x10FFFF, the highest a pair can give.
    zv::append_utf8(out, code);
  }
}

// Checks the grammar by hand first and converts afterwards; with a null out it stops after the
// check. It ends at the first character that cannot belong to the number and leaves judging that
// one to the caller.
ReadStatus TextReader::read_number(Value* out) {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  if (at_end()) return fault_here("invalid number");
  if (peek() == '0') {
    ++pos_;
    // A leading zero stands alone, so 01 is refused while 0 and 0.1 pass.
    if (!at_end() && is_digit(peek())) return fault_here("invalid number");
  } else if (is_digit(peek())) {
    while (!at_end() && is_digit(peek())) ++pos_;
  } else {
    return fault_here("invalid number");
  }
  bool is_float = false;
  if (!at_end() && peek() == '.') {
    is_float = true;
    ++pos_;
    if (at_end() || !is_digit(peek())) return fault_here("invalid number");
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end() || !is_digit(peek())) return fault_here("invalid number");
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  // A skipped number is only well-formed; its magnitude is never looked at.
  if (out == nullptr) return {};
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Whole numbers stay exact where they fit: 18446744073709551615 is kept as an unsigned integer,
  // while 18446744073709551616 falls through and becomes a double.
  if (!is_float) {
    if (negative) {
      std::int64_t i = 0;
      auto r = std::from_chars(first, last, i);
      // The test for zero sends -0 on to the double below, since an integer would lose its sign.
      if (r.ec == std::errc() && r.ptr == last && i != 0) {
        *out = Value(i);
        return {};
      }
    } else {
      std::uint64_t u = 0;
      auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) {
        *out = Value(u);
        return {};
      }
    }
  }
  // Floats, minus zero and integers beyond 64 bits.
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // from_chars leaves d untouched on this error, so the magnitude has to decide: 1e400 gives 400
  // and is a fault, 1e-400 gives -400 and becomes a zero that keeps its sign.
  if (r.ec == std::errc::result_out_of_range) {
    // Either an overflow or an underflow; only the first is a fault.
    if (decimal_magnitude(std::string_view(first, static_cast<std::size_t>(last - first))) > 0) {
      return fault_after("number out of range");
    }
    d = negative ? -0.0 : 0.0;
  } else if (std::isinf(d)) {
    return fault_after("number out of range");
  }
  *out = Value(d);
  return {};
}

// Must be called on n, t or f; the default branch takes the f. The value is set before the rest of
// the word is checked, so after a fault out must not be used.
ReadStatus TextReader::read_word(Value& out) {
  std::string_view word;
  switch (peek()) {
    case 'n':
      word = "null";
      out = Value(nullptr);
      break;
    case 't':
      word = "true";
      out = Value(true);
      break;
    default:
      word = "false";
      out = Value(false);
      break;
  }
  ++pos_;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (at_end()) return fault_here("EOF while parsing a value");
    if (peek() != word[k]) return fault_here("expected ident");
    ++pos_;
  }
  return {};
}

// True means a comma was consumed and another item is due; false means the container was closed
// and its bracket consumed.
Expected<bool, std::string> TextReader::next_in_container(char close) {
  skip_whitespace();
  if (at_end()) return fault_here(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
  const char c = peek();
  if (c == close) {
    ++pos_;
    return false;
  }
  if (c != ',') return fault_here(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  ++pos_;
  skip_whitespace();
  // Either closing bracket counts here, even the wrong kind, as in "[1,}". A text that ends after
  // the comma is left to the next read to report.
  if (!at_end() && (peek() == ']' || peek() == '}')) return fault_here("trailing comma");
  return true;
}

// Called just behind the opening bracket. Only a closing one is consumed; anything else stays for
// read_key to judge.
Expected<bool, std::string> TextReader::first_in_object() {
  skip_whitespace();
  if (at_end()) return fault_here("EOF while parsing an object");
  if (peek() == '}') {
    ++pos_;
    return false;
  }
  return true;
}

// A stray comma as in "[,1]" passes here and is then refused where a value is expected.
Expected<bool, std::string> TextReader::first_in_array() {
  skip_whitespace();
  if (at_end()) return fault_here("EOF while parsing a list");
  if (peek() == ']') {
    ++pos_;
    return false;
  }
  return true;
}

ReadStatus TextReader::read_key(std::string& key) {
  skip_whitespace();
  if (at_end()) return fault_here("EOF while parsing a value");
  if (peek() != '"') return fault_here("key must be a string");
  return read_string(key);
}

ReadStatus TextReader::read_colon() {
  skip_whitespace();
  if (at_end()) return fault_here("EOF while parsing an object");
  if (peek() != ':') return fault_here("expected `:`");
  ++pos_;
  return {};
}

// One loop for building and for skipping, so both accept exactly the same
// texts; the open containers live on the heap, never on the call stack.
template <bool Build>
ReadStatus TextReader::parse(Value* out) {
  std::vector<BuildFrame> frames;  // used when building
  std::vector<bool> open_objects;  // used when skipping
  std::string key;
  // The value completed last, on its way to the container around it.
  Value done;
  for (;;) {
    // A value is due here.
    skip_whitespace();
    if (at_end()) return fault_here("EOF while parsing a value");
    const char c = peek();
    // Turns false when a container opens with something in it; the next round then reads its first
    // value.
    bool complete = true;
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      if constexpr (Build) {
        if (auto st = enter(); !st) return st;
      } else {
        ++pos_;
      }
      auto more = object ? first_in_object() : first_in_array();
      if constexpr (!Build) {
        if (!more) return unexpected(std::move(more).error());
        if (*more) {
          open_objects.push_back(object);
          complete = false;
        }
      } else {
        if (!more) return unexpected(std::move(more).error());
        if (*more) {
          frames.emplace_back();
          frames.back().object = object;
          complete = false;
        } else {
          // An empty container is complete at once: its level is given back and no frame is
          // pushed.
          leave();
          done = object ? Value(Object{}) : Value(Array{});
        }
      }
      if (!complete && object) {
        if (auto st = read_key(key); !st) return st;
        if (auto st = read_colon(); !st) return st;
        // The moved-from string can be used again because read_string clears it first.
        if constexpr (Build) frames.back().key = std::move(key);
      }
      if (!complete) continue;
    } else if (c == '"') {
      if (auto st = read_string(key); !st) return st;
      if constexpr (Build) done = Value(std::move(key));
    } else if (c == '-' || is_digit(c)) {
      if (auto st = read_number(Build ? &done : nullptr); !st) return st;
    } else if (c == 'n' || c == 't' || c == 'f') {
      if (auto st = read_word(done); !st) return st;
    } else {
      return fault_here("expected value");
    }

    // A value is complete: hand it to the enclosing container, closing every
    // container that ends with it.
    for (;;) {
      // In [[1],2] the 1 goes into the inner frame, the bracket closes that frame and makes [1]
      // the finished value, and the next round puts it into the outer frame. The comma then breaks
      // out to read the 2.
      bool object;
      if constexpr (Build) {
        // With no container open, the finished value is the result. This is the only place that
        // writes out, so a fault leaves it unchanged.
        if (frames.empty()) {
          *out = std::move(done);  // NOLINT(bugprone-use-after-move): set anew each round
          return {};
        }
        BuildFrame& top = frames.back();
        object = top.object;
        if (object) {
          // Members are collected in text order, repeated names included, and handed together to
          // from_members when the object closes.
          top.members.emplace_back(std::move(top.key), std::move(done));  // NOLINT(bugprone-use-after-move)
        } else {
          top.elements.push_back(std::move(done));  // NOLINT(bugprone-use-after-move)
        }
      } else {
        if (open_objects.empty()) return {};
        object = open_objects.back();
      }
      auto more = next_in_container(object ? '}' : ']');
      if constexpr (!Build) {
        if (!more) return unexpected(std::move(more).error());
        if (*more) {
          if (object) {
            if (auto st = read_key(key); !st) return st;
            if (auto st = read_colon(); !st) return st;
          }
          break;
        }
        open_objects.pop_back();
      } else {
        if (!more) return unexpected(std::move(more).error());
        if (*more) {
          if (object) {
            if (auto st = read_key(key); !st) return st;
            if (auto st = read_colon(); !st) return st;
            frames.back().key = std::move(key);
          }
          break;
        }
        leave();
        // The frame is moved out before the pop destroys it, and from here on the reference top
        // must not be used.
        BuildFrame finished = std::move(frames.back());
        frames.pop_back();
        done = finished.object ? Value(Object::from_members(std::move(finished.members)))
                               : Value(std::move(finished.elements));
      }
    }
  }
}

ReadStatus TextReader::read_value(Value& out) { return parse<true>(&out); }

ReadStatus TextReader::skip_value() { return parse<false>(nullptr); }

// Always answers a fault. A scalar is read in full so that the message can name what was found,
// and a fault inside it is reported in place of the wrong type.
Unexpected<std::string> TextReader::wrong_type(std::string_view wanted) {
  skip_whitespace();
  if (at_end()) return fault_here("EOF while parsing a value");
  const char c = peek();
  // A container is named without being read; the position still stands on its bracket, so the
  // column counts what comes before it.
  if (c == '[') return fault_after(type_message(kFoundSequence, wanted));
  if (c == '{') return fault_after(type_message(kFoundMap, wanted));
  Value v;
  if (c == '"') {
    std::string s;
    if (auto st = read_string(s); !st) return unexpected(std::move(st).error());
    v = Value(std::move(s));
  } else if (c == '-' || is_digit(c)) {
    if (auto st = read_number(&v); !st) return unexpected(std::move(st).error());
  } else if (c == 'n' || c == 't' || c == 'f') {
    if (auto st = read_word(v); !st) return unexpected(std::move(st).error());
  } else {
    return fault_here("expected value");
  }
  return fault_after(type_message(found_name(v), wanted));
}

ReadStatus TextReader::expect_end() {
  skip_whitespace();
  if (!at_end()) return fault_here("trailing characters");
  return {};
}

// Accepts exactly one value with whitespace around it: "1 2" fails with trailing characters at
// column 3.
Expected<Value, std::string> parse_json(std::string_view text) {
  TextReader in(text);
  Value v;
  if (auto st = in.read_value(v); !st) return unexpected(std::move(st).error());
  if (auto st = in.expect_end(); !st) return unexpected(std::move(st).error());
  return v;
}

}  // namespace zv::json
