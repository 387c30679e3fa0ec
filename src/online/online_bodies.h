#pragma once
// The twelve online commands behind the dispatcher. Each call builds its own
// client through the factories, keeps nothing and answers once. The calls
// (api.h) and the update download return results or messages; these bodies
// alone make the page's replies of them. The network
// waits run on the run time's network pool, so stalled calls never hold a
// worker that the engine or APO commands need, and never wait behind outside
// programs on the blocking pool.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/async_runtime.h"
#include "app/command_bodies.h"
#include "online/api.h"
#include "online/http_exchange.h"
#include "online/update_download.h"
#include "platform/code_signature.h"
#include "platform/process.h"

namespace zv::online {

struct OnlineParts {
  app::AsyncRuntime* runtime = nullptr;
  // Builds one client per call, on any thread.
  HttpClientFactory* http = nullptr;
  HttpTimeLimits api_limits = kApiTimeLimits;
  HttpTimeLimits download_limits = kDownloadTimeLimits;
  CodeSignature* signature = nullptr;
  Processes* processes = nullptr;
  // Where "Zorvelin-Update.exe" goes; empty: the user's own folder under the
  // temporary folder (make_private_temp_folder), or where another user took its
  // name, the user's runtime folder or a new folder of the user's own.
  std::function<std::filesystem::path()> temp_folder;
};

class OnlineBodies final : public app::OnlineCommands {
 public:
  // Everything the parts point at outlives every call.
  explicit OnlineBodies(OnlineParts parts);

  void check_for_updates(app::Completion done) override;
  void download_update(app::App& app, std::string url, app::Completion done) override;
  void get_announcements(app::Completion done) override;
  void submit_feedback(std::string message, std::string contact, std::string category, app::Completion done) override;
  void email_send_code(std::string email, app::Completion done) override;
  void email_register(std::string email, std::string code, std::string password, app::Completion done) override;
  void email_login(std::string email, std::string password, app::Completion done) override;
  void auth_me(std::string token, app::Completion done) override;
  void auth_logout(std::string token, app::Completion done) override;
  void cloud_list_presets(std::string token, app::Completion done) override;
  void cloud_save_preset(std::string token, std::string name, json::Value payload, app::Completion done) override;
  void cloud_delete_preset(std::string token, std::string id, app::Completion done) override;

 private:
  void run(ApiCall call, app::Completion done);

  OnlineParts parts_;
  // Two downloads at once would write the same file: the second waits.
  std::shared_ptr<std::mutex> download_turn_ = std::make_shared<std::mutex>();
};

}  // namespace zv::online
