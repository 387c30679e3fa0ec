// End to end on the private PulseAudio server that tools/suites/55-engine-e2e.sh
// starts: the route program stand-in, and the engine through the real command
// bodies, measured at the headphones' monitor.

#include <gtest/gtest.h>

#include "audio_route/audio_route.h"
#include "engine_e2e_support.h"
#include "platform/linux/process/posix_processes.h"

namespace zv {
namespace {

using e2e::shell_output;

std::string default_sink() { return shell_output("pactl get-default-sink"); }

class RouteOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell_output("pactl set-default-sink speakers && pactl get-default-sink"), "speakers");
  }
  PosixProcesses processes_;
  ProcessRouteHelper helper_{processes_, {ZV_E2E_RESOURCE_DIR}};
  AudioRouteState route_;
};

TEST_F(RouteOnServer, RouteProgramSpeaksTheProtocol) {
  EXPECT_EQ(*helper_.run({"current"}), "CURRENT|speakers|Speakers");
  EXPECT_EQ(*helper_.run({"find-cable"}), "FOUND|cable_input|CABLE Input (VB-Audio Virtual Cable)");
  auto missing = helper_.run({"set", "no_such_sink"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "playback device no_such_sink not found");
  EXPECT_EQ(default_sink(), "speakers");
}

TEST_F(RouteOnServer, SwitchesTheDefaultSinkToTheCableAndBack) {
  ASSERT_TRUE(route_to_cable(helper_, route_));
  EXPECT_EQ(default_sink(), "cable_input");
  // A second switch while the cable is default keeps the first saved device.
  ASSERT_TRUE(route_to_cable(helper_, route_));
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_EQ(default_sink(), "speakers");
}

TEST_F(RouteOnServer, CableAlreadyDefaultIsNotSaved) {
  ASSERT_EQ(shell_output("pactl set-default-sink cable_input && pactl get-default-sink"),
            "cable_input");
  ASSERT_TRUE(route_to_cable(helper_, route_));
  EXPECT_FALSE(route_.lock()->saved().has_value());
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_EQ(default_sink(), "cable_input");
}

}  // namespace
}  // namespace zv
