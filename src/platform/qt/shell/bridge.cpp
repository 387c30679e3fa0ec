#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QVariant>

#include "platform/qt/shell/internal.h"

namespace zv::qt {
namespace {

json::Value from_qt(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return json::Value(value.toBool());
    case QJsonValue::Double: {
      // Qt keeps a number written without fraction or exponent as an integer.
      const QVariant v = value.toVariant();
      if (v.typeId() == QMetaType::LongLong) return json::Value(v.toLongLong());
      if (v.typeId() == QMetaType::ULongLong) return json::Value(v.toULongLong());
      return json::Value(value.toDouble());
    }
    case QJsonValue::String:
      return json::Value(value.toString().toStdString());
    case QJsonValue::Array: {
      json::Array out;
      for (const QJsonValue& item : value.toArray()) out.push_back(from_qt(item));
      return json::Value(std::move(out));
    }
    case QJsonValue::Object: {
      std::vector<json::Member> members;
      const QJsonObject object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it) {
        members.emplace_back(it.key().toStdString(), from_qt(it.value()));
      }
      return json::Value(json::Object::from_members(std::move(members)));
    }
    default:
      return json::Value();
  }
}

}  // namespace

json::Value arguments_from_json(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  if (error.error != QJsonParseError::NoError) return json::Value();
  if (document.isObject()) return from_qt(document.object());
  if (document.isArray()) return from_qt(document.array());
  return json::Value();
}

Bridge::Bridge(QtApp& app, QtWindow& window) : app_(app), window_(window) {}

void Bridge::call(double request_id, const QString& cmd, const QString& args_json) {
  // Only the own origin may call: a page that got here any other way is not answered.
  if (!window_.shows_own_origin()) return;
  app_.handle_call(window_, request_id, cmd.toStdString(), args_json.toStdString());
}

}  // namespace zv::qt
