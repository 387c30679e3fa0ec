#pragma once
// Signature checks for tests: every file asked about is recorded, and the
// answer is the test's (verified by default).

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_signature.h"

namespace zv {

class FakeCodeSignature final : public CodeSignature {
 public:
  // Set: every check fails with this text.
  std::optional<std::string> failure;

  Expected<void, std::string> verify(const std::filesystem::path& file) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    checked_.push_back(file);
    if (failure) return unexpected(*failure);
    return {};
  }

  std::vector<std::filesystem::path> checked() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return checked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> checked_;
};

}  // namespace zv
