#include "audio_engine/engine_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_test_paths.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class EngineLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::unique_temp_path("zv-engine-log");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(EngineLogTest, AppendsOneLinePerStepAndKeepsWhatWasThere) {
  const auto file = folder_ / "zorvelin-engine.log";
  std::ofstream(file, std::ios::binary) << "[1] older line\n";
  EngineLog(file, 4242).write("start command enter");
  EngineLog(file, 77).write("thread start");
  EXPECT_EQ(read_all(file), "[1] older line\n[4242] start command enter\n[77] thread start\n");
}

TEST_F(EngineLogTest, ConcurrentWritersKeepEveryLineWhole) {
  // Writers that seek to the end and then write lose lines to each other; only
  // appends placed at the end one after the other keep them all.
  const auto file = folder_ / "zorvelin-engine.log";
  std::vector<std::string> expected;
  std::vector<std::thread> writers;
  for (std::uint64_t pid = 1; pid <= 8; ++pid) {
    for (int i = 0; i < 150; ++i) expected.push_back("[" + std::to_string(pid) + "] step " + std::to_string(i));
    writers.emplace_back([&file, pid] {
      for (int i = 0; i < 150; ++i) EngineLog(file, pid).write("step " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  const std::string text = read_all(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(EngineLogTest, UnwritableLogIsIgnored) {
  fs::create_directories(folder_ / "a-folder");
  for (const auto& file : {folder_ / "a-folder", folder_ / "missing" / "zorvelin-engine.log"}) {
    EngineLog(file, 1).write("start command enter");
  }
  EngineLog().write("start command enter");
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST(EngineLogFile, LivesInTheTemporaryFolder) {
  const auto file = fs::temp_directory_path() / "zorvelin-engine.log";
  const std::uint64_t pid = 900000001;  // no live process of this test suite has it
  EngineLog::in_temp_folder(pid).write("settings validated");
  const auto text = read_all(file);
  EXPECT_NE(text.find("[900000001] settings validated\n"), std::string::npos);
}

}  // namespace
}  // namespace zv
