#include "platform/qt/shell/internal.h"

namespace zv::qt {

Bridge::Bridge(QtApp& app, QtWindow& window) : app_(app), window_(window) {}

void Bridge::call(double request_id, const QString& cmd, const QString& args_json) {
  // Only the own origin may call: a page that got here any other way runs nothing,
  // but its call still settles, as a refusal.
  if (!window_.shows_own_origin()) {
    Q_EMIT refused(request_id, QStringLiteral("calls from this page are refused"));
    return;
  }
  app_.handle_call(window_, request_id, cmd.toStdString(), args_json.toStdString());
}

}  // namespace zv::qt
