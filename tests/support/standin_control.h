#pragma once
// The local HTTPS stand-in of the web service as its suite started it
// (ZV_STANDIN_* in the environment), and its control port, spoken to over a plain
// socket so that it never depends on the client under test. Windows test programs
// under wine speak to it with winsock.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zv::test {

inline std::string standin_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) ADD_FAILURE() << name << " is not set: run this through its suite in tools/suites/";
  return value ? value : "";
}

struct Standin {
  std::string certs = standin_env("ZV_STANDIN_CERTS");
  std::string https = standin_env("ZV_STANDIN_HTTPS_PORT");
  std::string http = standin_env("ZV_STANDIN_HTTP_PORT");
  std::string proxy = standin_env("ZV_STANDIN_PROXY_PORT");
  int control = std::atoi(standin_env("ZV_STANDIN_CONTROL_PORT").c_str());
};

inline const Standin& standin() {
  static const Standin s;
  return s;
}

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void close_socket(Socket s) { closesocket(s); }
inline bool sockets_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void close_socket(Socket s) { close(s); }
inline bool sockets_ready() { return true; }
#endif

// One exchange with the control port; the body of its 200 answer.
inline std::string control(const std::string& method, const std::string& path, const std::string& body = "") {
  Socket fd = sockets_ready() ? socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(standin().control));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd == kNoSocket || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd != kNoSocket) close_socket(fd);
    ADD_FAILURE() << "control port unreachable";
    return {};
  }
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nhost: control\r\ncontent-length: " + std::to_string(body.size()) +
                        "\r\nconnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const int n = static_cast<int>(send(fd, request.data() + sent, static_cast<int>(request.size() - sent), 0));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  for (int n; (n = static_cast<int>(recv(fd, buffer, sizeof buffer, 0))) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close_socket(fd);
  std::size_t end = answer.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << answer;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Bodies travel to and from the stand-in's scripts and logs as lower-case hex.
inline std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace zv::test
