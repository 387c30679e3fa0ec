// The saved playback device on disk: what a run that ends without giving the
// device back (a crash) leaves, and how the next run gives it back. The route
// program is a small sound server that really has a default device.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../audio_engine/engine_test_paths.h"
#include "audio_route/default_route.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "second_user.h"
#endif

namespace zv {
namespace {

namespace fs = std::filesystem;

const std::string kCable = "CABLE Input (VB-Audio Virtual Cable)";

class FakeSoundServer final : public RouteHelper {
 public:
  std::map<std::string, std::string> sinks{{"speakers", "Speakers"}, {"headphones", "Headphones"}, {"cable", kCable}};
  std::string default_sink = "speakers";
  bool reachable = true;
  std::function<void(const std::vector<std::string>&)> before;
  std::vector<std::vector<std::string>> calls;

  Expected<std::string, std::string> run(const std::vector<std::string>& args) override {
    calls.push_back(args);
    if (before) before(args);
    if (!reachable) return unexpected(std::string("cannot reach the sound server"));
    if (args[0] == "current") return "CURRENT|" + default_sink + "|" + sinks.at(default_sink);
    if (args[0] == "find-cable") {
      for (const auto& [id, name] : sinks) {
        if (name == kCable) return "FOUND|" + id + "|" + name;
      }
      return unexpected(std::string("no virtual cable playback device found"));
    }
    if (!sinks.contains(args.at(1))) return unexpected("playback device " + args[1] + " not found");
    default_sink = args[1];
    return std::string();
  }
};

class SavedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  void TearDown() override { fs::remove_all(folder_); }

  // A run of the program: its route state, with the file where every run keeps it.
  AudioRouteState run() {
    return AudioRouteState(SavedDeviceFile(file_, [this](std::string_view line) { warnings_.emplace_back(line); }));
  }
  std::optional<std::string> file_text() const {
    if (!fs::exists(file_)) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }

  fs::path folder_ = testing::unique_temp_path("zv-saved-device");
  fs::path file_ = folder_ / "state" / "com.zorvelin.apo" / "saved-playback-device";
  std::vector<std::string> warnings_;
  FakeSoundServer server_;
};

TEST_F(SavedDeviceTest, AfterACrashWithTheCableTheNextStartGivesTheDefaultBack) {
  {
    AudioRouteState crashed = run();
    ASSERT_TRUE(route_to_cable(server_, crashed));
    ASSERT_EQ(server_.default_sink, "cable");
    EXPECT_EQ(file_text(), "speakers\nSpeakers\n");
    // Killed here: no stop, no exit event.
  }
  AudioRouteState next = run();
  ASSERT_TRUE(restore_kept_route(server_, next));
  EXPECT_EQ(server_.default_sink, "speakers");
  EXPECT_FALSE(fs::exists(file_));

  // This run switches and comes back as any run does.
  ASSERT_TRUE(route_to_cable(server_, next));
  EXPECT_EQ(server_.default_sink, "cable");
  ASSERT_TRUE(restore_default_route(server_, next));
  EXPECT_EQ(server_.default_sink, "speakers");
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(SavedDeviceTest, TheStartGivesBackOnlyWhatTheCableTookAndKeepsTheFileWhileItCannot) {
  struct Case {
    const char* label;
    std::optional<std::string> file;
    std::string default_sink;
    bool reachable;
    bool headphones_present;
    std::string default_after;
    bool file_after;
    const char* error;
  };
  const Case cases[] = {
      {"no file: no route program runs", std::nullopt, "cable", true, true, "cable", false, nullptr},
      {"default still the cable: given back", "headphones\nHeadphones\n", "cable", true, true, "headphones", false,
       nullptr},
      {"the user chose another default since: it stays", "headphones\nHeadphones\n", "speakers", true, true, "speakers",
       false, nullptr},
      {"the saved device is not there: kept for a later start", "headphones\nHeadphones\n", "cable", true, false,
       "cable", true, "playback device headphones not found"},
      {"the sound server does not answer: kept", "headphones\nHeadphones\n", "cable", false, true, "cable", true,
       "cannot reach the sound server"},
      {"a file that names no id is not followed", "\nHeadphones\n", "cable", true, true, "cable", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file_);
    if (c.file) write_file(*c.file);
    server_ = FakeSoundServer();
    server_.default_sink = c.default_sink;
    server_.reachable = c.reachable;
    if (!c.headphones_present) server_.sinks.erase("headphones");
    AudioRouteState next = run();
    std::ostringstream diagnostics;
    restore_kept_route_at_start(server_, next, diagnostics);
    EXPECT_EQ(server_.default_sink, c.default_after);
    EXPECT_EQ(fs::exists(file_), c.file_after);
    EXPECT_EQ(diagnostics.str(),
              c.error ? "[zorvelin] failed to restore default audio device: " + std::string(c.error) + "\n" : "");
    if (!c.file) {
      EXPECT_TRUE(server_.calls.empty());
    }
    EXPECT_FALSE(next.lock()->saved().has_value());
  }
}

TEST_F(SavedDeviceTest, AStartOnTheCableAnEarlierRunLeftTakesOverItsSavedDevice) {
  // The start-up could not give it back (the sound server was not up yet).
  write_file("headphones\nHeadphones\n");
  server_.default_sink = "cable";
  AudioRouteState next = run();
  ASSERT_TRUE(route_to_cable(server_, next));
  EXPECT_EQ(server_.calls, (std::vector<std::vector<std::string>>{{"current"}}));
  ASSERT_TRUE(restore_default_route(server_, next));
  EXPECT_EQ(server_.default_sink, "headphones");
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SavedDeviceTest, TheFileIsWrittenBeforeTheSwitchAndGoesWithTheSavedDevice) {
  std::optional<std::string> while_switching;
  server_.before = [&](const std::vector<std::string>& args) {
    if (args == std::vector<std::string>{"set", "cable"}) while_switching = file_text();
  };
  AudioRouteState route = run();
  ASSERT_TRUE(route_to_cable(server_, route));
  EXPECT_EQ(while_switching, "speakers\nSpeakers\n");
#ifndef _WIN32
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

  // A restore that fails gives the device up in memory only: the file still shows
  // the way back.
  server_.sinks.erase("speakers");
  EXPECT_FALSE(restore_default_route(server_, route));
  EXPECT_FALSE(route.lock()->saved().has_value());
  EXPECT_EQ(file_text(), "speakers\nSpeakers\n");
  fs::remove(file_);

  // A switch that fails leaves no file behind.
  server_ = FakeSoundServer();
  server_.before = [&](const std::vector<std::string>& args) {
    if (args[0] == "set") server_.reachable = false;
  };
  EXPECT_FALSE(route_to_cable(server_, route));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(route.lock()->saved().has_value());
  EXPECT_TRUE(warnings_.empty());
}

// The route program (or the device) is missing as the run ends: the file stays
// until a later run gets the device back, through whichever way comes first.
TEST_F(SavedDeviceTest, AFailedRestoreLeavesTheWayBackToALaterRun) {
  struct Case {
    const char* label;
    std::function<void(FakeSoundServer&, AudioRouteState&)> later;
  };
  const Case cases[] = {
      {"the next start gives it back",
       [](FakeSoundServer& server, AudioRouteState& next) { ASSERT_TRUE(restore_kept_route(server, next)); }},
      {"an engine start and stop of the next run give it back",
       [](FakeSoundServer& server, AudioRouteState& next) {
         ASSERT_TRUE(route_to_cable(server, next));
         ASSERT_TRUE(restore_default_route(server, next));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file_);
    server_ = FakeSoundServer();
    {
      AudioRouteState ending = run();
      ASSERT_TRUE(route_to_cable(server_, ending));
      server_.reachable = false;
      std::ostringstream diagnostics;
      restore_route_on_exit(server_, ending, diagnostics);
      EXPECT_EQ(diagnostics.str(),
                "[zorvelin] failed to restore default audio device: cannot reach the sound server\n");
      EXPECT_EQ(file_text(), "speakers\nSpeakers\n");
    }
    server_.reachable = true;
    ASSERT_EQ(server_.default_sink, "cable");
    AudioRouteState next = run();
    c.later(server_, next);
    EXPECT_EQ(server_.default_sink, "speakers");
    EXPECT_FALSE(fs::exists(file_));
  }
  // The user chose another default meanwhile: that choice stands and the file goes.
  AudioRouteState chosen = run();
  ASSERT_TRUE(route_to_cable(server_, chosen));
  server_.reachable = false;
  EXPECT_FALSE(restore_default_route(server_, chosen));
  server_.reachable = true;
  server_.default_sink = "headphones";
  AudioRouteState next = run();
  ASSERT_TRUE(restore_kept_route(server_, next));
  EXPECT_EQ(server_.default_sink, "headphones");
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(SavedDeviceTest, ARestoreKeepsTheFileOfASwitchMadeWhileItRan) {
  AudioRouteState route = run();
  ASSERT_TRUE(route_to_cable(server_, route));
  bool started_again = false;
  server_.before = [&](const std::vector<std::string>& args) {
    if (args == std::vector<std::string>{"set", "speakers"} && !started_again) {
      started_again = true;
      // The default is the speakers again by the time the new start asks.
      server_.default_sink = "speakers";
      EXPECT_TRUE(route_to_cable(server_, route));
    }
  };
  ASSERT_TRUE(restore_default_route(server_, route));
  ASSERT_TRUE(started_again);
  EXPECT_TRUE(route.lock()->saved().has_value());
  EXPECT_EQ(file_text(), "speakers\nSpeakers\n");
}

TEST_F(SavedDeviceTest, AFileThatCannotBeKeptCostsOnlyTheRecovery) {
  // A plain file where the folder should be.
  fs::create_directories(file_.parent_path().parent_path());
  std::ofstream(file_.parent_path()) << "not a folder";
  AudioRouteState route = run();
  ASSERT_TRUE(route_to_cable(server_, route));
  EXPECT_EQ(server_.default_sink, "cable");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("[zorvelin] the saved playback device could not be kept in ", 0), 0u) << warnings_[0];
  ASSERT_TRUE(restore_default_route(server_, route));
  EXPECT_EQ(server_.default_sink, "speakers");
}

#ifndef _WIN32
// An elevated copy (pkexec's PKEXEC_UID, sudo's SUDO_UID) keeps the device in
// the user's state folder: a file the user's own copy can give back later. Links
// the user made on the way (the program's folder, the state folder, the file's
// own name) lead it nowhere: the write is refused with a warning and the
// administrator's folder they point to stays as it was.
TEST_F(SavedDeviceTest, AnElevatedCopyKeepsItInTheUsersFolderAndFollowsNoLink) {
  const auto user = zv::testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* what;
    const char* plant;  // run as the user, in the user's folder $R with the administrator's $A
    bool kept;
  };
  const Case cases[] = {
      {"nothing planted", "mkdir -p $R/state", true},
      {"the program's folder a link", "mkdir -p $R/state; ln -s $A $R/state/com.zorvelin.apo", false},
      {"the state folder a link", "ln -s $A/outer $R/state", false},
      {"a link at the file's name",
       "mkdir -p $R/state/com.zorvelin.apo; ln -s $A/saved-playback-device "
       "$R/state/com.zorvelin.apo/saved-playback-device",
       false},
  };
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variable) + ": " + c.what);
      const fs::path here = folder_ / (std::string(variable) + "-" + std::to_string(&c - cases));
      const fs::path users = here / "user";
      const fs::path admins = here / "admin";
      fs::create_directories(admins / "outer" / "com.zorvelin.apo");
      std::ofstream(admins / "saved-playback-device") << "admins\nkept\n";
      fs::create_directories(users);
      ASSERT_EQ(::chown(users.c_str(), user->uid, user->gid), 0);
      ASSERT_EQ(zv::testing::shell_as(*user, c.plant, {"R=" + users.string(), "A=" + admins.string()}), 0);
      const fs::path file = users / "state" / "com.zorvelin.apo" / "saved-playback-device";
      std::vector<std::string> warnings;
      SavedDeviceFile saved(file, [&](std::string_view line) { warnings.emplace_back(line); });
      ::setenv(variable, std::to_string(user->uid).c_str(), 1);
      saved.keep({"speakers", "Speakers"});
      const std::optional<SavedDevice> read = saved.read();
      if (!c.kept) saved.forget();
      ::unsetenv(variable);

      std::vector<std::string> in_admins;
      for (const auto& entry : fs::recursive_directory_iterator(admins)) in_admins.push_back(entry.path().string());
      std::sort(in_admins.begin(), in_admins.end());
      const std::vector<std::string> admins_before = {(admins / "outer").string(),
                                                      (admins / "outer" / "com.zorvelin.apo").string(),
                                                      (admins / "saved-playback-device").string()};
      EXPECT_EQ(in_admins, admins_before);
      std::ifstream admins_file(admins / "saved-playback-device");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(admins_file), {}), "admins\nkept\n");
      if (c.kept) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, "speakers");
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user->uid);
        EXPECT_EQ(::lstat(file.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user->uid);
      } else {
        EXPECT_FALSE(read);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings[0].rfind("[zorvelin] the saved playback device could not be kept in ", 0), 0u)
            << warnings[0];
      }
    }
  }
}
#endif

}  // namespace
}  // namespace zv
