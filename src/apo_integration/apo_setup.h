#pragma once
// The protocol of the maker's setup program ZorvelinApoSetup.exe: the argument
// lists the program is run with, the exit-code rule that makes a reply or an
// error text of a run, and the tokens of a status reply. Pure: running the
// program is the command bodies' business.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/process.h"
#include "records/apo_results.h"

namespace zv {

inline constexpr const char* kApoSetupProgramName = "ZorvelinApoSetup.exe";
inline constexpr const char* kApoSetupMissingText = "安装包缺少 ZorvelinApoSetup.exe。";
inline constexpr const char* kApoDefaultMode = "sfx";

// A text that is not given is passed as the empty argument, never left out.
std::vector<std::string> apo_status_args(const std::optional<std::string>& device);
std::vector<std::string> apo_install_args(const std::optional<std::string>& device,
                                          const std::optional<std::string>& mode);
std::vector<std::string> apo_uninstall_args(const std::optional<std::string>& device);
std::vector<std::string> apo_restart_args();

// A finished run as the commands see it: with exit code 0 its standard output
// (the reply), else its standard error, or its standard output when the error
// output is blank, as the error text. Both decoded as UTF-8, invalid sequences
// replaced, trimmed of white space.
Expected<std::string, std::string> apo_setup_reply(const ProcessOutput& run);

// Whether a status reply says the component is installed on the device.
bool apo_reply_installed(std::string_view reply);

// The three flags and the mode of a status reply.
ApoDetails parse_apo_details(std::string_view reply);

}  // namespace zv
