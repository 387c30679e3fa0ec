/*
 * Turns a named request into one call of a body method and one answer. A static table, built on
 * first use, pairs each name with a type-erased step made by `row` from a method pointer and its
 * argument binders. `dispatch_command` looks the name up, takes the request over and runs the
 * step, either at once or inside a spawned task. The step binds the arguments from left to right
 * and stops at the first failure, so a body runs only with a full set of bound values. Steps
 * dereference their group without a test, relying on the constructor to refuse an incomplete set.
 */
#include "app/dispatcher.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "app/argument_binding.h"
#include "records/apo_config.h"
#include "records/engine_records.h"
#include "records/eq_payload.h"

namespace zv::app {

namespace {

using shell::Request;

// For the command `set_autostart` and the exception text `denied` this gives `command
// set_autostart failed: denied`.
std::string body_failure_text(std::string_view command, std::string_view what) {
  std::string text = "command ";
  text.append(command).append(" failed: ").append(what);
  return text;
}

// Binds `first`, then the rest in order, and calls `body` with every bound
// value; the first binding failure is returned as the error outcome instead.
template <class R, class Body>
R call_bound(const BindingSite&, const CommandBodies&, Body& body) {
  // End of the recursion: by now `body` is the innermost wrapper and already holds every bound
  // value, so it is called without arguments.
  return body();
}

// Peels off one binder per level. With binders A and B, the first level wraps `body` so that A's
// value goes in front, and the second wraps that wrapper with B's value; the final call without
// arguments unwinds to `body(a, b)`. `R` must be constructible from an Outcome, which is how a
// binding failure leaves the recursion.
template <class R, class Body, class First, class... Rest>
R call_bound(const BindingSite& site, const CommandBodies& bodies, Body& body, const First& first,
             const Rest&... rest) {
  // The wrappers below refer to this local, so they may be used only while this frame is alive.
  // The value is moved out when they run, which is why `body` must be called at most once.
  auto bound = first(site, bodies);
  // Returning here leaves the remaining binders unrun, so with several bad arguments the leftmost
  // in the row decides the message.
  if (!bound) return R(message_error(bound.error()));
  auto with_first = [&body, &bound](auto&&... tail) -> R {
    return body(std::move(*bound), std::forward<decltype(tail)>(tail)...);
  };
  return call_bound<R>(site, bodies, with_first, rest...);
}

// Binding and body share one try block, so a throw from either becomes an error outcome. The
// answer is sent after the block, at a single place, whichever way the outcome came about.
template <class Body, class... Binders>
void run_sync(Request& request, std::string_view command, const CommandBodies& bodies, Body body,
              const Binders&... binders) {
  const BindingSite site{request, command};
  Outcome outcome;
  try {
    outcome = call_bound<Outcome>(site, bodies, body, binders...);
  } catch (const std::exception& error) {
    outcome = message_error(body_failure_text(command, error.what()));
  } catch (...) {
    outcome = message_error(body_failure_text(command, "unknown exception"));
  }
  answer_with(request.answer, std::move(outcome));
}

// Runs inside the command's task. The body gets the Completion first, then its
// bound arguments; a binding failure or a throw is answered here unless the
// body has answered already.
template <class Body, class... Binders>
void run_async(Request& request, std::string_view command, const CommandBodies& bodies, Body body,
               const Binders&... binders) {
  // The answer is moved out of the request first and lives in `done` from here on; the binders
  // below still read the rest of the request through `site`.
  const Completion done(std::move(request.answer));
  const BindingSite site{request, command};
  // An empty optional means that the body was entered and returned normally. It may still be
  // working then and finish later through its own copy of `done`, so nothing may be answered here
  // in that case.
  auto call = [&](auto&&... args) -> std::optional<Outcome> {
    body(done, std::forward<decltype(args)>(args)...);
    return std::nullopt;
  };
  std::optional<Outcome> failure;
  try {
    failure = call_bound<std::optional<Outcome>>(site, bodies, call, binders...);
  } catch (const std::exception& error) {
    failure = message_error(body_failure_text(command, error.what()));
  } catch (...) {
    failure = message_error(body_failure_text(command, "unknown exception"));
  }
  if (failure) done(std::move(*failure));
}

// Binders, one per argument kind.
auto app_arg() {
  // A reference cannot be stored as a bound value, so it travels in a `reference_wrapper`, which
  // converts to `App&` when the method is called. The request's origin must carry a non-null app.
  return [](const BindingSite& site, const CommandBodies&) -> Bound<std::reference_wrapper<App>> {
    return std::ref(*site.request.origin.app);
  };
}
// The binders keep `key` as a view, so its characters must outlive the table; the rows pass string
// literals.
auto bool_arg(std::string_view key) {
  return [key](const BindingSite& site, const CommandBodies&) { return bind_bool(site, key); };
}
auto string_arg(std::string_view key) {
  return [key](const BindingSite& site, const CommandBodies&) { return bind_string(site, key); };
}
auto optional_string_arg(std::string_view key) {
  return [key](const BindingSite& site, const CommandBodies&) { return bind_optional_string(site, key); };
}
auto json_arg(std::string_view key) {
  return [key](const BindingSite& site, const CommandBodies&) { return bind_json(site, key); };
}
// The registry key is asked of the engine group at each call rather than fixed here, because the
// group decides which concrete type it registers. The body sees the pointer as `AudioEngineState*`
// in any case.
auto engine_state_arg() {
  return [](const BindingSite& site, const CommandBodies& bodies) {
    return bind_typed_state<AudioEngineState>(site, "state", bodies.engine->engine_state_type());
  };
}
auto route_state_arg() {
  return [](const BindingSite& site, const CommandBodies& bodies) {
    return bind_typed_state<AudioRouteState>(site, "route", bodies.engine->route_state_type());
  };
}
// `decode` is copied into the binder and used at each call to turn the argument under `key` into
// the record the method expects.
template <class Decoder>
auto record_arg(std::string_view key, Decoder decode) {
  return [key, decode](const BindingSite& site, const CommandBodies&) { return bind_record(site, key, decode); };
}

using Step = std::function<void(const CommandBodies&, Request&, std::string_view)>;

// The step is stored type-erased, so rows for methods with different parameters fit into one
// vector.
struct Command {
  CommandInfo info;
  Step step;
};

// The empty pack needs its own branch: `sizeof...(Params) - 1` would wrap around to a huge index
// and the tuple lookup would not compile.
template <class... Params>
constexpr bool ends_with_completion() {
  if constexpr (sizeof...(Params) == 0) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<sizeof...(Params) - 1, std::tuple<Params...>>, Completion>;
  }
}

// One row of the table: the command `name` calls `method` of the group `group`
// with the values of `binders`, bound in their order. The method's form sets the
// mode, so the two cannot disagree: a body that returns its Outcome is
// synchronous, one that finishes through a trailing Completion is asynchronous.
template <class Group, class R, class... Params, class... Binders>
Command row(std::string_view name, std::shared_ptr<Group> CommandBodies::*group, R (Group::*method)(Params...),
            Binders... binders) {
  constexpr bool sync = std::is_same_v<R, Outcome>;
  static_assert(sync || (std::is_void_v<R> && ends_with_completion<Params...>()),
                "a body returns its Outcome or finishes through a trailing Completion");
  // The Completion has no binder because `run_async` supplies it. `submit_feedback` has four
  // parameters and three binders, 3 + 1 = 4; `set_autostart` has one of each, 1 + 0 = 1.
  static_assert(sizeof...(Binders) + (sync ? 0 : 1) == sizeof...(Params), "one binder per argument");
  // Everything is captured by value since the step outlives this call. The group is kept as a
  // member pointer, not an object, so the one static table serves whichever set of bodies is
  // passed in.
  Step step = [group, method, binders...](const CommandBodies& bodies, Request& request, std::string_view command) {
    Group& body = *(bodies.*group);
    if constexpr (sync) {
      run_sync(
          request, command, bodies,
          [&](auto&&... args) -> Outcome { return (body.*method)(std::forward<decltype(args)>(args)...); }, binders...);
    } else {
      // `run_async` passes the Completion first because a parameter pack can be deduced only in
      // last place; the lambda moves it behind the bound arguments, where the methods take it.
      run_async(
          request, command, bodies,
          [&](const Completion& done, auto&&... args) { (body.*method)(std::forward<decltype(args)>(args)..., done); },
          binders...);
    }
  };
  // `name` is kept as a view and must have static lifetime, as the literals in the table do.
  return Command{{name, sync ? CommandMode::sync : CommandMode::async}, std::move(step)};
}

// These name a group by its place in `CommandBodies`; `row` deduces the interface type from them
// and so rejects a method of another group at compile time.
constexpr auto kShell = &CommandBodies::shell;
constexpr auto kEngine = &CommandBodies::engine;
constexpr auto kApo = &CommandBodies::apo;
constexpr auto kOnline = &CommandBodies::online;

// `infos` repeats the `info` of each row in the same order, so that `command_table` can hand out a
// contiguous span without exposing the steps.
struct CommandTable {
  std::vector<Command> rows;
  std::vector<CommandInfo> infos;
  // Shortest and longest name; anything outside matches nothing.
  std::size_t shortest_name = 0;
  std::size_t longest_name = 0;
};

// The command table. Binding order is the order of the binders in each row.
CommandTable make_table() {
  CommandTable table;
  table.rows = {
      // Application shell.
      row("get_autostart", kShell, &ShellCommands::get_autostart),
      row("set_autostart", kShell, &ShellCommands::set_autostart, bool_arg("enabled")),
      row("open_update_page", kShell, &ShellCommands::open_update_page, string_arg("url")),
      row("relaunch_elevated", kShell, &ShellCommands::relaunch_elevated, app_arg()),

      // Audio engine.
      row("start_audio_engine", kEngine, &EngineCommands::start_audio_engine, app_arg(), engine_state_arg(),
          route_state_arg(), record_arg("request", decode_start_request_arg)),
      row("stop_audio_engine", kEngine, &EngineCommands::stop_audio_engine, app_arg(), engine_state_arg(),
          route_state_arg()),
      row("audio_engine_status", kEngine, &EngineCommands::audio_engine_status, engine_state_arg()),
      row("update_audio_engine", kEngine, &EngineCommands::update_audio_engine, engine_state_arg(),
          record_arg("settings", decode_engine_settings_arg)),
      row("get_audio_spectrum", kEngine, &EngineCommands::get_audio_spectrum, engine_state_arg()),
      row("list_audio_devices", kEngine, &EngineCommands::list_audio_devices),

      // Equalizer APO integration.
      row("set_apo_config", kApo, &ApoCommands::set_apo_config, record_arg("settings", decode_apo_config_arg)),
      row("get_apo_spectrum", kApo, &ApoCommands::get_apo_spectrum),
      row("write_eq_config", kApo, &ApoCommands::write_eq_config, record_arg("payload", decode_write_eq_config_arg)),
      row("check_equalizer_apo", kApo, &ApoCommands::check_equalizer_apo),
      row("verify_apo_installation", kApo, &ApoCommands::verify_apo_installation),
      row("open_apo_device_selector", kApo, &ApoCommands::open_apo_device_selector, app_arg()),
      row("launch_device_selector", kApo, &ApoCommands::launch_device_selector),
      row("open_installer_location", kApo, &ApoCommands::open_installer_location),
      row("download_apo_installer", kApo, &ApoCommands::download_apo_installer, app_arg()),
      row("zorvelin_apo_status", kApo, &ApoCommands::zorvelin_apo_status, app_arg(), optional_string_arg("device")),
      row("zorvelin_apo_details", kApo, &ApoCommands::zorvelin_apo_details, app_arg(), optional_string_arg("device")),
      row("install_zorvelin_apo", kApo, &ApoCommands::install_zorvelin_apo, app_arg(), optional_string_arg("device"),
          optional_string_arg("mode")),
      row("uninstall_zorvelin_apo", kApo, &ApoCommands::uninstall_zorvelin_apo, app_arg(),
          optional_string_arg("device")),
      row("restart_audio_service", kApo, &ApoCommands::restart_audio_service, app_arg()),

      // Online services.
      row("check_for_updates", kOnline, &OnlineCommands::check_for_updates),
      row("download_update", kOnline, &OnlineCommands::download_update, app_arg(), string_arg("url")),
      row("get_announcements", kOnline, &OnlineCommands::get_announcements),
      row("submit_feedback", kOnline, &OnlineCommands::submit_feedback, string_arg("message"), string_arg("contact"),
          string_arg("category")),
      row("email_send_code", kOnline, &OnlineCommands::email_send_code, string_arg("email")),
      row("email_register", kOnline, &OnlineCommands::email_register, string_arg("email"), string_arg("code"),
          string_arg("password")),
      row("email_login", kOnline, &OnlineCommands::email_login, string_arg("email"), string_arg("password")),
      row("auth_me", kOnline, &OnlineCommands::auth_me, string_arg("token")),
      row("auth_logout", kOnline, &OnlineCommands::auth_logout, string_arg("token")),
      row("cloud_list_presets", kOnline, &OnlineCommands::cloud_list_presets, string_arg("token")),
      row("cloud_save_preset", kOnline, &OnlineCommands::cloud_save_preset, string_arg("token"), string_arg("name"),
          json_arg("payload")),
      row("cloud_delete_preset", kOnline, &OnlineCommands::cloud_delete_preset, string_arg("token"), string_arg("id")),
  };
  for (const Command& command : table.rows) {
    table.infos.push_back(command.info);
    const std::size_t length = command.info.name.size();
    // `shortest_name` starts at 0, which no length could undercut, so the first row sets it
    // unconditionally: 13 for `get_autostart`. Later rows can only lower it.
    if (table.infos.size() == 1 || length < table.shortest_name) table.shortest_name = length;
    if (length > table.longest_name) table.longest_name = length;
  }
  return table;
}

// A function-local static is initialised once even when several threads arrive together. It is
// constant afterwards, so pointers and spans into it stay valid and tasks can read it without a
// lock.
const CommandTable& table() {
  static const CommandTable made = make_table();
  return made;
}

// An exact, case-sensitive match by linear search; if two rows shared a name, the first would win.
// With the present names, anything shorter than 7 (`auth_me`) or longer than 24 characters
// (`open_apo_device_selector`) is turned away before the search.
const Command* find_command(std::string_view name) {
  const CommandTable& commands = table();
  if (name.size() < commands.shortest_name || name.size() > commands.longest_name) return nullptr;
  for (const Command& command : commands.rows) {
    if (command.info.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandInfo> command_table() { return table().infos; }

// The checks read `bodies_`, since the parameter has been moved from by then. All absent groups
// are collected before the throw: without `apo` and `online` the message ends in `apo, online`.
Dispatcher::Dispatcher(CommandBodies bodies, AsyncRuntime& runtime) : bodies_(std::move(bodies)), runtime_(runtime) {
  std::string missing;
  for (const auto& [name, present] : {std::pair<const char*, bool>{"shell", bodies_.shell != nullptr},
                                      {"engine", bodies_.engine != nullptr},
                                      {"apo", bodies_.apo != nullptr},
                                      {"online", bodies_.online != nullptr}}) {
    if (!present) missing.append(missing.empty() ? "" : ", ").append(name);
  }
  if (!missing.empty()) throw std::invalid_argument("command bodies without the group(s): " + missing);
}

bool Dispatcher::dispatch_command(shell::Request& request) const {
  // The lookup comes before the move below, so that an unknown name leaves the caller's request as
  // it was.
  const Command* command = find_command(request.name);
  if (command == nullptr) return false;
  Request taken = std::move(request);
  if (command->info.mode == CommandMode::sync) {
    // The name passed on is the table's own, which does not depend on the lifetime of the request.
    command->step(bodies_, taken, command->info.name);
    return true;
  }
  // The task owns the request and a share of the bodies; nothing waits for it.
  // Should the spawn itself fail, the dropped request settles through its Answer.
  try {
    // Copying `bodies_` shares ownership of the groups, so they survive the dispatcher if it goes
    // first. `command` can stay a plain pointer because it points into the static table. The
    // lambda is mutable because the step takes the request by non-const reference.
    runtime_.spawn([bodies = bodies_, request = std::move(taken), command]() mutable {
      command->step(bodies, request, command->info.name);
    });
  } catch (...) {
  }
  // Also reached after a failed spawn: the caller's request was already moved from, so it can no
  // longer be reported as unmatched.
  return true;
}

// The handler owns a share of the dispatcher and keeps it alive, but not the run time, which the
// dispatcher holds only by reference. `dispatcher` must not be null.
shell::CommandHandler handle_invoke(std::shared_ptr<const Dispatcher> dispatcher) {
  return
      [dispatcher = std::move(dispatcher)](shell::Request& request) { return dispatcher->dispatch_command(request); };
}

}  // namespace zv::app
