// routeprobe: lists the audio devices, or routes the virtual cable's capture
// side to an output device through a fixed equaliser.

#include <csignal>
#include <string>
#include <vector>

#include "platform/linux/pulse/pulse_host.h"
#include "routeprobe/console.h"
#include "routeprobe/route_main.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe on standard output shows up as a failed write, reported in order.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto host = zv::audio::pulse::new_pulse_host("routeprobe");
  zv::routeprobe::StdConsole console;
  zv::routeprobe::RunContext context{console};
  return zv::routeprobe::routeprobe_entry(args, *host, context);
}
