#include "platform/windows/shell/test_bridge.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/stderr_line.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace zv::win32 {
namespace {

constexpr std::size_t kMinTokenLength = 16;
// A line longer than this ends the connection: no request of the page comes near it.
constexpr std::size_t kMaxLine = 4 * 1024 * 1024;

class Connection {
 public:
  explicit Connection(SOCKET socket) : socket_(socket) {}
  ~Connection() { closesocket(socket_); }

  // Any thread; one whole line per call.
  void send_line(std::string line) {
    line.push_back('\n');
    std::lock_guard lock(send_mutex_);
    if (closed_) return;
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const int sent = send(socket_, at, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), 0);
      if (sent <= 0) {
        closed_ = true;
        return;
      }
      at += sent;
      left -= static_cast<std::size_t>(sent);
    }
  }

  // The next line without its line break; none when the peer closed or broke the rules.
  std::optional<std::string> read_line() {
    while (true) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buffer_.size() > kMaxLine) return std::nullopt;
      char chunk[16384];
      const int got = recv(socket_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void close() {
    std::lock_guard lock(send_mutex_);
    closed_ = true;
    shutdown(socket_, SD_BOTH);
  }

 private:
  SOCKET socket_;
  std::string buffer_;  // the reading thread's only
  std::mutex send_mutex_;
  bool closed_ = false;
};

class Bridge {
 public:
  Bridge(CallPort& port, TestBridgeSettings settings) : port_(port), settings_(std::move(settings)) {}

  void start(SOCKET listener) {
    port_.set_event_sink([this](const std::string& event, const std::string& payload) {
      std::string line;
      json::Writer(line).begin_object().key("event").string(event).key("payload");
      line += payload;
      line += '}';
      std::lock_guard lock(connections_mutex_);
      std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
      for (auto& weak : connections_) {
        if (auto connection = weak.lock()) connection->send_line(line);
      }
    });
    std::thread([this, listener] { accept_loop(listener); }).detach();
  }

 private:
  void accept_loop(SOCKET listener) {
    while (true) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      auto connection = std::make_shared<Connection>(client);
      std::thread([this, connection] { serve(connection); }).detach();
    }
  }

  bool token_matches(const std::string& line) const {
    auto read = json::parse_json(line);
    if (!read || !read->is_object()) return false;
    const json::Value* token = read->find("token");
    if (!token || !token->is_string()) return false;
    // Compared whole, every byte, so the time taken says nothing about a prefix.
    const std::string& given = token->as_string();
    if (given.size() != settings_.token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < given.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ settings_.token[i]);
    return differ == 0;
  }

  void serve(const std::shared_ptr<Connection>& connection) {
    auto first = connection->read_line();
    if (!first || !token_matches(*first)) {
      connection->close();
      return;
    }
    {
      std::lock_guard lock(connections_mutex_);
      connections_.push_back(connection);
    }
    while (auto line = connection->read_line()) {
      auto read = json::parse_json(*line);
      const json::Value* id = read && read->is_object() ? read->find("id") : nullptr;
      const json::Value* name = read && read->is_object() ? read->find("name") : nullptr;
      if (!id || !id->is_unsigned() || !name || !name->is_string()) {
        connection->send_line("{\"id\":null,\"err\":\"a request is {id, name, args}\"}");
        continue;
      }
      const json::Value* args = read->find("args");
      std::string args_json = args ? json::write_compact_json(*args) : std::string("{}");
      const std::uint64_t request_id = id->as_unsigned();
      std::weak_ptr<Connection> weak = connection;
      port_.call(name->as_string(), std::move(args_json), [weak, request_id](shell::Reply reply) {
        auto target = weak.lock();
        if (!target) return;
        std::string out = "{\"id\":" + std::to_string(request_id) +
                          (reply.kind == shell::Reply::Kind::result ? ",\"ok\":" : ",\"err\":") + reply.json + "}";
        target->send_line(std::move(out));
      });
    }
    connection->close();
  }

  CallPort& port_;
  TestBridgeSettings settings_;
  std::mutex connections_mutex_;
  std::vector<std::weak_ptr<Connection>> connections_;
};

}  // namespace

std::optional<TestBridgeSettings> test_bridge_settings_from_env() {
  auto port_text = env_var("ZV_TEST_BRIDGE_PORT");
  auto token = env_var("ZV_TEST_BRIDGE_TOKEN");
  if (!port_text || !token || token->size() < kMinTokenLength) return std::nullopt;
  unsigned port = 0;
  const char* end = port_text->data() + port_text->size();
  auto [at, error] = std::from_chars(port_text->data(), end, port);
  if (error != std::errc() || at != end || port == 0 || port > 65535) return std::nullopt;
  return TestBridgeSettings{static_cast<std::uint16_t>(port), std::move(*token)};
}

void start_test_bridge(CallPort& port, TestBridgeSettings settings) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    write_stderr_line("[澜岑] test bridge: Winsock does not start");
    return;
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    write_stderr_line("[澜岑] test bridge: cannot listen on 127.0.0.1:" + std::to_string(settings.port) + " (error " +
                      std::to_string(WSAGetLastError()) + ")");
    if (listener != INVALID_SOCKET) closesocket(listener);
    return;
  }
  // Lives until the process ends, as the application does.
  auto* bridge = new Bridge(port, std::move(settings));
  bridge->start(listener);
}

}  // namespace zv::win32
