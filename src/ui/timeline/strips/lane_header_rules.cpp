#include "lane_header_rules.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/notification_center.h"
#include "ui/kit/theme.h"

#include <QSet>

#include <algorithm>

namespace tovalen {

int64_t drawnLane(int64_t layerIndex) { return std::max<int64_t>(0, layerIndex); }

int64_t laneOf(const EditorTrack& track) { return drawnLane(track.layerIndex); }

int64_t maxLayer(const QList<EditorTrack>& tracks) {
  int64_t highest = 0;
  for (const EditorTrack& t : tracks) highest = std::max(highest, laneOf(t));
  return highest;
}

namespace {
QList<const EditorTrack*> laneTracks(const QList<EditorTrack>& tracks, int64_t lane) {
  QList<const EditorTrack*> out;
  for (const EditorTrack& t : tracks) {
    if (laneOf(t) == lane) out.append(&t);
  }
  return out;
}
}  // namespace

QList<QUuid> laneTrackIDs(const QList<EditorTrack>& tracks, int64_t lane) {
  QList<QUuid> ids;
  for (const EditorTrack* t : laneTracks(tracks, lane)) ids.append(t->id());
  return ids;
}

QString laneLabel(const QList<EditorTrack>& tracks, int64_t lane) {
  const QList<const EditorTrack*> on = laneTracks(tracks, lane);
  const auto all = [&on](auto rule) { return std::all_of(on.begin(), on.end(), rule); };
  QChar letter = QLatin1Char('V');
  if (on.isEmpty()) {
    letter = QLatin1Char('L');
  } else if (all([](const EditorTrack* t) { return t->textPayload && !t->assetURL && !t->imageURL; })) {
    letter = QLatin1Char('T');
  } else if (all([](const EditorTrack* t) { return t->imageURL && !t->assetURL; })) {
    letter = QLatin1Char('O');
  } else if (all([](const EditorTrack* t) { return t->isAudioOnly; })) {
    letter = QLatin1Char('A');
  }
  return letter + QString::number(lane + 1);
}

bool isLaneVisible(const QList<EditorTrack>& tracks, int64_t lane) {
  const QList<const EditorTrack*> on = laneTracks(tracks, lane);
  return on.isEmpty() || on.first()->isVisible;
}

bool isLaneMuted(const QList<EditorTrack>& tracks, int64_t lane) {
  const QList<const EditorTrack*> on = laneTracks(tracks, lane);
  return !on.isEmpty() && std::all_of(on.begin(), on.end(), [](const EditorTrack* t) { return t->volume == 0; });
}

QColor laneColour(const QString& label) {
  if (label.startsWith(QLatin1Char('A'))) return Theme::audioClipFill();
  if (label.startsWith(QLatin1Char('T'))) return Theme::textClipFill();
  return NamedColor::blue();
}

void selectAllClipsOnLane(NoltEditorEngine& engine, int64_t lane) {
  const QList<QUuid> ids = laneTrackIDs(engine.tracks(), lane);
  if (ids.isEmpty()) return;
  engine.setSelection(ids.first(), QSet<QUuid>(ids.begin(), ids.end()));
}

void toggleLaneSelection(NoltEditorEngine& engine, int64_t lane) {
  const QList<QUuid> ids = laneTrackIDs(engine.tracks(), lane);
  if (ids.isEmpty()) return;
  if (engine.selectedTrackIDs() == QSet<QUuid>(ids.begin(), ids.end())) {
    engine.setSelection(std::nullopt, {});
    return;
  }
  selectAllClipsOnLane(engine, lane);
}

void requestStoryFromTextLane(int64_t lane) {
  NotificationCenter::instance().post(QStringLiteral("TriggerAIBatchFromTranscript"),
                                      {{QStringLiteral("layerIndex"), QVariant::fromValue<int>(static_cast<int>(lane))}});
}

QString storyMenuItemLabel() { return QStringLiteral("AI Story to Images…"); }

}  // namespace tovalen
