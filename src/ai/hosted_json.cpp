#include "ai/hosted_json.h"

namespace tovalen::ai {

MediaResult<nlohmann::json> answerObject(const QByteArray& body) {
  nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return jsonDecodingError(QStringLiteral("not JSON"));
  if (!json.is_object()) return jsonDecodingError(QStringLiteral("not an object"));
  return json;
}

MediaResult<const nlohmann::json*> requiredList(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array())
    return jsonDecodingError(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
  return &*it;
}

MediaResult<std::optional<QString>> optionalString(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<QString>();
  if (!it->is_string()) return jsonDecodingError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
  return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

}  // namespace tovalen::ai
