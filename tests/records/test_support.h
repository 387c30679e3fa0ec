#pragma once
// Builds argument values from JSON text, as the dispatcher hands them over.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/json_reader.h"

namespace zv::test {

inline json::Value json_of(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << "bad fixture " << text << ": " << (v ? "" : v.error());
  return v ? std::move(*v) : json::Value();
}

// The message of a decode, or "<ok>" when it succeeded.
template <class D>
std::string message_of(const D& decoded) {
  return decoded ? std::string("<ok>") : decoded.error();
}

}  // namespace zv::test
