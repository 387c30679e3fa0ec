#include "platform/linux/code_signature/osslsigncode_signature.h"

#include <string_view>
#include <vector>

namespace zv {
namespace {

std::string_view line_after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  rest = rest.substr(0, rest.find('\n'));
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
  return rest;
}

}  // namespace

std::string osslsigncode_failure_text(const ProcessOutput& output) {
  const std::string all = output.stdout_bytes + "\n" + output.stderr_bytes;
  if (all.find("No signature found") != std::string::npos) return "No signature found";
  if (all.find("MISMATCH") != std::string::npos) return "the file does not match its signature";
  // OpenSSL's reason for a chain that does not end in an accepted root.
  if (std::string_view reason = line_after(all, "Verify error: "); !reason.empty()) {
    return "certificate verify error: " + std::string(reason);
  }
  return "signature verification failed (osslsigncode exit code " + std::to_string(output.exit_code) + ")";
}

Expected<void, std::string> OsslsigncodeSignature::verify(const std::filesystem::path& file) {
  // As WinVerifyTrust is asked on Windows (no revocation check), no revocation
  // list is fetched or demanded: a list point that never answers would hold the
  // check, and an offline machine could verify nothing. -ignore-cdp alone would
  // refuse every signer whose certificate names a list point.
  const std::vector<std::string> args = {"verify",          "-ignore-cdp", "-ignore-crl", "-CAfile",
                                         ca_file_.string(), "-in",         file.string()};
  auto output = processes_.run_hidden_limited("osslsigncode", args, limit_ms_);
  if (!output && output.error().timed_out) {
    return unexpected("the signature check did not finish within " + std::to_string(limit_ms_) + " ms and was ended");
  }
  if (!output) return unexpected(output.error().message);
  if (output->exit_code != 0) return unexpected(osslsigncode_failure_text(*output));
  return {};
}

}  // namespace zv
