#include "audio_engine/engine_log.h"

#include <gtest/gtest.h>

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

TEST_F(EngineLogTest, LinesOfConcurrentWritersStayWhole) {
  const auto file = folder_ / "zorvelin-engine.log";
  std::vector<std::thread> writers;
  for (std::uint64_t pid = 1; pid <= 4; ++pid) {
    writers.emplace_back([&, pid] {
      for (int i = 0; i < 200; ++i) EngineLog(file, pid).write("capture device found");
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream lines(read_all(file));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(line.size() == 24 && line.substr(4) == "capture device found" && line[0] == '[' && line[2] == ']')
        << line;
  }
  EXPECT_EQ(count, 800);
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
