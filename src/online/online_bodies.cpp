/*
 * Turns each online command into a task on the network pool and its result into the page's reply.
 * Most commands build an ApiCall on the caller's thread and hand it to run(), which settles it
 * over an exchange made inside the task and sends the result through outcome_of to the completion.
 * The installer download goes its own way: it waits for its turn, picks a folder and runs the
 * whole update there. No task captures this object; each takes copies of what it needs, so only
 * the things the parts point at must outlive it.
 */
#include "online/online_bodies.h"

#include <utility>

#include "base/path_display.h"
#include "base/system_paths.h"

#include "online/announcements.h"
#include "online/cloud_presets.h"
#include "online/current_account.h"
#include "online/email_account.h"
#include "online/feedback.h"
#include "online/update_check.h"

namespace zv::online {

namespace {

// The one place a call's result becomes the page's reply: its JSON text as the
// result, its message as a JSON string error.
app::Outcome outcome_of(CallResult result) {
  if (!result) return app::message_error(result.error());
  return app::json_result(std::move(*result));
}

// The user's own folder under the temporary folder; where another user took its
// name first, the user's runtime folder, else a new folder of the user's own.
zv::Expected<std::filesystem::path, int> installer_folder() {
  auto own = make_private_temp_folder();
  if (own) return own;
  if (auto runtime = user_runtime_folder()) return *runtime;
  if (auto fresh = make_new_private_temp_folder()) return fresh;
  // When all three places fail, the caller sees the error of the first attempt; those of the later
  // ones are dropped.
  return own;
}

}  // namespace

OnlineBodies::OnlineBodies(OnlineParts parts) : parts_(std::move(parts)) {}

// The first function is the task and the second receives its CallResult. Failure and success both
// pass through outcome_of, so done gets an Outcome in either case.
void OnlineBodies::run(ApiCall call, app::Completion done) {
  parts_.runtime->spawn_network<CallResult>(
      [call = std::move(call), http = parts_.http, limits = parts_.api_limits]() {
        // Built inside the task, so the client and response it holds end with the task and are
        // shared with no other call.
        HttpExchange exchange(*http, limits);
        return settle(call, exchange);
      },
      [done = std::move(done)](CallResult result) { done(outcome_of(std::move(result))); });
}

void OnlineBodies::check_for_updates(app::Completion done) { run(check_for_updates_call(), std::move(done)); }

void OnlineBodies::download_update(app::App& app, std::string url, app::Completion done) {
  using Started = zv::Expected<std::filesystem::path, std::string>;
  // The app is held as a bare pointer and must outlive the task. The turn is a copy of the shared
  // pointer, which keeps the mutex alive even if this object goes first.
  parts_.runtime->spawn_network<Started>(
      [app = &app, url = std::move(url), parts = parts_, turn = download_turn_]() {
        // Held until the installer has been started or has failed, not just while bytes arrive: a
        // second download would replace the file that the first is still checking or starting.
        const std::lock_guard<std::mutex> lock(*turn);
        HttpDownload download(*parts.http, parts.download_limits);
        UpdateDownloadParts steps;
        steps.download = &download;
        if (parts.temp_folder) {
          steps.installer = parts.temp_folder() / path_from_utf8(kInstallerFileName);
        } else if (auto folder = installer_folder()) {
          steps.installer = *folder / path_from_utf8(kInstallerFileName);
        } else {
          // The error travels on as a value instead of ending the task here, so a bad address or a
          // refused request is still reported before a missing folder.
          steps.installer = unexpected(folder.error());
        }
        // The result of emit is dropped on purpose: progress that cannot be delivered does not
        // stop the download.
        steps.emit_progress = [app](std::string payload) { (void)app->emit(kProgressEvent, std::move(payload)); };
        steps.signature = parts.signature;
        steps.processes = parts.processes;
        return run_update_download(url, steps);
      },
      [done = std::move(done)](Started started) {
        if (!started) return done(app::message_error(started.error()));
        done(app::string_result(path_display(*started)));
      });
}

void OnlineBodies::get_announcements(app::Completion done) { run(get_announcements_call(), std::move(done)); }

void OnlineBodies::submit_feedback(std::string message, std::string contact, std::string category,
                                   app::Completion done) {
  auto call = submit_feedback_call(message, contact, category);
  // Input that the call builder refuses is answered at once on the caller's thread, and no request
  // is sent.
  if (!call) return done(app::message_error(call.error()));
  run(std::move(*call), std::move(done));
}

void OnlineBodies::email_send_code(std::string email, app::Completion done) {
  run(email_send_code_call(std::move(email)), std::move(done));
}

void OnlineBodies::email_register(std::string email, std::string code, std::string password, app::Completion done) {
  run(email_register_call(std::move(email), std::move(code), std::move(password)), std::move(done));
}

void OnlineBodies::email_login(std::string email, std::string password, app::Completion done) {
  run(email_login_call(std::move(email), std::move(password)), std::move(done));
}

void OnlineBodies::auth_me(std::string token, app::Completion done) {
  run(auth_me_call(std::move(token)), std::move(done));
}

void OnlineBodies::auth_logout(std::string token, app::Completion done) {
  run(auth_logout_call(std::move(token)), std::move(done));
}

void OnlineBodies::cloud_list_presets(std::string token, app::Completion done) {
  run(cloud_list_presets_call(std::move(token)), std::move(done));
}

void OnlineBodies::cloud_save_preset(std::string token, std::string name, json::Value payload, app::Completion done) {
  run(cloud_save_preset_call(std::move(token), std::move(name), std::move(payload)), std::move(done));
}

void OnlineBodies::cloud_delete_preset(std::string token, std::string id, app::Completion done) {
  run(cloud_delete_preset_call(std::move(token), id), std::move(done));
}

}  // namespace zv::online
