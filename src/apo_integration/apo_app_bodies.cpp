#include "apo_integration/apo_app_bodies.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "apo_integration/apo_files.h"
#include "apo_integration/apo_setup.h"
#include "app/elevating_start.h"
#include "base/path_display.h"
#include "records/apo_results.h"
#include "records/engine_records.h"

namespace zv {

ApoAppBodies::ApoAppBodies(Processes& processes, Registry& registry, HttpClientFactory& http,
                           app::AsyncRuntime& runtime, ApoPaths paths, eqapo::EqualizerApoParts equalizer,
                           eqapo::InstallerCommandParts installer)
    : processes_(processes),
      http_(http),
      runtime_(runtime),
      paths_(std::move(paths)),
      equalizer_(processes, registry, runtime, std::move(equalizer)),
      installer_(std::move(installer)) {}

// ---- The maker's APO: settings file and spectrum file ----------------------

app::Outcome ApoAppBodies::set_apo_config(const ApoConfig& settings) {
  auto written = write_apo_settings(paths_, settings);
  if (!written) return app::message_error(written.error());
  return app::null_result();
}

app::Outcome ApoAppBodies::get_apo_spectrum() {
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
    const std::filesystem::path found = *folder / kApoSetupProgramName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(found, ec)) {
      then(unexpected(std::string(kApoSetupMissingText)));
      return;
    }
    const std::filesystem::path program = path_from_utf8(path_display(found));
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

void ApoAppBodies::zorvelin_apo_status(app::App& app, std::optional<std::string> device, app::Completion done) {
  SetupRunner{&processes_, &runtime_, paths_}.status(app, device, std::move(done));
}

void ApoAppBodies::zorvelin_apo_details(app::App& app, std::optional<std::string> device, app::Completion done) {
  SetupRunner{&processes_, &runtime_, paths_}.run(app, apo_status_args(device), [done](SetupResult reply) {
    if (!reply) {
      done(app::message_error(reply.error()));
      return;
    }
    done(app::json_result(serialize_apo_details(parse_apo_details(*reply))));
  });
}

void ApoAppBodies::install_zorvelin_apo(app::App& app, std::optional<std::string> device,
                                        std::optional<std::string> mode, app::Completion done) {
  auto args = apo_install_args(device, mode);
  SetupRunner{&processes_, &runtime_, paths_}.then_status(app, std::move(args), std::move(device), std::move(done));
}

void ApoAppBodies::uninstall_zorvelin_apo(app::App& app, std::optional<std::string> device, app::Completion done) {
  auto args = apo_uninstall_args(device);
  SetupRunner{&processes_, &runtime_, paths_}.then_status(app, std::move(args), std::move(device), std::move(done));
}

void ApoAppBodies::restart_audio_service(app::App& app, app::Completion done) {
  SetupRunner{&processes_, &runtime_, paths_}.then_status(app, apo_restart_args(), std::nullopt, std::move(done));
}

}  // namespace zv
