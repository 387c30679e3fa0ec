// Equalizer APO's installer: download and the folder it lies in.

#include <exception>
#include <string>
#include <utility>

#include "apo_integration/apo_app_bodies.h"
#include "records/apo_results.h"
#include "records/command_error.h"

namespace zv {

namespace {

using InstallerAnswer = Expected<DownloadResult, CommandError>;

app::Outcome installer_outcome(const InstallerAnswer& answer) {
  if (!answer) return app::json_error(serialize_command_error(answer.error()));
  return app::json_result(serialize_download_result(*answer));
}

}  // namespace

app::Outcome ApoAppBodies::open_installer_location() {
  return installer_outcome(
      eqapo::open_installer_location(processes_, eqapo::download_dir_candidates(installer_.folders())));
}

void ApoAppBodies::download_apo_installer(app::App& app, app::Completion done) {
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
  runtime_.spawn_network<app::Outcome>(
      [download = std::move(download)]() mutable -> app::Outcome {
        try {
          return installer_outcome(eqapo::download_apo_installer(download));
        } catch (const std::exception& e) {
          return installer_outcome(
              unexpected(command_error("downloadFailed", std::string("下载任务异常结束：") + e.what())));
        }
      },
      [done](app::Outcome outcome) { done(std::move(outcome)); });
}

}  // namespace zv
