/*
 * Turns one WinVerifyTrust round on a file into an empty success or the system's error text,
 * passing the same structure first to the verifying call and then to the closing one.
 */
#include "platform/windows/signature/wintrust_signature.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include "base/os_error.h"

namespace zv {

Expected<void, std::string> WinTrustSignature::verify(const std::filesystem::path& file) {
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // The installer is checked where it lies, offline: no revocation lists are fetched.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify call leaves provider state behind, which a second call with the same data must
  // release, after a failure too. `result` comes from the first call, so the close does not change
  // the verdict.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (result == ERROR_SUCCESS) return {};
  return unexpected(os_error_text(static_cast<int>(result)));
}

}  // namespace zv
