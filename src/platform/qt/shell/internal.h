#pragma once
// The pieces of the Qt shell and how they refer to one another.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/shell/single_instance.h"
#include "platform/shell.h"
#include "platform/shell_core.h"
#include "platform/shell_listeners.h"

class QApplication;
class QSystemTrayIcon;
class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace zv::qt {

inline constexpr const char* kScheme = "zorvelin";
inline constexpr const char* kHost = "localhost";

// Whether an address belongs to the program's own origin zorvelin://localhost.
bool is_own_origin(const QUrl& url);

class QtApp;
class QtWindow;

// The object the page's injected script reaches as "bridge" over the web channel.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(QtApp& app, QtWindow& window);

  Q_INVOKABLE void call(double request_id, const QString& cmd, const QString& args_json);

  // Each load of a page starts a new document, whose script counts its request and
  // callback ids from 1 again: answers and listeners of an earlier document must
  // never reach it.
  void start_document() { ++document_; }
  std::uint64_t document() const { return document_; }

 Q_SIGNALS:
  void answered(double request_id, bool ok, const QString& value_json);
  // The page's callback id, a whole JavaScript number (see page_handler_id).
  void emitted(double callback_id, const QString& message_json);
  // A call that is not run (the page is not of the own origin): rejected with an Error.
  void refused(double request_id, const QString& message);

 private:
  QtApp& app_;
  QtWindow& window_;
  std::uint64_t document_ = 0;
};

// Serves the embedded page for the own origin.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  SchemeHandler(const AssetTable& assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetTable& assets_;
};

// The file chooser's type filter for what a file input accepts (".csv", "text/plain"):
// "支持的文件 (*.csv *.txt)", or empty (every file) when nothing known is named.
QString file_chooser_filter(const QStringList& accepted);

// A page that never leaves the own origin and never opens windows.
class Page : public QWebEnginePage {
  Q_OBJECT
 public:
  Page(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files, const QStringList& accepted) override;

 private:
  // The last page of the own origin the top frame showed.
  QUrl last_own_;
};

// A thin strip along an edge or corner of an undecorated window: the window's
// resize border, handed to the window system on a press.
class ResizeGrip : public QWidget {
  Q_OBJECT
 public:
  ResizeGrip(Qt::Edges edges, QWidget* window);
  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Qt::Edges edges_;
};

// The top-level widget: turns close requests into window events, and keeps the
// resize border of an undecorated window above the web view.
class WindowWidget : public QWidget {
  Q_OBJECT
 public:
  explicit WindowWidget(QtWindow& owner);
  void add_resize_border();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void place_grips();

  QtWindow& owner_;
  std::vector<ResizeGrip*> grips_;
};

class QtWindow final : public shell::Window {
 public:
  QtWindow(QtApp& app, const shell::WindowConfig& config, QWebEngineProfile* profile);

  const std::string& label() const override { return label_; }
  shell::App& app() override;
  shell::Status minimize() override;
  shell::Status unminimize() override;
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status set_focus() override;

  void toggle_maximize();
  void close();
  void start_dragging();
  // Deletes the widget, its view and its page at once.
  void destroy();

  // True when the page now shown is one of the own origin.
  bool shows_own_origin() const;
  void on_close_requested(QCloseEvent* event);
  Bridge* bridge() const { return bridge_; }
  QWebEngineView* view() const { return view_; }

 private:
  QtApp& app_;
  std::string label_;
  QPointer<WindowWidget> widget_;
  QWebEngineView* view_ = nullptr;
  Page* page_ = nullptr;
  Bridge* bridge_ = nullptr;
};

class QtApp final : public shell::CoreApp {
 public:
  QtApp(QApplication& qapp, shell::ShellContext context, shell::BuilderParts parts,
        std::unique_ptr<SingleInstance> guard);

  // Arms the exit deadline before the request goes to the loop.
  void request_exit(int code) override;
  shell::Status create_tray(shell::TrayConfig config) override;
  bool tray_shown() const override;
  shell::Status release_single_instance() override;
  shell::Status reclaim_single_instance() override;

  // From a window's bridge, on the event-loop thread.
  void handle_call(QtWindow& window, double request_id, const std::string& cmd, const std::string& args_json);
  // Called when the display is gone and Qt is about to end the process: takes the
  // way out of an exit request (exit event, pages closed) and ends the process.
  [[noreturn]] void leave_after_display_loss();

  // How long the way out may take before the process ends without finishing it.
  static constexpr std::chrono::milliseconds kExitLimit{5000};

 protected:
  Posted hand_to_loop(zv::MoveFunction<void()> work) override;
  // Qt's loop, watched for the loss of the display while it runs.
  Expected<int, shell::ShellError> run_loop() override;
  void quit_loop(int code) override;
  Expected<std::unique_ptr<shell::Window>, shell::ShellError> make_window(const shell::WindowConfig& config) override;
  void exit_begun() override;
  // The deadline covers the exit event and the shut-down after it.
  void exit_settled(int code) override;
  void run_ended() override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void answer_builtin_call(const std::string& window_label, const std::string& cmd, const json::Value& args,
                           shell::Answer answer) override;

 private:
  // A listener belongs to one document of one window's bridge.
  struct ListeningPage {
    QPointer<Bridge> bridge;
    std::uint64_t document;
  };

  void shut_down_web_views();
  // On the deadline's thread, when the way out did not finish in time.
  void end_after_deadline(int code);

  QApplication& qapp_;
  std::unique_ptr<SingleInstance> guard_;
  std::map<std::string, QWebEngineProfile*> profiles_;
  QSystemTrayIcon* tray_ = nullptr;
  std::shared_ptr<shell::TrayConfig> tray_config_;
  shell::EventListeners<ListeningPage> listeners_;
};

}  // namespace zv::qt
