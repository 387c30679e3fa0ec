#pragma once
// The choice between the normal desktop mode and the windowless finishing
// mode that the program starts elevated on itself.

#include <span>
#include <string>
#include <string_view>

namespace zv::app {

enum class ProcessMode { normal, finish_apo_setup };

inline constexpr std::string_view kFinishApoSetupSwitch = "--finish-apo-setup";

// args: the command line, program name first. Any later argument equal to the
// switch, exactly and whole, selects the finishing mode.
ProcessMode select_process_mode(std::span<const std::string> args);

}  // namespace zv::app
