#include <QBuffer>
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

}  // namespace zv::qt
