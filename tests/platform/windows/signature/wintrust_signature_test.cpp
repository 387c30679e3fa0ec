// WinVerifyTrust on programs made and signed at test time (the Linux signature
// test's own script), their root put into the Root store by the suite. A file signed
// under a root that nothing trusts is refused on Linux only: wine's WinVerifyTrust
// accepts any root, so that case cannot be checked here.

#include "platform/windows/signature/wintrust_signature.h"

#include <windows.h>
#include <softpub.h>

#include <gtest/gtest.h>

#include "base/os_error.h"

namespace zv {
namespace {

TEST(WinTrustSignature, AnIntactSignatureUnderTheInstalledRootVerifies) {
  auto verified = WinTrustSignature().verify("signed.exe");
  EXPECT_TRUE(verified) << (verified ? "" : verified.error());
}

TEST(WinTrustSignature, OthersFailWithTheSystemsTextOfTheResult) {
  const std::pair<const char*, HRESULT> refused[] = {
      {"unsigned.exe", TRUST_E_NOSIGNATURE},
      {"tampered.exe", TRUST_E_BAD_DIGEST},
  };
  for (const auto& [file, result] : refused) {
    auto verified = WinTrustSignature().verify(file);
    ASSERT_FALSE(verified) << file;
    EXPECT_EQ(verified.error(), os_error_text(static_cast<int>(result))) << file;
  }
  // The system's own sentences, not stand-ins of ours. Whether a missing file is
  // reported as a Win32 code or as an HRESULT is the system's choice.
  for (const char* file : {"unsigned.exe", "no-such-file.exe"}) {
    auto verified = WinTrustSignature().verify(file);
    ASSERT_FALSE(verified) << file;
    EXPECT_FALSE(verified.error().starts_with("Unknown error")) << verified.error();
  }
}

}  // namespace
}  // namespace zv
