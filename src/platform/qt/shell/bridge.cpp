#include "platform/qt/shell/internal.h"
#include "records/json_reader.h"

namespace zv::qt {

// The page's arguments are read as strictly as any other JSON text; a text that
// does not read counts as no arguments, so each key is then missing.
json::Value arguments_from_json(const std::string& text) {
  auto parsed = json::parse_json(text);
  return parsed ? std::move(*parsed) : json::Value();
}

Bridge::Bridge(QtApp& app, QtWindow& window) : app_(app), window_(window) {}

void Bridge::call(double request_id, const QString& cmd, const QString& args_json) {
  // Only the own origin may call: a page that got here any other way is not answered.
  if (!window_.shows_own_origin()) return;
  app_.handle_call(window_, request_id, cmd.toStdString(), args_json.toStdString());
}

}  // namespace zv::qt
