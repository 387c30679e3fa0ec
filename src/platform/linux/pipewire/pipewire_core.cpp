/*
 * Connects to the PipeWire daemon and takes a snapshot of its audio sinks and sources, with the
 * default names and clock rate. PwCore::open starts a loop thread, connects and waits for a first
 * answer; graph() then listens on a registry while callbacks fill a Reader. The callbacks run on
 * the loop's thread and the public calls on the caller's, so the thread loop's lock guards what
 * they share. sync() joins the two sides: it sends a numbered request and sleeps until on_done
 * reports that number, on_error stores a failure, or the time is up.
 */
#include "platform/linux/pipewire/pipewire_core.h"

#include <pipewire/extensions/metadata.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zv::audio::pipewire {
namespace {

// How long a round trip to the daemon may take before the daemon counts as gone.
constexpr int kAnswerSeconds = 5;

// Several threads may open connections at once: call_once makes the later ones wait until pw_init
// has finished.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Expects the negative form: -EPIPE is turned into EPIPE and gives HostUnavailable, while a
// positive EPIPE would match no case and end as BackendError.
ErrorKind error_kind_of(int negative_errno) {
  switch (-negative_errno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ErrorKind::DeviceNotAvailable;
    case EHOSTDOWN:
    case ECONNREFUSED:
    case ECONNRESET:
    case EPIPE:
    case ETIMEDOUT:
      return ErrorKind::HostUnavailable;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EBUSY:
      return ErrorKind::DeviceBusy;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return ErrorKind::ResourceExhausted;
    case EINVAL:
      return ErrorKind::InvalidInput;
    case ENOTSUP:
      return ErrorKind::UnsupportedConfig;
    default:
      return ErrorKind::BackendError;
  }
}

// Zero stands for a missing key, text without a leading number, or a value beyond 32 bits: "48000"
// gives 48000, "4294967296" gives 0. The lookup reads `props` directly, so callers check it for
// null first.
std::uint32_t number_of(const spa_dict* props, const char* key) {
  const char* text = spa_dict_lookup(props, key);
  if (!text) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return end != text && value <= 0xffffffffUL ? static_cast<std::uint32_t>(value) : 0;
}

// The "name" of a JSON object such as {"name":"speakers"}; empty when there is none.
std::string name_in(const char* json) {
  if (!json) return {};
  spa_json outer, object;
  spa_json_init(&outer, json, std::strlen(json));
  if (spa_json_enter_object(&outer, &object) <= 0) return {};
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    if (std::strcmp(key, "name") == 0) {
      char value[1024];
      return spa_json_get_string(&object, value, sizeof value) > 0 ? std::string(value) : std::string();
    }
    // The value of another key must be consumed, or the next turn would take it for a key: in
    // {"a":"x","name":"speakers"}, "x" is skipped here and "name" is read next.
    const char* skipped = nullptr;
    if (spa_json_next(&object, &skipped) <= 0) break;
  }
  return {};
}

// Held through unique_ptr because PipeWire links the hook into its listener list by address, which
// must not change when the vector grows.
struct BoundMetadata {
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
};

struct Reader;

// An audio node bound for its full properties: the registry announces only a few.
struct BoundNode {
  Reader* reader = nullptr;
  // An index stays right when push_back reallocates the nodes; a pointer to the Node would dangle.
  std::size_t index = 0;  // into the graph's nodes
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
};

// The state of one graph() call, on that call's stack. The event tables live here because
// listeners keep pointers to them, so the hooks must be removed before the Reader goes.
struct Reader {
  Graph graph;
  pw_registry* registry = nullptr;
  std::vector<std::unique_ptr<BoundMetadata>> metadata;
  std::vector<std::unique_ptr<BoundNode>> nodes;
  pw_metadata_events metadata_events{};
  pw_node_events node_events{};
};

void on_node_info(void* data, const pw_node_info* info) {
  auto* bound = static_cast<BoundNode*>(data);
  if (!info || !info->props) return;
  Node& node = bound->reader->graph.nodes[bound->index];
  // A zero means the property is absent or unreadable, and the value from the registry's
  // announcement stays.
  if (const std::uint32_t channels = number_of(info->props, PW_KEY_AUDIO_CHANNELS)) {
    // Capped before narrowing: 70000 becomes 65535, where a plain cast would wrap to 4464.
    node.channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, 0xffff));
  }
  if (const std::uint32_t rate = number_of(info->props, PW_KEY_AUDIO_RATE)) node.rate = rate;
  if (const char* description = spa_dict_lookup(info->props, PW_KEY_NODE_DESCRIPTION)) node.description = description;
}

// Serves both bound metadata objects and tells their entries apart by key alone. A null value for
// a default clears its name, as name_in returns an empty string; a null clock rate leaves the old
// one.
int on_property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
  auto* reader = static_cast<Reader*>(data);
  if (subject != PW_ID_CORE || !key) return 0;
  if (std::strcmp(key, "default.audio.sink") == 0) reader->graph.default_sink = name_in(value);
  if (std::strcmp(key, "default.audio.source") == 0) reader->graph.default_source = name_in(value);
  if (std::strcmp(key, "clock.rate") == 0 && value)
    reader->graph.clock_rate = std::uint32_t(std::strtoul(value, nullptr, 10));
  return 0;
}

void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
  auto* reader = static_cast<Reader*>(data);
  if (!props || !type) return;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (!media_class || !name) return;
    Node node;
    // A sink's monitor is a port of the sink, never a node of its own: every source is one.
    if (std::strcmp(media_class, "Audio/Sink") == 0) {
      node.direction = Direction::Output;
    } else if (std::strcmp(media_class, "Audio/Source") == 0) {
      node.direction = Direction::Input;
    } else {
      return;
    }
    node.id = id;
    node.name = name;
    const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
    // Without a serial the id takes its place, so the sort in graph() still has a key.
    node.serial = serial ? std::strtoull(serial, nullptr, 10) : id;
    if (const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION)) node.description = description;
    node.channels =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(number_of(props, PW_KEY_AUDIO_CHANNELS), 0xffff));
    node.rate = number_of(props, PW_KEY_AUDIO_RATE);
    reader->graph.nodes.push_back(std::move(node));
    auto bound = std::make_unique<BoundNode>();
    bound->reader = reader;
    bound->index = reader->graph.nodes.size() - 1;
    bound->proxy =
        static_cast<pw_proxy*>(pw_registry_bind(reader->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // When binding fails, the node stays in the graph with just the properties announced here.
    if (!bound->proxy) return;
    pw_node_add_listener(reinterpret_cast<pw_node*>(bound->proxy), &bound->listener, &reader->node_events, bound.get());
    reader->nodes.push_back(std::move(bound));
    return;
  }
  if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (!name || (std::strcmp(name, "default") != 0 && std::strcmp(name, "settings") != 0)) return;
    auto bound = std::make_unique<BoundMetadata>();
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(reader->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (!bound->proxy) return;
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(bound->proxy), &bound->listener, &reader->metadata_events,
                             reader);
    reader->metadata.push_back(std::move(bound));
  }
}

}  // namespace

// The pointer goes into `nodes` and is valid only while that vector is unchanged. Direction is
// part of the match, so a sink and a source of the same name stay apart.
const Node* Graph::find(Direction direction, const std::string& name) const {
  for (const Node& node : nodes) {
    if (node.direction == direction && node.name == name) return &node;
  }
  return nullptr;
}

// Takes either sign: -ENOENT and ENOENT both give DeviceNotAvailable and the same text.
AudioError pipewire_error_value(int negative_errno, const std::string& step) {
  const int code = negative_errno < 0 ? -negative_errno : negative_errno;
  return AudioError{error_kind_of(-code), step + ": " + std::strerror(code)};
}

void PwCore::on_done(void* data, std::uint32_t id, int seq) {
  auto* self = static_cast<PwCore*>(data);
  if (id != PW_ID_CORE) return;
  self->done_seq_ = seq;
  pw_thread_loop_signal(self->loop_, false);
}

void PwCore::on_error(void* data, std::uint32_t id, int, int res, const char*) {
  auto* self = static_cast<PwCore*>(data);
  // Only the core's own errors end the connection; a proxy's concern that proxy alone.
  if (id != PW_ID_CORE) return;
  // Must end up nonzero, since zero means "no error" to sync(). Nothing resets it, so each later
  // sync() on this connection fails at once.
  self->error_ = res < 0 ? res : -EPIPE;
  pw_thread_loop_signal(self->loop_, false);
}

// An early return destroys the half-built object, and the destructor releases whatever exists by
// then.
zv::Expected<std::unique_ptr<PwCore>, AudioError> PwCore::open(const std::string& client_name) {
  init_library();
  std::unique_ptr<PwCore> self(new PwCore());
  self->loop_ = pw_thread_loop_new("zv-pipewire", nullptr);
  if (!self->loop_) return audio_error(ErrorKind::ResourceExhausted, "Failed to create the PipeWire loop");
  // The context takes ownership of these properties, so they are not freed here.
  pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, client_name.c_str(), nullptr);
  self->context_ = pw_context_new(pw_thread_loop_get_loop(self->loop_), props, 0);
  if (!self->context_) return audio_error(ErrorKind::ResourceExhausted, "Failed to create the PipeWire context");
  if (pw_thread_loop_start(self->loop_) < 0) {
    return audio_error(ErrorKind::ResourceExhausted, "Failed to start the PipeWire loop");
  }
  // The loop's thread is running from here on, so calls on the context and core need the lock.
  self->lock();
  self->core_ = pw_context_connect(self->context_, nullptr, 0);
  if (!self->core_) {
    // Saved first, because unlocking may change errno.
    const int code = errno;
    self->unlock();
    return zv::Unexpected<AudioError>(
        AudioError{ErrorKind::HostUnavailable,
                   std::string("Failed to connect to the sound server: ") + std::strerror(code ? code : ECONNREFUSED)});
  }
  self->core_events_.version = PW_VERSION_CORE_EVENTS;
  self->core_events_.done = on_done;
  self->core_events_.error = on_error;
  pw_core_add_listener(self->core_, &self->core_listener_, &self->core_events_, self.get());
  // A core object alone does not prove that the daemon answers; a completed round trip does.
  const bool answered = self->sync();
  const int code = self->error_;
  self->unlock();
  if (!answered) {
    return zv::Unexpected<AudioError>(
        AudioError{ErrorKind::HostUnavailable,
                   std::string("Failed to connect to the sound server: ") + std::strerror(code ? -code : ETIMEDOUT)});
  }
  return self;
}

// Copes with each stage open() can stop at. The core goes first, under the lock, and the loop
// last, because the context still uses it.
PwCore::~PwCore() {
  if (loop_) {
    lock();
    if (core_) {
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    unlock();
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock is released
    // before this.
    pw_thread_loop_stop(loop_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

// Call with the lock held and from outside the loop's thread: the wait releases the lock so that
// callbacks can run, and takes it again before returning. On a timeout error_ stays 0, which is
// how callers tell it from a reported error.
bool PwCore::sync() {
  if (error_ != 0) return false;
  const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
  if (seq < 0) {
    error_ = seq;
    return false;
  }
  // An absolute time, so wakeups for other reasons do not extend the wait.
  timespec deadline{};
  pw_thread_loop_get_time(loop_, &deadline, std::int64_t(kAnswerSeconds) * SPA_NSEC_PER_SEC);
  // A signal alone proves nothing: a late answer to an earlier, timed-out request also wakes this
  // thread, but carries another number.
  while (error_ == 0 && done_seq_ != seq) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) return false;
  }
  return error_ == 0;
}

zv::Expected<Graph, AudioError> PwCore::graph() {
  Reader reader;
  reader.metadata_events.version = PW_VERSION_METADATA_EVENTS;
  reader.metadata_events.property = on_property;
  reader.node_events.version = PW_VERSION_NODE_EVENTS;
  reader.node_events.info = on_node_info;
  pw_registry_events registry_events{};
  registry_events.version = PW_VERSION_REGISTRY_EVENTS;
  registry_events.global = on_global;
  spa_hook registry_listener{};
  lock();
  reader.registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (!reader.registry) {
    unlock();
    return audio_error(ErrorKind::ResourceExhausted, "Failed to enumerate audio endpoints");
  }
  pw_registry_add_listener(reader.registry, &registry_listener, &registry_events, &reader);
  // The first round trip brings every global; the second what the bound nodes and
  // metadata hold.
  const bool answered = sync() && sync();
  const int code = error_;
  // Still under the lock, so no callback can run between these steps and touch the Reader as it is
  // taken down.
  for (auto& bound : reader.metadata) {
    spa_hook_remove(&bound->listener);
    pw_proxy_destroy(bound->proxy);
  }
  for (auto& bound : reader.nodes) {
    spa_hook_remove(&bound->listener);
    pw_proxy_destroy(bound->proxy);
  }
  spa_hook_remove(&registry_listener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reader.registry));
  unlock();
  if (!answered)
    return zv::Unexpected<AudioError>(
        pipewire_error_value(code ? code : -ETIMEDOUT, "Failed to enumerate audio endpoints"));
  // Safe for the indexes in BoundNode only because the node listeners are gone by now. Nodes with
  // equal serials keep the order they were announced in.
  std::stable_sort(reader.graph.nodes.begin(), reader.graph.nodes.end(),
                   [](const Node& a, const Node& b) { return a.serial < b.serial; });
  // A member of a local is not moved implicitly; without std::move the whole graph would be
  // copied.
  return std::move(reader.graph);
}

}  // namespace zv::audio::pipewire
