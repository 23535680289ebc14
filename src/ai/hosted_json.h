// Reading the JSON answers of the hosted image clients, each failure as the decoder's error
// (jsonDecodingError): a member of the wrong type fails, as a missing required one does; a null
// optional member counts as absent.
#pragma once

#include "ai/hosted_image_client.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace tovalen::ai {

/// BODY as a JSON object.
MediaResult<nlohmann::json> answerObject(const QByteArray& body);
/// The list KEY of OBJECT, which must be there.
MediaResult<const nlohmann::json*> requiredList(const nlohmann::json& object, const char* key);
/// The optional string KEY of OBJECT.
MediaResult<std::optional<QString>> optionalString(const nlohmann::json& object, const char* key);

}  // namespace tovalen::ai
