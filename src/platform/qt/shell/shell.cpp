#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QQuickWindow>
#include <QTranslator>
#include <QWebEngineUrlScheme>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/os_error.h"
#include "base/system_paths.h"
#include "platform/qt/shell/internal.h"
#include "platform/qt/shell/qt_shell.h"

namespace zv::qt {
namespace {

// Chromium's flags for this program: the page's timers keep their pace while the
// window is hidden in the tray, because the page polls and debounces with them.
// As root (the elevated restart) Chromium refuses to start inside its sandbox.
void add_chromium_flags() {
  std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
  std::vector<const char*> wanted{"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                  "--disable-backgrounding-occluded-windows"};
  if (::geteuid() == 0) wanted.push_back("--no-sandbox");
  for (const char* flag : wanted) {
    if (flags.find(flag) == std::string::npos) flags += std::string(flags.empty() ? "" : " ") + flag;
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

// An elevated copy is handed the HOME and XDG folders of the user who started
// it, so that it finds the user's settings. The toolkit's own data and cache
// (the web engine's profile files, Qt's shader cache) go to the folders of its
// own user instead: the administrator's files in the user's folders would be
// of no use to the user's own copy.
void keep_toolkit_files_own() {
  if (!elevated_for_user()) return;
  const auto home = own_home_folder();
  if (!home) return;
  ::setenv("XDG_DATA_HOME", (*home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (*home / ".cache").c_str(), 1);
}

// XDG_DATA_HOME is set to its default when absent, before Qt and Chromium start their
// threads: the web-view profile is later made with it pointed elsewhere for a moment,
// and replacing a variable, unlike adding one, never moves the environment's table
// under a reader on another thread.
void prepare_web_engine_environment() {
  const char* home = std::getenv("HOME");
  if (!std::getenv("XDG_DATA_HOME") && home && *home) {
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 0);
  }
}

void register_own_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure, so the page is a secure context; CORS-enabled, so its module scripts load.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether this display draws OpenGL in software (Mesa's llvmpipe, softpipe or swrast,
// as a virtual display or a remote desktop does) or gives none at all.
bool opengl_in_software() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return true;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const QString renderer = QString::fromLatin1(name ? name : "").toLower();
  context.doneCurrent();
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (renderer.contains(QLatin1String(software))) return true;
  }
  return false;
}

// Without a GPU, Qt Quick's OpenGL path redraws the whole window for each frame of the
// page (a blinking caret kept 8 % of a core busy), where its software renderer draws
// only what changed; Chromium's GPU process would rasterise through the same software
// OpenGL. A renderer the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept. Runs
// once Qt's display connection is open, before the web engine and the first window.
void choose_renderer() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) return;
  if (!opengl_in_software()) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Set by add_chromium_flags, so only replaced here.
  std::string flags = env_text("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.find("--disable-gpu") == std::string::npos) {
    flags += std::string(flags.empty() ? "" : " ") + "--disable-gpu";
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  }
}

bool wayland_display_answers(const std::string& name) {
  std::string path = name;
  if (path.front() != '/') {
    const std::string runtime = env_text("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool x_display_opens() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool opened = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  return opened;
}

// Qt's window-system plugins abort the process when their display cannot be
// opened, so this is asked first: the reason, or nothing when a display answers
// (or the platform chosen needs none, such as "offscreen").
std::optional<std::string> display_unavailable() {
  std::string platform = env_text("QT_QPA_PLATFORM");
  platform = platform.substr(0, platform.find_first_of(";:"));
  const bool x11 = platform.empty() || platform == "xcb";
  const bool wayland = platform.empty() || platform.starts_with("wayland");
  if (!x11 && !wayland) return std::nullopt;
  const std::string x_name = env_text("DISPLAY"), wayland_name = env_text("WAYLAND_DISPLAY");
  if (x11 && !x_name.empty() && x_display_opens()) return std::nullopt;
  if (wayland && !wayland_name.empty() && wayland_display_answers(wayland_name)) return std::nullopt;
  std::string reason;
  if (x11) reason = x_name.empty() ? "DISPLAY is not set" : "the X display " + x_name + " cannot be opened";
  if (wayland) {
    if (!reason.empty()) reason += ", and ";
    reason += wayland_name.empty() ? "WAYLAND_DISPLAY is not set"
                                   : "the Wayland display " + wayland_name + " does not answer";
  }
  return "no display can be opened: " + reason;
}

// The program speaks Chinese whatever the system's language: so do Qt's own dialogs
// (the page's file chooser, the web view's menus). A catalog that is not installed
// leaves those texts in English.
void load_qt_translations(QApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalog : {"qt_zh_CN", "qtwebengine_zh_CN"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QString::fromLatin1(catalog), folder)) {
      QApplication::installTranslator(translator);
    } else {
      qWarning("Qt's translations %s are not in %s", catalog, qPrintable(folder));
      delete translator;
    }
  }
}

// Longer than a copy's exit takes at most (the exit's deadline, then as long again
// for the last resort).
constexpr std::chrono::milliseconds kWaitForEndingCopy{30'000};

class QtBuilder final : public shell::CoreBuilder {
 public:
  QtBuilder(int& argc, char** argv) : argc_(argc), argv_(argv) {}

  Expected<shell::BuiltApp, shell::ShellError> build(shell::ShellContext context) override {
    std::unique_ptr<SingleInstance> guard;
    if (wants_single_instance()) {
      guard = std::make_unique<SingleInstance>(context.identifier);
      if (!guard->acquire_lock_only() && guard->lock_error() != 0) {
        // No guard can be had here (its folder is unusable): this copy runs
        // unguarded rather than ending unseen as if another copy had taken over.
        qWarning("single-instance guard unavailable: %s", os_error_text(guard->lock_error()).c_str());
        guard.reset();
      } else if (!guard->owned()) {
        SecondInstanceMessage message;
        for (int i = 0; i < argc_; ++i) message.args.emplace_back(argv_[i]);
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) message.working_directory = cwd;
        // A copy that is ending takes no hand-over: this one waits for it to end
        // and starts in its place.
        switch (guard->hand_over_or_own(message, kWaitForEndingCopy)) {
          case SingleInstance::Start::handed_over:
            return shell::BuiltApp{};
          case SingleInstance::Start::gave_up:
            qWarning("the running copy took neither this start nor ended; this copy ends");
            return shell::BuiltApp{};
          case SingleInstance::Start::owner:
            break;
        }
      }
    }
    if (auto reason = display_unavailable()) return unexpected(shell::ShellError{*reason});
    add_chromium_flags();
    keep_toolkit_files_own();
    prepare_web_engine_environment();
    // Qt WebEngine tells of its set-up at every start (some 25 lines of information):
    // Qt's information is off unless QT_LOGGING_RULES, read after these rules, asks for it.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*.info=false"));
    register_own_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto* qapp = new QApplication(argc_, argv_);
    load_qt_translations(*qapp);
    choose_renderer();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(context.package.short_name));
    QApplication::setApplicationDisplayName(QString::fromStdString(context.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.package.version));
    if (const auto& icon = context.default_window_icon;
        icon && icon->width > 0 && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
      const QImage picture(icon->rgba.data(), static_cast<int>(icon->width), static_cast<int>(icon->height),
                           static_cast<int>(icon->width * 4), QImage::Format_RGBA8888);
      QApplication::setWindowIcon(QIcon(QPixmap::fromImage(picture.copy())));
    }
    if (guard) guard->listen();
    auto* app = new QtApp(*qapp, std::move(context), std::move(parts_), std::move(guard));
    // The application lives until the process ends, as the port promises.
    return shell::BuiltApp{app};
  }

 private:
  int& argc_;
  char** argv_;
};

class QtShell final : public shell::Shell {
 public:
  QtShell(int& argc, char** argv) : argc_(argc), argv_(argv) {}
  std::unique_ptr<shell::Builder> create_builder() override { return std::make_unique<QtBuilder>(argc_, argv_); }

 private:
  int& argc_;
  char** argv_;
};

}  // namespace

std::unique_ptr<shell::Shell> make_qt_shell(int& argc, char** argv) { return std::make_unique<QtShell>(argc, argv); }

}  // namespace zv::qt
