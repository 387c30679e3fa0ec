#pragma once
// Reading records straight from a web-service body, in text order, without an
// intermediate tree. Keys match exactly; undeclared keys are skipped with their
// values; a declared key given twice is a fault at its closing quote; a record
// also accepts the array of its values in declaration order.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/decode_messages.h"
#include "records/json_reader.h"

namespace zv::json {

template <class R>
struct BodyField {
  std::string_view key;
  bool required;
  // Reads the member's value (whitespace before it not yet skipped) into the record.
  ReadStatus (*read)(TextReader& in, R& record);
};

template <class R, std::size_t N>
struct BodyShape {
  std::string_view type_name;
  std::array<BodyField<R>, N> fields;
};

// A text field: only a JSON string.
ReadStatus read_text(TextReader& in, std::string& out);

// A list field: only an array, each element read by `read_element(in, T&)`.
template <class T, class F>
ReadStatus read_list(TextReader& in, std::vector<T>& out, F&& read_element) {
  in.skip_whitespace();
  if (in.at_end()) return in.fault_here("EOF while parsing a value");
  if (in.peek() != '[') return in.wrong_type("a sequence");
  if (auto st = in.enter(); !st) return st;
  auto more = in.first_in_array();
  while (true) {
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
    T element{};
    if (auto st = read_element(in, element); !st) return st;
    out.push_back(std::move(element));
    more = in.next_in_container(']');
  }
  in.leave();
  return {};
}

template <class R, std::size_t N>
ReadStatus read_record_object(TextReader& in, const BodyShape<R, N>& shape, R& out) {
  if (auto st = in.enter(); !st) return st;
  std::array<bool, N> seen{};
  std::string key;
  auto more = in.first_in_object();
  while (true) {
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
    if (auto st = in.read_key(key); !st) return st;
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (shape.fields[i].key == key) {
        index = i;
        break;
      }
    }
    if (index < N && seen[index]) return in.fault_after(duplicate_field_message(key));
    if (auto st = in.read_colon(); !st) return st;
    if (index < N) {
      seen[index] = true;
      if (auto st = shape.fields[index].read(in, out); !st) return st;
    } else if (auto st = in.skip_value(); !st) {
      return st;
    }
    more = in.next_in_container('}');
  }
  in.leave();
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && shape.fields[i].required) return in.fault_after(missing_field_message(shape.fields[i].key));
  }
  return {};
}

template <class R, std::size_t N>
ReadStatus read_record_array(TextReader& in, const BodyShape<R, N>& shape, R& out) {
  if (auto st = in.enter(); !st) return st;
  for (std::size_t i = 0; i < N; ++i) {
    auto more = i == 0 ? in.first_in_array() : in.next_in_container(']');
    if (!more) return unexpected(std::move(more).error());
    if (!*more) {
      in.leave();
      for (std::size_t k = i; k < N; ++k) {
        if (shape.fields[k].required) {
          return in.fault_after(length_message(i, struct_length_wanted(shape.type_name, N)));
        }
      }
      return {};
    }
    if (auto st = shape.fields[i].read(in, out); !st) return st;
  }
  auto more = in.next_in_container(']');
  if (!more) return unexpected(std::move(more).error());
  if (*more) {
    if (in.at_end()) return in.fault_here("EOF while parsing a value");
    return in.fault_here("trailing characters");
  }
  in.leave();
  return {};
}

// A record: its object, or its array form; any other value is of the wrong kind.
template <class R, std::size_t N>
ReadStatus read_record(TextReader& in, const BodyShape<R, N>& shape, R& out) {
  in.skip_whitespace();
  if (in.at_end()) return in.fault_here("EOF while parsing a value");
  if (in.peek() == '{') return read_record_object(in, shape, out);
  if (in.peek() == '[') return read_record_array(in, shape, out);
  return in.wrong_type(struct_wanted(shape.type_name));
}

// A whole body holding one record and nothing after it but whitespace.
template <class R, std::size_t N>
Expected<R, std::string> decode_response_body(std::string_view text, const BodyShape<R, N>& shape) {
  TextReader in(text);
  R record{};
  if (auto st = read_record(in, shape, record); !st) return unexpected(std::move(st).error());
  if (auto st = in.expect_end(); !st) return unexpected(std::move(st).error());
  return record;
}

}  // namespace zv::json
