/*
 * Derives what a lane header shows from the track list and carries out its click. Tracks are
 * folded one at a time into LaneFacts, from which label, visibility and mute are read, so the
 * single-lane queries and laneStates follow the same rules. No state is kept between calls: a
 * function reads the list it is given or the engine's current one. Selection changes go to the
 * engine, the storyboard request to the notification center.
 */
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

QList<QUuid> laneTrackIDs(const QList<EditorTrack>& tracks, int64_t lane) {
  QList<QUuid> ids;
  for (const EditorTrack& t : tracks)
    if (laneOf(t) == lane) ids.append(t.id());
  return ids;
}

namespace {

// What the header rules need to know of a lane, gathered one track at a time in track order.
struct LaneFacts {
  // The all... flags start true and can only be cleared, so they mean nothing for a lane without
  // tracks; label(), visible() and muted() consult any for that case.
  bool any = false;
  bool allText = true, allImages = true, allAudio = true, allSilent = true;
  bool firstVisible = true;

  void add(const EditorTrack& t) {
    // Must run before any is set, so that the first track in list order decides and later ones
    // leave it alone.
    if (!any) firstVisible = t.isVisible;
    any = true;
    allText = allText && t.textPayload && !t.assetURL && !t.imageURL;
    allImages = allImages && t.imageURL && !t.assetURL;
    allAudio = allAudio && t.isAudioOnly;
    allSilent = allSilent && t.volume == 0;
  }
  QString label(int64_t lane) const {
    QChar letter = QLatin1Char('V');
    // The first matching kind wins: a lane whose text clips are all audio-only too is still "T".
    if (!any) {
      letter = QLatin1Char('L');
    } else if (allText) {
      letter = QLatin1Char('T');
    } else if (allImages) {
      letter = QLatin1Char('O');
    } else if (allAudio) {
      letter = QLatin1Char('A');
    }
    return letter + QString::number(lane + 1);
  }
  bool visible() const { return !any || firstVisible; }
  bool muted() const { return any && allSilent; }
};

LaneFacts factsOf(const QList<EditorTrack>& tracks, int64_t lane) {
  LaneFacts facts;
  for (const EditorTrack& t : tracks)
    if (laneOf(t) == lane) facts.add(t);
  return facts;
}

}  // namespace

QString laneLabel(const QList<EditorTrack>& tracks, int64_t lane) { return factsOf(tracks, lane).label(lane); }

bool isLaneVisible(const QList<EditorTrack>& tracks, int64_t lane) { return factsOf(tracks, lane).visible(); }

bool isLaneMuted(const QList<EditorTrack>& tracks, int64_t lane) { return factsOf(tracks, lane).muted(); }

std::vector<LaneState> laneStates(const QList<EditorTrack>& tracks) {
  // Sized by the highest lane, not by the number of tracks: a single track on layer 9 gives 10
  // entries, nine of them empty. maxLayer is at least 0, so lane 0 exists even without tracks.
  std::vector<LaneFacts> facts(size_t(maxLayer(tracks)) + 1);
  for (const EditorTrack& t : tracks) facts[size_t(laneOf(t))].add(t);
  std::vector<LaneState> states;
  states.reserve(facts.size());
  for (size_t lane = 0; lane < facts.size(); ++lane)
    states.push_back({facts[lane].label(int64_t(lane)), facts[lane].visible(), facts[lane].muted()});
  return states;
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
  // Compared as whole sets: with the lane's clips and one from another lane selected, the click
  // selects this lane alone instead of clearing.
  if (engine.selectedTrackIDs() == QSet<QUuid>(ids.begin(), ids.end())) {
    engine.setSelection(std::nullopt, {});
    return;
  }
  selectAllClipsOnLane(engine, lane);
}

void requestStoryFromTextLane(int64_t lane) {
  // The lane goes out as a zero-based int: the lane labelled "T3" posts 2.
  NotificationCenter::instance().post(QStringLiteral("TriggerAIBatchFromTranscript"),
                                      {{QStringLiteral("layerIndex"), QVariant::fromValue<int>(static_cast<int>(lane))}});
}

QString storyMenuItemLabel() { return QStringLiteral("AI Story to Images…"); }

}  // namespace tovalen
