#include "audio_route/process_route_helper.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zv {
namespace {

namespace fs = std::filesystem;

class RecordingRunner final : public HiddenRunner {
 public:
  Expected<HiddenRunOutput, std::string> outcome = HiddenRunOutput{};
  std::vector<fs::path> programs;
  std::vector<std::vector<std::string>> args;

  Expected<HiddenRunOutput, std::string> run_hidden(
      const fs::path& program, const std::vector<std::string>& arguments) override {
    programs.push_back(program);
    args.push_back(arguments);
    return outcome;
  }
};

class ProcessRouteHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zv-route-helper-" + std::string(::testing::UnitTest::GetInstance()
                                                  ->current_test_info()
                                                  ->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "folder-named-like-it" / kRouteHelperFileName);
    fs::create_directories(root_ / "resources");
    std::ofstream(root_ / "resources" / kRouteHelperFileName) << "#!/bin/sh\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  RecordingRunner runner_;
};

TEST_F(ProcessRouteHelperTest, MissingProgramIsReportedWithoutStartingAnything) {
  for (const auto& folders : std::vector<std::vector<fs::path>>{
           {}, {root_ / "empty"}, {root_ / "folder-named-like-it"}, {root_ / "no-such-folder"}}) {
    ProcessRouteHelper helper(runner_, folders);
    auto reply = helper.run({"current"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "找不到音频路由助手 audio-route-helper.exe。");
  }
  EXPECT_TRUE(runner_.programs.empty());
}

TEST_F(ProcessRouteHelperTest, FirstFolderHoldingARegularFileWins) {
  ProcessRouteHelper helper(runner_, {root_ / "folder-named-like-it", root_ / "resources"});
  runner_.outcome = HiddenRunOutput{0, "CURRENT|a b|c", ""};
  auto reply = helper.run({"set", "{0.0.0.00000000}.{id with \"quotes\" and spaces}"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "CURRENT|a b|c");
  ASSERT_EQ(runner_.programs.size(), 1u);
  EXPECT_EQ(runner_.programs[0], root_ / "resources" / kRouteHelperFileName);
  EXPECT_EQ(runner_.args[0], (std::vector<std::string>{
                                 "set", "{0.0.0.00000000}.{id with \"quotes\" and spaces}"}));
}

TEST_F(ProcessRouteHelperTest, ExitCodeAndOutputsDecideTheAnswer) {
  struct Case {
    Expected<HiddenRunOutput, std::string> outcome;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {HiddenRunOutput{0, "", "ignored"}, true, ""},
      {HiddenRunOutput{0, "FOUND|x|y", ""}, true, "FOUND|x|y"},
      {HiddenRunOutput{1, "CURRENT|x|y", ""}, false, "音频路由助手执行失败。"},
      {HiddenRunOutput{2, "", "device not found"}, false, "device not found"},
      {unexpected(std::string("Permission denied (os error 13)")), false,
       "无法启动音频路由助手：Permission denied (os error 13)"},
  };
  ProcessRouteHelper helper(runner_, {root_ / "resources"});
  for (const auto& c : cases) {
    runner_.outcome = c.outcome;
    auto reply = helper.run({"current"});
    SCOPED_TRACE(c.text);
    ASSERT_EQ(reply.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *reply : reply.error(), c.text);
  }
}

}  // namespace
}  // namespace zv
