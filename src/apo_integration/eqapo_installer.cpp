#include "apo_integration/eqapo_installer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "base/file_write.h"
#include "base/env.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"

#ifndef ZV_EQAPO_INSTALLER_PAGE_URL
#error "ZV_EQAPO_INSTALLER_PAGE_URL is set by the build"
#endif
#ifndef ZV_EQAPO_INSTALLER_LINK_PREFIX
#error "ZV_EQAPO_INSTALLER_LINK_PREFIX is set by the build"
#endif

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

std::error_code last_file_error_code() {
  const int code = last_file_error();
  return std::error_code(code != 0 ? code : EIO, std::system_category());
}

std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

CommandError download_failed(std::string message, const std::optional<fs::path>& path = std::nullopt) {
  return command_error("downloadFailed", std::move(message), path);
}

// A partial file of this call alone: two downloads at once never write into
// each other's file, so neither can move a mix of both into place.
fs::path own_partial_path(const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t salt = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  const std::uint64_t n = (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ salt;
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (int shift = 60; shift >= 0; shift -= 4) token.push_back(digits[(n >> shift) & 15]);
  return folder / path_from_utf8(std::string(kInstallerFileName) + "." + token + std::string(kPartialFileSuffix));
}

// Removes the file when it is dropped, unless kept.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    close();
    if (!keep_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  const fs::path& path() const { return path_; }

  std::error_code create() {
    errno = 0;
    file_ = create_new_for_writing(path_);
    if (!file_) return last_file_error_code();
    hold_ = FileHold(file_);
    return {};
  }
  std::error_code write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return last_file_error_code();
    return {};
  }
  std::error_code finish() {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const std::error_code flush_error = flushed ? std::error_code() : last_file_error_code();
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed) return flush_error;
    if (!closed) return last_file_error_code();
    return {};
  }
  Expected<std::string, std::error_code> read_back() const {
    errno = 0;
    std::FILE* in = open_for_reading(path_);
    if (!in) return unexpected(last_file_error_code());
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
      bytes.append(buffer, n);
      if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(in) != 0;
    const std::error_code error = failed ? last_file_error_code() : std::error_code();
    std::fclose(in);
    if (failed) return unexpected(error);
    return bytes;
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
  std::string_view middle = name.substr(installer.size(), name.size() - installer.size() - kPartialFileSuffix.size());
  if (middle.empty()) return true;
  if (middle.size() < 2 || middle.front() != '.') return false;
  middle.remove_prefix(1);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hresult_hex(std::uint32_t code) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 15]);
  return out;
}

DownloadProgress progress(std::uint64_t downloaded, std::optional<std::uint64_t> total, double percent,
                          std::string phase) {
  return DownloadProgress{downloaded, total, percent, std::move(phase)};
}

}  // namespace

InstallerAddresses installer_addresses() {
  return InstallerAddresses{ZV_EQAPO_INSTALLER_PAGE_URL, ZV_EQAPO_INSTALLER_LINK_PREFIX};
}

std::optional<std::string> extract_installer_url(std::string_view page, std::string_view link_prefix) {
  if (link_prefix.empty()) return std::nullopt;
  const std::size_t start = page.find(link_prefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = page.substr(start);
  rest = rest.substr(0, std::min(rest.find('"'), rest.find('\'')));
  std::string link;
  link.reserve(rest.size());
  constexpr std::string_view amp = "&amp;";
  for (std::size_t i = 0; i < rest.size();) {
    if (rest.substr(i, amp.size()) == amp) {
      link.push_back('&');
      i += amp.size();
    } else {
      link.push_back(rest[i++]);
    }
  }
  if (link.size() < link_prefix.size() || !link.starts_with(link_prefix)) return std::nullopt;
  return link;
}

DownloadFolderSources download_folder_sources_from_system() {
  // One that cannot be made is refused with its reason when it is tried.
  auto temp = make_private_temp_folder();
  return DownloadFolderSources{env_var_path("USERPROFILE"), env_var_path("LOCALAPPDATA"), env_var_path("PUBLIC"),
                               temp ? *temp : private_temp_folder_path(), user_download_folder()};
}

std::vector<fs::path> download_dir_candidates(const DownloadFolderSources& sources) {
  std::vector<fs::path> out;
  if (sources.user_downloads) out.push_back(*sources.user_downloads / "Zorvelin");
  if (sources.user_profile) out.push_back(*sources.user_profile / "Downloads" / "Zorvelin");
  if (sources.local_app_data) out.push_back(*sources.local_app_data / "Zorvelin" / "downloads");
  if (sources.public_folder) out.push_back(*sources.public_folder / "Downloads" / "Zorvelin");
  out.push_back(sources.temp / "Zorvelin" / "downloads");
  return out;
}

Expected<fs::path, CommandError> prepare_download_dir(const std::vector<fs::path>& candidates) {
  std::string notes;
  auto note = [&notes](std::string text) {
    if (!notes.empty()) notes += "；";
    notes += text;
  };
  for (const fs::path& folder : candidates) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      note(path_display(folder) + ": 无法创建");
      continue;
    }
    // Others must have no say over the folder the installer lands in: it is
    // made private when it is ours, and refused when it is not.
    (void)make_folder_private(folder);
    if (auto checked = check_folder_is_users(folder); !checked) {
      note(path_display(folder) + ": " + os_error_text(checked.error()));
      continue;
    }
    const fs::path probe = folder / path_from_utf8(kDownloadProbeFileName);
    std::error_code failed;
    std::error_code ignored;
    // Replaced, never written through: a link in its place goes first.
    if (fs::is_symlink(fs::symlink_status(probe, ignored))) fs::remove(probe, ignored);
    errno = 0;
    std::FILE* file = open_for_writing(probe, FinalLink::refuse);
    if (!file) {
      failed = last_file_error_code();
    } else {
      errno = 0;
      const bool written = std::fwrite("ok", 1, 2, file) == 2 && std::fflush(file) == 0;
      if (!written) failed = last_file_error_code();
      errno = 0;
      if (std::fclose(file) != 0 && !failed) failed = last_file_error_code();
    }
    if (failed) {
      note(path_display(folder) + ": " + os_error_text(failed));
      continue;
    }
    fs::remove(probe, ignored);
    return folder;
  }
  return unexpected(download_failed("无法创建安装包下载目录（" + notes +
                                    "）。请从文件资源管理器直接启动澜岑，或手动指定一个可写目录。"));
}

std::optional<fs::path> find_downloaded_installer(const std::vector<fs::path>& candidates) {
  for (const fs::path& folder : candidates) {
    const fs::path installer = folder / path_from_utf8(kInstallerFileName);
    std::error_code ec;
    const fs::file_status status = fs::status(installer, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) return installer;
  }
  return std::nullopt;
}

double download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  return std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0);
}

std::optional<DownloadProgress> ProgressThrottle::after_piece(std::uint64_t downloaded, DownloadClock::time_point now) {
  const bool due = now - last_event_ >= kProgressInterval;
  const bool reached = total_ && downloaded >= *total_;
  if (!due && !reached) return std::nullopt;
  last_event_ = now;
  return progress(downloaded, total_, download_percent(downloaded, total_), "downloading");
}

Expected<void, CommandError> reveal_in_explorer(Processes& processes, const fs::path& file) {
  auto revealed = processes.reveal_file(file);
  if (revealed) return {};
  const RevealError& e = revealed.error();
  switch (e.step) {
    case RevealError::Step::locate:
      return unexpected(command_error("openFolderFailed", "无法定位安装包（HRESULT 0x" + hresult_hex(e.code) + "）。"));
    case RevealError::Step::select:
      return unexpected(
          command_error("openFolderFailed", "无法在资源管理器中定位安装包（HRESULT 0x" + hresult_hex(e.code) + "）。"));
    case RevealError::Step::start:
      break;
  }
  // No file manager could be started at all: there is no result code to show.
  return unexpected(command_error("openFolderFailed", "无法打开安装包所在的文件夹：" + e.message));
}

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
  std::string link;
  {
    auto page = (*client)->send(page_request);
    if (!page)
      return unexpected(download_failed("无法访问 Equalizer APO 官方下载页：" + http_error_text(page.error())));
    const std::uint16_t status = (*page)->status();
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
  if (total && *total == 0) total.reset();

  auto folder = prepare_download_dir(parts.candidates ? parts.candidates() : std::vector<fs::path>{});
  if (!folder) return unexpected(folder.error());
  const fs::path installer = *folder / path_from_utf8(kInstallerFileName);
  // Partial files that downloads of earlier runs left (a killed process, a
  // lost connection) go; one that a running download writes is held and stays.
  remove_abandoned_files(*folder, is_partial_installer);
  PartialFile partial(own_partial_path(*folder));
  if (std::error_code failed = partial.create()) return unexpected(command_error_from_io(failed, partial.path()));

  emit(progress(0, total, 0, "downloading"));
  ProgressThrottle throttle(total, parts.now());
  std::uint64_t downloaded = 0;
  for (;;) {
    auto piece = (*response)->next_piece();
    if (!piece) return unexpected(download_failed("下载过程中连接中断：" + http_error_text(piece.error())));
    if (!*piece) break;
    if (std::error_code failed = partial.write(**piece)) {
      return unexpected(command_error_from_io(failed, partial.path()));
    }
    downloaded += (*piece)->size();
    if (auto event = throttle.after_piece(downloaded, parts.now())) emit(*event);
  }
  response->reset();

  if (std::error_code failed = partial.finish()) return unexpected(command_error_from_io(failed, partial.path()));
  auto bytes = partial.read_back();
  if (!bytes) return unexpected(command_error_from_io(bytes.error(), partial.path()));
  if (bytes->size() < kSmallestInstallerBytes || !bytes->starts_with("MZ")) {
    return unexpected(
        download_failed("下载到的文件不是有效的 Windows 安装程序，可能被镜像站返回了 HTML 页面。", partial.path()));
  }
  const std::uint64_t size = bytes->size();
  bytes->clear();
  bytes->shrink_to_fit();

  // Renamed over the earlier installer, never deleted first: a failed move keeps it.
  std::error_code moved;
  partial.release();
  fs::rename(partial.path(), installer, moved);
  if (moved) return unexpected(command_error_from_io(moved, installer));
  partial.keep();

  emit(progress(size, size, 100, "completed"));
  const bool opened = static_cast<bool>(reveal_in_explorer(*parts.processes, installer));
  return DownloadResult{path_display(installer), size, opened};
}

Expected<DownloadResult, CommandError> open_installer_location(Processes& processes,
                                                               const std::vector<fs::path>& candidates) {
  const auto installer = find_downloaded_installer(candidates);
  if (!installer) {
    return unexpected(command_error("installerMissing", "还没有下载 Equalizer APO 安装包，请先点击「一键安装」。"));
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(*installer, ec);
  if (ec) {
    return unexpected(command_error("installerMissing", "无法读取已下载的安装包：" + os_error_text(ec), *installer));
  }
  const bool opened = static_cast<bool>(reveal_in_explorer(processes, *installer));
  return DownloadResult{path_display(*installer), static_cast<std::uint64_t>(size), opened};
}

}  // namespace zv::eqapo
