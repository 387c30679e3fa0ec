/*
 * Builds the type message by describing the value found and appending the caller's wording for the
 * expected type. A string `a"b` where `a boolean` is wanted gives `invalid type: string "a\"b",
 * expected a boolean`.
 */
#include "app/json_messages.h"

#include <cstdio>

#include "records/float_text.h"

namespace zv::app {

namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[12];
          std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(c));
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Scalars are shown with their value, arrays and objects by kind only, so their contents never
// lengthen the message.
std::string found_name(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::unsigned_integer: return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case json::Kind::signed_integer: return "integer `" + std::to_string(value.as_signed()) + "`";
    case json::Kind::floating: return "floating point `" + json::float64_text(value.as_float()) + "`";
    case json::Kind::string: {
      std::string out = "string ";
      append_quoted(out, value.as_string());
      return out;
    }
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  // Reached only if `kind()` is none of the enumerators.
  return "null";
}

}  // namespace

std::string type_message(const json::Value& found, std::string_view wanted) {
  std::string text = "invalid type: ";
  text.append(found_name(found)).append(", expected ").append(wanted);
  return text;
}

}  // namespace zv::app
