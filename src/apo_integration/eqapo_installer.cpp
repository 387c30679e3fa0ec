/*
 * Gets the installer in two requests through one client: the download page, whose text yields the
 * direct link, then the file behind that link. The body is written piece by piece to a PartialFile
 * under a name of its own, which is finished, read back and checked before it is renamed to the
 * installer's name. A return before that rename drops the PartialFile, which tries to remove what
 * was written. Progress runs through the phases resolving, downloading and completed, and a failed
 * call ends without the last one.
 */
#include "apo_integration/eqapo_installer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "apo_integration/eqapo_installer_location.h"
#include "base/file_write.h"
#include "base/path_display.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

// A path holds wide characters on Windows and bytes elsewhere, so each platform opens it in its
// native form and no character of the name is converted. Binary mode keeps the bytes as they are
// on disk.
std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// A partial file of this call alone: two downloads at once never write into
// each other's file, so neither can move a mix of both into place.
fs::path own_partial_path(const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  // The counter tells the calls of one process apart, and the salt, drawn once per process, tells
  // processes apart. One draw of the device is an unsigned int, so two are joined to fill 64 bits.
  static const std::uint64_t salt = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  // Multiplying by an odd number modulo 2^64 maps different counts to different products, and the
  // XOR with a fixed salt keeps them different, so no two calls of a process share a token until
  // the counter wraps. The first call has count 0 and gets the salt itself.
  const std::uint64_t n = (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ salt;
  static const char* digits = "0123456789abcdef";
  std::string token;
  // Shifts 60, 56 and so on down to 0 give sixteen digits, leading zeros included.
  // is_partial_installer accepts just these lower-case digits, so another alphabet here would hide
  // leftover files from the cleanup.
  for (int shift = 60; shift >= 0; shift -= 4) token.push_back(digits[(n >> shift) & 15]);
  return folder / path_from_utf8(std::string(kInstallerFileName) + "." + token + std::string(kPartialFileSuffix));
}

// Removes the file when it is dropped, unless kept.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // The stream is closed before the file is removed. An error of the removal is dropped because a
  // destructor has no caller to answer.
  ~PartialFile() {
    close();
    if (!keep_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  const fs::path& path() const { return path_; }

  std::error_code create() {
    // errno is cleared before the call here and in the methods below, so a value left by an
    // earlier call is not reported as the cause of this one.
    errno = 0;
    file_ = create_new_for_writing(path_);
    if (!file_) return last_file_error_code();
    // The hold is a member apart from the stream and finish() leaves it in place, so it has to be
    // given up with release() before the file is moved.
    hold_ = FileHold(file_);
    return {};
  }
  // Needs a successful create() first. A short count is a failure, while an empty piece writes 0
  // of 0 bytes and passes. Success may only mean that the bytes reached the stream's buffer;
  // finish() reports what fails later.
  std::error_code write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return last_file_error_code();
    return {};
  }
  // Flush and close are both checked, since a full disk may show only when the buffered bytes go
  // out. The flush error is read before fclose can overwrite errno, and it wins when both fail.
  std::error_code finish() {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const std::error_code flush_error = flushed ? std::error_code() : last_file_error_code();
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it reports an error, so the pointer is cleared in either
    // case; otherwise the destructor would close it a second time.
    file_ = nullptr;
    if (!flushed) return flush_error;
    if (!closed) return last_file_error_code();
    return {};
  }
  // The finished file's size and first two bytes, read from the file itself.
  struct Look {
    std::uint64_t size = 0;
    std::string head;
  };
  // Call it after finish(): it opens the file anew by its path, and bytes still in the write
  // buffer would be absent from both the head and the size.
  Expected<Look, std::error_code> look() const {
    errno = 0;
    std::FILE* in = open_for_reading(path_);
    if (!in) return unexpected(last_file_error_code());
    Look look;
    char head[2];
    // Only the bytes really read are kept, so an empty or one-byte file gives a shorter head that
    // cannot equal "MZ".
    look.head.assign(head, std::fread(head, 1, sizeof head, in));
    const bool failed = std::ferror(in) != 0;
    // Taken before fclose, which may change errno.
    const std::error_code error = failed ? last_file_error_code() : std::error_code();
    std::fclose(in);
    if (failed) return unexpected(error);
    std::error_code sized;
    look.size = fs::file_size(path_, sized);
    if (sized) return unexpected(sized);
    return look;
  }
  void keep() { keep_ = true; }
  // Before the rename, which a hold would refuse on Windows.
  void release() { hold_.release(); }

 private:
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
  FileHold hold_;
  bool keep_ = false;
};

// This program's partial installers: the installer's name followed by ".part"
// alone, or by a download's own token and ".part".
bool is_partial_installer(std::string_view name) {
  const std::string_view installer = kInstallerFileName;
  if (!name.starts_with(installer) || !name.ends_with(kPartialFileSuffix)) return false;
  // What stands between the installer's name and ".part": nothing for the plain form, ".3f" for a
  // token 3f. The dot is then cut off and the rest must be lower-case hex digits of any number;
  // ".3G" fails, so that file is left alone.
  std::string_view middle = name.substr(installer.size(), name.size() - installer.size() - kPartialFileSuffix.size());
  if (middle.empty()) return true;
  if (middle.size() < 2 || middle.front() != '.') return false;
  middle.remove_prefix(1);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Refused for its size alone, before it is looked at: said as such, not as a page
// in the installer's place. `announced`: the length the response named.
CommandError too_large(std::optional<std::uint64_t> announced, std::optional<fs::path> partial) {
  std::string message = "安装包过大";
  if (announced) message += "（" + std::to_string(*announced) + " 字节）";
  message += "，超过 Equalizer APO 安装程序的上限 " + std::to_string(kLargestInstallerBytes) + " 字节，已放弃下载。";
  return download_failed(std::move(message), partial);
}

CommandError not_an_installer(const fs::path& partial) {
  return download_failed("下载到的文件不是有效的 Windows 安装程序，可能被镜像站返回了 HTML 页面。", partial);
}

DownloadProgress progress(std::uint64_t downloaded, std::optional<std::uint64_t> total, double percent,
                          std::string phase) {
  return DownloadProgress{downloaded, total, percent, std::move(phase)};
}

}  // namespace

// A total of 0 counts as unknown, which also avoids dividing by zero. 3 of 8 bytes give 37.5, and
// a body that outgrows its total, 12 of 8, is held at 100.
double download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  return std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0);
}

// With the last event at 0 ms, a piece at 30 ms stays silent, one at 60 ms is reported, and one at
// 100 ms stays silent again because only 40 ms have passed. Reaching the total skips the wait, so
// the display does not stop short of the end.
std::optional<DownloadProgress> ProgressThrottle::after_piece(std::uint64_t downloaded, DownloadClock::time_point now) {
  const bool due = now - last_event_ >= kProgressInterval;
  const bool reached = total_ && downloaded >= *total_;
  if (!due && !reached) return std::nullopt;
  last_event_ = now;
  return progress(downloaded, total_, download_percent(downloaded, total_), "downloading");
}

// The http, processes and now members must be set, as they are used without a test; emit and
// candidates may be empty. The steps run in order on the calling thread, and the first failure
// ends the call.
Expected<DownloadResult, CommandError> download_apo_installer(const InstallerDownload& parts) {
  auto emit = [&parts](const DownloadProgress& p) {
    if (parts.emit) parts.emit(p);
  };
  auto client = parts.http->build();
  if (!client) return unexpected(download_failed("无法创建下载客户端：" + http_error_text(client.error())));
  emit(progress(0, std::nullopt, 0, "resolving"));

  HttpTimeLimits limits{kInstallerConnectLimit, kInstallerRequestLimit};
  // The link comes from a page of another site and the user is led to run the
  // file as administrator: no hop of either request may leave HTTPS.
  HttpRequest page_request;
  page_request.url = parts.addresses.page_url;
  page_request.headers = {{"user-agent", std::string(kInstallerUserAgent)},
                          {"accept", std::string(kInstallerPageAccept)}};
  page_request.limits = limits;
  page_request.redirects = HttpRedirectPolicy::https_only;
  page_request.body_cap = kInstallerPageCap;
  std::string link;
  {
    // The page's response lives only in this block and is gone before the file is requested; the
    // link is moved out to survive it.
    auto page = (*client)->send(page_request);
    if (!page)
      return unexpected(download_failed("无法访问 Equalizer APO 官方下载页：" + http_error_text(page.error())));
    const std::uint16_t status = (*page)->status();
    // An HTTP error page still counts as a successful send, so the status has to be tested
    // separately, here and for the file.
    if (status < 200 || status > 299) {
      return unexpected(download_failed("官方下载页返回 HTTP " + std::to_string(status) + "。"));
    }
    auto text = (*page)->text();
    if (!text) return unexpected(download_failed("无法读取官方下载页：" + http_error_text(text.error())));
    auto found = extract_installer_url(*text, parts.addresses.link_prefix);
    if (!found) {
      return unexpected(download_failed("官方下载页没有返回可用的直链，SourceForge 可能临时更改了页面结构。"));
    }
    link = std::move(*found);
  }

  HttpRequest file_request;
  file_request.url = link;
  file_request.headers = {{"user-agent", std::string(kInstallerUserAgent)},
                          {"referer", parts.addresses.page_url},
                          {"accept", std::string(kInstallerFileAccept)}};
  file_request.limits = limits;
  file_request.redirects = HttpRedirectPolicy::https_only;
  auto response = (*client)->send(file_request);
  if (!response) return unexpected(download_failed("下载连接失败：" + http_error_text(response.error())));
  const std::uint16_t status = (*response)->status();
  if (status < 200 || status > 299) {
    return unexpected(download_failed("下载地址返回 HTTP " + std::to_string(status) + "。"));
  }
  std::optional<std::uint64_t> total = (*response)->content_length();
  // A length of 0 is treated as unknown. Kept as a total, it would count as reached after the
  // first piece, and the throttle would let an event through for every piece.
  if (total && *total == 0) total.reset();
  // An announced size over the limit is refused before a folder is prepared, so nothing has been
  // written yet.
  if (total && *total > kLargestInstallerBytes) return unexpected(too_large(total, std::nullopt));

  auto folder = prepare_download_dir(parts.candidates ? parts.candidates() : std::vector<fs::path>{});
  if (!folder) return unexpected(folder.error());
  const fs::path installer = *folder / path_from_utf8(kInstallerFileName);
  // Partial files that downloads of earlier runs left (a killed process, a
  // lost connection) go; one that a running download writes is held and stays.
  remove_abandoned_files(*folder, is_partial_installer);
  PartialFile partial(own_partial_path(*folder));
  if (std::error_code failed = partial.create()) return unexpected(command_error_from_io(failed, partial.path()));

  emit(progress(0, total, 0, "downloading"));
  // The clock starts right after the first "downloading" event, so the next one waits its full
  // interval unless the total is reached sooner.
  ProgressThrottle throttle(total, parts.now());
  std::uint64_t downloaded = 0;
  for (;;) {
    auto piece = (*response)->next_piece();
    if (!piece) return unexpected(download_failed("下载过程中连接中断：" + http_error_text(piece.error())));
    // A piece has three outcomes: an error, an empty optional at the end of the body, or bytes to
    // write.
    if (!*piece) break;
    if (std::error_code failed = partial.write(**piece)) {
      return unexpected(command_error_from_io(failed, partial.path()));
    }
    downloaded += (*piece)->size();
    // The announced length may be missing or wrong, so the bytes received are counted too. The
    // test follows the write, so the partial file exceeds the limit by at most one piece before it
    // is dropped.
    if (downloaded > kLargestInstallerBytes) return unexpected(too_large(std::nullopt, partial.path()));
    if (auto event = throttle.after_piece(downloaded, parts.now())) emit(*event);
  }
  // Resets the response held inside the Expected, so it is let go before the file is checked and
  // moved.
  response->reset();

  if (std::error_code failed = partial.finish()) return unexpected(command_error_from_io(failed, partial.path()));
  auto look = partial.look();
  if (!look) return unexpected(command_error_from_io(look.error(), partial.path()));
  // Both limits are themselves allowed: 1000000 bytes pass and 999999 do not. Windows programs
  // begin with the letters MZ, which an HTML page does not.
  if (look->size < kSmallestInstallerBytes || look->size > kLargestInstallerBytes || look->head != "MZ") {
    return unexpected(not_an_installer(partial.path()));
  }
  const std::uint64_t size = look->size;

  // Renamed over the earlier installer, never deleted first: a failed move keeps it.
  std::error_code moved;
  partial.release();
  // Both names lie in the same folder, so the rename never has to cross from one volume to
  // another.
  fs::rename(partial.path(), installer, moved);
  if (moved) return unexpected(command_error_from_io(moved, installer));
  // Set only after the move has succeeded; set earlier, it would leave the partial file behind
  // when the move fails.
  partial.keep();

  emit(progress(size, size, 100, "completed"));
  // The download has succeeded by now, so a file manager that cannot be started only makes this
  // flag false.
  const bool opened = static_cast<bool>(reveal_in_explorer(*parts.processes, installer));
  return DownloadResult{path_display(installer), size, opened};
}

}  // namespace zv::eqapo
