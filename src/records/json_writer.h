#pragma once
// The compact JSON writer of every command result, event payload and request
// body: no blanks or line breaks, floats in the form of float_text.h (null when
// not finite), strings as UTF-8 with only the quotation mark, the backslash and
// U+0000 to U+001F escaped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/float_text.h"
#include "records/json_value.h"

namespace zv::json {

// Appends `text` as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

// Appends a whole value; object members come out in ascending byte order of keys.
void write_compact_json(std::string& out, const Value& value);
std::string write_compact_json(const Value& value);

// Streams one record into a text, in the caller's key order. Commas are placed
// by the writer; a key is followed by exactly one value or one opened container.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool b);
  Writer& unsigned_integer(std::uint64_t u);
  Writer& signed_integer(std::int64_t i);
  Writer& float64(double d);
  Writer& float32(float f);
  Writer& string(std::string_view s);
  Writer& value(const Value& v);

  Writer& string_or_null(const std::optional<std::string>& s);
  Writer& unsigned_or_null(const std::optional<std::uint64_t>& u);

 private:
  void separate();

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace zv::json
