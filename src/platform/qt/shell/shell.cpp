#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWebEngineUrlScheme>
#include <cstdlib>

#include "base/os_error.h"
#include "platform/qt/shell/internal.h"
#include "platform/qt/shell/qt_shell.h"

namespace zv::qt {
namespace {

// Chromium's flags for this program: the page's timers keep their pace while the
// window is hidden in the tray, because the page polls and debounces with them.
void add_chromium_flags() {
  std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
  for (const char* flag : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                           "--disable-backgrounding-occluded-windows"}) {
    if (flags.find(flag) == std::string::npos) flags += std::string(flags.empty() ? "" : " ") + flag;
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

void register_own_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure, so the page is a secure context; CORS-enabled, so its module scripts load.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

class QtBuilder final : public shell::Builder {
 public:
  QtBuilder(int& argc, char** argv) : argc_(argc), argv_(argv) {}

  void add_single_instance(shell::SecondInstanceHandler handler) override {
    parts_.on_second_instance = std::move(handler);
    single_instance_ = true;
  }
  bool manage_state(std::type_index type, std::shared_ptr<void> value) override {
    return parts_.states.emplace(type, std::move(value)).second;
  }
  void add_window_event_listener(shell::WindowEventHandler listener) override {
    parts_.window_listeners.push_back(std::move(listener));
  }
  void set_setup(shell::SetupHandler setup) override { parts_.setup = std::move(setup); }
  void set_command_handler(shell::CommandHandler handler) override { parts_.command_handler = std::move(handler); }

  Expected<shell::BuiltApp, shell::ShellError> build(shell::ShellContext context) override {
    std::unique_ptr<SingleInstance> guard;
    if (single_instance_) {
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
        guard->hand_over(message);
        return shell::BuiltApp{};
      }
    }
    add_chromium_flags();
    register_own_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto* qapp = new QApplication(argc_, argv_);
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
  BuilderParts parts_;
  bool single_instance_ = false;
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
