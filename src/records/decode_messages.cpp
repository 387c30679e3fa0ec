/*
 * Builds the one-line texts of decode failures. found_name describes a value by its kind, and a
 * decoder passes that, with the type it wanted, to type_message; the other builders cover missing,
 * repeated and miscounted fields and unknown variants. Numbers, booleans and strings are shown
 * with their value, while null, arrays and objects are named by kind alone, so a message doesn't
 * grow with the contents of a container.
 */
#include "records/decode_messages.h"

#include <cstdio>

#include "base/utf.h"
#include "records/float_text.h"

namespace zv::json {

std::string found_boolean(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string found_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string found_float(double d) { return "floating point `" + float64_text(d) + "`"; }

// Walks the text by code point, not by byte, so characters beyond ASCII are kept whole while
// control characters are escaped. A line feed becomes a backslash and an n, which keeps the
// message on one line. Long text is not shortened.
std::string found_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size();) {
    const zv::Utf8Step step = zv::decode_utf8_step(text, i);
    // This is the loop's only advance, so a step must cover at least one byte for the loop to end.
    i += step.length;
    const char32_t c = step.code_point;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          zv::append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string found_name(const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return std::string(kFoundNull);
    case Kind::boolean:
      return found_boolean(value.as_bool());
    case Kind::unsigned_integer:
      return found_unsigned(value.as_unsigned());
    case Kind::signed_integer:
      return found_signed(value.as_signed());
    case Kind::floating:
      return found_float(value.as_float());
    case Kind::string:
      return found_string(value.as_string());
    case Kind::array:
      return std::string(kFoundSequence);
    case Kind::object:
      return std::string(kFoundMap);
  }
  // Not reached for the kinds listed above. Without a default case, a compiler can warn when a new
  // Kind has no text here.
  return {};
}

std::string type_message(std::string_view found, std::string_view wanted) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += wanted;
  return out;
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_message(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string length_message(std::size_t count, std::string_view wanted) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(wanted);
}

std::string variant_message(std::string_view found, std::initializer_list<std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  std::size_t i = 0;
  for (auto v : variants) {
    // The separator precedes each name but the first. Two names give `a` or `b`; three give `a`,
    // `b`, or `c`, with a comma before the "or".
    if (i > 0) out += (i + 1 == variants.size()) ? (variants.size() == 2 ? " or " : ", or ") : ", ";
    out += "`";
    out += v;
    out += "`";
    ++i;
  }
  return out;
}

std::string struct_wanted(std::string_view type_name) { return "struct " + std::string(type_name); }

// Meant as the wanted part of length_message: a count of 1 with a type X of 3 fields reads
// "invalid length 1, expected struct X with 3 elements".
std::string struct_length_wanted(std::string_view type_name, std::size_t field_count) {
  return "struct " + std::string(type_name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

}  // namespace zv::json
