/*
 * Builds the argument lists for the setup program and interprets what a finished run printed. The
 * exit code first decides whether the output is a reply or an error; a status reply is then
 * searched for fixed tokens. The functions share only constants, so each can be called on its own.
 */
#include "apo_integration/apo_setup.h"

#include "base/trim.h"
#include "base/utf.h"

namespace zv {

namespace {

constexpr std::string_view kInstalledToken = "APO_STATUS|1";
constexpr std::string_view kPreToken = "APO_PRE|1";
constexpr std::string_view kPostToken = "APO_POST|1";
constexpr std::string_view kModePrefix = "APO_MODE|";

std::string given_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

std::string decoded_trimmed(const std::string& bytes) {
  const std::string text = utf8_lossy(bytes);
  return std::string(trim_white_space(text));
}

// The mode of the first line that begins with the prefix; lines end at a line
// feed, a carriage return right before it belonging to the line end.
std::string first_mode(std::string_view reply) {
  // For the reply "APO_STATUS|1\r\nAPO_MODE|sfx\r\n" the second line matches and "sfx" is
  // returned. Without a matching line the mode is empty.
  std::size_t start = 0;
  while (start <= reply.size()) {
    const std::size_t end = reply.find('\n', start);
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kModePrefix)) return std::string(line.substr(kModePrefix.size()));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::vector<std::string> apo_status_args(const std::optional<std::string>& device) {
  return {"status", given_or(device, "")};
}

std::vector<std::string> apo_install_args(const std::optional<std::string>& device,
                                          const std::optional<std::string>& mode) {
  // Arguments are positional, so a missing device must keep its place: with neither text given the
  // list is "install", "", "sfx". A mode given as empty text stays empty, as the default only
  // replaces an absent one.
  return {"install", given_or(device, ""), given_or(mode, kApoDefaultMode)};
}

std::vector<std::string> apo_uninstall_args(const std::optional<std::string>& device) {
  return {"uninstall", given_or(device, "")};
}

std::vector<std::string> apo_restart_args() { return {"restart"}; }

Expected<std::string, std::string> apo_setup_reply(const ProcessOutput& run) {
  std::string out = decoded_trimmed(run.stdout_bytes);
  if (run.exit_code == 0) return out;
  std::string err = decoded_trimmed(run.stderr_bytes);
  // When both streams are blank the error text is empty, yet the result is still a failure.
  return unexpected(err.empty() ? std::move(out) : std::move(err));
}

bool apo_reply_installed(std::string_view reply) { return reply.find(kInstalledToken) != std::string_view::npos; }

ApoDetails parse_apo_details(std::string_view reply) {
  ApoDetails details;
  details.installed = apo_reply_installed(reply);
  // Tokens count wherever they stand in the reply, while the mode must begin a line.
  details.pre = reply.find(kPreToken) != std::string_view::npos;
  details.post = reply.find(kPostToken) != std::string_view::npos;
  details.mode = first_mode(reply);
  return details;
}

}  // namespace zv
