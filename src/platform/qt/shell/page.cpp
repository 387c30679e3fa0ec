#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include "platform/qt/page_serving/page_serving.h"
#include "platform/qt/shell/internal.h"

namespace zv::qt {

bool is_own_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

SchemeHandler::SchemeHandler(const AssetTable& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_own_origin(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  auto served = serve_page_request(assets_, url.path(QUrl::FullyEncoded).toStdString());
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served->content));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(served->content_type), buffer);
}

Page::Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // Chromium commits some navigations of the top frame (about:blank among them)
  // without asking acceptNavigationRequest: one that left the own origin is
  // undone by loading the last own page again.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (is_own_origin(url)) {
      last_own_ = url;
    } else if (!url.isEmpty() && !last_own_.isEmpty()) {
      load(last_own_);
    }
  });
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // Frames included: a foreign page inside one of ours would share its web channel.
  return is_own_origin(url);
}

QWebEnginePage* Page::createWindow(WebWindowType) { return nullptr; }

QString file_chooser_filter(const QStringList& accepted) {
  QStringList patterns;
  const QMimeDatabase types;
  for (const QString& entry : accepted) {
    if (entry.startsWith(u'.')) {
      patterns << QStringLiteral("*") + entry.toLower();
    } else if (const QMimeType type = types.mimeTypeForName(entry); type.isValid()) {
      patterns << type.globPatterns();
    }
  }
  patterns.removeDuplicates();
  if (patterns.isEmpty()) return {};
  return QStringLiteral("支持的文件 (%1)").arg(patterns.join(u' '));
}

// Qt's own chooser names its filter "Accepted types" whatever the language, and opens
// in the program's working folder, which is not where a user keeps files.
QStringList Page::chooseFiles(FileSelectionMode mode, const QStringList& old_files, const QStringList& accepted) {
  auto* owner = qobject_cast<QWidget*>(parent());
  const QString start = old_files.isEmpty() || old_files.first().isEmpty() ? QDir::homePath() : old_files.first();
  const QString filter = file_chooser_filter(accepted);
  if (mode == FileSelectOpenMultiple) {
    return QFileDialog::getOpenFileNames(owner, QString(), start, filter, nullptr, QFileDialog::HideNameFilterDetails);
  }
  if (mode != FileSelectOpen) return QWebEnginePage::chooseFiles(mode, old_files, accepted);
  const QString file =
      QFileDialog::getOpenFileName(owner, QString(), start, filter, nullptr, QFileDialog::HideNameFilterDetails);
  return file.isEmpty() ? QStringList() : QStringList{file};
}

}  // namespace zv::qt
