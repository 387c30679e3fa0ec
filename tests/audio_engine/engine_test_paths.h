#pragma once
// Scratch paths in the temporary folder that no other test process shares: the
// build trees of several worktrees may run these tests at the same time.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace zv::testing {

inline std::filesystem::path unique_temp_path(const std::string& stem) {
  std::random_device random;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::filesystem::temp_directory_path() /
         (stem + "-" + (test ? test->name() : "") + "-" + std::to_string(random()));
}

}  // namespace zv::testing
