#pragma once
// The Equalizer APO commands as the command layer calls them: the
// configuration folder is looked up afresh for every request, results and
// errors are written as the page reads them.

#include <filesystem>
#include <functional>
#include <optional>

#include "app/async_runtime.h"
#include "app/outcome.h"
#include "apo_integration/device_binding.h"
#include "apo_integration/eqapo_config_commands.h"
#include "base/expected.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "records/eq_payload.h"

namespace zv::eqapo {

struct EqualizerApoParts {
  Registry* registry = nullptr;
  Processes* processes = nullptr;
  app::AsyncRuntime* runtime = nullptr;
  // The program's own file, or the system's error number.
  std::function<Expected<std::filesystem::path, int>()> own_exe;
  ErrorLine error_line;  // standard error in the program
  // Searched after the resource folder for the bundled selector.
  std::optional<std::filesystem::path> development_dir = development_selector_dir();
  std::uint32_t binding_wait_limit_ms = kBindingWaitLimitMs;
};

class EqualizerApoBodies {
 public:
  explicit EqualizerApoBodies(EqualizerApoParts parts) : parts_(std::move(parts)) {}

  app::Outcome write_eq_config(const WriteEqConfigRequest& payload);
  app::Outcome check_equalizer_apo();
  app::Outcome verify_apo_installation();
  app::Outcome open_apo_device_selector(shell::App& app);
  void launch_device_selector(app::Completion done);

 private:
  std::filesystem::path config_dir();

  EqualizerApoParts parts_;
};

}  // namespace zv::eqapo
