// Reading the JSON answers of the hosted image clients, each failure as the decoder's error
// (jsonDecodingError): a member of the wrong type fails, as a missing required one does; a null
// optional member counts as absent. An answer nested deeper than kMaxAnswerDepth is refused before
// it is parsed.
#pragma once

#include "ai/hosted_image_client.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovalen::ai {

/// How deep the arrays and objects of a hosted service's JSON answer may nest.
inline constexpr int kMaxAnswerDepth = 64;

/// Whether the arrays and objects of the JSON text BODY nest at most MAXDEPTH deep (strings are
/// skipped; whether BODY is JSON at all is the parser's to say). Linear, without recursion.
bool jsonNestingWithin(const QByteArray& body, int maxDepth = kMaxAnswerDepth);

/// BODY as a JSON object.
MediaResult<nlohmann::json> answerObject(const QByteArray& body);
/// The list KEY of OBJECT, which must be there.
MediaResult<const nlohmann::json*> requiredList(const nlohmann::json& object, const char* key);
/// The optional string KEY of OBJECT.
MediaResult<std::optional<QString>> optionalString(const nlohmann::json& object, const char* key);

/// A Replicate prediction as the service describes it.
struct Prediction {
  QString id;
  QString status;
  std::optional<std::vector<QString>> output;
  std::optional<QString> error;
  std::optional<QString> getUrl;
  bool hasUrls = false;
};
/// A prediction's answer: "id" and "status" required, "output" a list of strings, "urls" an
/// object with the strings "get" and "cancel".
MediaResult<Prediction> decodePrediction(const QByteArray& body);

/// The first image address of a SiliconFlow generation's answer: {"images": [{"url": "..."}]},
/// both required; nothing for no images.
MediaResult<std::optional<QString>> firstImageAddress(const QByteArray& body);

/// The first entry of a DeepInfra generation's answer: {"data": [{"b64_json"?: "...", "url"?: "..."}]}.
struct DeepInfraImage {
  std::optional<QByteArray> b64;
  std::optional<QString> url;
};
MediaResult<std::optional<DeepInfraImage>> firstDeepInfraImage(const QByteArray& body);

}  // namespace tovalen::ai
