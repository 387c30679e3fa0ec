/*
 * Splits a reply at its first two bars, checking the key before taking anything from it.
 */
#include "audio_route/route_reply.h"

namespace zv {

namespace {

std::string unexpected_result(std::string_view reply) { return "音频路由助手返回了意外结果：" + std::string(reply); }

}  // namespace

Expected<RouteDevice, std::string> parse_route_reply(std::string_view expected_key, std::string_view reply) {
  const auto first_bar = reply.find('|');
  if (first_bar == std::string_view::npos) {
    // The key alone means the program answered the right question but left out the device.
    if (reply == expected_key) return unexpected(std::string("音频路由助手没有返回设备 ID"));
    return unexpected(unexpected_result(reply));
  }
  if (reply.substr(0, first_bar) != expected_key) return unexpected(unexpected_result(reply));
  const auto second_bar = reply.find('|', first_bar + 1);
  if (second_bar == std::string_view::npos) {
    return unexpected(std::string("音频路由助手没有返回设备名称"));
  }
  // For "CURRENT|a|b|c" the bars are at 7 and 9, so the id is the 9 - 7 - 1 = 1 character "a" and
  // the name is "b|c".
  return RouteDevice{std::string(reply.substr(first_bar + 1, second_bar - first_bar - 1)),
                     std::string(reply.substr(second_bar + 1))};
}

}  // namespace zv
