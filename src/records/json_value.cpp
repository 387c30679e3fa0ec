/*
 * Keeps an object's members in a flat vector sorted by key, so lookups are binary searches and an
 * insertion shifts the members after it. Bulk building sorts once and merges repeats, while a
 * single change finds its place first; both leave each key present once. Value adds widening to a
 * float and a lookup that tolerates other kinds.
 */
#include "records/json_value.h"

#include <algorithm>

namespace zv::json {

namespace {

auto lower_bound_key(const std::vector<Member>& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}

}  // namespace

Object Object::from_members(std::vector<Member> members) {
  // Stable sort keeps text order among equal keys, so the last of them is kept.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  Object out;
  out.members_.reserve(members.size());
  for (auto& m : members) {
    // Equal keys are neighbours after the sort, so comparing with the last kept member is enough:
    // a:1, b:2, a:3 sorts to a:1, a:3, b:2 and yields a:3, b:2.
    if (!out.members_.empty() && out.members_.back().first == m.first) {
      out.members_.back().second = std::move(m.second);
    } else {
      out.members_.push_back(std::move(m));
    }
  }
  return out;
}

// The returned reference holds only until the next insertion, which may move the members.
Value& Object::insert_or_assign(std::string key, Value value) {
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->first == key) {
    auto pos = members_.begin() + (it - members_.cbegin());
    pos->second = std::move(value);
    return pos->second;
  }
  auto pos = members_.insert(it, Member(std::move(key), std::move(value)));
  return pos->second;
}

const Value* Object::find(std::string_view key) const {
  auto it = lower_bound_key(members_, key);
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value* Object::find(std::string_view key) { return const_cast<Value*>(static_cast<const Object&>(*this).find(key)); }

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

double Value::to_double() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      // Above 2^53 neighbouring integers can share a result: 9007199254740993 gives
      // 9007199254740992.
      return static_cast<double>(as_unsigned());
    case Kind::signed_integer:
      return static_cast<double>(as_signed());
    case Kind::floating:
      return as_float();
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

}  // namespace zv::json
