// routeprobe: lists the audio devices, or routes the virtual cable's capture
// side to an output device through a fixed equaliser.

#include <csignal>
#include <string>
#include <vector>

#include "routeprobe/console.h"
#include "routeprobe/route_main.h"

#ifdef _WIN32
#include <mutex>

#include "platform/windows/console/windows_console.h"
#include "platform/windows/wasapi/wasapi_host.h"
#else
#include "platform/linux/audio_host/linux_audio_host.h"
#endif

#ifdef _WIN32
namespace {

// Standard output and error through the system's own calls, each write one unit.
class WindowsConsole : public zv::routeprobe::Console {
 public:
  bool write_out(std::string_view text) override {
    std::scoped_lock lock(out_lock_);
    return zv::windows_console::write(zv::windows_console::StdStream::Out, text);
  }
  void write_err(std::string_view text) override {
    std::scoped_lock lock(err_lock_);
    zv::windows_console::write(zv::windows_console::StdStream::Err, text);
  }

 private:
  std::mutex out_lock_;
  std::mutex err_lock_;
};

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe on standard output shows up as a failed write, reported in order.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  (void)argc;
  (void)argv;
  // The arguments as the system split them, in UTF-8, not in the code page.
  std::vector<std::string> args = zv::windows_console::arguments();
  auto host = zv::audio::wasapi::new_wasapi_host();
  WindowsConsole console;
#else
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto host = zv::audio::new_linux_audio_host("routeprobe");
  zv::routeprobe::StdConsole console;
#endif
  zv::routeprobe::RunContext context{console};
  return zv::routeprobe::routeprobe_entry(args, *host, context);
}
