#pragma once
// One connection to the PipeWire daemon on a thread loop of its own. Every call into the
// core, its proxies or its streams is made under lock(); the loop runs the daemon's events
// with that same lock held.

#include <pipewire/pipewire.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace zv::audio::pipewire {

// An audio node of the graph: a sink or a source.
struct Node {
  std::uint32_t id = 0;
  std::uint64_t serial = 0;                // the graph's order of creation
  std::string name;                        // node.name, what a stream targets
  std::optional<std::string> description;  // the name a user sees
  Direction direction = Direction::Output;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  // 0: the node follows the graph's rate
};

// What the daemon reports at one moment: the audio nodes in creation order, the default
// sink and source by node name, and the graph's rate.
struct Graph {
  std::vector<Node> nodes;
  std::string default_sink;
  std::string default_source;
  std::uint32_t clock_rate = 0;

  const Node* find(Direction direction, const std::string& name) const;
};

class PwCore {
 public:
  static zv::Expected<std::unique_ptr<PwCore>, AudioError> open(const std::string& client_name);
  ~PwCore();
  PwCore(const PwCore&) = delete;
  PwCore& operator=(const PwCore&) = delete;

  pw_thread_loop* loop() const { return loop_; }
  pw_context* context() const { return context_; }
  pw_core* core() const { return core_; }
  void lock() { pw_thread_loop_lock(loop_); }
  void unlock() { pw_thread_loop_unlock(loop_); }

  // Lock held: waits until the daemon has handled everything sent so far. False when the
  // connection failed or the daemon did not answer within a few seconds.
  bool sync();
  // The connection's error (a negative errno) once it failed, else 0.
  int error() const { return error_; }

  // Takes the lock itself.
  zv::Expected<Graph, AudioError> graph();

 private:
  PwCore() = default;
  static void on_done(void* data, std::uint32_t id, int seq);
  static void on_error(void* data, std::uint32_t id, int seq, int res, const char* message);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  pw_core_events core_events_{};
  int done_seq_ = -1;
  int error_ = 0;
};

// "{step}: {the system's text for the errno}" with the kind that the errno maps to.
AudioError pipewire_error_value(int negative_errno, const std::string& step);

}  // namespace zv::audio::pipewire
