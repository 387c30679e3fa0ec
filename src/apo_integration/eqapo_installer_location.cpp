/*
 * Has the file manager select a file and words the answer by the step that failed. The request for
 * an earlier download first finds the installer and reads its size, and a failure of either ends
 * it. Failing to show the file does not: the result still carries the path and size, with its flag
 * false.
 */
#include "apo_integration/eqapo_installer_location.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "apo_integration/eqapo_download_folder.h"
#include "base/os_error.h"
#include "base/path_display.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

// Always eight digits, highest first, with leading zeros kept: the code 5 becomes "00000005".
// Shifts run from 28 down to 0, four bits for each digit.
std::string hresult_hex(std::uint32_t code) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 15]);
  return out;
}

}  // namespace

Expected<void, CommandError> reveal_in_explorer(Processes& processes, const fs::path& file) {
  auto revealed = processes.reveal_file(file);
  if (revealed) return {};
  const RevealError& e = revealed.error();
  switch (e.step) {
    case RevealError::Step::locate:
      return unexpected(command_error("openFolderFailed", "无法定位安装包（HRESULT 0x" + hresult_hex(e.code) + "）。"));
    case RevealError::Step::select:
      return unexpected(
          command_error("openFolderFailed", "无法在资源管理器中定位安装包（HRESULT 0x" + hresult_hex(e.code) + "）。"));
    // Leaves the switch for the return below it, which also answers a step value outside the three
    // named here.
    case RevealError::Step::start:
      break;
  }
  // No file manager could be started at all: there is no result code to show.
  return unexpected(command_error("openFolderFailed", "无法打开安装包所在的文件夹：" + e.message));
}

Expected<DownloadResult, CommandError> open_installer_location(Processes& processes,
                                                               const std::vector<fs::path>& candidates) {
  const auto installer = find_downloaded_installer(candidates);
  if (!installer) {
    return unexpected(command_error("installerMissing", "还没有下载 Equalizer APO 安装包，请先点击「一键安装」。"));
  }
  std::error_code ec;
  // The overload with an error code does not throw. The file can vanish between being found and
  // being measured, and that is answered as a missing installer.
  const std::uintmax_t size = fs::file_size(*installer, ec);
  if (ec) {
    return unexpected(command_error("installerMissing", "无法读取已下载的安装包：" + os_error_text(ec), *installer));
  }
  const bool opened = static_cast<bool>(reveal_in_explorer(processes, *installer));
  return DownloadResult{path_display(*installer), static_cast<std::uint64_t>(size), opened};
}

}  // namespace zv::eqapo
