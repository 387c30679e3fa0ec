#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/path_display.h"
#include "base/stderr_line.h"
#include "base/system_paths.h"
#include "platform/qt/shell/display_loss.h"
#include "platform/qt/shell/exit_deadline.h"
#include "platform/qt/shell/internal.h"
#include "platform/qt/shell/termination.h"
#include "platform/shell_builtins.h"
#include "records/json_writer.h"

namespace zv::qt {
namespace {

// The application whose event loop runs now, and the thread that runs it.
std::atomic<QtApp*> app_in_loop{nullptr};
std::atomic<std::thread::id> loop_thread{};
QtMessageHandler earlier_handler = nullptr;

// Qt's window-system plugins end the process with exit() right after this warning
// when the display goes away (log-out, the display server ending), which would
// leave the playback device on the cable and lose the page's last storage. Every
// part of the program is still alive here, unlike in exit's own handlers.
bool announces_display_loss(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && (message.startsWith(QStringLiteral("The X11 connection broke")) ||
                                  message.startsWith(QStringLiteral("The Wayland connection broke")));
}

void watch_for_display_loss(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (earlier_handler) {
    earlier_handler(type, context, message);
  } else {
    write_stderr_line(qPrintable(qFormatLogMessage(type, context, message)));
  }
  if (!announces_display_loss(type, message) || std::this_thread::get_id() != loop_thread.load()) return;
  if (QtApp* app = app_in_loop.exchange(nullptr)) app->leave_after_display_loss();
}

using json::json_string;

// Qt WebEngine sets a named profile up in its default folder first
// ($XDG_DATA_HOME/<application>/QtWebEngine/<name>) and writes a user_prefs.json there
// before a storage path set afterwards takes over. That default is pointed into the
// page's data folder while the profile is made. The variable is set by now
// (prepare_web_engine_environment), so it is only replaced here, never added.
QWebEngineProfile* make_profile_in(const QString& name, const QString& data, QObject* parent) {
  if (!qEnvironmentVariableIsSet("XDG_DATA_HOME")) return new QWebEngineProfile(name, parent);
  const QByteArray earlier = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  auto* profile = new QWebEngineProfile(name, parent);
  qputenv("XDG_DATA_HOME", earlier);
  return profile;
}

}  // namespace

QtApp::QtApp(QApplication& qapp, shell::ShellContext context, shell::BuilderParts parts,
             std::unique_ptr<SingleInstance> guard)
    : CoreApp(std::move(context), std::move(parts)), qapp_(qapp), guard_(std::move(guard)) {
  if (guard_) {
    guard_->on_message = [this](SecondInstanceMessage message) {
      deliver_second_instance(std::move(message.args), std::move(message.working_directory));
    };
  }
  install_exit_deadline(kExitLimit, [this](int code) { end_after_deadline(code); });
  on_termination_request([this] { request_exit(0); });
}

QtApp::Posted QtApp::hand_to_loop(zv::MoveFunction<void()> work) {
  // Qt copies the functor it is given: the work goes in a shared holder.
  QMetaObject::invokeMethod(
      &qapp_, [work = std::make_shared<zv::MoveFunction<void()>>(std::move(work))] { (*work)(); },
      Qt::QueuedConnection);
  return Posted::yes;
}

void QtApp::deliver_event(const std::string& event, const std::string& payload_json) {
  const auto* listening = listeners_.of(event);
  if (listening == nullptr) return;
  for (const auto& listener : *listening) {
    const ListeningPage& page = listener.target;
    if (!page.bridge || page.bridge->document() != page.document) continue;
    std::string message = "{\"event\":" + json_string(event) + ",\"id\":" + std::to_string(listener.event_id) +
                          ",\"payload\":" + payload_json + "}";
    Q_EMIT page.bridge->emitted(static_cast<double>(listener.handler), QString::fromStdString(message));
  }
}

void QtApp::request_exit(int code) {
  arm_exit_deadline(code);
  CoreApp::request_exit(code);
}

void QtApp::quit_loop(int code) { qapp_.exit(code); }

void QtApp::exit_begun() {
  if (guard_) guard_->stop_answering();
}

Expected<std::unique_ptr<shell::Window>, shell::ShellError> QtApp::make_window(const shell::WindowConfig& config) {
  // One profile per data folder; its storage (local storage included) lives there.
  const std::string folder = config.data_directory ? path_display(*config.data_directory) : std::string();
  QWebEngineProfile*& profile = profiles_[folder];
  if (!profile) {
    if (folder.empty()) {
      profile = QWebEngineProfile::defaultProfile();
    } else {
      const QString data = QString::fromStdString(folder);
      profile = make_profile_in(QString::fromStdString(context().identifier), data, &qapp_);
      profile->setPersistentStoragePath(data);
      profile->setCachePath(data + QStringLiteral("/cache"));
      // Qt's file chooser keeps its last folder and view in Qt's own settings file
      // (QtProject.conf), by default in the user's configuration folder.
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, data);
      QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, data);
    }
    profile->installUrlSchemeHandler(kScheme, new SchemeHandler(context().assets, profile));
  }
  return std::make_unique<QtWindow>(*this, config, profile);
}

shell::Status QtApp::create_tray(shell::TrayConfig config) {
  if (tray_) return unexpected(shell::ShellError{"the tray icon exists"});
  tray_config_ = std::make_shared<shell::TrayConfig>(std::move(config));
  tray_ = new QSystemTrayIcon(&qapp_);
  tray_->setToolTip(QString::fromStdString(tray_config_->tooltip));
  if (tray_config_->icon && tray_config_->icon->width > 0 && tray_config_->icon->height > 0 &&
      tray_config_->icon->rgba.size() == std::size_t{tray_config_->icon->width} * tray_config_->icon->height * 4) {
    const auto& image = *tray_config_->icon;
    QImage picture(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                   static_cast<int>(image.width * 4), QImage::Format_RGBA8888);
    tray_->setIcon(QIcon(QPixmap::fromImage(picture.copy())));
  }
  auto* menu = new QMenu();
  for (const shell::MenuItem& item : tray_config_->menu) {
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    if (!item.accelerator.empty()) action->setShortcut(QKeySequence(QString::fromStdString(item.accelerator)));
    QObject::connect(action, &QAction::triggered, &qapp_, [this, id = item.id] {
      if (tray_config_->on_menu_event) tray_config_->on_menu_event(*this, id);
    });
  }
  tray_->setContextMenu(menu);
  QObject::connect(tray_, &QSystemTrayIcon::activated, &qapp_, [this](QSystemTrayIcon::ActivationReason reason) {
    using Event = shell::TrayIconEvent;
    Event event;
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        event = {Event::Kind::click, Event::Button::left, Event::ButtonState::released};
        break;
      case QSystemTrayIcon::DoubleClick:
        event = {Event::Kind::double_click, Event::Button::left, Event::ButtonState::released};
        break;
      case QSystemTrayIcon::MiddleClick:
        event = {Event::Kind::click, Event::Button::middle, Event::ButtonState::released};
        break;
      case QSystemTrayIcon::Context:
        event = {Event::Kind::click, Event::Button::right, Event::ButtonState::released};
        break;
      default:
        return;
    }
    if (tray_config_->on_icon_event) tray_config_->on_icon_event(*this, event);
  });
  tray_->show();
  return {};
}

bool QtApp::tray_shown() const { return tray_ && QSystemTrayIcon::isSystemTrayAvailable(); }

shell::Status QtApp::release_single_instance() {
  if (guard_) guard_->release();
  return {};
}

shell::Status QtApp::reclaim_single_instance() {
  if (guard_ && !guard_->acquire()) {
    return unexpected(shell::ShellError{"the single-instance guard is held by another copy"});
  }
  return {};
}

Expected<int, shell::ShellError> QtApp::run_loop() {
  static const bool watching = [] {
    earlier_handler = qInstallMessageHandler(watch_for_display_loss);
    return true;
  }();
  (void)watching;
  loop_thread.store(std::this_thread::get_id());
  app_in_loop.store(this);
  const int code = qapp_.exec();
  app_in_loop.store(nullptr);
  // However the loop ended, a later start now waits for this copy to end.
  if (guard_) guard_->stop_answering();
  return code;
}

void QtApp::exit_settled(int code) { arm_exit_deadline(code); }

void QtApp::run_ended() { shut_down_web_views(); }

// The main thread is stuck (in Chromium's shut-down, or in Xlib): what matters most
// still happens, the Exit event and with it the playback device set back.
void QtApp::end_after_deadline(int code) {
  write_stderr_line("[澜岑] the shut-down did not finish in time: ending without it");
  if (guard_) guard_->remove_files_if_owned();
  deliver_exit_event(code);
  // An Exit event the main thread is delivering just now gets the same time again.
  const auto until = std::chrono::steady_clock::now() + kExitLimit;
  while (!exit_event_delivered() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void QtApp::leave_after_display_loss() {
  write_stderr_line("[澜岑] the display is gone: leaving as on a request to end");
  arm_exit_deadline(exiting() ? exit_code() : 0);
  let_x11_calls_fail_quietly();
  begin_exit(0);
  deliver_exit_event(exit_code());
  shut_down_web_views();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code());
}

// The process ends without destructors once run returns, so the pages and their
// profiles are closed here: only a closed profile writes the page's local storage
// (and with it the sign-in token) to its data folder for certain.
void QtApp::shut_down_web_views() {
  // Answers and events from other threads stop first: the windows, their bridges
  // and then the application object they are posted through go next.
  stop_posting();
  if (tray_) tray_->hide();
  for (const auto& window : windows()) static_cast<QtWindow&>(*window).destroy();
  for (auto& [folder, profile] : profiles_) {
    if (profile != QWebEngineProfile::defaultProfile()) delete profile;
  }
  profiles_.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Closing the application shuts Chromium down in order, which is when it
  // writes what the pages stored.
  delete &qapp_;
  // Only now may a new start take over: the pages' storage is written.
  if (guard_) guard_->remove_files_if_owned();
}

void QtApp::handle_call(QtWindow& window, double request_id, const std::string& cmd, const std::string& args_json) {
  QPointer<Bridge> bridge = window.bridge();
  const std::uint64_t document = bridge->document();
  // The bridge is looked at on the event-loop thread only: it may go at any time.
  shell::Answer answer([this, bridge, document, request_id](shell::Reply reply) {
    post_to_loop([bridge, document, request_id, reply = std::move(reply)] {
      if (bridge && bridge->document() == document) {
        Q_EMIT bridge->answered(request_id, reply.kind == shell::Reply::Kind::result,
                                QString::fromStdString(reply.json));
      }
    });
  });
  route_call(cmd, args_json, window.label(), std::move(answer));
}

void QtApp::answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                                shell::Answer answer) {
  auto& caller = static_cast<QtWindow&>(*window(window_label));
  shell::answer_builtin(
      shell::BuiltinHost<QtWindow, ListeningPage>{
          context(), window_label, &listeners_, ListeningPage{caller.bridge(), caller.bridge()->document()},
          [this](std::string_view label) { return static_cast<QtWindow*>(window(label)); }},
      cmd, args, std::move(answer));
}

}  // namespace zv::qt
