#pragma once
// Authenticode checks on Windows: WinVerifyTrust with the generic verify action, the
// chain ending in a root of the system's store. A failure is the system's text of the
// verification result.

#include "platform/code_signature.h"

namespace zv {

class WinTrustSignature final : public CodeSignature {
 public:
  Expected<void, std::string> verify(const std::filesystem::path& file) override;
};

}  // namespace zv
