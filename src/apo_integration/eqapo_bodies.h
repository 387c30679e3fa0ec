#pragma once
// The Equalizer APO commands as the command layer calls them: the
// configuration folder is looked up afresh for every request, results and
// errors are written as the page reads them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/async_runtime.h"
#include "app/outcome.h"
#include "apo_integration/device_binding.h"
#include "apo_integration/eqapo_config_commands.h"
#include "apo_integration/eqapo_config_dir.h"
#include "base/expected.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "records/eq_payload.h"

namespace zv::eqapo {

struct EqualizerApoParts {
  // The program's own file, or the system's error number. Empty: the running program's.
  std::function<Expected<std::filesystem::path, int>()> own_exe;
  // One line of standard error. Empty: standard error.
  ErrorLine error_line;
  // Searched after the resource folder for the bundled selector.
  std::optional<std::filesystem::path> development_dir = development_selector_dir();
  std::uint32_t binding_wait_limit_ms = kBindingWaitLimitMs;
};

class EqualizerApoBodies {
 public:
  // `registry`: where Equalizer APO's installation is looked up.
  EqualizerApoBodies(Processes& processes, Registry& registry, app::AsyncRuntime& runtime, EqualizerApoParts parts);

  app::Outcome write_eq_config(const WriteEqConfigRequest& payload);
  app::Outcome check_equalizer_apo();
  app::Outcome verify_apo_installation();
  // `resource_dir`: the folder of the programs delivered with ours, when known.
  app::Outcome open_apo_device_selector(const std::optional<std::filesystem::path>& resource_dir);
  void launch_device_selector(app::Completion done);

 private:
  std::filesystem::path config_dir(ConfigDirSource source = ConfigDirSource::environment_first);

  Processes& processes_;
  Registry& registry_;
  app::AsyncRuntime& runtime_;
  EqualizerApoParts parts_;
};

}  // namespace zv::eqapo
