#pragma once
// Decoding of records from already parsed JSON values (command arguments).
// Members are walked in ascending byte order of their keys; undeclared keys are
// skipped without looking at their values; null is a value like any other and no
// field accepts it; the first fault ends decoding with a one-line message.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "records/decode_messages.h"
#include "records/json_value.h"

namespace zv::json {

template <class T>
using Decoded = Expected<T, std::string>;
using DecodeStatus = Expected<void, std::string>;

inline Unexpected<std::string> decode_failure(std::string message) { return unexpected(std::move(message)); }

// Field conversions by the kind of the field they fill.
DecodeStatus decode_field(const Value& v, float& out);
DecodeStatus decode_field(const Value& v, double& out);
DecodeStatus decode_field(const Value& v, bool& out);
DecodeStatus decode_field(const Value& v, std::string& out);
DecodeStatus decode_field(const Value& v, std::vector<float>& out);

// Any JSON number to the nearest 32-bit float; beyond the 32-bit range it becomes
// an infinity of that sign.
float narrow_to_float32(double d);

// Lists never reserve more than this much ahead of reading.
inline constexpr std::size_t kListReserveBytes = 1u << 20;
template <class T>
std::size_t list_reserve_count(std::size_t elements) {
  const std::size_t cap = kListReserveBytes / sizeof(T);
  return elements < cap ? elements : cap;
}

// A list whose elements are decoded by `decode_element(const Value&) -> Decoded<T>`.
template <class T, class F>
DecodeStatus decode_list(const Value& v, std::vector<T>& out, F&& decode_element) {
  if (!v.is_array()) return decode_failure(type_message(found_name(v), "a sequence"));
  const Array& a = v.as_array();
  out.clear();
  out.reserve(list_reserve_count<T>(a.size()));
  for (const Value& e : a) {
    auto decoded = decode_element(e);
    if (!decoded) return decode_failure(std::move(decoded).error());
    out.push_back(std::move(*decoded));
  }
  return {};
}

// One declared key of a record and whether it must be present.
struct FieldInfo {
  std::string_view key;
  bool required;
};

// The texts a record decoder carries: its type name and its keys in declaration
// order (their count is the record's number of fields).
struct RecordShape {
  std::string_view type_name;
  std::span<const FieldInfo> fields;
};

// A field filled by one of the plain conversions above.
template <class R>
using PlainMember = std::variant<float R::*, double R::*, bool R::*, std::string R::*, std::vector<float> R::*>;

template <class R, std::size_t N>
DecodeStatus decode_plain_member(R& record, const std::array<PlainMember<R>, N>& members, std::size_t index,
                                 const Value& v) {
  return std::visit([&](auto member) { return decode_field(v, record.*member); }, members[index]);
}

// What a positional form with too many elements wants: read directly from an
// argument, or inside the body of a tagged record.
enum class SurplusText { fewer_elements_in_array, elements_in_sequence };

// Object form. `decode_member(index, value) -> DecodeStatus` fills the field of
// that declaration index; fields never visited keep the record's defaults.
template <class F>
DecodeStatus decode_object_form(const Object& o, const RecordShape& shape, F&& decode_member) {
  std::vector<bool> seen(shape.fields.size(), false);
  for (const Member& m : o) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].key != m.first) continue;
      if (auto st = decode_member(i, m.second); !st) return st;
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].required) return decode_failure(missing_field_message(shape.fields[i].key));
  }
  return {};
}

// Positional form: element i fills field i.
template <class F>
DecodeStatus decode_positional_form(const Array& a, const RecordShape& shape, SurplusText surplus, F&& decode_member) {
  const std::size_t n = shape.fields.size();
  for (std::size_t i = 0; i < n && i < a.size(); ++i) {
    if (auto st = decode_member(i, a[i]); !st) return st;
  }
  for (std::size_t i = a.size(); i < n; ++i) {
    if (shape.fields[i].required) return decode_failure(length_message(i, struct_length_wanted(shape.type_name, n)));
  }
  if (a.size() > n) {
    if (surplus == SurplusText::fewer_elements_in_array) {
      return decode_failure(length_message(a.size(), "fewer elements in array"));
    }
    return decode_failure(
        length_message(a.size(), std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence")));
  }
  return {};
}

// A nested record or an argument: object form for an object, positional form for
// an array, the type message wanting "struct <Name>" otherwise.
template <class T, class ObjectForm, class ArrayForm>
Decoded<T> decode_record_value(const Value& v, std::string_view type_name, ObjectForm&& object_form,
                               ArrayForm&& array_form) {
  if (v.is_object()) return object_form(v);
  if (v.is_array()) return array_form(v);
  return decode_failure(type_message(found_name(v), struct_wanted(type_name)));
}

// Whole-record helpers: start from `record` (which holds the defaults) and fill it
// by the object or positional form; the wrong kind of value gives the type message
// wanting "struct <Name>".
template <class R, class F>
Decoded<R> decode_struct_object(const Value& v, const RecordShape& shape, R record, F&& decode_member) {
  if (!v.is_object()) return decode_failure(type_message(found_name(v), struct_wanted(shape.type_name)));
  auto st = decode_object_form(v.as_object(), shape,
                               [&](std::size_t i, const Value& x) { return decode_member(record, i, x); });
  if (!st) return decode_failure(std::move(st).error());
  return record;
}

template <class R, class F>
Decoded<R> decode_struct_array(const Value& v, const RecordShape& shape, SurplusText surplus, R record,
                               F&& decode_member) {
  if (!v.is_array()) return decode_failure(type_message(found_name(v), struct_wanted(shape.type_name)));
  auto st = decode_positional_form(v.as_array(), shape, surplus,
                                   [&](std::size_t i, const Value& x) { return decode_member(record, i, x); });
  if (!st) return decode_failure(std::move(st).error());
  return record;
}

}  // namespace zv::json
