#pragma once
// An exchange that answers from a script and records what the call asked of it.

#include <cstdint>
#include <string>
#include <vector>

#include "online/api.h"

namespace zv::online::testing {

// What the network does in one case.
struct Script {
  zv::Expected<std::uint16_t, std::string> send = std::uint16_t{200};
  zv::Expected<std::string, std::string> read = std::string();
};

inline Script sent_status(std::uint16_t status, std::string body = "") { return {status, std::move(body)}; }
inline Script send_fails(std::string error) { return {zv::unexpected(std::move(error)), std::string()}; }
inline Script read_fails(std::uint16_t status, std::string error) { return {status, zv::unexpected(std::move(error))}; }

class ScriptedExchange final : public Exchange {
 public:
  explicit ScriptedExchange(Script script) : script_(std::move(script)) {}

  zv::Expected<std::uint16_t, std::string> send(const ApiRequest& request) override {
    sent.push_back(request);
    return script_.send;
  }
  zv::Expected<std::string, std::string> read_text() override {
    ++reads;
    return script_.read;
  }

  std::vector<ApiRequest> sent;
  int reads = 0;

 private:
  Script script_;
};

}  // namespace zv::online::testing
