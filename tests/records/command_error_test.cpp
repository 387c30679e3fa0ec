/*
 * Pins the exact JSON text of command errors and of the result records, and the way file errors
 * are sorted into codes. A failure enters as a system error code or as a plain text, together with
 * the path concerned, and comes out as a code, a message for the user and a displayable path.
 * Constructed error codes are checked first, then errors from real file operations in a temporary
 * folder. The last test compares serialized results character by character, so key order and
 * number format count too.
 */
#include "records/command_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <unistd.h>
#include <system_error>

#include "base/os_error.h"
#include "base/path_display.h"
#include "records/apo_results.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// On POSIX the backslash is an ordinary character, so there this is one long file name, and
// string() still returns the same text on both platforms.
const fs::path kDeltaGame = "C:\\Program Files\\EqualizerAPO\\config\\delta_game.txt";

TEST(CommandErrorRecord, WrittenWithPathOrNull) {
  EXPECT_EQ(serialize_command_error(command_error("setupFailed", "设备绑定或写入配置未完成。")),
            R"({"code":"setupFailed","message":"设备绑定或写入配置未完成。","path":null})");
  // The backslashes in the path are doubled in the expected text because JSON escapes them; the
  // record itself holds single ones.
  EXPECT_EQ(serialize_command_error(command_error("notInstalled", "未找到 Equalizer APO 配置文件：C:\\x\\config.txt",
                                                  fs::path("C:\\x\\config.txt"))),
            R"({"code":"notInstalled","message":"未找到 Equalizer APO 配置文件：C:\\x\\config.txt",)"
            R"("path":"C:\\x\\config.txt"})");
}

TEST(CommandErrorRecord, PathIsStoredInItsDisplayForm) {
#ifdef _WIN32
  // 0xD800 is a surrogate without its partner, which has no valid UTF-8 form, so the display form
  // shows U+FFFD (EF BF BD) in its place.
  const fs::path odd(std::wstring(L"C:\\tmp\\a") + wchar_t(0xD800) + L"b.txt");
  const std::string shown =
      "C:\\tmp\\a\xEF\xBF\xBD"
      "b.txt";
#else
  // The byte 0xFF never occurs in valid UTF-8. The literal is split after it because the following
  // b would otherwise be read as another hex digit of the escape.
  const fs::path odd(
      std::string("/tmp/a\xFF"
                  "b.txt"));
  const std::string shown =
      "/tmp/a\xEF\xBF\xBD"
      "b.txt";
#endif
  EXPECT_EQ(command_error("ioError", "m", odd).path, shown);
  EXPECT_EQ(command_error_from_io(std::make_error_code(std::errc::io_error), odd).path, shown);
}

// The system's own numbers: errno on POSIX, Windows error codes on Windows.
struct NativeError {
  int refused;
  int missing;
  int missing_folder;
  int other;
};
#ifdef _WIN32
// Windows has separate numbers for a missing file and a missing folder, and both must end up as
// notFound.
constexpr NativeError kNative{5, 2, 3, 112};
#else
// POSIX reports ENOENT for either, so the missing-folder case repeats the missing-file one here.
constexpr NativeError kNative{EACCES, ENOENT, ENOENT, ENOSPC};
#endif

TEST(CommandErrorRecord, FromIoMapsTheKindOfFailure) {
  const std::string shown = kDeltaGame.string();
  struct Case {
    int code;
    std::string kind;
    std::string message;
  };
  // The system's wording is taken from os_error_text, so the cases hold whatever language the
  // system reports in. Only a refusal adds the closing advice to run as administrator.
  const Case cases[] = {
      {kNative.refused, "permissionDenied",
       "无法写入 " + shown + "：" + os_error_text(kNative.refused) + "。请以管理员身份运行澜岑。"},
      {kNative.missing, "notFound", "未找到 " + shown + "：" + os_error_text(kNative.missing)},
      {kNative.missing_folder, "notFound", "未找到 " + shown + "：" + os_error_text(kNative.missing_folder)},
      {kNative.other, "ioError", "无法读写 " + shown + "：" + os_error_text(kNative.other)},
  };
  for (const auto& c : cases) {
    // The system category gives the native number its meaning; the same number in the generic
    // category could be a different error on Windows.
    const CommandError e = command_error_from_io(std::error_code(c.code, std::system_category()), kDeltaGame);
    EXPECT_EQ(e.code, c.kind) << c.code;
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.path, shown);
  }
  // Errors in the portable form map by their kind as well.
  struct Kind {
    std::errc error;
    const char* kind;
  };
  // These codes belong to the generic category, whose numbers are errno values on every platform.
  // Two different errors count as a refusal, while a full disk falls through to ioError.
  const Kind kinds[] = {{std::errc::permission_denied, "permissionDenied"},
                        {std::errc::operation_not_permitted, "permissionDenied"},
                        {std::errc::no_such_file_or_directory, "notFound"},
                        {std::errc::no_space_on_device, "ioError"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(command_error_from_io(std::make_error_code(k.error), kDeltaGame).code, k.kind);
  }
  EXPECT_NE(os_error_text(kNative.refused).find("(os error " + std::to_string(kNative.refused) + ")"),
            std::string::npos);
}

TEST(CommandErrorRecord, FromRealFileOperations) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zv-records-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next step uses it.
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b.txt") << "b";

  std::error_code missing;
  (void)fs::file_size(dir / "absent.txt", missing);
  ASSERT_TRUE(missing);
  EXPECT_EQ(command_error_from_io(missing, dir / "absent.txt").code, "notFound");

  std::error_code exists;
  // Without an overwrite option copy_file refuses an existing target. That is neither a refusal of
  // access nor a missing file, so it gets the general code.
  fs::copy_file(dir / "a.txt", dir / "b.txt", exists);
  ASSERT_TRUE(exists);
  const CommandError e = command_error_from_io(exists, dir / "b.txt");
  EXPECT_EQ(e.code, "ioError");
  // rfind with start 0 tests for a prefix, which leaves the system's own text after the colon
  // open.
  EXPECT_EQ(e.message.rfind("无法读写 " + path_display(dir / "b.txt") + "：", 0), 0u) << e.message;
  EXPECT_EQ(e.path, path_display(dir / "b.txt"));
  fs::remove_all(dir);
}

TEST(CommandErrorRecord, ProgramDetectedReadFailure) {
  // Here a plain text takes the place of the system's message, and the code is ioError.
  const CommandError e = command_error_from_io("stream did not contain valid UTF-8", fs::path("/cfg/config.txt"));
  EXPECT_EQ(serialize_command_error(e),
            R"({"code":"ioError","message":"无法读写 /cfg/config.txt：stream did not contain valid UTF-8",)"
            R"("path":"/cfg/config.txt"})");
}

TEST(ApoResults, Goldens) {
  EXPECT_EQ(serialize_download_progress({0, std::nullopt, 0.0, "resolving"}),
            R"({"downloaded":0,"total":null,"percent":0.0,"phase":"resolving"})");
  EXPECT_EQ(serialize_download_progress({512, 2048, 25.0, "downloading"}),
            R"({"downloaded":512,"total":2048,"percent":25.0,"phase":"downloading"})");
  // JSON has no NaN, so the percentage becomes null. A total of 0 is still written as 0, unlike
  // the absent total above.
  EXPECT_EQ(serialize_download_progress({3, 0, std::nan(""), "completed"}),
            R"({"downloaded":3,"total":0,"percent":null,"phase":"completed"})");
  EXPECT_EQ(serialize_download_progress({4096, 4096, 100.0, "completed"}),
            R"({"downloaded":4096,"total":4096,"percent":100.0,"phase":"completed"})");
  // The expected digits are the shortest that read back as the same double.
  EXPECT_EQ(serialize_download_progress({1, 3, 100.0 / 3.0, "downloading"}),
            R"({"downloaded":1,"total":3,"percent":33.333333333333336,"phase":"downloading"})");
  EXPECT_EQ(serialize_download_result({"C:\\Users\\u\\Downloads\\EqualizerAPO-x64-1.4.2.exe", 123456, true}),
            R"({"path":"C:\\Users\\u\\Downloads\\EqualizerAPO-x64-1.4.2.exe","bytes":123456,"opened":true})");
  EXPECT_EQ(serialize_device_binding_result({"C:\\cfg\\config.txt", true}),
            R"({"configPath":"C:\\cfg\\config.txt","includePresent":true})");
  EXPECT_EQ(serialize_eq_write_result({"/cfg/delta_game.txt", "-inf dB", 31}),
            R"({"path":"/cfg/delta_game.txt","preamp":"-inf dB","filterCount":31})");
  // The values follow the order of the record's fields, so the run of bare booleans must stay in
  // step with the keys expected below.
  EXPECT_EQ(serialize_apo_check_result(
                {"/c/config.txt", "/c", true, false, "/c/delta_game.txt", false, true, false, true, std::nullopt}),
            R"({"configPath":"/c/config.txt","configDir":"/c","configDirExists":true,"configExists":false,)"
            R"("deltaGamePath":"/c/delta_game.txt","includePresent":false,"includeInjected":true,)"
            R"("permissionDenied":false,"isElevated":true,"error":null})");
  // A default record still writes its full set of keys, with empty strings and false, so a failed
  // check has the same shape as a successful one.
  ApoCheckResult failed;
  failed.error = "无法读写 /c：\"x\"";
  EXPECT_EQ(serialize_apo_check_result(failed),
            R"({"configPath":"","configDir":"","configDirExists":false,"configExists":false,"deltaGamePath":"",)"
            R"("includePresent":false,"includeInjected":false,"permissionDenied":false,"isElevated":false,)"
            R"("error":"无法读写 /c：\"x\""})");
  EXPECT_EQ(serialize_apo_verify_result({"C:\\cfg"}), R"({"configDir":"C:\\cfg"})");
  EXPECT_EQ(serialize_apo_details({true, false, true, "sfx"}),
            R"({"installed":true,"pre":false,"post":true,"mode":"sfx"})");
  EXPECT_EQ(serialize_apo_details({}), R"({"installed":false,"pre":false,"post":false,"mode":""})");
}

}  // namespace
}  // namespace zv
