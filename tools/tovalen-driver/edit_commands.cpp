// Timeline edits of the driver, one command per engine member, named after it in kebab-case and
// taking its arguments in order: ids as text, times in seconds, flags as true/false, lanes as
// whole numbers.
//
//   split-track [ID|none [SECONDS]]        prints {"trackID": right piece or null}
//   can-split-at-playhead [ID]             prints {"canSplit": true|false}
//   snap-to-frame-grid                     prints {"seconds": the snapped playhead}
//   join-tracks ID RECORDUNDO
//   insert-gap SECONDS LENGTH
//   update-start-time ID SECONDS RECORDUNDO
//   trim-track ID SECONDS INCLUDELINKED RECORDUNDO RIPPLE
//   next-layer-index                       prints {"layerIndex": N}
//   move-track ID LANE SECONDS RECORDUNDO
//   move-clips ID=SECONDS[,ID=SECONDS...] OFFSET   (the drag's start of each clip, then the offset)
//   shift-clips RIPPLE OFFSET
//   snap-to-previous ID[,ID...]
//   delete-media ID | ripple-delete ID | delete-clips | ripple-delete-clips | compact-layer-indices
//   select-add ID                          adds ID to the multi-selection
//   help                                   prints every command with its arguments
//
// Times become media times at timescale 600, as the editor's own controls make them. Refusals
// are the engine's own log lines; the command still succeeds.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "model/json_coding.h"
#include "platform/system/number_format.h"

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using Json = nlohmann::ordered_json;

QSet<QUuid> parseIDList(const QString& text) {
  QSet<QUuid> ids;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) ids.insert(parseTrackID(part));
  return ids;
}

Command splitTrack("split-track", "[ID|none [SECONDS]]", 0, 2, [](const QStringList& args) {
  std::optional<QUuid> id;
  if (!args.isEmpty() && args[0] != QStringLiteral("none")) id = parseTrackID(args[0]);
  std::optional<MediaTime> time;
  if (args.size() > 1) time = parseTime(args[1]);
  const std::optional<QUuid> right = engine().splitTrack(id, time);
  printJson(Json{{"trackID", right ? Json(uuidText(*right).toStdString()) : Json(nullptr)}});
});

Command canSplit("can-split-at-playhead", "[ID]", 0, 1, [](const QStringList& args) {
  const std::optional<QUuid> id = args.isEmpty() ? std::nullopt : std::optional<QUuid>(parseTrackID(args[0]));
  printJson(Json{{"canSplit", engine().canSplitAtPlayhead(id)}});
});

Command snapToGrid("snap-to-frame-grid", "", 0, 0, [](const QStringList&) {
  printJson(Json{{"seconds", engine().snapToFrameGrid().seconds()}});
});

Command joinTracks("join-tracks", "ID RECORDUNDO", 2, 2, [](const QStringList& args) {
  engine().joinTracks(parseTrackID(args[0]), parseFlag(args[1]));
});

Command insertGap("insert-gap", "SECONDS LENGTH", 2, 2, [](const QStringList& args) {
  engine().insertGap(parseTime(args[0]), parseTime(args[1]));
});

Command updateStartTime("update-start-time", "ID SECONDS RECORDUNDO", 3, 3, [](const QStringList& args) {
  engine().updateStartTime(parseTrackID(args[0]), parseNumber(args[1]), parseFlag(args[2]));
});

Command trimTrack("trim-track", "ID SECONDS INCLUDELINKED RECORDUNDO RIPPLE", 5, 5, [](const QStringList& args) {
  engine().trimTrack(parseTrackID(args[0]), parseNumber(args[1]), parseFlag(args[2]), parseFlag(args[3]),
                     parseFlag(args[4]));
});

Command nextLayer("next-layer-index", "", 0, 0, [](const QStringList&) {
  printJson(Json{{"layerIndex", engine().nextLayerIndex()}});
});

Command moveTrack("move-track", "ID LANE SECONDS RECORDUNDO", 4, 4, [](const QStringList& args) {
  const std::optional<int64_t> lane = parseInt64(args[1]);
  if (!lane) throw CommandError{QStringLiteral("expected a lane number, got ") + args[1]};
  engine().moveTrack(parseTrackID(args[0]), *lane, parseTime(args[2]), parseFlag(args[3]));
});

Command moveClips("move-clips", "ID=SECONDS[,ID=SECONDS...] OFFSET", 2, 2, [](const QStringList& args) {
  QHash<QUuid, MediaTime> starts;
  for (const QString& entry : args[0].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const qsizetype equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0) throw CommandError{QStringLiteral("expected ID=SECONDS, got ") + entry};
    starts.insert(parseTrackID(entry.left(equals)), parseTime(entry.mid(equals + 1)));
  }
  engine().moveClips(starts, parseNumber(args[1]));
});

Command shiftClips("shift-clips", "RIPPLE OFFSET", 2, 2, [](const QStringList& args) {
  engine().shiftClips(parseFlag(args[0]), parseNumber(args[1]));
});

Command snapToPrevious("snap-to-previous", "ID[,ID...]", 1, 1, [](const QStringList& args) {
  engine().snapToPrevious(parseIDList(args[0]));
});

Command deleteMedia("delete-media", "ID", 1, 1, [](const QStringList& args) { engine().deleteMedia(parseTrackID(args[0])); });
Command rippleDelete("ripple-delete", "ID", 1, 1, [](const QStringList& args) { engine().rippleDelete(parseTrackID(args[0])); });
Command deleteClips("delete-clips", "", 0, 0, [](const QStringList&) { engine().deleteClips(); });
Command rippleDeleteClips("ripple-delete-clips", "", 0, 0, [](const QStringList&) { engine().rippleDeleteClips(); });
Command compactLanes("compact-layer-indices", "", 0, 0, [](const QStringList&) { engine().compactLayerIndices(); });

Command selectAdd("select-add", "ID", 1, 1, [](const QStringList& args) {
  QSet<QUuid> selection = engine().selectedTrackIDs();
  selection.insert(parseTrackID(args[0]));
  engine().setSelectedTrackIDs(std::move(selection));
});

Command help("help", "", 0, 0, [](const QStringList&) {
  Json commands = Json::array();
  for (const auto& [name, arguments] : commandUsages()) {
    commands.push_back(Json{{"name", name.toStdString()}, {"arguments", arguments.toStdString()}});
  }
  printJson(Json{{"commands", std::move(commands)}});
});

}  // namespace
