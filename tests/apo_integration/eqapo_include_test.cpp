#include "apo_integration/eqapo_include.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eqapo_test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "small_file_system.h"
#include "process_gate.h"
#endif

namespace zv::eqapo {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

TEST(IncludeTest, WhichLinesInclude) {
  struct Case {
    const char* text;
    bool includes;
  };
  const std::vector<Case> cases = {
      {"Include: delta_game.txt", true},
      {"include:delta_game.txt\n", true},
      {"INCLUDE: \"Delta_Game.TXT\"", true},
      {"Include: ./delta_game.txt", true},
      {"Include: ././delta_game.txt", true},
      {"Include: .\\delta_game.txt # ours", true},
      {"Include: '\"delta_game.txt\"'", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBFInclude: delta_game.txt", true},         // byte-order marks before the line
      {"\xE3\x80\x80 Include : delta_game.txt \xE3\x80\x80\r\n", true},  // ideographic spaces around it
      {"Preamp: 0 dB\r\nInclude: other.txt\r\n  Include: delta_game.txt\r\n", true},
      {"Include: C:\\Program Files\\EqualizerAPO\\config\\delta_game.txt", false},
      {"Include: sub/delta_game.txt", false},
      {"# Include: delta_game.txt", false},
      {"; Include: delta_game.txt", false},
      {"Include delta_game.txt", false},
      {"Includes: delta_game.txt", false},
      {"Include: delta_game.txt.bak", false},
      {"Include: # delta_game.txt", false},
      {"Include: delta_game.txt\xEF\xBB\xBF", false},  // U+FEFF is no white space
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_includes_delta(c.text), c.includes) << c.text;
  }
  EXPECT_EQ(normalise_include_path("a\\b\\\\c/d"), "a/b//c/d");
}

TEST(IncludeTest, AppendsOnceInTheFilesOwnLineEnds) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool appended;
  };
  const std::vector<Case> cases = {
      {"empty", "", "Include: delta_game.txt\n", true},
      {"CRLF without a final line end", "Preamp: 0 dB\r\nInclude: a.txt",
       "Preamp: 0 dB\r\nInclude: a.txt\r\nInclude: delta_game.txt\r\n", true},
      {"LF with one", "Preamp: 0 dB\n", "Preamp: 0 dB\nInclude: delta_game.txt\n", true},
      {"commented out", "# Include: delta_game.txt\n", "# Include: delta_game.txt\nInclude: delta_game.txt\n", true},
      {"already included", "Preamp: 1 dB\r\ninclude: DELTA_GAME.txt", "Preamp: 1 dB\r\ninclude: DELTA_GAME.txt", false},
      {"non-UTF-8 bytes kept", "# \xC4\xE3\xBA\xC3\xFF\n", "# \xC4\xE3\xBA\xC3\xFF\nInclude: delta_game.txt\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto config = dir / "config.txt";
    write_bytes(config, c.before);
    auto done = ensure_delta_include(config);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, c.appended);
    EXPECT_EQ(read_bytes(config), c.after);
    // A second pass finds the line and changes nothing.
    auto again = ensure_delta_include(config);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(read_bytes(config), c.after);
  }
}

TEST(IncludeTest, RefusesUtf16AndMissingFiles) {
  TempFolder dir;
  for (const std::string& mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
    const auto config = dir / "config.txt";
    const std::string utf16 = mark + std::string("P\0r\0e\0", 6);
    write_bytes(config, utf16);
    auto done = ensure_delta_include(config);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, "ioError");
    EXPECT_NE(done.error().message.find(std::string(kUtf16Cause)), std::string::npos) << done.error().message;
    EXPECT_EQ(read_bytes(config), utf16);
  }
  auto missing = ensure_delta_include(dir / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "notFound");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt"));
}

// ASCII text in UTF-16 of the given order, after the mark when one is given.
std::string utf16(std::string_view text, bool little_endian, bool mark) {
  std::string out;
  if (mark) out += little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// UTF-16 with or without a mark is never appended to: one that already holds
// the line passes the test, one without it is refused; both stay as they are.
TEST(IncludeTest, Utf16WithOrWithoutAMark) {
  struct Case {
    const char* name;
    std::string bytes;
    bool includes;
  };
  const std::vector<Case> cases = {
      {"little endian, no mark", utf16("Preamp: 0 dB\r\n", true, false), false},
      {"big endian, no mark", utf16("Preamp: 0 dB\r\n", false, false), false},
      {"little endian, no mark, included", utf16("Preamp: 0 dB\r\nInclude: delta_game.txt\r\n", true, false), true},
      {"big endian, no mark, included", utf16("Include: delta_game.txt", false, false), true},
      {"little endian, marked, included", utf16("Include: delta_game.txt\r\n", true, true), true},
      {"big endian, marked, included", utf16("# eq\nInclude: ./delta_game.txt\n", false, true), true},
  };
  TempFolder dir;
  const auto config = dir / "config.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(config, c.bytes);
    auto done = ensure_delta_include(config, LinkPolicy::refuse);
    if (c.includes) {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_FALSE(*done);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().code, "ioError");
      EXPECT_NE(done.error().message.find(std::string(kUtf16Cause)), std::string::npos) << done.error().message;
    }
    EXPECT_EQ(read_bytes(config), c.bytes);
    // The check after a binding reads the same file the same way.
    auto text = read_text_lossy(config);
    ASSERT_TRUE(text);
    EXPECT_EQ(config_includes_delta(*text), c.includes);
  }
}

// A file past the cap is refused as it is, by every reader of config.txt; one at
// the cap is read and gets its line.
TEST(IncludeTest, AConfigPastTheCapIsRefusedUnchanged) {
  struct Reader {
    const char* name;
    std::function<Expected<std::string, CommandError>(const std::filesystem::path&)> read;
    bool appends;
  };
  const auto appending = [](LinkPolicy links) {
    return [links](const std::filesystem::path& path) -> Expected<std::string, CommandError> {
      auto done = ensure_delta_include(path, links);
      if (!done) return unexpected(done.error());
      return read_bytes(path);
    };
  };
  const std::vector<Reader> readers = {
      {"appending, links followed", appending(LinkPolicy::follow), true},
      {"appending, links refused", appending(LinkPolicy::refuse), true},
      {"reading", [](const std::filesystem::path& path) { return read_text_lossy(path); }, false},
  };
  TempFolder dir;
  const auto config = dir / "config.txt";
  const std::string at_cap = std::string(kConfigReadCap - 1, ' ') + "\n";
  const std::string past_cap = at_cap + "Preamp: 0 dB\n";
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    write_bytes(config, past_cap);
    auto refused = reader.read(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ioError");
    EXPECT_NE(refused.error().message.find(std::string(kTooLargeCause)), std::string::npos) << refused.error().message;
    EXPECT_TRUE(read_bytes(config) == past_cap);

    write_bytes(config, at_cap);
    auto read = reader.read(config);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(*read == (reader.appends ? at_cap + "Include: delta_game.txt\n" : at_cap));
  }
}

#ifndef _WIN32
TEST(IncludeTest, TheRefusingPolicyNeverWritesThroughALink) {
  TempFolder dir;
  const auto target = dir / "elsewhere.txt";
  write_bytes(target, "secret\n");
  const auto config = dir / "config.txt";
  std::filesystem::create_symlink(target, config);
  auto refused = ensure_delta_include(config, LinkPolicy::refuse);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find(std::string(kLinkCause)), std::string::npos);
  EXPECT_EQ(read_bytes(target), "secret\n");
  // The command of the normal mode, running as the user, follows it.
  auto followed = ensure_delta_include(config, LinkPolicy::follow);
  ASSERT_TRUE(followed);
  EXPECT_EQ(read_bytes(target), "secret\nInclude: delta_game.txt\n");
}
#endif

#ifndef _WIN32
// config.txt in five pages (4,096 bytes each) with room for 12 bytes more in the
// last: the start of the line fits, the whole of it needs a page more.
std::string five_pages() {
  const std::string head = "Preamp: -3 dB\r\n";
  return head + std::string(5 * 4096 - 12 - head.size() - 2, '#') + "\r\n";
}

// Where the line goes on a disk full to its last block: in a folder that takes
// a new file (the file is replaced) and in one that takes none, where its user
// may only write the file itself (written over once there is room). Either way
// config.txt stays as it was and the error is answered; once there is room
// again the line is added, once. The user's part runs as that user.
TEST(IncludeTest, AFullDiskLeavesConfigWhole) {
  const std::string old_text = five_pages();
  const std::string new_text = old_text + "Include: delta_game.txt\r\n";
  auto step = [&](const std::filesystem::path& config, bool room) {
    auto done = ensure_delta_include(config);
    if (room) {
      EXPECT_TRUE(done && *done) << (done ? "" : done.error().message);
      EXPECT_TRUE(read_bytes(config) == new_text);
      auto again = ensure_delta_include(config);
      EXPECT_TRUE(again && !*again);
    } else {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().message.find("(os error 28)"), std::string::npos) << done.error().message;
      EXPECT_TRUE(read_bytes(config) == old_text) << read_bytes(config).size() << " bytes";
    }
    for (const auto& entry : std::filesystem::directory_iterator(config.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  };
  if (const char* disk = std::getenv("ZV_INCLUDE_DISK"); disk != nullptr && zv::testing::running_as_user()) {
    step(std::filesystem::path(disk) / "closed" / "config.txt", std::getenv("ZV_INCLUDE_ROOM") != nullptr);
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  if (const char* disk = std::getenv("ZV_INCLUDE_DISK"); disk != nullptr && zv::testing::in_private_mounts()) {
    ASSERT_TRUE(user);
    const std::filesystem::path root = disk;
    zv::testing::SmallFileSystem small(root, 256 * 1024, 64);
    ASSERT_TRUE(small.mounted()) << small.error();
    for (const char* folder : {"open", "closed"}) {
      std::filesystem::create_directory(root / folder);
      write_bytes(root / folder / "config.txt", old_text);
    }
    zv::testing::give_to(*user, root / "closed" / "config.txt",
                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    ASSERT_TRUE(zv::testing::fill_blocks(root / "filler"));
    const std::vector<std::string> as_user = {"ZV_INCLUDE_DISK=" + root.string(), "ZV_PRIVATE_MOUNTS=1"};
    {
      SCOPED_TRACE("full, a folder that takes a new file");
      step(root / "open" / "config.txt", false);
    }
    EXPECT_EQ(zv::testing::rerun_as(*user, as_user), 0) << "full, a folder that takes none";
    std::filesystem::remove(root / "filler");
    {
      SCOPED_TRACE("room again, a folder that takes a new file");
      step(root / "open" / "config.txt", true);
    }
    std::vector<std::string> with_room = as_user;
    with_room.push_back("ZV_INCLUDE_ROOM=1");
    EXPECT_EQ(zv::testing::rerun_as(*user, with_room), 0) << "room again, a folder that takes none";
    return;
  }
  if (!user) GTEST_SKIP() << "needs root to mount a small file system and act as another user";
  TempFolder dir;
  std::filesystem::create_directory(dir / "disk");
  EXPECT_EQ(zv::testing::rerun_in_private_mounts({"ZV_INCLUDE_DISK=" + (dir / "disk").string()}), 0);
}

// Two copies at once (the elevated finishing mode and the user's own, or two
// starts) each add the line to a config.txt that lacks it: 200 times, both
// released at the same moment on a fresh file, the line goes in once, and a
// reader watching meanwhile sees the file whole, without the line or with it.
TEST(IncludeTest, TwoCopiesAtOnceAddTheLineOnce) {
  constexpr int kRounds = 200;
  TempFolder dir;
  const auto config = dir / "config.txt";
  auto fresh = [&](int round) { return "Preamp: -" + std::to_string(round) + " dB\r\nInclude: other.txt\r\n"; };
  zv::testing::ProcessGate gate(3);
  ASSERT_TRUE(gate.ready());
  std::vector<pid_t> copies;
  for (int copy = 0; copy < 2; ++copy) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int round = 0; round < kRounds; ++round) {
        gate.wait();
        if (!ensure_delta_include(config)) ++failed;
        gate.wait();
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    copies.push_back(child);
  }
  // The fresh file is put in place whole, as the copies put theirs.
  auto put = [&](const std::string& text) {
    write_bytes(dir / "next.txt", text);
    std::filesystem::rename(dir / "next.txt", config);
  };
  put(fresh(0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_bytes(config);
      const std::size_t include = text.find("Include: delta_game.txt");
      const bool whole =
          text.starts_with("Preamp: -") && text.find("Include: other.txt\r\n") != std::string::npos &&
          (include == std::string::npos || (text.ends_with("Include: delta_game.txt\r\n") &&
                                            text.find("Include: delta_game.txt", include + 1) == std::string::npos));
      if (!whole) ++torn;
    }
  });
  int twice = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) put(fresh(round));
    gate.wait();
    gate.wait();
    const std::string text = read_bytes(config);
    if (text != fresh(round) + "Include: delta_game.txt\r\n") ++twice;
  }
  done = true;
  reader.join();
  for (pid_t copy : copies) {
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(twice, 0) << "rounds without exactly one line";
  EXPECT_EQ(torn, 0) << "reads of a torn file";
}
#endif

}  // namespace
}  // namespace zv::eqapo
