#include "apo_integration/apo_bodies.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "apo_integration/apo_files.h"
#include "apo_integration/apo_setup.h"
#include "apo_integration/eqapo_installer.h"
#include "apo_integration/eqapo_installer_location.h"
#include "app/elevating_start.h"
#include "base/path_display.h"
#include "base/stderr_line.h"
#include "base/system_paths.h"
#include "records/apo_results.h"
#include "records/command_error.h"
#include "records/engine_records.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// A record for the page, or the error object the page reads its code from.
template <class R, class Write>
app::Outcome answer(const Expected<R, CommandError>& result, Write write) {
  if (!result) return app::json_error(serialize_command_error(result.error()));
  return app::json_result(write(*result));
}

}  // namespace

ApoBodies::ApoBodies(Processes& processes, Registry& registry, HttpClientFactory& http, app::AsyncRuntime& runtime,
                     ApoPaths paths, eqapo::EqualizerApoParts equalizer, eqapo::InstallerCommandParts installer)
    : processes_(processes),
      registry_(registry),
      http_(http),
      runtime_(runtime),
      paths_(std::move(paths)),
      equalizer_(std::move(equalizer)),
      installer_(std::move(installer)) {
  if (!equalizer_.own_exe) equalizer_.own_exe = [] { return current_exe_path(); };
  if (!equalizer_.error_line) equalizer_.error_line = write_stderr_line;
}

// ---- The maker's APO: settings file and spectrum file ----------------------

app::Outcome ApoBodies::set_apo_config(const ApoConfig& settings) {
  auto written = write_apo_settings(paths_, settings);
  if (!written) return app::message_error(written.error());
  return app::null_result();
}

app::Outcome ApoBodies::get_apo_spectrum() {
  auto snapshot = read_apo_spectrum(paths_);
  if (!snapshot) return app::message_error(snapshot.error());
  return app::json_result(serialize_spectrum_snapshot(std::move(*snapshot)));
}

// ---- The maker's APO: its setup program ------------------------------------

namespace {

using SetupResult = Expected<std::string, std::string>;

app::Outcome flag_outcome(const SetupResult& reply) {
  if (!reply) return app::message_error(reply.error());
  return app::bool_result(apo_reply_installed(*reply));
}

// What a run of the setup program needs, copied into every continuation so
// that none depends on the bodies object still being there.
struct SetupRunner {
  Processes* processes;
  app::AsyncRuntime* runtime;
  ApoPaths paths;

  // Looks the setup program up and runs it with `args` on the blocking pool;
  // `then` gets its reply or the error text.
  void run(app::App& app, std::vector<std::string> args, MoveFunction<void(SetupResult)> then) const {
    auto folder = apo_resource_folder(paths, app);
    if (!folder) {
      then(unexpected(folder.error()));
      return;
    }
    // A folder of that name or a link to nothing is no program either.
    const fs::path found = *folder / kApoSetupProgramName;
    std::error_code ec;
    if (!fs::is_regular_file(found, ec)) {
      then(unexpected(std::string(kApoSetupMissingText)));
      return;
    }
    const fs::path program = path_from_utf8(path_display(found));
    // The run waits on the outside program without a limit, so it goes to the
    // blocking pool, never onto a worker.
    runtime->spawn_blocking<SetupResult>(
        [processes = processes, program, args = std::move(args)]() -> SetupResult {
          try {
            auto ran = app::run_hidden_elevating(*processes, program, args);
            if (!ran) return unexpected(ran.error().message);
            return apo_setup_reply(*ran);
          } catch (const std::exception& e) {
            // The job's own failure (out of memory, a broken thread): its text.
            return unexpected(std::string(e.what()));
          } catch (...) {
            return unexpected(std::string("the setup program's run ended abnormally"));
          }
        },
        std::move(then));
  }

  // The status run: the installed flag, or the error text.
  void status(app::App& app, const std::optional<std::string>& device, app::Completion done) const {
    run(app, apo_status_args(device), [done](SetupResult reply) { done(flag_outcome(reply)); });
  }

  // `first_run`, then on its success the status run for `device`. The first
  // run's reply is not read: the status run decides.
  void then_status(app::App& app, std::vector<std::string> first_run, std::optional<std::string> device,
                   app::Completion done) const {
    run(app, std::move(first_run), [runner = *this, app = &app, device = std::move(device), done](SetupResult reply) {
      if (!reply) {
        done(app::message_error(reply.error()));
        return;
      }
      runner.status(*app, device, done);
    });
  }
};

}  // namespace

void ApoBodies::zorvelin_apo_status(app::App& app, std::optional<std::string> device, app::Completion done) {
  SetupRunner{&processes_, &runtime_, paths_}.status(app, device, std::move(done));
}

void ApoBodies::zorvelin_apo_details(app::App& app, std::optional<std::string> device, app::Completion done) {
  SetupRunner{&processes_, &runtime_, paths_}.run(app, apo_status_args(device), [done](SetupResult reply) {
    if (!reply) {
      done(app::message_error(reply.error()));
      return;
    }
    done(app::json_result(serialize_apo_details(parse_apo_details(*reply))));
  });
}

void ApoBodies::install_zorvelin_apo(app::App& app, std::optional<std::string> device, std::optional<std::string> mode,
                                     app::Completion done) {
  auto args = apo_install_args(device, mode);
  SetupRunner{&processes_, &runtime_, paths_}.then_status(app, std::move(args), std::move(device), std::move(done));
}

void ApoBodies::uninstall_zorvelin_apo(app::App& app, std::optional<std::string> device, app::Completion done) {
  auto args = apo_uninstall_args(device);
  SetupRunner{&processes_, &runtime_, paths_}.then_status(app, std::move(args), std::move(device), std::move(done));
}

void ApoBodies::restart_audio_service(app::App& app, app::Completion done) {
  SetupRunner{&processes_, &runtime_, paths_}.then_status(app, apo_restart_args(), std::nullopt, std::move(done));
}

// ---- Equalizer APO: configuration folder and device binding ----------------

fs::path ApoBodies::config_dir(eqapo::ConfigDirSource source) { return eqapo::apo_config_dir(registry_, source); }

app::Outcome ApoBodies::write_eq_config(const WriteEqConfigRequest& payload) {
  return answer(eqapo::write_eq_config(config_dir(), payload), serialize_eq_write_result);
}

app::Outcome ApoBodies::check_equalizer_apo() {
  return app::json_result(serialize_apo_check_result(
      eqapo::check_equalizer_apo(config_dir(), processes_.is_elevated(), equalizer_.error_line)));
}

app::Outcome ApoBodies::verify_apo_installation() {
  return answer(eqapo::verify_apo_installation(config_dir()), serialize_apo_verify_result);
}

app::Outcome ApoBodies::open_apo_device_selector(app::App& app) {
  auto resources = apo_resource_folder(paths_, app);
  auto started = eqapo::open_apo_device_selector(
      processes_,
      eqapo::bundled_device_selector(resources ? std::optional(*resources) : std::nullopt, equalizer_.development_dir));
  if (!started) return app::message_error(started.error());
  return app::null_result();
}

void ApoBodies::launch_device_selector(app::Completion done) {
  using Result = Expected<DeviceBindingResult, CommandError>;
  Processes* processes = &processes_;
  auto own_exe = equalizer_.own_exe;
  const std::uint32_t limit = equalizer_.binding_wait_limit_ms;
  // The elevated copy binds the registry's folder whatever the environment names;
  // checking any other folder afterwards would judge a binding that never touched it.
  const fs::path folder = config_dir(eqapo::ConfigDirSource::registry_only);
  runtime_.spawn_blocking<Result>(
      [processes, own_exe = std::move(own_exe), limit, folder]() -> Result {
        // A failure of the job itself still answers the page, with what went wrong.
        try {
          return eqapo::finish_device_selector_setup(*processes, folder, own_exe(), limit);
        } catch (const std::exception& e) {
          return unexpected(command_error("setupFailed", std::string("设备绑定任务异常结束：") + e.what()));
        } catch (...) {
          return unexpected(command_error("setupFailed", "设备绑定任务异常结束：unknown exception"));
        }
      },
      [done](Result result) { done(answer(result, serialize_device_binding_result)); });
}

// ---- Equalizer APO: installer download and the folder it lies in ------------

app::Outcome ApoBodies::open_installer_location() {
  return answer(eqapo::open_installer_location(processes_, eqapo::download_dir_candidates(installer_.folders())),
                serialize_download_result);
}

void ApoBodies::download_apo_installer(app::App& app, app::Completion done) {
  using Result = Expected<DownloadResult, CommandError>;
  eqapo::InstallerDownload download;
  download.http = &http_;
  download.processes = &processes_;
  download.addresses = installer_.addresses;
  download.candidates = [folders = installer_.folders] { return eqapo::download_dir_candidates(folders()); };
  download.emit = [app = &app](const DownloadProgress& progress) {
    // The page does not listen to these; an event that cannot go out changes nothing.
    (void)app->emit(eqapo::kDownloadProgressEvent, serialize_download_progress(progress));
  };
  // The client waits on the network without giving the thread back, so the
  // download runs on the network pool and never holds a worker.
  runtime_.spawn_network<Result>(
      [download = std::move(download)]() mutable -> Result {
        try {
          return eqapo::download_apo_installer(download);
        } catch (const std::exception& e) {
          return unexpected(eqapo::download_failed(std::string("下载任务异常结束：") + e.what()));
        }
      },
      [done](Result result) { done(answer(result, serialize_download_result)); });
}

}  // namespace zv
