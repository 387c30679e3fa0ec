/*
 * Connects the command layer to the engine and route functions in zv. Start and stop build a route
 * helper and a context for the one call, run the free function on the state objects passed in,
 * then bring the shutdown reason in line with the route before the result becomes JSON or a
 * message. The exit and start-up steps look their state up in the app instead and do nothing when
 * it is absent. The class keeps no engine or route state itself, only the collaborators its calls
 * share.
 */
#include "engine_bodies/engine_app_bodies.h"

#include "app/managed_state.h"
#include "app/outcome.h"
#include "audio_engine/engine_commands.h"
#include "audio_route/audio_route.h"
#include "base/unix_time.h"

namespace zv {

namespace {

constexpr std::string_view kExitStreamsHeldLine =
    "[zorvelin] the audio engine did not release its streams in time; ending without it\n";

// The route program of this run: the shell's resource folder, when it can say.
ProcessRouteHelper route_helper_for(app::App& app, Processes& processes) {
  auto resources = app.resource_dir();
  return ProcessRouteHelper(processes, route_helper_folders(resources ? std::optional(*resources) : std::nullopt));
}

// Named by the system while a log-off or shut-down waits for the exit steps.
constexpr std::string_view kShutdownReason = "澜岑正在恢复默认播放设备";

// While the cable stands in for the user's device, a log-off or shut-down waits for the
// exit steps that give it back, and says why.
void hold_shutdown_while_switched(app::App& app, AudioRouteState& route) {
  // A lock that yields nothing counts as not switched, which clears the reason. The guard lives
  // only for the if statement, so the app is called without it.
  bool switched = false;
  if (auto held = route.lock()) switched = held->saved().has_value();
  app.set_shutdown_reason(switched ? std::optional<std::string>(kShutdownReason) : std::nullopt);
}

app::Outcome status_result(AudioEngineStatus status) {
  return app::json_result(serialize_audio_engine_status(std::move(status)));
}

}  // namespace

// The process runner and the diagnostics stream are kept as references and must outlive this
// object; the host and the parts are shared.
EngineAppBodies::EngineAppBodies(std::shared_ptr<audio::Host> host, std::shared_ptr<EngineStreamParts> parts,
                                 Processes& processes, std::uint64_t process_id, std::ostream& diagnostics,
                                 std::optional<std::filesystem::path> saved_device_file)
    : host_(std::move(host)),
      parts_(std::move(parts)),
      processes_(processes),
      process_id_(process_id),
      diagnostics_(diagnostics),
      saved_device_file_(std::move(saved_device_file)) {}

app::ManagedState EngineAppBodies::make_engine_state() {
  return app::managed_state(std::make_unique<AudioEngineState>());
}

app::ManagedState EngineAppBodies::make_route_state() {
  if (!saved_device_file_) return app::managed_state(std::make_unique<AudioRouteState>());
  // Captures the stream itself rather than this object, so the route state can go on warning after
  // this object is gone, as long as the stream lives.
  auto warn = [&diagnostics = diagnostics_](std::string_view line) { diagnostics << line << '\n' << std::flush; };
  return app::managed_state(std::make_unique<AudioRouteState>(SavedDeviceFile(*saved_device_file_, warn)));
}

std::type_index EngineAppBodies::engine_state_type() const { return typeid(AudioEngineState); }
std::type_index EngineAppBodies::route_state_type() const { return typeid(AudioRouteState); }

void EngineAppBodies::stop_engine_on_exit(app::App& app) {
  auto* state = app.state<AudioEngineState>();
  if (state == nullptr) return;
  // The zv:: is needed: the member of the same name would hide the free function. The wait is
  // given kExitStreamWait as its limit, and a false answer costs only the diagnostic line; the
  // exit goes on.
  if (!zv::stop_engine_on_exit(*state, kExitStreamWait)) {
    diagnostics_ << kExitStreamsHeldLine << std::flush;
  }
}

void EngineAppBodies::restore_route_on_exit(app::App& app) {
  auto* route = app.state<AudioRouteState>();
  if (route == nullptr) return;
  auto helper = route_helper_for(app, processes_);
  zv::restore_route_on_exit(helper, *route, diagnostics_);
  // Looked at again after the restore: once no saved device is left, the shutdown reason is
  // withdrawn.
  hold_shutdown_while_switched(app, *route);
}

void EngineAppBodies::restore_route_at_start(app::App& app) {
  auto* route = app.state<AudioRouteState>();
  if (route == nullptr) return;
  auto helper = route_helper_for(app, processes_);
  zv::restore_kept_route_at_start(helper, *route, diagnostics_);
}

// Both state and route must be non-null here, unlike in the exit steps, which test what they look
// up.
app::Outcome EngineAppBodies::start_audio_engine(app::App& app, AudioEngineState* state, AudioRouteState* route,
                                                 const StartAudioEngineRequest& request) {
  auto helper = route_helper_for(app, processes_);
  EngineContext context{
      host_, parts_, helper, EngineLog::in_temp_folder(process_id_), diagnostics_, [] { return now_unix_ms(); }};
  auto status = zv::start_audio_engine(context, *state, *route, request);
  // Comes before the error return, so the shutdown reason follows the saved device after a failed
  // start as well as a successful one.
  hold_shutdown_while_switched(app, *route);
  if (!status) return app::message_error(status.error());
  return status_result(std::move(*status));
}

app::Outcome EngineAppBodies::stop_audio_engine(app::App& app, AudioEngineState* state, AudioRouteState* route) {
  auto helper = route_helper_for(app, processes_);
  EngineContext context{
      host_, parts_, helper, EngineLog::in_temp_folder(process_id_), diagnostics_, [] { return now_unix_ms(); }};
  auto status = zv::stop_audio_engine(context, *state, *route);
  hold_shutdown_while_switched(app, *route);
  return status_result(std::move(status));
}

app::Outcome EngineAppBodies::audio_engine_status(AudioEngineState* state) {
  return status_result(zv::audio_engine_status(*state, now_unix_ms()));
}

app::Outcome EngineAppBodies::update_audio_engine(AudioEngineState* state, const AudioEngineSettings& settings) {
  auto updated = zv::update_audio_engine(*state, settings);
  if (!updated) return app::message_error(updated.error());
  return app::null_result();
}

app::Outcome EngineAppBodies::get_audio_spectrum(AudioEngineState* state) {
  return app::json_result(serialize_spectrum_snapshot(zv::get_audio_spectrum(*state)));
}

app::Outcome EngineAppBodies::list_audio_devices() {
  // Only the host is asked, so listing needs neither the engine state nor the route.
  auto devices = zv::list_audio_devices(*host_);
  if (!devices) return app::message_error(devices.error());
  return app::json_result(serialize_audio_device_list(std::move(*devices)));
}

}  // namespace zv
