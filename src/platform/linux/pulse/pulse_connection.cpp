/*
 * Connects to the sound server and turns its asynchronous queries into plain blocking calls.
 * open() brings up a context on a new or shared loop and waits until it is ready. A query takes
 * the lock, issues an operation with a result object on its own stack, and waits while the loop
 * thread's callback fills that object and signals. The queries must not be called from the loop's
 * own thread, which may not take the lock.
 */
#include "platform/linux/pulse/pulse_connection.h"

#include "platform/linux/pulse/pulse_error.h"

namespace zv::audio::pulse {
namespace {

// Wakes the waiting threads when the context changes state; they read the new state themselves.
void signal_loop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Lives on the stack of the querying method, which must not return before the operation has ended,
// or the callback would write to a dead object.
struct Collector {
  pa_threaded_mainloop* loop = nullptr;
  std::vector<Endpoint> found;
  bool failed = false;
};

// Runs once for an entry with eol 0, then once more with eol positive at the end or negative on an
// error: two sinks give 0, 0, 1.
template <class Info>
void collect(pa_context*, const Info* info, int eol, void* user) {
  auto* collector = static_cast<Collector*>(user);
  if (eol < 0) collector->failed = true;
  // The closing call brings no entry, so info must not be read before this return.
  if (eol != 0) {
    pa_threaded_mainloop_signal(collector->loop, 0);
    return;
  }
  Endpoint endpoint;
  // The strings belong to the library and last only for this call, hence the copies.
  endpoint.pa_name = info->name ? info->name : "";
  if (info->description) endpoint.description = std::string(info->description);
  endpoint.spec = info->sample_spec;
  if constexpr (std::is_same_v<Info, pa_source_info>) endpoint.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  collector->found.push_back(std::move(endpoint));
}

struct ServerNames {
  pa_threaded_mainloop* loop = nullptr;
  std::string sink;
  std::string source;
  std::string server;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* names = static_cast<ServerNames*>(user);
  // Without info the names stay empty, but the signal below is still sent, or the waiting thread
  // would sleep on.
  if (info) {
    if (info->default_sink_name) names->sink = info->default_sink_name;
    if (info->default_source_name) names->source = info->default_source_name;
    if (info->server_name) names->server = info->server_name;
  }
  pa_threaded_mainloop_signal(names->loop, 0);
}

}  // namespace

zv::Expected<std::unique_ptr<PulseConnection>, AudioError> PulseConnection::open(const std::string& client_name,
                                                                                 bool shared_memory,
                                                                                 const PulseConnection* same_loop) {
  std::unique_ptr<PulseConnection> self(new PulseConnection());
  if (same_loop) {
    self->loop_ = same_loop->loop_;
  } else {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) return audio_error(ErrorKind::ResourceExhausted, "Failed to create the PulseAudio main loop");
    // Stopping waits for the loop's thread to end, so the last connection must be released without
    // the lock and not from a callback.
    self->loop_ = std::shared_ptr<pa_threaded_mainloop>(loop, [](pa_threaded_mainloop* stopped) {
      pa_threaded_mainloop_stop(stopped);
      pa_threaded_mainloop_free(stopped);
    });
  }
  pa_proplist* properties = pa_proplist_new();
  if (!shared_memory) pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
  // A shared loop runs already; a new one starts below, its thread waiting for this lock.
  self->lock();
  self->context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->loop()), client_name.c_str(), properties);
  pa_proplist_free(properties);
  if (!self->context_) {
    self->unlock();
    return audio_error(ErrorKind::ResourceExhausted, "Failed to create the PulseAudio context");
  }
  // Set before connecting, so that no change of state goes by without waking the wait below.
  pa_context_set_state_callback(self->context_, signal_loop, self->loop());
  // A private or missing server must never make the library start one of its own.
  if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    const int code = pa_context_errno(self->context_);
    self->unlock();
    return pulse_error(code, "Failed to connect to the sound server");
  }
  if (!same_loop && pa_threaded_mainloop_start(self->loop()) < 0) {
    self->unlock();
    return audio_error(ErrorKind::ResourceExhausted, "Failed to start the PulseAudio main loop");
  }
  pa_context_state_t state;
  // Waiting gives up the lock, which lets the loop thread work. A signal meant for another user of
  // a shared loop also wakes this one, so the state is tested again each time.
  while ((state = pa_context_get_state(self->context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
    pa_threaded_mainloop_wait(self->loop());
  }
  const int code = pa_context_errno(self->context_);
  self->unlock();
  if (state != PA_CONTEXT_READY) {
    // Code 0 would read as success, so a refused connection takes its place and yields
    // HostUnavailable.
    return pulse_error(code ? code : PA_ERR_CONNECTIONREFUSED, "Failed to connect to the sound server");
  }
  return self;
}

PulseConnection::~PulseConnection() {
  if (context_) {
    if (loop()) lock();
    // Disconnecting changes the state, so the callback is removed first. loop_ is released after
    // this body, when the lock is already given up.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (loop()) unlock();
  }
}

void PulseConnection::wait(pa_operation* op) {
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop());
  pa_operation_unref(op);
}

zv::Expected<std::vector<Endpoint>, AudioError> PulseConnection::endpoints(Direction direction) {
  Collector collector{loop(), {}, false};
  lock();
  pa_operation* op = direction == Direction::Output
                         ? pa_context_get_sink_info_list(context_, collect<pa_sink_info>, &collector)
                         : pa_context_get_source_info_list(context_, collect<pa_source_info>, &collector);
  // Noted now, because wait() passes over a null operation silently and drops the reference to a
  // real one.
  const bool issued = op != nullptr;
  wait(op);
  // Read before unlocking, as another thread's call on this context could change it.
  const int code = pa_context_errno(context_);
  unlock();
  if (!issued || collector.failed) return pulse_error(code, "Failed to enumerate audio endpoints");
  return std::move(collector.found);
}

zv::Expected<std::optional<Endpoint>, AudioError> PulseConnection::endpoint(Direction direction,
                                                                            const std::string& pa_name) {
  Collector collector{loop(), {}, false};
  lock();
  pa_operation* op =
      direction == Direction::Output
          ? pa_context_get_sink_info_by_name(context_, pa_name.c_str(), collect<pa_sink_info>, &collector)
          : pa_context_get_source_info_by_name(context_, pa_name.c_str(), collect<pa_source_info>, &collector);
  const bool issued = op != nullptr;
  wait(op);
  const int code = pa_context_errno(context_);
  unlock();
  if (!issued) return pulse_error(code, "Failed to query the audio endpoint");
  // An endpoint that is gone answers with an error code: there is no such endpoint.
  if (collector.failed || collector.found.empty()) return std::optional<Endpoint>();
  return std::optional<Endpoint>(std::move(collector.found.front()));
}

namespace {

// Asks the server anew at each call, so a changed default shows at the next one.
zv::Expected<ServerNames, AudioError> server_names(PulseConnection& connection) {
  ServerNames names{connection.loop(), {}, {}, {}};
  connection.lock();
  pa_operation* op = pa_context_get_server_info(connection.context(), on_server_info, &names);
  const bool issued = op != nullptr;
  connection.wait(op);
  const int code = pa_context_errno(connection.context());
  connection.unlock();
  if (!issued) return pulse_error(code, "Failed to query the default device");
  return names;
}

}  // namespace

zv::Expected<std::string, AudioError> PulseConnection::server_name() {
  auto names = server_names(*this);
  if (!names) return zv::Unexpected<AudioError>(names.error());
  return std::move(names->server);
}

zv::Expected<std::string, AudioError> PulseConnection::default_name(Direction direction) {
  auto names = server_names(*this);
  if (!names) return zv::Unexpected<AudioError>(names.error());
  return direction == Direction::Output ? std::move(names->sink) : std::move(names->source);
}

// Makes two separate queries, so the default can vanish between them; the second then finds
// nothing and the answer is absent.
zv::Expected<std::optional<Endpoint>, AudioError> default_endpoint(PulseConnection& connection, Direction direction) {
  auto name = connection.default_name(direction);
  if (!name) return zv::Unexpected<AudioError>(name.error());
  if (name->empty()) return std::optional<Endpoint>();
  auto endpoint = connection.endpoint(direction, *name);
  if (!endpoint) return endpoint;
  if (*endpoint && (*endpoint)->monitor) return std::optional<Endpoint>();
  return endpoint;
}

}  // namespace zv::audio::pulse
