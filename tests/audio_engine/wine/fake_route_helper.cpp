// audio-route-helper.exe for the engine's tests under wine: speaks the route
// program's protocol over the WASAPI endpoints, with the device's name as its id.
//   current         -> CURRENT|<id>|<name> of the default playback device
//   find-cable      -> FOUND|<id>|<name> of the virtual cable's playback side
//   set <id>        -> makes that device the default; prints nothing
// Wine cannot switch its default endpoint, so the default that `set` makes lives in
// the file ZV_FAKE_ROUTE_STATE names, and every `set` is appended to ZV_FAKE_ROUTE_LOG.
// Each run appends to ZV_FAKE_ROUTE_INHERITED whether it was given the program's test
// bridge token ("token" or "none"): the program's children must not carry it.
// Failures exit 1 with one line on standard error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/console/windows_console.h"
#include "platform/windows/wasapi/wasapi_host.h"

namespace {

using zv::windows_console::StdStream;

int fail(const std::string& line) {
  zv::windows_console::write(StdStream::Err, line + "\n");
  return 1;
}

std::vector<std::string> playback_names() {
  std::vector<std::string> names;
  auto host = zv::audio::wasapi::new_wasapi_host();
  auto devices = host->devices(zv::audio::Direction::Output);
  if (!devices) return names;
  for (auto& device : *devices) {
    if (auto name = zv::audio::device_name(*device)) names.push_back(*name);
  }
  return names;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> saved_default() {
  auto path = env("ZV_FAKE_ROUTE_STATE");
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  std::string id;
  if (!in || !std::getline(in, id) || id.empty()) return std::nullopt;
  return id;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int main() {
  if (auto path = env("ZV_FAKE_ROUTE_INHERITED")) {
    std::ofstream(*path, std::ios::binary | std::ios::app) << (env("ZV_TEST_BRIDGE_TOKEN") ? "token\n" : "none\n");
  }
  const std::vector<std::string> args = zv::windows_console::arguments();
  const std::string command = args.empty() ? "" : args[0];
  if (command == "current" && args.size() == 1) {
    std::string id;
    if (auto saved = saved_default()) {
      id = *saved;
    } else {
      auto host = zv::audio::wasapi::new_wasapi_host();
      auto device = host->default_device(zv::audio::Direction::Output);
      if (!device) return fail("no default playback device");
      auto name = zv::audio::device_name(*device);
      if (!name) return fail("no default playback device");
      id = *name;
    }
    zv::windows_console::write(StdStream::Out, "CURRENT|" + id + "|" + id + "\n");
    return 0;
  }
  if (command == "find-cable" && args.size() == 1) {
    for (const auto& name : playback_names()) {
      if (lowered(name).find("cable input") != std::string::npos) {
        zv::windows_console::write(StdStream::Out, "FOUND|" + name + "|" + name + "\n");
        return 0;
      }
    }
    return fail("no virtual cable playback device found");
  }
  if (command == "set" && args.size() == 2) {
    bool known = false;
    for (const auto& name : playback_names()) known = known || name == args[1];
    if (!known) return fail("playback device " + args[1] + " not found");
    if (auto path = env("ZV_FAKE_ROUTE_STATE")) std::ofstream(*path, std::ios::binary | std::ios::trunc) << args[1];
    if (auto path = env("ZV_FAKE_ROUTE_LOG"))
      std::ofstream(*path, std::ios::binary | std::ios::app) << "set " << args[1] << "\n";
    return 0;
  }
  return fail("usage: audio-route-helper current | find-cable | set <device id>");
}
