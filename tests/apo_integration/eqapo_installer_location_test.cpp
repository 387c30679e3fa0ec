// The downloaded installer shown: the reveal's failures as their texts, and
// the installer an earlier download left found among the candidates, through
// the process fake.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "apo_integration/eqapo_installer_location.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/process/fake_processes.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_bytes;

// Checks how a refused reveal becomes a user-facing CommandError, and how the downloaded installer
// is looked up among candidate folders. The first test scripts on_reveal_file to refuse and
// compares the whole error. The second works on real files in a TempFolder and records reveals
// through FakeProcesses. Its blocks run in order and build on the disk state and the call log that
// the earlier ones left, so they can't be reordered.
TEST(RevealInExplorerTest, FailuresBecomeTheirTexts) {
  struct Case {
    const char* name;
    RevealError error;
    std::string message;
  };
  // The locate and select steps show the code as eight uppercase hex digits, so 0x1 becomes
  // 0x00000001. The start step shows the system's text instead of an HRESULT.
  const std::vector<Case> cases = {
      {"no shell item", {0x80070002u, "", RevealError::Step::locate}, "无法定位安装包（HRESULT 0x80070002）。"},
      {"selection refused",
       {0x8000FFFFu, "", RevealError::Step::select},
       "无法在资源管理器中定位安装包（HRESULT 0x8000FFFF）。"},
      {"leading zeros kept",
       {0x1u, "", RevealError::Step::select},
       "无法在资源管理器中定位安装包（HRESULT 0x00000001）。"},
      {"no file manager started",
       {2, "No such file or directory (os error 2)", RevealError::Step::start},
       "无法打开安装包所在的文件夹：No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    FakeProcesses processes;
    processes.on_reveal_file = [&](const FakeProcessCall&) -> Expected<void, RevealError> {
      return unexpected(c.error);
    };
    auto revealed = reveal_in_explorer(processes, fs::path("x.exe"));
    ASSERT_FALSE(revealed) << c.name;
    EXPECT_EQ(revealed.error(), (CommandError{"openFolderFailed", c.message, std::nullopt})) << c.name;
  }
}

TEST(OpenInstallerLocationTest, Outcomes) {
  TempFolder root;
  const fs::path first = root / "first", second = root / "second";
  FakeProcesses processes;
  {
    SCOPED_TRACE("nothing downloaded; no folder made");
    // Both candidates are only paths at this point. The lookup has to cope with missing folders
    // and must not create them.
    auto found = open_installer_location(processes, {first, second});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), (CommandError{"installerMissing",
                                           "还没有下载 Equalizer APO 安装包，请先点击「一键安装」。", std::nullopt}));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(processes.calls().empty());
  }
  fs::create_directories(first / "EqualizerAPO-x64-1.4.2.exe");  // a folder of that name is no installer
  fs::create_directories(second);
  write_bytes(second / "EqualizerAPO-x64-1.4.2.exe", "MZ12345");
  {
    SCOPED_TRACE("a folder of the name is passed over");
    auto found = open_installer_location(processes, {first, second});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->path, path_display(second / "EqualizerAPO-x64-1.4.2.exe"));
    EXPECT_EQ(found->bytes, 7u);
    EXPECT_TRUE(found->opened);
    // The block above made no call on this shared fake, so a count of one means that this lookup
    // revealed exactly one file.
    ASSERT_EQ(processes.calls().size(), 1u);
    EXPECT_EQ(processes.calls()[0].operation, FakeProcessCall::Operation::reveal_file);
    EXPECT_EQ(processes.calls()[0].program, second / "EqualizerAPO-x64-1.4.2.exe");
  }
  // The folder has to go first, since a file can't be opened for writing under the name of an
  // existing folder.
  fs::remove(first / "EqualizerAPO-x64-1.4.2.exe");
  write_bytes(first / "EqualizerAPO-x64-1.4.2.exe", "MZ1");
  {
    SCOPED_TRACE("the first candidate that holds one wins; a refused reveal only clears opened");
    FakeProcesses refusing;
    refusing.on_reveal_file = [](const FakeProcessCall&) -> Expected<void, RevealError> {
      return unexpected(RevealError{0x80004005u, "", RevealError::Step::select});
    };
    auto found = open_installer_location(refusing, {first, second});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->path, path_display(first / "EqualizerAPO-x64-1.4.2.exe"));
    EXPECT_EQ(found->bytes, 3u);
    EXPECT_FALSE(found->opened);
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("an entry that is no folder but has no size to read");
    fs::remove(first / "EqualizerAPO-x64-1.4.2.exe");
    const fs::path fifo = first / "EqualizerAPO-x64-1.4.2.exe";
    // A FIFO exists and is no folder, but file_size fails on it. The lookup ends there with an
    // error and does not go on to the readable 7-byte installer that still stands in `second`.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto found = open_installer_location(processes, {first, second});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, "installerMissing");
    EXPECT_TRUE(found.error().message.starts_with("无法读取已下载的安装包："));
    // Being longer than the prefix shows that a cause follows it, without pinning the system's
    // wording.
    EXPECT_GT(found.error().message.size(), std::string("无法读取已下载的安装包：").size());
    EXPECT_EQ(found.error().path, path_display(fifo));
  }
#endif
}

}  // namespace
}  // namespace zv::eqapo
