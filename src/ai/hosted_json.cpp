/*
 * Turns the body of a service's answer into a small typed value, or into a jsonDecodingError
 * naming the first thing that did not fit. Each decoder passes the body through answerObject,
 * which bounds the nesting, parses and insists on an object, then reads fields with requiredList
 * and optionalString. Nothing is thrown for malformed text and no state is kept between calls.
 */
#include "ai/hosted_json.h"

namespace tovalen::ai {

// Counts open brackets outside strings in one pass, without recursion. With a limit of 1, "[[1]]"
// fails at its second bracket; "[[],[]]" reaches 2, not 3, because closing brackets count down. It
// does not match bracket kinds or notice surplus closing ones, which is left to the parser.
bool jsonNestingWithin(const QByteArray& body, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (qsizetype i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string and a bracket
        // after it is still text. A backslash as the last byte just ends the loop.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The nesting check must precede the parse, which would otherwise build the deep structure first.
// The final false makes bad text come back as a discarded value instead of an exception, so an
// empty body gives "not JSON" and "[]" gives "not an object".
MediaResult<nlohmann::json> answerObject(const QByteArray& body) {
  if (!jsonNestingWithin(body)) return jsonDecodingError(QStringLiteral("nested too deeply"));
  nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return jsonDecodingError(QStringLiteral("not JSON"));
  if (!json.is_object()) return jsonDecodingError(QStringLiteral("not an object"));
  return json;
}

// The pointer refers into OBJECT, so the caller must keep the parsed answer alive while using the
// list. A value of another type is reported as missing too.
MediaResult<const nlohmann::json*> requiredList(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array())
    return jsonDecodingError(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
  return &*it;
}

// Has three outcomes: an error for a wrong type, success holding nothing for an absent or null
// field, and success holding the text, which may be empty.
MediaResult<std::optional<QString>> optionalString(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<QString>();
  if (!it->is_string()) return jsonDecodingError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
  return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

MediaResult<Prediction> decodePrediction(const QByteArray& body) {
  MediaResult<nlohmann::json> answer = answerObject(body);
  if (!answer) return answer.error();
  const nlohmann::json& json = *answer;
  Prediction p;
  for (const char* key : {"id", "status"}) {
    MediaResult<std::optional<QString>> value = optionalString(json, key);
    if (!value) return value.error();
    if (!value.value()) return jsonDecodingError(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
    (std::string(key) == "id" ? p.id : p.status) = **value;
  }
  // Null or absent leaves p.output untouched, while "[]" assigns an empty list. One item that is
  // not a string refuses the whole answer.
  if (const auto it = json.find("output"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) return jsonDecodingError(QStringLiteral("\"output\" is not a list"));
    std::vector<QString> output;
    for (const nlohmann::json& item : *it) {
      if (!item.is_string()) return jsonDecodingError(QStringLiteral("\"output\" holds a value that is not a string"));
      output.push_back(QString::fromStdString(item.get<std::string>()));
    }
    p.output = std::move(output);
  }
  MediaResult<std::optional<QString>> error = optionalString(json, "error");
  if (!error) return error.error();
  p.error = *error;
  if (const auto it = json.find("urls"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return jsonDecodingError(QStringLiteral("\"urls\" is not an object"));
    MediaResult<std::optional<QString>> get = optionalString(*it, "get");
    if (!get) return get.error();
    // Only the type of "cancel" matters here: a number refuses the answer, a string is not kept.
    MediaResult<std::optional<QString>> cancel = optionalString(*it, "cancel");
    if (!cancel) return cancel.error();
    // Set even when "get" is absent, so hasUrls alone does not promise an address in getUrl.
    p.hasUrls = true;
    p.getUrl = *get;
  }
  return p;
}

// Every entry is checked even after the first address is found, so a good image followed by "{}"
// is an error. An empty list succeeds with nothing.
MediaResult<std::optional<QString>> firstImageAddress(const QByteArray& body) {
  MediaResult<nlohmann::json> answer = answerObject(body);
  if (!answer) return answer.error();
  MediaResult<const nlohmann::json*> images = requiredList(*answer, "images");
  if (!images) return images.error();
  std::optional<QString> first;
  for (const nlohmann::json& image : **images) {
    MediaResult<std::optional<QString>> url = image.is_object() ? optionalString(image, "url") : std::optional<QString>();
    if (!url) return url.error();
    if (!url.value()) return jsonDecodingError(QStringLiteral("an image has no \"url\""));
    if (!first) first = **url;
  }
  return first;
}

MediaResult<std::optional<DeepInfraImage>> firstDeepInfraImage(const QByteArray& body) {
  MediaResult<nlohmann::json> answer = answerObject(body);
  if (!answer) return answer.error();
  MediaResult<const nlohmann::json*> data = requiredList(*answer, "data");
  if (!data) return data.error();
  std::optional<DeepInfraImage> first;
  for (const nlohmann::json& entry : **data) {
    if (!entry.is_object()) return jsonDecodingError(QStringLiteral("an entry is not an object"));
    MediaResult<std::optional<QString>> b64 = optionalString(entry, "b64_json");
    if (!b64) return b64.error();
    MediaResult<std::optional<QString>> url = optionalString(entry, "url");
    if (!url) return url.error();
    // The Base64 text is kept undecoded. An entry with neither field is accepted with both members
    // empty, so the caller has to handle that case.
    if (!first) first = DeepInfraImage{b64.value() ? std::optional<QByteArray>(b64.value()->toUtf8()) : std::nullopt, *url};
  }
  return first;
}

}  // namespace tovalen::ai
