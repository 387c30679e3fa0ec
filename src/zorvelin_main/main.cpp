// The desktop program zorvelin: wires the adapters of this platform into the
// command layer and hands over to run.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apo_integration/apo_bodies.h"
#include "apo_integration/device_binding.h"
#include "app/run.h"
#include "app_shell/main_window.h"
#include "app_shell/shell_commands.h"
#include "app_shell/shell_configuration.h"
#include "app_shell/tray.h"
#include "app_shell/web_view_data_folder.h"
#include "audio_route/saved_device_file.h"
#include "engine_bodies/engine_app_bodies.h"
#include "audio_engine/engine_dsp_parts.h"
#include "base/env.h"
#include "base/stderr_line.h"
#include "base/system_paths.h"
#include "base/utf.h"
#include "online/online_bodies.h"
#include "zorvelin_main/tile_icon.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/console/windows_console.h"
#include "platform/windows/http/winhttp_client.h"
#include "platform/windows/process/windows_processes.h"
#include "platform/windows/registry/windows_registry.h"
#include "platform/windows/shell/win32_shell.h"
#include "platform/windows/signature/wintrust_signature.h"
#include "platform/windows/wasapi/wasapi_host.h"
#if defined(ZV_DEV_SERVICE)
#include "platform/windows/shell/test_bridge.h"
#endif
#else
#include <unistd.h>

#include "page/program_page.h"
#include "platform/linux/code_signature/osslsigncode_signature.h"
#include "platform/linux/http/curl_http.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/qt/shell/qt_shell.h"
#endif

namespace {

// The adapters of this platform; they live until the process ends.
struct Adapters {
  zv::Processes* processes = nullptr;
  zv::Registry* registry = nullptr;
  zv::HttpClientFactory* http = nullptr;
  zv::CodeSignature* signature = nullptr;
  std::unique_ptr<zv::shell::Shell> shell;
  zv::app::DataFolderSources (*data_folder_sources)() = nullptr;
};

#ifndef _WIN32

// The HTTP client. The development flavour may be pointed at the local stand-in of
// the web service: ZV_HTTP_TEST_CA_FILE names the root to trust instead of the
// system's, ZV_HTTP_TEST_CONNECT_TO lists "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
// entries separated by commas. The addresses and the texts the page sees stay those
// of the real service. The release flavour reads neither: whoever can set a user's
// environment must not be able to stand in for the service or its certificates.
zv::HttpClientFactory* new_http_client_factory(zv::Registry* registry) {
#if defined(ZV_DEV_SERVICE)
  const auto ca_file = zv::env_var("ZV_HTTP_TEST_CA_FILE");
  const auto connect_to = zv::env_var("ZV_HTTP_TEST_CONNECT_TO");
  if (!ca_file && !connect_to) return new zv::CurlHttpFactory(registry);
  zv::CurlHttpTestOptions test;
  if (ca_file) test.ca_file = *ca_file;
  if (connect_to) {
    std::string_view rest = *connect_to;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (std::string_view entry = rest.substr(0, comma); !entry.empty()) test.connect_to.emplace_back(entry);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return new zv::CurlHttpFactory(registry, {}, std::move(test));
#else
  return new zv::CurlHttpFactory(registry);
#endif
}

// The registry's files. The release flavour keeps the machine hive in the system's
// file whatever the environment says: that hive names what the finishing mode runs
// with administrator rights, and the elevated copy is handed the caller's folders
// (and, when the caller is root already, all of its environment). The development
// flavour's tests give the machine hive a file of their own in
// ZV_REGISTRY_TEST_MACHINE_FILE (an absolute path).
zv::FileRegistryPaths registry_paths() {
  zv::FileRegistryPaths paths = zv::default_file_registry_paths();
#if defined(ZV_DEV_MACHINE_STORE)
  if (auto file = zv::env_var_path("ZV_REGISTRY_TEST_MACHINE_FILE"); file && file->is_absolute()) {
    paths.machine_store_file = *file;
  }
#endif
  return paths;
}

Adapters linux_adapters(int& argc, char** argv) {
  Adapters adapters;
  auto* processes = new zv::PosixProcesses();
  adapters.processes = processes;
  adapters.registry = new zv::FileRegistry(registry_paths());
  adapters.http = new_http_client_factory(adapters.registry);
  adapters.signature = new zv::OsslsigncodeSignature(*processes);
  adapters.shell = zv::qt::make_qt_shell(argc, argv);
  adapters.data_folder_sources = zv::app::xdg_data_folder_sources;
  return adapters;
}

std::unique_ptr<zv::audio::Host> audio_host() { return zv::audio::new_linux_audio_host("zorvelin"); }
std::uint64_t process_id() { return static_cast<std::uint64_t>(getpid()); }
zv::AssetTable page_assets() { return zv::program_page(); }

#else

// The shell's options. The development flavour lets a test harness in through the
// loopback bridge when the environment names its port and token; the release
// flavour has no bridge at all.
zv::win32::Win32ShellOptions shell_options() {
  zv::win32::Win32ShellOptions options;
#if defined(ZV_DEV_SERVICE)
  if (auto settings = zv::win32::test_bridge_settings_from_env()) {
    options.on_built = [settings = std::move(*settings)](zv::win32::CallPort& port) mutable {
      zv::win32::start_test_bridge(port, std::move(settings));
    };
  }
#endif
  return options;
}

Adapters windows_adapters() {
  Adapters adapters;
  adapters.processes = new zv::WindowsProcesses();
  adapters.registry = new zv::WindowsRegistry();
  adapters.http = new zv::WinHttpFactory(adapters.registry);
  adapters.signature = new zv::WinTrustSignature();
  adapters.shell = zv::win32::make_win32_shell(shell_options());
  adapters.data_folder_sources = zv::app::data_folder_sources_from_system;
  return adapters;
}

// A start-up failure also in a message box: a GUI program's standard error is seen
// only when something redirected it, and the program ends right after.
void show_startup_failure(std::string_view line) {
  zv::write_stderr_line(line);
  const std::u16string text = zv::utf8_to_utf16(line);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()), L"澜岑",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

std::unique_ptr<zv::audio::Host> audio_host() { return zv::audio::wasapi::new_wasapi_host(); }
std::uint64_t process_id() { return GetCurrentProcessId(); }
// The page host (WebView2) is not part of this build: the window says so.
zv::AssetTable page_assets() { return {}; }

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  // The arguments as the system split them, in UTF-8 rather than the code page.
  std::vector<std::string> args{argc > 0 ? std::string(argv[0]) : std::string("zorvelin")};
  for (std::string& arg : zv::windows_console::arguments()) args.push_back(std::move(arg));
  Adapters adapters = windows_adapters();
#else
  const std::vector<std::string> args(argv, argv + argc);
  Adapters adapters = linux_adapters(argc, argv);
#endif

  // Everything below lives until the process ends: end_process skips destructors.
  zv::Processes* processes = adapters.processes;
  zv::Registry* registry = adapters.registry;
  zv::HttpClientFactory* http = adapters.http;
  auto* runtime = new zv::app::AsyncRuntime();

  zv::app::RunParts parts(*adapters.shell, *runtime);
  parts.assets = page_assets();
  parts.generate_context = [](const zv::AssetTable& assets) -> zv::Expected<zv::shell::ShellContext, std::string> {
    return zv::app::generate_context(assets, zv::draw_tile_icon(64));
  };
  parts.bodies.shell =
      std::make_shared<zv::app::SystemShellCommands>(*registry, *processes, [] { return zv::current_exe_path(); });
  parts.bodies.engine =
      std::make_shared<zv::EngineAppBodies>(audio_host(), std::make_shared<zv::EngineDspParts>(), *processes,
                                            process_id(), std::cerr, zv::saved_device_file_path());
  parts.bodies.apo = std::make_shared<zv::ApoBodies>(*processes, *registry, *http, *runtime);
  parts.finish_apo_setup = [registry, processes] {
    return zv::eqapo::finish_apo_setup_mode(*registry, *processes, zv::write_stderr_line);
  };
  zv::online::OnlineParts online;
  online.runtime = runtime;
  online.http = http;
  online.signature = adapters.signature;
  online.processes = processes;
  parts.bodies.online = std::make_shared<zv::online::OnlineBodies>(std::move(online));
  parts.setup.create_main_window = [sources = adapters.data_folder_sources](zv::shell::App& app) {
    zv::MoveFunction<void(std::string_view)> error_line(zv::write_stderr_line);
    return zv::app::create_main_window(app, sources(), error_line);
  };
  parts.setup.setup_tray = [](zv::shell::App& app) {
    zv::MoveFunction<void(std::string_view)> error_line(zv::write_stderr_line);
    return zv::app::setup_tray(app, error_line);
  };
  parts.on_window_event = zv::app::on_window_event;
#ifdef _WIN32
  parts.write_error_line = show_startup_failure;
#endif
  parts.on_second_instance = zv::app::on_second_instance;

  const int code = zv::app::run(args, std::move(parts));
#if defined(_WIN32) && defined(ZV_DEV_SERVICE)
  zv::win32::send_test_bridge_answers();
#endif
  static_cast<void>(adapters.shell.release());  // the application it built is still in use by the shell's threads
#ifdef _WIN32
  zv::win32::end_process(code);
#else
  zv::app::end_process(code);
#endif
}
