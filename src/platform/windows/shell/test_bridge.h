#pragma once
// The development flavour's way for a test harness to drive the program as its
// page would: a listener on 127.0.0.1 that speaks JSON lines. A connection first
// sends {"token":"..."} with the token it was given; a connection with any other
// first line is closed unanswered. Then each request line {"id":N,"name":"...",
// "args":{...}} is answered {"id":N,"ok":VALUE} or {"id":N,"err":VALUE}, and every
// event the program emits arrives as {"event":"...","payload":VALUE}. A line
// {"ping":VALUE} is answered {"pong":VALUE,"pid":N} by the connection's own thread,
// whatever the event loop does. Two requests bring about a fault for a harness to
// explain: "zv_test:stall_event_loop" holds the event loop for good (answered once it
// holds), "zv_test:drop_connection" closes the connection unanswered.
//
// Never part of the release flavour.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/shell/win32_shell.h"

namespace zv::win32 {

struct TestBridgeSettings {
  std::uint16_t port = 0;
  std::string token;
};

// ZV_TEST_BRIDGE_PORT and ZV_TEST_BRIDGE_TOKEN, when both are set and usable (a
// port from 1 to 65535, a token of at least 16 characters).
std::optional<TestBridgeSettings> test_bridge_settings_from_env();

// Starts listening; the listener's thread runs until the process ends. A failure
// to listen writes one line to standard error and leaves the program without a bridge.
void start_test_bridge(CallPort& port, TestBridgeSettings settings);

// On the way out: waits, briefly, until the answers and events queued so far are sent.
void send_test_bridge_answers();

}  // namespace zv::win32
