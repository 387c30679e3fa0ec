#include "platform/windows/shell/test_bridge.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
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
// The token line is short and must come soon: a connection that sends nothing
// would otherwise hold its thread for ever.
constexpr std::size_t kMaxTokenLine = 1024;
constexpr std::chrono::milliseconds kTokenDeadline{10000};
// A harness holds a few connections; more at once are closed as they arrive.
constexpr int kMaxConnections = 16;
// What waits for a client that reads nothing; past it the client is dropped.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};
// How long the way out waits for answers still being sent.
constexpr std::chrono::milliseconds kLongestAnswerWait{2000};
// Faults a harness brings about on purpose, to see that it explains them.
constexpr std::string_view kStallLoopCommand = "zv_test:stall_event_loop";
constexpr std::string_view kDropConnectionCommand = "zv_test:drop_connection";

void set_receive_limit(SOCKET socket, std::chrono::milliseconds limit) {
  const DWORD ms = static_cast<DWORD>(limit.count());
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Lines go out from a writer thread of the connection's own, so whoever sends
// (the event loop among them) never waits for a client.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(SOCKET socket) : socket_(socket) {}
  ~Connection() { closesocket(socket_); }

  void start_writer() {
    std::thread([self = shared_from_this()] { self->write_queued(); }).detach();
  }

  // Any thread; one whole line per call, queued.
  void send_line(std::string line) {
    line.push_back('\n');
    {
      std::lock_guard lock(send_mutex_);
      if (closed_) return;
      if (queued_bytes_ + line.size() > kMaxQueuedBytes) {
        close_locked();
        return;
      }
      queued_bytes_ += line.size();
      queue_.push_back(std::move(line));
    }
    queued_.notify_one();
  }

  // The next line without its line break; none when the peer closed, broke the
  // rules, or let the deadline pass.
  std::optional<std::string> read_line(std::size_t longest = kMaxLine,
                                       std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
    while (true) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        // A whole line that came in one piece is held to the same length.
        if (end > longest) return std::nullopt;
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buffer_.size() > longest) return std::nullopt;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        set_receive_limit(socket_, left);
      }
      char chunk[16384];
      const int got = recv(socket_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Further reads wait as long as the client takes.
  void end_deadline() { set_receive_limit(socket_, std::chrono::milliseconds(0)); }

  // Until every line queued so far is sent, or `until`; whether it was.
  bool wait_sent(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(send_mutex_);
    return sent_.wait_until(lock, until, [this] { return closed_ || (queue_.empty() && !writing_); });
  }

  void close() {
    {
      std::lock_guard lock(send_mutex_);
      close_locked();
    }
    queued_.notify_one();
  }

 private:
  void close_locked() {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    shutdown(socket_, SD_BOTH);
    sent_.notify_all();
  }

  void write_queued() {
    std::unique_lock lock(send_mutex_);
    while (true) {
      queued_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      const bool whole = send_all(line);
      lock.lock();
      writing_ = false;
      queued_bytes_ -= line.size();
      if (!whole) close_locked();
      sent_.notify_all();
      if (!whole) return;
    }
  }

  bool send_all(const std::string& line) {
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const int sent = send(socket_, at, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), 0);
      if (sent <= 0) return false;
      at += sent;
      left -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  SOCKET socket_;
  std::string buffer_;  // the reading thread's only
  std::mutex send_mutex_;
  std::condition_variable queued_;
  std::condition_variable sent_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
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

  void wait_sent(std::chrono::steady_clock::time_point until) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(connections_mutex_);
      for (auto& weak : connections_) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
    }
    for (auto& connection : open) connection->wait_sent(until);
  }

 private:
  void accept_loop(SOCKET listener) {
    std::chrono::milliseconds pause{0};
    while (true) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) {
        // A failure that lasts (no descriptors left, say) would otherwise spin.
        pause = std::min(std::max(pause * 2, std::chrono::milliseconds(10)), kLongestAcceptPause);
        std::this_thread::sleep_for(pause);
        continue;
      }
      pause = std::chrono::milliseconds(0);
      if (active_.fetch_add(1) >= kMaxConnections) {
        active_.fetch_sub(1);
        closesocket(client);
        continue;
      }
      auto connection = std::make_shared<Connection>(client);
      std::thread([this, connection] {
        serve(connection);
        active_.fetch_sub(1);
      }).detach();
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
    auto first = connection->read_line(kMaxTokenLine, std::chrono::steady_clock::now() + kTokenDeadline);
    if (!first || !token_matches(*first)) {
      connection->close();
      return;
    }
    connection->end_deadline();
    connection->start_writer();
    {
      std::lock_guard lock(connections_mutex_);
      connections_.push_back(connection);
    }
    while (auto line = connection->read_line()) {
      auto read = json::parse_json(*line);
      if (const json::Value* ping = read && read->is_object() ? read->find("ping") : nullptr) {
        // Answered here, not by the event loop: a harness whose call goes unanswered
        // tells a stuck loop from a lost connection by it.
        connection->send_line("{\"pong\":" + json::write_compact_json(*ping) +
                              ",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}");
        continue;
      }
      const json::Value* id = read && read->is_object() ? read->find("id") : nullptr;
      const json::Value* name = read && read->is_object() ? read->find("name") : nullptr;
      if (!id || !id->is_unsigned() || !name || !name->is_string()) {
        connection->send_line("{\"id\":null,\"err\":\"a request is {id, name, args}\"}");
        continue;
      }
      const std::uint64_t request_id = id->as_unsigned();
      if (name->as_string() == kStallLoopCommand) {
        stall_event_loop();
        connection->send_line("{\"id\":" + std::to_string(request_id) + ",\"ok\":null}");
        continue;
      }
      if (name->as_string() == kDropConnectionCommand) break;
      const json::Value* args = read->find("args");
      std::string args_json = args ? json::write_compact_json(*args) : std::string("{}");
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

  // The harness's check of its own diagnosis: a built-in call answered on the event
  // loop whose answer never returns, so the loop holds for the rest of the process.
  // Returns once the loop is held.
  void stall_event_loop() {
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> holding = held->get_future();
    port_.call("plugin:app|version", "{}", [held](shell::Reply) {
      held->set_value();
      while (true) Sleep(INFINITE);
    });
    holding.wait();
  }

  CallPort& port_;
  TestBridgeSettings settings_;
  std::mutex connections_mutex_;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::atomic<int> active_{0};
};

// The bridge the program started, for the way out; none in a program without one.
std::atomic<Bridge*> running_bridge{nullptr};

}  // namespace

std::optional<TestBridgeSettings> test_bridge_settings_from_env() {
  auto port_text = env_var("ZV_TEST_BRIDGE_PORT");
  auto token = env_var("ZV_TEST_BRIDGE_TOKEN");
  // Read once: every program started from here on (the elevated copy, the
  // installers, the route program) would otherwise carry the key to this bridge.
  // The C library keeps copies of its own, a narrow and a wide one, beside the
  // process's block: each goes.
  _putenv_s("ZV_TEST_BRIDGE_TOKEN", "");
  _wputenv_s(L"ZV_TEST_BRIDGE_TOKEN", L"");
  SetEnvironmentVariableW(L"ZV_TEST_BRIDGE_TOKEN", nullptr);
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
  running_bridge.store(bridge);
}

void send_test_bridge_answers() {
  // A command that ends the program (the elevated restart, a quit) is answered on
  // the way out: the process must not end before its writer has sent the line.
  if (Bridge* bridge = running_bridge.load()) bridge->wait_sent(std::chrono::steady_clock::now() + kLongestAnswerWait);
}

}  // namespace zv::win32
