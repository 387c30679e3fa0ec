#include "apo_integration/eqapo_bodies.h"

#include <exception>

#include "apo_integration/device_binding.h"
#include "apo_integration/eqapo_config_dir.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

template <class R, class Write>
app::Outcome answer(const Expected<R, CommandError>& result, Write write) {
  if (!result) return app::json_error(serialize_command_error(result.error()));
  return app::json_result(write(*result));
}

}  // namespace

fs::path EqualizerApoBodies::config_dir() {
  return apo_config_dir(*parts_.registry, ConfigDirSource::environment_first);
}

app::Outcome EqualizerApoBodies::write_eq_config(const WriteEqConfigRequest& payload) {
  return answer(eqapo::write_eq_config(config_dir(), payload), serialize_eq_write_result);
}

app::Outcome EqualizerApoBodies::check_equalizer_apo() {
  const ErrorLine& line = parts_.error_line;
  return app::json_result(serialize_apo_check_result(
      eqapo::check_equalizer_apo(config_dir(), parts_.processes->is_elevated(), [&](std::string_view text) {
        if (line) line(text);
      })));
}

app::Outcome EqualizerApoBodies::verify_apo_installation() {
  return answer(eqapo::verify_apo_installation(config_dir()), serialize_apo_verify_result);
}

app::Outcome EqualizerApoBodies::open_apo_device_selector(shell::App& app) {
  auto resources = app.resource_dir();
  const auto selector =
      bundled_device_selector(resources ? std::optional(*resources) : std::nullopt, parts_.development_dir);
  auto started = eqapo::open_apo_device_selector(*parts_.processes, selector);
  if (!started) return app::message_error(started.error());
  return app::null_result();
}

void EqualizerApoBodies::launch_device_selector(app::Completion done) {
  using Result = Expected<DeviceBindingResult, CommandError>;
  Processes* processes = parts_.processes;
  auto own_exe = parts_.own_exe;
  const std::uint32_t limit = parts_.binding_wait_limit_ms;
  const fs::path folder = config_dir();
  parts_.runtime->spawn_blocking<Result>(
      [processes, own_exe, limit, folder]() -> Result {
        try {
          return finish_device_selector_setup(*processes, folder, own_exe(), limit);
        } catch (const std::exception& e) {
          return unexpected(command_error("setupFailed", std::string("设备绑定任务异常结束：") + e.what()));
        } catch (...) {
          return unexpected(command_error("setupFailed", "设备绑定任务异常结束：unknown exception"));
        }
      },
      [done](Result result) { done(answer(result, serialize_device_binding_result)); });
}

}  // namespace zv::eqapo
