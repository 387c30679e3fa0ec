#include "app/dispatcher.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/argument_binding.h"
#include "app/not_built_bodies.h"
#include "records/apo_config.h"
#include "records/engine_records.h"
#include "records/eq_payload.h"

namespace zv::app {

namespace {

using shell::Request;

// Shortest and longest of the 36 names; anything outside matches nothing.
constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 24;

std::string body_failure_text(std::string_view command, std::string_view what) {
  std::string text = "command ";
  text.append(command).append(" failed: ").append(what);
  return text;
}

// Binds `first`, then the rest in order, and calls `body` with every bound
// value; the first binding failure is returned as the error outcome instead.
template <class R, class Body>
R call_bound(const BindingSite&, Body& body) {
  return body();
}

template <class R, class Body, class First, class... Rest>
R call_bound(const BindingSite& site, Body& body, First& first, Rest&... rest) {
  auto bound = first(site);
  if (!bound) return R(message_error(bound.error()));
  auto with_first = [&body, &bound](auto&&... tail) -> R {
    return body(std::move(*bound), std::forward<decltype(tail)>(tail)...);
  };
  return call_bound<R>(site, with_first, rest...);
}

template <class Body, class... Binders>
void run_sync(Request& request, std::string_view command, Body body, Binders... binders) {
  const BindingSite site{request, command};
  Outcome outcome;
  try {
    outcome = call_bound<Outcome>(site, body, binders...);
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
void run_async(Request& request, std::string_view command, Body body, Binders... binders) {
  const Completion done(std::move(request.answer));
  const BindingSite site{request, command};
  auto call = [&](auto&&... args) -> std::optional<Outcome> {
    body(done, std::forward<decltype(args)>(args)...);
    return std::nullopt;
  };
  std::optional<Outcome> failure;
  try {
    failure = call_bound<std::optional<Outcome>>(site, call, binders...);
  } catch (const std::exception& error) {
    failure = message_error(body_failure_text(command, error.what()));
  } catch (...) {
    failure = message_error(body_failure_text(command, "unknown exception"));
  }
  if (failure) done(std::move(*failure));
}

// Binders, one per argument kind.
auto app_arg() {
  return [](const BindingSite& site) -> Bound<App*> { return site.request.origin.app; };
}
auto bool_arg(std::string_view key) {
  return [key](const BindingSite& site) { return bind_bool(site, key); };
}
auto string_arg(std::string_view key) {
  return [key](const BindingSite& site) { return bind_string(site, key); };
}
auto optional_string_arg(std::string_view key) {
  return [key](const BindingSite& site) { return bind_optional_string(site, key); };
}
auto json_arg(std::string_view key) {
  return [key](const BindingSite& site) { return bind_json(site, key); };
}
auto engine_state_arg(const CommandBodies& bodies) {
  return [type = bodies.engine->engine_state_type()](const BindingSite& site) {
    return bind_state(site, "state", type);
  };
}
auto route_state_arg(const CommandBodies& bodies) {
  return [type = bodies.engine->route_state_type()](const BindingSite& site) {
    return bind_state(site, "route", type);
  };
}
template <class Decoder>
auto record_arg(std::string_view key, Decoder decode) {
  return [key, decode](const BindingSite& site) { return bind_record(site, key, decode); };
}

AudioEngineState* engine_state(void* state) { return static_cast<AudioEngineState*>(state); }
AudioRouteState* route_state(void* state) { return static_cast<AudioRouteState*>(state); }

using Step = void (*)(const CommandBodies&, Request&, std::string_view);

struct Command {
  CommandInfo info;
  Step step;
};

constexpr CommandMode kSync = CommandMode::sync;
constexpr CommandMode kAsync = CommandMode::async;

// The command table. Binding order is the order of the binders in each row.
const std::array<Command, 36> kCommands{{
    // Application shell.
    {{"get_autostart", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&] { return b.shell->get_autostart(); });
     }},
    {{"set_autostart", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&](bool enabled) { return b.shell->set_autostart(enabled); }, bool_arg("enabled"));
     }},
    {{"open_update_page", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&](const std::string& url) { return b.shell->open_update_page(url); }, string_arg("url"));
     }},
    {{"relaunch_elevated", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&](App* app) { return b.shell->relaunch_elevated(*app); }, app_arg());
     }},

    // Audio engine.
    {{"start_audio_engine", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c,
           [&](App* app, void* state, void* route, const StartAudioEngineRequest& request) {
             return b.engine->start_audio_engine(*app, engine_state(state), route_state(route), request);
           },
           app_arg(), engine_state_arg(b), route_state_arg(b), record_arg("request", decode_start_request_arg));
     }},
    {{"stop_audio_engine", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c,
           [&](App* app, void* state, void* route) {
             return b.engine->stop_audio_engine(*app, engine_state(state), route_state(route));
           },
           app_arg(), engine_state_arg(b), route_state_arg(b));
     }},
    {{"audio_engine_status", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c, [&](void* state) { return b.engine->audio_engine_status(engine_state(state)); },
           engine_state_arg(b));
     }},
    {{"update_audio_engine", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c,
           [&](void* state, const AudioEngineSettings& settings) {
             return b.engine->update_audio_engine(engine_state(state), settings);
           },
           engine_state_arg(b), record_arg("settings", decode_engine_settings_arg));
     }},
    {{"get_audio_spectrum", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c, [&](void* state) { return b.engine->get_audio_spectrum(engine_state(state)); },
           engine_state_arg(b));
     }},
    {{"list_audio_devices", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&] { return b.engine->list_audio_devices(); });
     }},

    // Equalizer APO integration.
    {{"set_apo_config", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c, [&](const ApoConfig& settings) { return b.apo->set_apo_config(settings); },
           record_arg("settings", decode_apo_config_arg));
     }},
    {{"get_apo_spectrum", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&] { return b.apo->get_apo_spectrum(); });
     }},
    {{"write_eq_config", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(
           r, c, [&](const WriteEqConfigRequest& payload) { return b.apo->write_eq_config(payload); },
           record_arg("payload", decode_write_eq_config_arg));
     }},
    {{"check_equalizer_apo", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&] { return b.apo->check_equalizer_apo(); });
     }},
    {{"verify_apo_installation", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&] { return b.apo->verify_apo_installation(); });
     }},
    {{"open_apo_device_selector", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&](App* app) { return b.apo->open_apo_device_selector(*app); }, app_arg());
     }},
    {{"launch_device_selector", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(r, c, [&](const Completion& done) { b.apo->launch_device_selector(done); });
     }},
    {{"open_installer_location", kSync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_sync(r, c, [&] { return b.apo->open_installer_location(); });
     }},
    {{"download_apo_installer", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(r, c, [&](const Completion& done, App* app) { b.apo->download_apo_installer(*app, done); }, app_arg());
     }},
    {{"zorvelin_apo_status", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, App* app, std::optional<std::string> device) {
             b.apo->zorvelin_apo_status(*app, std::move(device), done);
           },
           app_arg(), optional_string_arg("device"));
     }},
    {{"zorvelin_apo_details", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, App* app, std::optional<std::string> device) {
             b.apo->zorvelin_apo_details(*app, std::move(device), done);
           },
           app_arg(), optional_string_arg("device"));
     }},
    {{"install_zorvelin_apo", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, App* app, std::optional<std::string> device, std::optional<std::string> mode) {
             b.apo->install_zorvelin_apo(*app, std::move(device), std::move(mode), done);
           },
           app_arg(), optional_string_arg("device"), optional_string_arg("mode"));
     }},
    {{"uninstall_zorvelin_apo", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, App* app, std::optional<std::string> device) {
             b.apo->uninstall_zorvelin_apo(*app, std::move(device), done);
           },
           app_arg(), optional_string_arg("device"));
     }},
    {{"restart_audio_service", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(r, c, [&](const Completion& done, App* app) { b.apo->restart_audio_service(*app, done); }, app_arg());
     }},

    // Online services.
    {{"check_for_updates", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(r, c, [&](const Completion& done) { b.online->check_for_updates(done); });
     }},
    {{"download_update", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, App* app, std::string url) {
             b.online->download_update(*app, std::move(url), done);
           },
           app_arg(), string_arg("url"));
     }},
    {{"get_announcements", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(r, c, [&](const Completion& done) { b.online->get_announcements(done); });
     }},
    {{"submit_feedback", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, std::string message, std::string contact, std::string category) {
             b.online->submit_feedback(std::move(message), std::move(contact), std::move(category), done);
           },
           string_arg("message"), string_arg("contact"), string_arg("category"));
     }},
    {{"email_send_code", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c, [&](const Completion& done, std::string email) { b.online->email_send_code(std::move(email), done); },
           string_arg("email"));
     }},
    {{"email_register", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, std::string email, std::string code, std::string password) {
             b.online->email_register(std::move(email), std::move(code), std::move(password), done);
           },
           string_arg("email"), string_arg("code"), string_arg("password"));
     }},
    {{"email_login", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, std::string email, std::string password) {
             b.online->email_login(std::move(email), std::move(password), done);
           },
           string_arg("email"), string_arg("password"));
     }},
    {{"auth_me", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c, [&](const Completion& done, std::string token) { b.online->auth_me(std::move(token), done); },
           string_arg("token"));
     }},
    {{"auth_logout", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c, [&](const Completion& done, std::string token) { b.online->auth_logout(std::move(token), done); },
           string_arg("token"));
     }},
    {{"cloud_list_presets", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, std::string token) { b.online->cloud_list_presets(std::move(token), done); },
           string_arg("token"));
     }},
    {{"cloud_save_preset", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, std::string token, std::string name, json::Value payload) {
             b.online->cloud_save_preset(std::move(token), std::move(name), std::move(payload), done);
           },
           string_arg("token"), string_arg("name"), json_arg("payload"));
     }},
    {{"cloud_delete_preset", kAsync},
     [](const CommandBodies& b, Request& r, std::string_view c) {
       run_async(
           r, c,
           [&](const Completion& done, std::string token, std::string id) {
             b.online->cloud_delete_preset(std::move(token), std::move(id), done);
           },
           string_arg("token"), string_arg("id"));
     }},
}};

const std::array<CommandInfo, 36> kInfos = [] {
  std::array<CommandInfo, 36> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) infos[i] = kCommands[i].info;
  return infos;
}();

const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Command& command : kCommands) {
    if (command.info.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandInfo> command_table() { return kInfos; }

Dispatcher::Dispatcher(CommandBodies bodies, AsyncRuntime& runtime)
    : bodies_(with_not_built(std::move(bodies))), runtime_(runtime) {}

bool Dispatcher::dispatch_command(shell::Request& request) const {
  const Command* command = find_command(request.name);
  if (command == nullptr) return false;
  Request taken = std::move(request);
  if (command->info.mode == CommandMode::sync) {
    command->step(bodies_, taken, command->info.name);
    return true;
  }
  // The task owns the request and a share of the bodies; nothing waits for it.
  // Should the spawn itself fail, the dropped request settles through its Answer.
  try {
    runtime_.spawn([bodies = bodies_, request = std::move(taken), command]() mutable {
      command->step(bodies, request, command->info.name);
    });
  } catch (...) {
  }
  return true;
}

shell::CommandHandler handle_invoke(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](shell::Request& request) {
    return dispatcher->dispatch_command(request);
  };
}

}  // namespace zv::app
