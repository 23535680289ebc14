// Layout edits of the driver, one command per engine member, named after it in kebab-case and
// taking its arguments in order: ids as text (a set of ids as several ids), times and durations
// in seconds, flags as true/false, lanes as whole numbers, layouts and transitions by their
// stored names (fullScreen, split, pip, quad; pageCurl, paperSlide).
//
//   duplicate-text ID | duplicate-clip ID | toggle-aspect-ratio
//   apply-cross-dissolve FIRSTID SECONDID SECONDS | apply-dip-to-black FIRSTID SECONDID SECONDS
//   move-layer [ID...] MOVEDOWN | bring-to-front [ID...] | send-to-back [ID...]
//   bring-forward ID | send-backward ID
//   apply-layout ID LAYOUT | apply-4-way-grid LAYOUT
//   visible-tracks-at-time SECONDS        prints {"tracks": [{"id", "layerIndex", "layoutPreference"}...]}
//   apply-page-flip-transition TRANSITION FROMID TOID SECONDS
//   remove-page-flip-transition ID
//   apply-page-flip-transition-to-lane TRANSITION LANE SECONDS
//
// Refusals are the engine's own log lines; the command still succeeds.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "model/json_coding.h"
#include "platform/system/number_format.h"

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using Json = nlohmann::ordered_json;

QSet<QUuid> parseIDs(const QStringList& texts) {
  QSet<QUuid> ids;
  for (const QString& text : texts) ids.insert(parseTrackID(text));
  return ids;
}

template <typename E>
E parseCase(const QString& text) {
  const std::optional<E> value = enumFromRawValue<E>(text);
  if (!value) throw CommandError{QStringLiteral("unknown name ") + text};
  return *value;
}

Command duplicateText("duplicate-text", "ID", 1, 1, [](const QStringList& args) {
  engine().duplicateText(parseTrackID(args[0]));
});

Command duplicateClip("duplicate-clip", "ID", 1, 1, [](const QStringList& args) {
  engine().duplicateClip(parseTrackID(args[0]));
});

Command toggleAspect("toggle-aspect-ratio", "", 0, 0, [](const QStringList&) { engine().toggleAspectRatio(); });

Command crossDissolve("apply-cross-dissolve", "FIRSTID SECONDID SECONDS", 3, 3, [](const QStringList& args) {
  engine().applyCrossDissolve(parseTrackID(args[0]), parseTrackID(args[1]), parseNumber(args[2]));
});

Command dipToBlack("apply-dip-to-black", "FIRSTID SECONDID SECONDS", 3, 3, [](const QStringList& args) {
  engine().applyDipToBlack(parseTrackID(args[0]), parseTrackID(args[1]), parseNumber(args[2]));
});

Command moveLayer("move-layer", "[ID...] MOVEDOWN", 1, -1, [](const QStringList& args) {
  engine().moveLayer(parseIDs(args.mid(0, args.size() - 1)), parseFlag(args.last()));
});

Command bringToFront("bring-to-front", "[ID...]", 0, -1, [](const QStringList& args) {
  engine().bringToFront(parseIDs(args));
});

Command sendToBack("send-to-back", "[ID...]", 0, -1, [](const QStringList& args) { engine().sendToBack(parseIDs(args)); });

Command bringForward("bring-forward", "ID", 1, 1, [](const QStringList& args) {
  engine().bringForward(parseTrackID(args[0]));
});

Command sendBackward("send-backward", "ID", 1, 1, [](const QStringList& args) {
  engine().sendBackward(parseTrackID(args[0]));
});

Command applyLayout("apply-layout", "ID LAYOUT", 2, 2, [](const QStringList& args) {
  engine().applyLayout(parseTrackID(args[0]), parseCase<LayoutPreference>(args[1]));
});

Command apply4WayGrid("apply-4-way-grid", "LAYOUT", 1, 1, [](const QStringList& args) {
  engine().apply4WayGrid(parseCase<LayoutPreference>(args[0]));
});

Command visibleTracks("visible-tracks-at-time", "SECONDS", 1, 1, [](const QStringList& args) {
  Json tracks = Json::array();
  for (const EditorTrack& t : engine().visibleTracksAtTime(parseTime(args[0]))) {
    tracks.push_back(Json{{"id", uuidText(t.id()).toStdString()},
                          {"layerIndex", t.layerIndex},
                          {"layoutPreference", rawValue(t.layoutPreference).toStdString()}});
  }
  printJson(Json{{"tracks", std::move(tracks)}});
});

Command pageFlip("apply-page-flip-transition", "TRANSITION FROMID TOID SECONDS", 4, 4, [](const QStringList& args) {
  engine().applyPageFlipTransition(parseCase<ImageTransition>(args[0]), parseTrackID(args[1]), parseTrackID(args[2]),
                                   parseNumber(args[3]));
});

Command removePageFlip("remove-page-flip-transition", "ID", 1, 1, [](const QStringList& args) {
  engine().removePageFlipTransition(parseTrackID(args[0]));
});

Command pageFlipLane("apply-page-flip-transition-to-lane", "TRANSITION LANE SECONDS", 3, 3, [](const QStringList& args) {
  const std::optional<int64_t> lane = parseInt64(args[1]);
  if (!lane) throw CommandError{QStringLiteral("expected a lane number, got ") + args[1]};
  engine().applyPageFlipTransitionToLane(parseCase<ImageTransition>(args[0]), *lane, parseNumber(args[2]));
});

}  // namespace
