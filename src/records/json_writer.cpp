/*
 * Turns values into compact JSON text by appending to a string the caller owns. A finished value
 * tree goes through a walk with its own stack of open containers, while Writer emits a record
 * piece by piece and tracks only whether a comma is due. Both routes share the same scalar and
 * string helpers, so a given number or text looks alike whichever way it is written. Writer does
 * not check nesting, so the caller must pair each begin with its end and put a key before each
 * object member.
 */
#include "records/json_writer.h"

#include <charconv>
#include <vector>

namespace zv::json {

namespace {

void append_unsigned(std::string& out, std::uint64_t u) {
  // The longest results, 18446744073709551615 and, in the signed twin below, -9223372036854775808,
  // take 20 characters, so the conversion cannot run out of room and its error code needs no
  // check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void append_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      break;
    case Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case Kind::unsigned_integer:
      append_unsigned(out, v.as_unsigned());
      break;
    case Kind::signed_integer:
      append_signed(out, v.as_signed());
      break;
    case Kind::floating:
      append_float64(out, v.as_float());
      break;
    case Kind::string:
      append_string(out, v.as_string());
      break;
    // Containers write nothing here; the walk opens them itself before it would call this
    // function.
    case Kind::array:
    case Kind::object:
      break;
  }
}

// One open container of the iterative walk: which value comes next.
struct Frame {
  const Value* container;
  std::size_t next;
};

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the stretch that needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and be escaped as a control character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain stretch in one append, then restarts it past the escaped byte. For a"b the
    // quote at index 1 flushes a, the run moves to 2, and the final append after the loop adds b.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

// Iterative, so that the depth of a value never becomes the depth of the stack.
void write_compact_json(std::string& out, const Value& value) {
  std::vector<Frame> stack;
  auto open = [&](const Value& v) {
    if (v.is_array()) {
      out.push_back('[');
      stack.push_back({&v, 0});
    } else if (v.is_object()) {
      out.push_back('{');
      stack.push_back({&v, 0});
    } else {
      append_scalar(out, v);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value& c = *top.container;
    if (c.is_array()) {
      const Array& a = c.as_array();
      if (top.next == a.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      // The index advances before open() runs, because opening a container pushes a frame, which
      // may reallocate the stack and leave `top` dangling. The child reference stays valid, since
      // it points into the value tree and not into the stack.
      const Value& child = a[top.next++];
      open(child);
    } else {
      const Object& o = c.as_object();
      if (top.next == o.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const Member& m = o.members()[top.next++];
      append_string(out, m.first);
      out.push_back(':');
      open(m.second);
    }
  }
}

std::string write_compact_json(const Value& value) {
  std::string out;
  write_compact_json(out, value);
  return out;
}

// Called before each key, value and opening bracket. A key clears the flag again so that its value
// follows the colon directly: key a, 1, key b, 2 inside an object gives {"a":1,"b":2}.
void Writer::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  // Set here as well because an empty container leaves the flag cleared by its opening, and the
  // next sibling would then lack its comma.
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t u) {
  separate();
  append_unsigned(out_, u);
  return *this;
}

Writer& Writer::signed_integer(std::int64_t i) {
  separate();
  append_signed(out_, i);
  return *this;
}

Writer& Writer::float64(double d) {
  separate();
  append_float64(out_, d);
  return *this;
}

Writer& Writer::float32(float f) {
  separate();
  append_float32(out_, f);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  separate();
  append_string(out_, s);
  return *this;
}

// The whole tree counts as one value: the flag governs only the comma before it, and the walk
// places the commas inside.
Writer& Writer::value(const Value& v) {
  separate();
  write_compact_json(out_, v);
  return *this;
}

// An absent value still writes null, so a key already emitted is never left without one; an empty
// string stays "".
Writer& Writer::string_or_null(const std::optional<std::string>& s) { return s ? string(*s) : null(); }

Writer& Writer::unsigned_or_null(const std::optional<std::uint64_t>& u) { return u ? unsigned_integer(*u) : null(); }

}  // namespace zv::json
