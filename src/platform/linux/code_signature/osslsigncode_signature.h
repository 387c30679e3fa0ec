#pragma once
// Authenticode checks on Linux: Debian's osslsigncode verifies the signature
// and its chain against a CA bundle, started through the process port (no
// command interpreter).

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/code_signature.h"
#include "platform/process.h"

namespace zv {

inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// A check reads one local file: anything longer is a checker that hangs.
inline constexpr std::uint32_t kSignatureCheckLimitMs = 60000;

// The short text of a failed verification, from what osslsigncode printed.
std::string osslsigncode_failure_text(const ProcessOutput& output);

class OsslsigncodeSignature final : public CodeSignature {
 public:
  // `processes` outlives this. `ca_file`: the accepted roots; the system's
  // bundle in the program, a test CA of their own in the tests.
  explicit OsslsigncodeSignature(Processes& processes, std::filesystem::path ca_file = kSystemCaBundle,
                                 std::uint32_t limit_ms = kSignatureCheckLimitMs)
      : processes_(processes), ca_file_(std::move(ca_file)), limit_ms_(limit_ms) {}

  Expected<void, std::string> verify(const std::filesystem::path& file) override;

 private:
  Processes& processes_;
  std::filesystem::path ca_file_;
  std::uint32_t limit_ms_;
};

}  // namespace zv
