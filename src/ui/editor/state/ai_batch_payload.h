// What presents the storyboard sheet: every request makes a payload with a new id, so that the
// sheet is built afresh even while one is shown.
#pragma once

#include "model/subtitle_parser.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tovalen {

struct AIBatchPayload {
  QUuid id = QUuid::createUuid();             ///< new for every request
  QList<SubtitleCue> cues;                    ///< transcript to start from; empty without a text layer
  std::optional<int64_t> sourceLayerIndex;    ///< lane of the text layer the cues came from

  friend bool operator==(const AIBatchPayload& a, const AIBatchPayload& b) {
    if (a.id != b.id || a.sourceLayerIndex != b.sourceLayerIndex || a.cues.size() != b.cues.size()) return false;
    for (qsizetype i = 0; i < a.cues.size(); ++i) {
      const SubtitleCue& x = a.cues[i];
      const SubtitleCue& y = b.cues[i];
      if (x.text != y.text || x.startTime != y.startTime || x.endTime != y.endTime) return false;
    }
    return true;
  }
};

}  // namespace tovalen
