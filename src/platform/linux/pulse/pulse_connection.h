#pragma once
// One connection to the sound server on a threaded main loop of its own.
// Every call into the context or its streams is made under lock(); the main
// loop runs the server's callbacks with that same lock held.

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace zv::audio::pulse {

// What the server reports of one sink or source.
struct Endpoint {
  std::string pa_name;
  std::optional<std::string> description;  // the name a user sees
  pa_sample_spec spec{};
  bool monitor = false;
};

class PulseConnection {
 public:
  // shared_memory false: every block travels in the socket's own messages. The server
  // then owes no release message for each block written, so a stream written every few
  // milliseconds costs the loop no wake-up of its own. same_loop: a connection whose main
  // loop (and thread, and lock) this one shares rather than starting its own.
  static zv::Expected<std::unique_ptr<PulseConnection>, AudioError> open(const std::string& client_name,
                                                                         bool shared_memory = true,
                                                                         const PulseConnection* same_loop = nullptr);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_; }
  void lock() { pa_threaded_mainloop_lock(loop()); }
  void unlock() { pa_threaded_mainloop_unlock(loop()); }
  // Waits, lock held, until the operation has ended; consumes it.
  void wait(pa_operation* op);

  // These take the lock themselves.
  zv::Expected<std::vector<Endpoint>, AudioError> endpoints(Direction direction);
  zv::Expected<std::optional<Endpoint>, AudioError> endpoint(Direction direction, const std::string& pa_name);
  // The server's current default sink or source; empty when it names none.
  zv::Expected<std::string, AudioError> default_name(Direction direction);
  // How the server names itself ("pulseaudio", "PulseAudio (on PipeWire 0.3.65)").
  zv::Expected<std::string, AudioError> server_name();

 private:
  PulseConnection() = default;
  // Stopped and freed with the last connection on it.
  std::shared_ptr<pa_threaded_mainloop> loop_;
  pa_context* context_ = nullptr;
};

// Looks the default endpoint up; absent when there is none (a monitor does not count).
zv::Expected<std::optional<Endpoint>, AudioError> default_endpoint(PulseConnection& connection, Direction direction);

}  // namespace zv::audio::pulse
