#include "records/decode_messages.h"

#include <cstdio>

#include "records/float_text.h"

namespace zv::json {

namespace {

// Decodes one UTF-8 sequence at `i`; ill-formed input counts as one byte.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
    const auto c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2)) {
    const auto c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    const auto c = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                   ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  i += 1;
  return b0 < 0x80 ? b0 : 0xFFFD;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string found_boolean(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string found_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string found_float(double d) { return "floating point `" + float64_text(d) + "`"; }

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t c = next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string found_name(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return std::string(kFoundNull);
    case Kind::boolean: return found_boolean(value.as_bool());
    case Kind::unsigned_integer: return found_unsigned(value.as_unsigned());
    case Kind::signed_integer: return found_signed(value.as_signed());
    case Kind::floating: return found_float(value.as_float());
    case Kind::string: return found_string(value.as_string());
    case Kind::array: return std::string(kFoundSequence);
    case Kind::object: return std::string(kFoundMap);
  }
  return {};
}

std::string type_message(std::string_view found, std::string_view wanted) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += wanted;
  return out;
}

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string length_message(std::size_t count, std::string_view wanted) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(wanted);
}

std::string variant_message(std::string_view found, std::initializer_list<std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  std::size_t i = 0;
  for (auto v : variants) {
    if (i > 0) out += (i + 1 == variants.size()) ? (variants.size() == 2 ? " or " : ", or ") : ", ";
    out += "`";
    out += v;
    out += "`";
    ++i;
  }
  return out;
}

std::string struct_wanted(std::string_view type_name) { return "struct " + std::string(type_name); }

std::string struct_length_wanted(std::string_view type_name, std::size_t field_count) {
  return "struct " + std::string(type_name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

}  // namespace zv::json
