// Still frames of the timeline:
//
//   snapshot PATH          the frame at the playhead, drawn as an export draws it, saved as the
//                          PNG file PATH (the save panel answers with PATH);
//                          prints {"snapshot": PATH or null, "time": S}
//   freeze-frame SECONDS   the frame at the playhead kept in the cache folder and shown for
//                          SECONDS in a gap opened at the playhead;
//                          prints {"freezeFrame": ID or null, "image": PATH or null}
//
// Each waits until the engine is done. Refusals and failures are the engine's own log lines
// (null in the printed result); the command still succeeds, so a script can check them.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "model/json_coding.h"

namespace tovalen::driver {

namespace {

using Json = nlohmann::ordered_json;

Command snapshotCommand("snapshot", "PATH", 1, 1, [](const QStringList& args) {
  NoltEditorEngine& engine = sharedEngine();
  const MediaTime time = engine.currentTime();
  answerNextSavePanel(resolvePath(args[0]));
  bool done = false;
  std::optional<QString> saved;
  engine.takeSnapshot(time, [&](std::optional<QString> path) {
    saved = std::move(path);
    done = true;
  });
  waitFor(done, "snapshot");
  // A snapshot that failed before its panel leaves the answer unused: no later panel takes it.
  answerNextSavePanel(std::nullopt);
  printJson({{"snapshot", saved ? Json(saved->toStdString()) : Json(nullptr)}, {"time", time.seconds()}});
});

Command freezeFrameCommand("freeze-frame", "SECONDS", 1, 1, [](const QStringList& args) {
  NoltEditorEngine& engine = sharedEngine();
  const double seconds = parseNumber(args[0]);
  bool done = false;
  std::optional<QUuid> id;
  engine.createFreezeFrame(seconds, [&](std::optional<QUuid> made) {
    id = made;
    done = true;
  });
  waitFor(done, "freeze frame");
  Json image = nullptr;
  for (const EditorTrack& t : engine.tracks()) {
    if (id && t.id() == *id && t.imageURL) image = t.imageURL->toLocalFile().toStdString();
  }
  printJson({{"freezeFrame", id ? Json(uuidText(*id).toStdString()) : Json(nullptr)}, {"image", image}});
});

}  // namespace

}  // namespace tovalen::driver
