/*
 * Ties the command line to the listing or to a routing run, and turns the outcome into a process
 * exit code.
 */
#include "routeprobe/route_main.h"

#include <algorithm>

#include "routeprobe/device_choice.h"
#include "routeprobe/device_list.h"
#include "routeprobe/options.h"

namespace zv::routeprobe {

ProbeResult<void> route_main(std::span<const std::string> args, audio::Host& host, RunContext& context) {
  // Checked before any other option, so a listing opens no route and ignores the remaining
  // arguments.
  if (std::find(args.begin(), args.end(), "--list") != args.end()) return print_device_list(host, context.console);
  const auto capture_text = option_value(args, "--capture");
  const auto render_text = option_value(args, "--render");
  const std::uint64_t seconds = parse_seconds(option_value(args, "--seconds"));
  // Capture is chosen first; if both choices would fail, the capture error is the one reported.
  auto capture = choose_capture_device(host, capture_text);
  if (!capture) return zv::Unexpected<ProbeError>(capture.error());
  auto render = choose_render_device(host, render_text);
  if (!render) {
    capture->reset();
    return zv::Unexpected<ProbeError>(render.error());
  }
  // Both devices are handed over here, and the run releases them.
  return run_route(std::move(*capture), std::move(*render), seconds, context);
}

int routeprobe_entry(std::span<const std::string> args, audio::Host& host, RunContext& context) {
  auto result = route_main(args, host, context);
  if (result) return 0;
  // The single place where a failure is written out; the steps below only return it.
  context.console.write_err("Error: " + debug_form(result.error()) + "\n");
  return 1;
}

}  // namespace zv::routeprobe
