#pragma once
// The error number of a start that failed, or nothing when it ran: what the
// process adapters' tests compare, whichever operation made the start.

#include <gtest/gtest.h>

#include <optional>

#include "platform/process.h"

namespace zv::test {

template <class Result>
std::optional<int> start_error_code(const Result& result) {
  if (result) return std::nullopt;
  return result.error().code;
}

// An elevated start that failed before the program ran: its system number.
template <class Result>
std::optional<int> elevated_start_error_code(const Result& result) {
  if (result) return std::nullopt;
  EXPECT_EQ(result.error().failure, ElevatedRunFailure::start_failed);
  return static_cast<int>(result.error().os_code);
}

}  // namespace zv::test
