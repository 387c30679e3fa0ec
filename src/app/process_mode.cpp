/*
 * Picks the process mode by scanning the command line for one exact switch.
 */
#include "app/process_mode.h"

namespace zv::app {

ProcessMode select_process_mode(std::span<const std::string> args) {
  // subspan(1) below needs at least one element.
  if (args.empty()) return ProcessMode::normal;
  for (const std::string& arg : args.subspan(1)) {
    if (arg == kFinishApoSetupSwitch) return ProcessMode::finish_apo_setup;
  }
  return ProcessMode::normal;
}

}  // namespace zv::app
