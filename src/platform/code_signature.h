#pragma once
// Checking a file's Authenticode signature before it is started.

#include <filesystem>
#include <string>

#include "base/expected.h"

namespace zv {

class CodeSignature {
 public:
  virtual ~CodeSignature() = default;

  // Succeeds when the file carries an intact signature whose certificate chain
  // ends in a root the system accepts; otherwise the system's text of the
  // verification result.
  virtual Expected<void, std::string> verify(const std::filesystem::path& file) = 0;
};

}  // namespace zv
