/*
 * Checks how the route program is found, started and its result turned into a reply or an error
 * text. Real folders under a temporary root serve the search, while a fake process runner records
 * the call and returns the outcome set by answer(), so no program is started. The search comes
 * first: if it finds no file, the process runner is not called.
 */
#include "audio_route/process_route_helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/fake/process/fake_processes.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class ProcessRouteHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other build trees may run this test at the same time.
    root_ = fs::temp_directory_path() /
            ("zv-route-helper-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(std::random_device()()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "empty");
    // A folder bearing the program's file name: a search that tested mere existence would stop
    // here.
    fs::create_directories(root_ / "folder-named-like-it" / kRouteHelperFileName);
    fs::create_directories(root_ / "resources");
    std::ofstream(root_ / "resources" / kRouteHelperFileName) << "#!/bin/sh\n";
    // A default outcome that counts as success, for tests that look at the call and not at the
    // reply.
    answer(ProcessOutput{});
  }
  void TearDown() override { fs::remove_all(root_); }

  void answer(Expected<ProcessOutput, ProcessError> outcome) {
    // The outcome is captured by value because the hook runs after this method has returned.
    processes_.on_run_hidden = [outcome](const FakeProcessCall&) { return outcome; };
  }

  fs::path root_;
  FakeProcesses processes_;
};

// Covers an empty search list, a folder without the program, a folder of the program's name and a
// path that does not exist.
TEST_F(ProcessRouteHelperTest, MissingProgramIsReportedWithoutStartingAnything) {
  for (const auto& folders : std::vector<std::vector<fs::path>>{
           {}, {root_ / "empty"}, {root_ / "folder-named-like-it"}, {root_ / "no-such-folder"}}) {
    ProcessRouteHelper helper(processes_, folders);
    auto reply = helper.run({"current"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "找不到音频路由助手 audio-route-helper.exe。");
  }
  EXPECT_TRUE(processes_.calls().empty());
}

TEST_F(ProcessRouteHelperTest, FirstFolderHoldingARegularFileWinsAndGetsTheArgumentsAsGiven) {
  ProcessRouteHelper helper(processes_, {root_ / "folder-named-like-it", root_ / "resources"});
  const std::vector<std::string> args{"set", "{0.0.0.00000000}.{id with \"quotes\" and spaces}"};
  ASSERT_TRUE(helper.run(args));
  const auto calls = processes_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, FakeProcessCall::Operation::run_hidden);
  EXPECT_EQ(calls[0].program, root_ / "resources" / kRouteHelperFileName);
  // The id with quotes and spaces arrives as one unaltered argument; the helper adds no quoting of
  // its own.
  EXPECT_EQ(calls[0].args, args);
}

TEST_F(ProcessRouteHelperTest, ExitCodeAndDecodedTrimmedOutputsDecideTheAnswer) {
  struct Case {
    Expected<ProcessOutput, ProcessError> outcome;
    bool ok;
    std::string text;
  };
  // Exit code 0 takes standard output and ignores standard error; other codes do the reverse.
  // Trimming also removes the ideographic space (E3 80 80), and the invalid byte FF becomes
  // U+FFFD. With exit code 1 and a blank " \n " on standard error, the general failure text stands
  // in.
  const Case cases[] = {
      {ProcessOutput{0, "", "ignored"}, true, ""},
      {ProcessOutput{0, "\r\n  CURRENT|{id}|Speakers \xE3\x80\x80\n\n", ""}, true, "CURRENT|{id}|Speakers"},
      {ProcessOutput{0, "CURRENT|{id}|Bad \xFF name\n", ""}, true, "CURRENT|{id}|Bad \xEF\xBF\xBD name"},
      {ProcessOutput{1, "CURRENT|x|y", " \n "}, false, "音频路由助手执行失败。"},
      {ProcessOutput{2, "", "\nElement not found.\r\n"}, false, "Element not found."},
      {unexpected(ProcessError{"Permission denied (os error 13)"}), false,
       "无法启动音频路由助手：Permission denied (os error 13)"},
  };
  ProcessRouteHelper helper(processes_, {root_ / "resources"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    answer(c.outcome);
    auto reply = helper.run({"current"});
    ASSERT_EQ(reply.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *reply : reply.error(), c.text);
  }
}

}  // namespace
}  // namespace zv
