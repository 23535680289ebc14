// One scene of a storyboard: an excerpt of the transcript, the image prompt written for it and
// where it lies on the transcript's own time line.
#pragma once

#include "model/json_coding_fwd.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <string>

namespace tovalen::ai {

struct ScenePrompt {
  QUuid id = QUuid::createUuid();  ///< fixed for the scene's life
  QString text;                    ///< the transcript excerpt the scene shows
  QString prompt;                  ///< the image prompt
  double startTime = 0;            ///< seconds on the transcript's time line
  double endTime = 0;              ///< seconds on the transcript's time line

  bool operator==(const ScenePrompt&) const = default;
};

/// SCENES as one compact JSON array.
std::string encodeScenePrompts(const QList<ScenePrompt>& scenes);

}  // namespace tovalen::ai

namespace tovalen {

/// Written with the keys "id", "text", "prompt", "startTime", "endTime" in that order; all five
/// are required when reading.
template <>
struct JsonCoding<ai::ScenePrompt> {
  static ai::ScenePrompt decode(const JsonReader& in);
  static void encode(const ai::ScenePrompt& scene, JsonWriter& out);
};

}  // namespace tovalen
