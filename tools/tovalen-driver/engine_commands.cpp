// Engine commands of the driver: one headless NoltEditorEngine for the whole script.
//
//   open PATH | save PATH | save | undo | redo | reset | recover | select ID|none
//   seek SECONDS | play | pause | play-for SECONDS | frame PNG | rebuild-wait | state
// (session PATH, in session_command.cpp, opens a recording session on the same engine; render PNG
// [preview], in render_command.cpp, writes the composed frame at the playhead; the timeline edits
// are in edit_commands.cpp; `help` lists every command with its arguments.)
//
// "rebuild-wait" runs the event loop until the newest composition rebuild (one that an earlier
// command queued included) has handed its item to the player. The state's "slices" are the
// rebuild's drawing instructions: each one's start and end in seconds and the track IDs it draws,
// by kind.
// The engine plays through the program's FFmpeg player. "play-for SECONDS" plays (from the
// playhead) until SECONDS of the timeline have played or playback stops, then pauses; from then on the state also reports "droppedFrames". "frame PNG"
// writes the picture the player shows now.
// "save PATH" is Save As with the file chosen in advance (no panel). Engine failures are the
// engine's own log lines; the command still succeeds, so a script can go on and check them.
// Other driver files reach the engine through tovalen::driver::sharedEngine().
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "app/desktop_engine_services.h"
#include "app/engine_cache_services.h"
#include "model/json_coding.h"
#include "model/project_document.h"
#include "platform/av/player.h"
#include "platform/system/console_log.h"
#include "render/nolt_video_instruction.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageWriter>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovalen::driver {

namespace {

using Json = nlohmann::ordered_json;

// The save panel answers with the path the script named; the question before replacing a file
// with what the script said (no unless it said to replace); the open panel is never used here.
class ScriptFileChooser : public FileChooser {
 public:
  std::optional<QString> nextSavePath;
  bool replaceAnswer = false;
  std::optional<QString> askedToReplace;  // the file the last question named
  void chooseSaveFile(const QString&, const QString&, const QString&, Completion completion) override {
    std::optional<QString> chosen = std::exchange(nextSavePath, std::nullopt);
    if (completion) completion(chosen);
  }
  void confirmReplace(const QString& path, std::function<void(bool replace)> answer) override {
    askedToReplace = path;
    answer(replaceAnswer);
  }
  void chooseOpenFile(const QString&, const QStringList&, Completion completion) override {
    if (completion) completion(std::nullopt);
  }
};

std::shared_ptr<ScriptFileChooser>& scriptChooser() {
  static auto chooser = std::make_shared<ScriptFileChooser>();
  return chooser;
}

// Set once a script played for a while: the state then also says how many frames were dropped.
bool& reportDroppedFrames() {
  static bool report = false;
  return report;
}

Json optionalString(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(nullptr); }

Json trackIDs(const QList<EditorTrack>& tracks) {
  Json ids = Json::array();
  for (const EditorTrack& t : tracks) ids.push_back(uuidText(t.id()).toStdString());
  return ids;
}

Json slicesJson(const NoltEditorEngine& e) {
  Json slices = Json::array();
  for (const CachedInstruction& c : e.cachedInstructions()) {
    Json slice;
    slice["start"] = c.timeRange.start.seconds();
    slice["end"] = c.timeRange.end().seconds();
    if (const NoltVideoInstruction* i = c.instruction.get()) {
      slice["video"] = trackIDs(i->videoTracks);
      slice["text"] = trackIDs(i->textTracks);
      slice["shape"] = trackIDs(i->shapeTracks);
      slice["drawing"] = trackIDs(i->drawingTracks);
      slice["effect"] = trackIDs(i->effectTracks);
      slice["emoji"] = trackIDs(i->emojiTracks);
      slice["image"] = trackIDs(i->imageTracks);
    }
    slices.push_back(std::move(slice));
  }
  return slices;
}

Json stateJson(NoltEditorEngine& e) {
  // Each track as the document writes it: encode one document and take its track list (whatever
  // its size: this is no file, so a project too large to save is listed all the same).
  Json tracks = Json::array();
  try {
    tracks = Json::parse(e.makeProjectManifest().encodeText(std::numeric_limits<qsizetype>::max())).at("tracks");
  } catch (const JsonCodingError& error) {
    tracks = Json{{"error", error.description().toStdString()}};
  }
  // Each track's layout and masking switch, which the document leaves out at a new track's values
  // (found by id through one table: a timeline of thousands of captions is listed in one pass).
  if (tracks.is_array()) {
    QHash<QUuid, const EditorTrack*> byID;
    byID.reserve(e.tracks().size());
    for (const EditorTrack& track : e.tracks()) {
      if (!byID.contains(track.id())) byID.insert(track.id(), &track);
    }
    for (Json& t : tracks) {
      const EditorTrack* track = byID.value(QUuid::fromString(QString::fromStdString(t.value("id", std::string()))));
      if (!track) continue;
      t["layoutPreference"] = rawValue(track->layoutPreference).toStdString();
      t["requiresAutoMasking"] = track->requiresAutoMasking;
    }
  }
  QStringList selected;
  for (const QUuid& id : e.selectedTrackIDs()) selected.append(uuidText(id));
  std::sort(selected.begin(), selected.end());
  Json selectedJson = Json::array();
  for (const QString& id : selected) selectedJson.push_back(id.toStdString());
  Json markers = Json::array();
  for (const TimelineMarker& m : e.markers()) {
    markers.push_back(Json{{"id", uuidText(m.id).toStdString()},
                           {"timeSeconds", m.time.seconds()},
                           {"type", rawValue(m.type).toStdString()},
                           {"label", m.label ? Json(m.label->toStdString()) : Json(nullptr)}});
  }
  const auto url = e.currentProjectURL();
  Json out;
  out["tracks"] = std::move(tracks);
  out["selectedTrackID"] = e.selectedTrackID() ? Json(uuidText(*e.selectedTrackID()).toStdString()) : Json(nullptr);
  out["selectedTrackIDs"] = std::move(selectedJson);
  out["masterDuration"] = e.masterDuration().seconds();
  out["playhead"] = e.currentTime().seconds();
  out["projectFPS"] = e.projectFPS();
  out["isPortraitMode"] = e.isPortraitMode();
  out["hasUnsavedChanges"] = e.hasUnsavedChanges();
  out["canUndo"] = e.undoManager()->canUndo();
  out["canRedo"] = e.undoManager()->canRedo();
  out["undoActionName"] = e.undoManager()->undoActionName().toStdString();
  out["markers"] = std::move(markers);
  out["currentProjectURL"] = url ? Json((url->isLocalFile() ? url->toLocalFile() : url->toString()).toStdString()) : Json(nullptr);
  out["compositionError"] = optionalString(e.compositionError());
  out["isPlaying"] = e.isPlaying();
  const QRectF roi = e.activeTrackingROI();
  out["activeTrackingROI"] = Json::array({roi.x(), roi.y(), roi.width(), roi.height()});
  out["trackingDuration"] = e.trackingDuration();
  out["isTrackingModeActive"] = e.isTrackingModeActive();
  out["slices"] = slicesJson(e);
  if (reportDroppedFrames()) out["droppedFrames"] = e.player()->droppedFrameCount();
  out["view"] = viewStateJson();
  return out;
}

double parseSeconds(const QString& text) {
  bool ok = false;
  const double s = text.toDouble(&ok);  // QString parses in the C locale
  if (!ok || !std::isfinite(s) || s < 0) throw CommandError{QStringLiteral("expected seconds, got ") + text};
  return s;
}

}  // namespace

void answerNextSavePanel(std::optional<QString> path) { scriptChooser()->nextSavePath = std::move(path); }

namespace {
QStringList& shownAlerts() {
  static QStringList alerts;
  return alerts;
}
}  // namespace

QStringList takeAlerts() { return std::exchange(shownAlerts(), {}); }

NoltEditorEngine& sharedEngine() {
  static NoltEditorEngine* engine = [] {
    EngineServices services;
    services.fileChooser = scriptChooser();
    // What the window would show in an alert is kept for the command that caused it.
    services.showAlert = [](const QString& title, const QString& text) {
      shownAlerts().append(title + QStringLiteral(": ") + text);
    };
    installCacheServices(services);
    // The program's own player; where there is no sound device its output is silent, paced by
    // the wall clock, so scripts play headless as the program does.
    services.clock = SystemClock::create();
    services.makePlayer = realPlayerMaker(services.clock);
    auto* made = new NoltEditorEngine(std::move(services));
    attachViewState(*made);
    addBusyProbe([made] { return made->hasPendingWork(); });
    // Proxies and constant-frame-rate copies, which imports start and an opening whose proxies
    // are gone or no longer stand for their files starts again.
    addBusyProbe([made] { return made->runningMediaTasks() > 0; });
    return made;
  }();
  return *engine;
}

namespace {

Command openCommand("open", "PATH", 1, 1, [](const QStringList& args) {
  sharedEngine().loadProject(QUrl::fromLocalFile(resolvePath(args[0])));
});

// "save PATH replace" answers yes when Save As asks before replacing the file PATH names once
// the extension is added; without it the answer is no and the command fails.
Command saveCommand("save", "[PATH [replace]]", 0, 2, [](const QStringList& args) {
  NoltEditorEngine& engine = sharedEngine();
  bool done = false;
  bool saved = false;
  auto finished = [&done, &saved](bool ok) {
    saved = ok;
    done = true;
  };
  std::optional<QString> askedToReplace;
  if (args.isEmpty()) {
    if (!engine.currentProjectURL()) throw CommandError{QStringLiteral("the project has no file yet; use save PATH")};
    engine.saveProject(finished);
    waitFor(done, "save");
  } else {
    if (args.size() == 2 && args[1] != QStringLiteral("replace"))
      throw CommandError{QStringLiteral("expected replace, got ") + args[1]};
    ScriptFileChooser& chooser = *scriptChooser();
    chooser.nextSavePath = resolvePath(args[0]);
    chooser.replaceAnswer = args.size() == 2;
    chooser.askedToReplace.reset();
    engine.saveProjectAs(finished);
    waitFor(done, "save");
    chooser.replaceAnswer = false;
    askedToReplace = std::exchange(chooser.askedToReplace, std::nullopt);
  }
  // A save that failed (or a save panel left without a name) fails the script, as the window
  // reports it.
  if (!saved) {
    if (askedToReplace)
      throw CommandError{*askedToReplace + QStringLiteral(" exists and was kept; save PATH replace replaces it")};
    const QString reason = engine.lastSaveError();
    throw CommandError{reason.isEmpty() ? QStringLiteral("the project was not saved")
                                        : QStringLiteral("the project was not saved: ") + reason};
  }
});

Command undoCommand("undo", "", 0, 0, [](const QStringList&) { sharedEngine().undoManager()->undo(); });
Command redoCommand("redo", "", 0, 0, [](const QStringList&) { sharedEngine().undoManager()->redo(); });
Command resetCommand("reset", "", 0, 0, [](const QStringList&) { sharedEngine().resetProject(); });
Command recoverCommand("recover", "", 0, 0, [](const QStringList&) { sharedEngine().recoverAutoSave(); });

Command selectCommand("select", "ID|none", 1, 1, [](const QStringList& args) {
  if (args[0] == QStringLiteral("none")) {
    sharedEngine().setSelectedTrackID(std::nullopt);
    return;
  }
  const QUuid id = QUuid::fromString(args[0]);
  if (id.isNull()) throw CommandError{QStringLiteral("expected a track id or none, got ") + args[0]};
  sharedEngine().setSelectedTrackID(id);
});

Command seekCommand("seek", "SECONDS", 1, 1, [](const QStringList& args) {
  bool done = false;
  sharedEngine().seek(MediaTime::fromSeconds(parseSeconds(args[0]), 600), [&done] { done = true; });
  waitFor(done, "seek");
});

Command playCommand("play", "", 0, 0, [](const QStringList&) {
  NoltEditorEngine& engine = sharedEngine();
  if (engine.isPlaying()) return;
  bool done = false;
  engine.togglePlayPause([&done] { done = true; });
  waitFor(done, "play");
});

Command pauseCommand("pause", "", 0, 0, [](const QStringList&) {
  NoltEditorEngine& engine = sharedEngine();
  if (engine.isPlaying()) engine.togglePlayPause();
});

Command playForCommand("play-for", "SECONDS", 1, 1, [](const QStringList& args) {
  const double seconds = parseSeconds(args[0]);
  NoltEditorEngine& engine = sharedEngine();
  if (!engine.isPlaying()) {
    bool done = false;
    engine.togglePlayPause([&done] { done = true; });
    waitFor(done, "play");
  }
  // SECONDS of the timeline, not of the wall clock: a loaded machine may take longer to start.
  const double from = engine.player()->currentTime().seconds();
  QElapsedTimer waited;
  waited.start();
  const qint64 limit = 20'000 + 10 * static_cast<qint64>(std::lround(seconds * 1000));
  while (engine.isPlaying() && engine.player()->currentTime().seconds() - from < seconds && waited.elapsed() < limit)
    runEventLoopFor(10);
  if (engine.isPlaying()) engine.togglePlayPause();
  reportDroppedFrames() = true;
});

Command frameCommand("frame", "PNG", 1, 1, [](const QStringList& args) {
  const Frame frame = sharedEngine().player()->currentFrame();
  if (frame.isNull()) throw CommandError{QStringLiteral("the player shows no frame")};
  const QString path = resolvePath(args[0]);
  QImageWriter writer(path, "png");
  if (!writer.write(frame.toRGBA().toImage()))
    throw CommandError{QStringLiteral("cannot write ") + path + QStringLiteral(": ") + writer.errorString()};
  printJson(Json{{"frame", path.toStdString()}, {"width", frame.width()}, {"height", frame.height()},
                 {"playhead", sharedEngine().currentTime().seconds()}});
});

Command rebuildWaitCommand("rebuild-wait", "", 0, 0, [](const QStringList&) {
  NoltEditorEngine& engine = sharedEngine();
  // One pass first: a rebuild an edit queued starts on the event loop.
  QCoreApplication::processEvents();
  QElapsedTimer waited;
  waited.start();
  while (engine.isRebuildPending()) {
    if (waited.elapsed() > 60'000) throw CommandError{QStringLiteral("the rebuild did not finish within 60 s")};
    runEventLoopFor(5);
  }
});

Command stateCommand("state", "", 0, 0, [](const QStringList&) {
  // Looking at the state is not saving: the bookmark messages of a real save stay out of the log.
  ConsoleLog::setSink([](const QString&) {});
  Json state;
  try {
    state = stateJson(sharedEngine());
  } catch (...) {
    ConsoleLog::setSink(nullptr);
    throw;
  }
  ConsoleLog::setSink(nullptr);
  printJson(state);
});

}  // namespace
}  // namespace tovalen::driver
