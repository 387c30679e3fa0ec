/*
 * Builds one top-level window around a web view and turns the shell's window requests into actions
 * on its widget. The constructor attaches the script, bridge and channel to the page before
 * loading it, since the first document needs all three. Most requests are queued on the event loop
 * with the widget as context, while dragging and destruction act at once. A close travels from the
 * widget to the application's listeners, which may veto it. Frameless resizable windows get grips
 * along their border in place of the missing frame.
 */
#include <QCloseEvent>
#include <QMouseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "platform/qt/shell/internal.h"

namespace zv::qt {
namespace {

// Qt's web channel client and the page bridge, injected together before any script
// of the page runs, in the page's own world and top frame only.
QWebEngineScript bridge_script() {
  QString source;
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (channel.open(QIODevice::ReadOnly)) source += QString::fromUtf8(channel.readAll());
  QFile bridge(QStringLiteral(":/zorvelin/bridge.js"));
  // The newline keeps a last line of the client without a line break, such as a comment, from
  // swallowing the first line of the bridge.
  if (bridge.open(QIODevice::ReadOnly)) source += QStringLiteral("\n") + QString::fromUtf8(bridge.readAll());
  QWebEngineScript script;
  script.setName(QStringLiteral("zorvelin-bridge"));
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// Requests to a window take effect once the current handler has returned, in order.
template <class F>
shell::Status later(QWidget* widget, F&& action) {
  if (!widget) return zv::unexpected(shell::ShellError{"the window is gone"});
  // With the widget as context, Qt drops the action if the widget is deleted first. Success
  // therefore means queued, not done.
  QTimer::singleShot(0, widget, std::forward<F>(action));
  return {};
}

}  // namespace

// Thickness of the edge grips; corner grips are squares of twice this, 8 by 8.
constexpr int kResizeBorder = 4;

ResizeGrip::ResizeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
  const bool horizontal = edges == Qt::LeftEdge || edges == Qt::RightEdge;
  const bool vertical = edges == Qt::TopEdge || edges == Qt::BottomEdge;
  const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
  setCursor(horizontal ? Qt::SizeHorCursor
            : vertical ? Qt::SizeVerCursor
            : falling  ? Qt::SizeFDiagCursor
                       : Qt::SizeBDiagCursor);
}

// The native handle is null until the window has been created, and the platform may decline the
// resize; both cases end in the ignore below.
void ResizeGrip::mousePressEvent(QMouseEvent* event) {
  QWindow* handle = window()->windowHandle();
  if (event->button() == Qt::LeftButton && handle && handle->startSystemResize(edges_)) {
    event->accept();
    return;
  }
  // An ignored press goes on to the parent widget.
  event->ignore();
}

WindowWidget::WindowWidget(QtWindow& owner) : owner_(owner) {}

// Meant to run once per window: a second call would add eight more grips.
void WindowWidget::add_resize_border() {
  for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                          Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
    grips_.push_back(new ResizeGrip(edges, this));
  }
  place_grips();
}

// Edges stop short of the corners so that no two grips overlap. At 800 by 600 the left grip is 4
// by 584 at (0, 8) and the bottom right corner 8 by 8 at (792, 592).
void WindowWidget::place_grips() {
  const int w = width(), h = height(), b = kResizeBorder, c = 2 * kResizeBorder;
  const bool resizable = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
  for (ResizeGrip* grip : grips_) {
    const Qt::Edges e = grip->edges();
    QRect area;
    if (e == Qt::LeftEdge) area = QRect(0, c, b, h - 2 * c);
    else if (e == Qt::RightEdge) area = QRect(w - b, c, b, h - 2 * c);
    else if (e == Qt::TopEdge) area = QRect(c, 0, w - 2 * c, b);
    else if (e == Qt::BottomEdge) area = QRect(c, h - b, w - 2 * c, b);
    else area = QRect((e & Qt::LeftEdge) ? 0 : w - c, (e & Qt::TopEdge) ? 0 : h - c, c, c);
    grip->setGeometry(area);
    grip->setVisible(resizable);
    // The web view is a sibling filling the same area; a grip below it would get no mouse presses.
    grip->raise();
  }
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_grips();
}

void WindowWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Grip visibility depends on the window state, so it is refreshed here as well as on a resize.
  if (event->type() == QEvent::WindowStateChange) place_grips();
}

void WindowWidget::closeEvent(QCloseEvent* event) { owner_.on_close_requested(event); }

QtWindow::QtWindow(QtApp& app, const shell::WindowConfig& config, QWebEngineProfile* profile)
    : app_(app), label_(config.label) {
  widget_ = new WindowWidget(*this);
  Qt::WindowFlags flags = Qt::Window;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (config.skip_taskbar) flags |= Qt::Tool;
  widget_->setWindowFlags(flags);
  widget_->setWindowTitle(QString::fromStdString(config.title));
  widget_->resize(static_cast<int>(config.width), static_cast<int>(config.height));
  // A bound given for one dimension leaves the other free: a minimum width of 400 alone gives 400
  // by 0.
  if (config.min_width || config.min_height) {
    widget_->setMinimumSize(static_cast<int>(config.min_width.value_or(0)),
                            static_cast<int>(config.min_height.value_or(0)));
  }
  if (config.max_width || config.max_height) {
    widget_->setMaximumSize(static_cast<int>(config.max_width.value_or(QWIDGETSIZE_MAX)),
                            static_cast<int>(config.max_height.value_or(QWIDGETSIZE_MAX)));
  }
  // Comes after the bounds because it replaces both with the current size, already adjusted to
  // them: width 300 with a minimum of 400 is fixed at 400.
  if (!config.resizable) widget_->setFixedSize(widget_->size());
  QColor background = Qt::white;
  if (config.background_color) {
    const auto& c = *config.background_color;
    background = QColor(c.red, c.green, c.blue, c.alpha);
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, background);
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
  }

  auto* layout = new QVBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(widget_);
  page_ = new Page(profile, view_);
  // The page paints this colour until the document has its own, so it matches the widget behind
  // it.
  page_->setBackgroundColor(background);
  page_->scripts().insert(bridge_script());
  bridge_ = new Bridge(app_, *this);
  bridge_->setParent(page_);
  QObject::connect(page_, &QWebEnginePage::loadStarted, bridge_, &Bridge::start_document);
  auto* channel = new QWebChannel(page_);
  channel->registerObject(QStringLiteral("bridge"), bridge_);
  // Must be the world the bridge script runs in, or the script would not find the channel's
  // transport.
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);
  view_->setPage(page_);
  // Files dropped on the window are the shell's, not the page's.
  if (config.drag_drop) view_->setAcceptDrops(false);
  layout->addWidget(view_);
  if (!config.decorations && config.resizable) widget_->add_resize_border();

  // Both coordinates are needed; one alone is ignored and centring applies if asked for.
  if (config.x && config.y) {
    widget_->move(static_cast<int>(*config.x), static_cast<int>(*config.y));
  } else if (config.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = widget_->frameGeometry();
      // The available area leaves out panels. For 1920 by 1040 at the origin, an 800 by 600 frame
      // lands at (560, 220).
      frame.moveCenter(screen->availableGeometry().center());
      widget_->move(frame.topLeft());
    }
  }

  QUrl url;
  url.setScheme(QString::fromLatin1(kScheme));
  url.setHost(QString::fromLatin1(kHost));
  // A URL with a host needs a path that starts with a slash, so "index.html" becomes
  // "/index.html".
  url.setPath(QStringLiteral("/") + QString::fromStdString(config.url));
  page_->load(url);
  // Set before showing, so the window first appears maximized.
  if (config.maximized) widget_->setWindowState(Qt::WindowMaximized);
  if (config.visible) widget_->show();
}

bool QtWindow::shows_own_origin() const { return page_ && is_own_origin(page_->url()); }

// Listeners run inside this call, so a veto must be given before they return.
void QtWindow::on_close_requested(QCloseEvent* event) {
  shell::WindowEvent window_event(shell::WindowEvent::Kind::close_requested);
  app_.deliver_window_event(*this, window_event);
  if (window_event.close_prevented()) event->ignore();
  else event->accept();
}

shell::Status QtWindow::unminimize() {
  return later(widget_, [w = widget_] {
    // Clears just the minimized bit, so a window that was maximized before comes back maximized.
    if (w && (w->windowState() & Qt::WindowMinimized)) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  });
}

shell::Status QtWindow::show() {
  return later(widget_, [w = widget_] {
    if (w) w->show();
  });
}

shell::Status QtWindow::hide() {
  return later(widget_, [w = widget_] {
    if (w) w->hide();
  });
}

// Does not show a hidden window or restore a minimized one; queue show or unminimize first, as
// requests run in order.
shell::Status QtWindow::set_focus() {
  return later(widget_, [w = widget_] {
    if (!w) return;
    w->raise();
    w->activateWindow();
  });
}

shell::App& QtWindow::app() { return app_; }

shell::Status QtWindow::minimize() {
  return later(widget_, [w = widget_] {
    if (w) w->showMinimized();
  });
}

// The state is read when the action runs, so two toggles queued together cancel out.
void QtWindow::toggle_maximize() {
  later(widget_, [w = widget_] {
    if (!w) return;
    if (w->isMaximized()) w->showNormal();
    else w->showMaximized();
  });
}

// Goes through the close event, so listeners can still prevent it, unlike destroy.
void QtWindow::close() {
  later(widget_, [w = widget_] {
    if (w) w->close();
  });
}

// Deletes at once without a close event, and actions still queued for the widget are dropped. The
// view, page and bridge die with it, hence the cleared pointers; a second call deletes null.
void QtWindow::destroy() {
  delete widget_.data();
  view_ = nullptr;
  page_ = nullptr;
  bridge_ = nullptr;
}

// Not queued: the window system takes over the mouse press in progress, which might be over by a
// later turn of the event loop.
void QtWindow::start_dragging() {
  if (widget_ && widget_->windowHandle()) widget_->windowHandle()->startSystemMove();
}

}  // namespace zv::qt
