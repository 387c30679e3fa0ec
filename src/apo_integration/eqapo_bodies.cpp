/*
 * Answers the page's Equalizer APO commands by joining the free functions of this namespace to the
 * app's outcome types. Commands that touch the configuration ask config_dir for the folder, hand
 * it on and turn the returned value or error into JSON. Four of them finish before they return;
 * launch_device_selector hands its work to the runtime's blocking job and reports later through
 * its completion.
 */
#include "apo_integration/eqapo_bodies.h"

#include <exception>
#include <utility>

#include "apo_integration/eqapo_config_dir.h"
#include "base/stderr_line.h"
#include "base/system_paths.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

// The writer runs only on success, so it may rely on a real value; an error takes the common
// serialized form instead.
template <class R, class Write>
app::Outcome answer(const Expected<R, CommandError>& result, Write write) {
  if (!result) return app::json_error(serialize_command_error(result.error()));
  return app::json_result(write(*result));
}

}  // namespace

// Empty hooks are filled here once, because calling an empty std::function throws; the methods
// below call them without a test.
EqualizerApoBodies::EqualizerApoBodies(Processes& processes, Registry& registry, app::AsyncRuntime& runtime,
                                       EqualizerApoParts parts)
    : processes_(processes), registry_(registry), runtime_(runtime), parts_(std::move(parts)) {
  if (!parts_.own_exe) parts_.own_exe = [] { return current_exe_path(); };
  if (!parts_.error_line) parts_.error_line = write_stderr_line;
}

fs::path EqualizerApoBodies::config_dir(ConfigDirSource source) { return apo_config_dir(registry_, source); }

app::Outcome EqualizerApoBodies::write_eq_config(const WriteEqConfigRequest& payload) {
  return answer(eqapo::write_eq_config(config_dir(), payload), serialize_eq_write_result);
}

// Needs no answer(): problems travel as fields inside the report, so the outcome is a result even
// when config.txt cannot be read.
app::Outcome EqualizerApoBodies::check_equalizer_apo() {
  return app::json_result(serialize_apo_check_result(
      eqapo::check_equalizer_apo(config_dir(), processes_.is_elevated(), parts_.error_line)));
}

app::Outcome EqualizerApoBodies::verify_apo_installation() {
  return answer(eqapo::verify_apo_installation(config_dir()), serialize_apo_verify_result);
}

app::Outcome EqualizerApoBodies::open_apo_device_selector(const std::optional<fs::path>& resource_dir) {
  auto started =
      eqapo::open_apo_device_selector(processes_, bundled_device_selector(resource_dir, parts_.development_dir));
  if (!started) return app::message_error(started.error());
  return app::null_result();
}

void EqualizerApoBodies::launch_device_selector(app::Completion done) {
  using Result = Expected<DeviceBindingResult, CommandError>;
  // The job captures copies and a plain pointer, never `this`. The Processes object must therefore
  // outlive a running job.
  Processes* processes = &processes_;
  auto own_exe = parts_.own_exe;
  const std::uint32_t limit = parts_.binding_wait_limit_ms;
  // The elevated copy binds the registry's folder whatever the environment names;
  // checking any other folder afterwards would judge a binding that never touched it.
  const fs::path folder = config_dir(ConfigDirSource::registry_only);
  // The folder is already resolved at this point, so the job does not use the registry reference.
  // own_exe is called inside the try, which turns an exception from it into a "setupFailed" answer
  // too.
  runtime_.spawn_blocking<Result>(
      [processes, own_exe = std::move(own_exe), limit, folder]() -> Result {
        // A failure of the job itself still answers the page, with what went wrong.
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
