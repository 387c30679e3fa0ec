/*
 * Presents the daemon's audio nodes as devices and passes stream requests on to the stream
 * builders. Each lookup opens a short-lived connection, takes one graph from it and copies out
 * what it needs, so a device keeps no link to the daemon. A device holds either a fixed node or
 * none, and one without a node stands for whatever the default is when it is used. A stream is
 * built from the node's name, which the builder looks up again on a connection of its own.
 */
#include "platform/linux/pipewire/pipewire_host.h"

#include "platform/linux/pipewire/pipewire_core.h"
#include "platform/linux/pipewire/pipewire_stream.h"
#include "platform/linux/pulse/server_device.h"

namespace zv::audio::pipewire {
namespace {

// The node a default handle stands for now; absent when the default names no node of
// this direction (a sink's monitor as the default source counts as none).
zv::Expected<std::optional<Node>, AudioError> default_node(const std::string& client_name, Direction direction) {
  auto core = PwCore::open(client_name);
  if (!core) return zv::Unexpected<AudioError>(core.error());
  auto graph = (*core)->graph();
  if (!graph) return zv::Unexpected<AudioError>(graph.error());
  const std::string& name = direction == Direction::Output ? graph->default_sink : graph->default_source;
  // With no default reported the name is empty. That gives an empty optional, while an error means
  // that the daemon could not be asked.
  const Node* node = name.empty() ? nullptr : graph->find(direction, name);
  if (!node) return std::optional<Node>();
  // Copied because find() points into the graph, which goes away on return.
  Node found = *node;
  // A node at rate 0 with a graph at 44100 becomes 44100. If the graph reports 0 as well,
  // default_config() falls back to 48000.
  if (found.rate == 0) found.rate = graph->clock_rate;
  return std::optional<Node>(std::move(found));
}

class PipeWireDevice final : public pulse::ServerDevice<Node> {
 public:
  PipeWireDevice(std::string client_name, Direction direction, std::optional<Node> node)
      : ServerDevice(std::move(client_name), direction, std::move(node)) {}

  zv::Expected<StreamConfig, AudioError> default_config(Direction direction) const override {
    auto node = resolve_for(direction);
    if (!node) return zv::Unexpected<AudioError>(node.error());
    // Streams meet every node in 32-bit float: the daemon converts at the node's port,
    // whatever the hardware underneath takes. A node that names no rate runs at the graph's.
    const std::uint16_t channels = node->channels ? node->channels : 2;
    const std::uint32_t rate = node->rate ? node->rate : 48000;
    return StreamConfig{channels, rate, std::nullopt, SampleFormat::F32};
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamRequest& request, InputCallback data,
                                                                       ErrorCallback error) override {
    // Resolved at each call, so a default handle opens the node that is the default at that
    // moment.
    auto node = resolve_for(Direction::Input);
    if (!node) return zv::Unexpected<AudioError>(node.error());
    return build_pipewire_input_stream(client_name_, node->name, request, std::move(data), std::move(error));
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_output_stream(const StreamRequest& request,
                                                                        OutputCallback data,
                                                                        ErrorCallback error) override {
    auto node = resolve_for(Direction::Output);
    if (!node) return zv::Unexpected<AudioError>(node.error());
    return build_pipewire_output_stream(client_name_, node->name, request, std::move(data), std::move(error));
  }

 private:
  zv::Expected<std::optional<Node>, AudioError> current_default() const override {
    return default_node(client_name_, direction());
  }
};

class PipeWireHost : public Host {
 public:
  explicit PipeWireHost(std::string client_name) : client_name_(std::move(client_name)) {}

  zv::Expected<DeviceList, AudioError> devices(Direction direction) override {
    auto core = PwCore::open(client_name_);
    if (!core) return zv::Unexpected<AudioError>(core.error());
    auto graph = (*core)->graph();
    if (!graph) return zv::Unexpected<AudioError>(graph.error());
    DeviceList list;
    for (Node& node : graph->nodes) {
      if (node.direction != direction) continue;
      // Has to come before the move below, which empties the graph's copy of the node into the
      // device.
      if (node.rate == 0) node.rate = graph->clock_rate;
      list.push_back(std::make_unique<PipeWireDevice>(client_name_, direction, std::move(node)));
    }
    return list;
  }

  // Null stands both for a failed lookup and for a missing default. The node found serves only as
  // this check: the device is made without it, so it is not tied to today's default.
  std::unique_ptr<Device> default_device(Direction direction) override {
    auto current = default_node(client_name_, direction);
    if (!current || !*current) return nullptr;
    return std::make_unique<PipeWireDevice>(client_name_, direction, std::nullopt);
  }

 private:
  std::string client_name_;
};

}  // namespace

std::unique_ptr<Host> new_pipewire_host(std::string client_name) {
  return std::make_unique<PipeWireHost>(std::move(client_name));
}

}  // namespace zv::audio::pipewire
