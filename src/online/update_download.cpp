/*
 * Downloads the installer, checks it and starts it, stopping at the first failure with its
 * message. run_update_download judges the address, the status and the announced length before it
 * touches the disk, then writes the pieces to a new file while a ProgressTracker counts them and
 * decides which are worth an event. A guard deletes the file unless the body came to its end and
 * the file closed without error; after that the signature is verified, and only then is the
 * installer started.
 */
#include "online/update_download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/elevating_start.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "online/api.h"
#include "records/json_writer.h"

namespace zv::online {
namespace {

constexpr std::uint64_t kEventStepBytes = 262144;  // 256 KiB

// Closes the file on the failure paths, where the result of fclose no longer matters. The
// successful path releases the pointer and closes by hand to see that result.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  // A copy would run the action a second time.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { action_(); }

 private:
  Action action_;
};

// The percent comes as a JSON value so that the first and last events can carry the integers 0 and
// 100 while those between carry a double. A total of 0 means that the length is not known.
std::string event_payload(std::uint64_t downloaded, std::uint64_t total, const json::Value& percent) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("downloaded")
      .unsigned_integer(downloaded)
      .key("percent")
      .value(percent)
      .key("total")
      .unsigned_integer(total)
      .end_object();
  return out;
}

zv::Unexpected<std::string> fail(std::string_view phrase, std::string_view cause) {
  return zv::unexpected(failure_text(phrase, cause));
}

zv::Unexpected<std::string> fail(std::string message) { return zv::unexpected(std::move(message)); }

std::string incomplete_text(std::uint64_t downloaded, std::uint64_t total) {
  return "更新下载不完整：" + std::to_string(downloaded) + "/" + std::to_string(total) + " 字节，请重试。";
}

}  // namespace

bool is_update_address(std::string_view url) { return url.size() >= 8 && url.substr(0, 8) == "https://"; }

std::string ProgressTracker::first_event() const { return event_payload(0, total_, json::Value(0)); }

std::string ProgressTracker::last_event() const { return event_payload(downloaded_, total_, json::Value(100)); }

std::string ProgressTracker::event(double percent) const {
  return event_payload(downloaded_, total_, json::Value(percent));
}

// With a total of 600000 and pieces of 200000, the first gives nothing (200000 is below 262144),
// the second an event at about 66.7 percent, and the third one at 100: it is only 200000 past the
// last event but completes the total. Steps count from the last event, not from multiples of 256
// KiB.
std::optional<std::string> ProgressTracker::add_piece(std::uint64_t length) {
  downloaded_ += length;
  const bool step_passed = downloaded_ - last_emitted_ >= kEventStepBytes;
  const bool completed = total_ > 0 && downloaded_ >= total_;
  if (!step_passed && !completed) return std::nullopt;
  last_emitted_ = downloaded_;
  const double percent =
      total_ == 0 ? 0.0 : std::min(static_cast<double>(downloaded_) / static_cast<double>(total_) * 100.0, 100.0);
  return event(percent);
}

zv::Expected<std::filesystem::path, std::string> run_update_download(const std::string& url,
                                                                     UpdateDownloadParts& parts) {
  if (!is_update_address(url)) return fail("更新地址必须使用 HTTPS。");
  if (auto built = parts.download->build_client(); !built) return fail("创建下载器", built.error());
  auto head = parts.download->send(url);
  if (!head) return fail("下载更新", head.error());
  if (!is_success_status(head->status)) return fail(status_failure_text("下载更新", head->status));

  // A missing length becomes 0, which the checks below read as unknown: the comparisons with the
  // total are then skipped and the percent stays 0 until the last event.
  ProgressTracker progress(head->content_length.value_or(0));
  if (progress.total() > kUpdateBodyCap) {
    return fail("下载更新", "文件过大（" + std::to_string(progress.total()) + " 字节，上限 " +
                                std::to_string(kUpdateBodyCap) + " 字节）");
  }
  if (!parts.installer) return fail("保存更新", os_error_text(parts.installer.error()));
  const std::filesystem::path& installer = *parts.installer;
  {
    // An earlier download's file, or a link in its place, is replaced, never written through.
    std::error_code ignored;
    // symlink_status looks at a link itself, not at its target, so the link is what gets removed.
    // A folder of that name is left alone, since remove would delete an empty one.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(installer, ignored))) {
      std::filesystem::remove(installer, ignored);
    }
    // Successful calls need not reset errno, so it is cleared before each file call whose failure
    // is reported.
    errno = 0;
    File file(create_new_for_writing(installer));
    if (!file) return fail("保存更新", os_error_text(last_file_error()));
    // Part of an installer is of no use to anyone, and could be started by hand.
    bool whole = false;
    // Declared after the file and the flag, so it runs while both still exist. The file is closed
    // first because Windows may refuse to delete one that is open.
    const ScopeExit remove_partial([&] {
      if (whole) return;
      file.reset();
      std::error_code not_removed;
      std::filesystem::remove(installer, not_removed);
    });
    parts.emit_progress(progress.first_event());
    for (;;) {
      auto piece = parts.download->next_piece();
      if (!piece) return fail("读取更新", piece.error());
      if (!*piece) break;
      // The view is valid only until the next call of next_piece, so the bytes are written before
      // the loop goes round.
      const std::string_view bytes = **piece;
      errno = 0;
      if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return fail("写入更新", os_error_text(last_file_error()));
      }
      if (progress.total() > 0 && progress.downloaded() + bytes.size() > progress.total()) {
        // More than announced is no installer we were offered; a body that goes on
        // past it would otherwise fill the temporary folder.
        return fail(incomplete_text(progress.downloaded() + bytes.size(), progress.total()));
      }
      if (auto event = progress.add_piece(bytes.size())) parts.emit_progress(std::move(*event));
    }
    if (progress.total() > 0 && progress.downloaded() != progress.total()) {
      return fail(incomplete_text(progress.downloaded(), progress.total()));
    }
    // Buffered bytes that cannot reach the disk are a failed write too.
    errno = 0;
    // fclose ends the stream even when it fails, so the pointer is released first and the guard
    // cannot close it again. The flag is set only after this, so a failed close removes the file.
    if (std::fclose(file.release()) != 0) return fail("写入更新", os_error_text(last_file_error()));
    whole = true;
  }
  // Reports the end of the download, not of the update: the signature check and the start can
  // still fail. With a known length it repeats the numbers of the completing piece's event.
  parts.emit_progress(progress.last_event());

  if (auto verified = parts.signature->verify(installer); !verified) {
    return fail("启动安装程序", verified.error());
  }
  DetachedStart how;
  how.hide_console = true;
  if (auto started = app::start_detached_elevating(*parts.processes, installer, {}, how); !started) {
    return fail("启动安装程序", started.error().message);
  }
  return installer;
}

}  // namespace zv::online
