#pragma once
// A parsed JSON value. Numbers keep their three kinds apart (unsigned, negative,
// float) because the decoders' messages name them differently; objects hold their
// members in ascending byte order of the keys, which is the order in which
// decoders walk them and in which the writer emits them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zv::json {

class Value;

using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

enum class Kind { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

// Members sorted by key (byte order), each key once.
class Object {
 public:
  Object() = default;
  // Builds from members in any order; when a key repeats, the last one wins.
  static Object from_members(std::vector<Member> members);

  // Inserts the member or replaces the value of an existing key.
  Value& insert_or_assign(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;

  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  const std::vector<Member>& members() const { return members_; }

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Integers: a non-negative value is always held as unsigned, so that equal
  // numbers compare equal whatever type built them.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) : data_(d) {}
  Value(float f) : data_(static_cast<double>(f)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_unsigned() const { return kind() == Kind::unsigned_integer; }
  bool is_signed() const { return kind() == Kind::signed_integer; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors: the value must be of that kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Any number as the nearest 64-bit float.
  double to_double() const;

  // Member lookup; nullptr when this is no object or the key is absent.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  // Alternative order matches Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

// Defined here because the members need Value to be complete.
inline bool Object::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

}  // namespace zv::json
