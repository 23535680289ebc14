// The view state beside a headless engine on a manual clock, with the router's imports recorded
// instead of run ("media clip.mov@3", "subtitles a.srt@0", "image b.gif@3", "project p.nolt").
#pragma once

#include "ui/editor/state/editor_view_state.h"

#include "editing/track_makers.h"
#include "engine/engine_test_support.h"

#include <QFileInfo>

namespace tovalen::test {

class EditorViewStateTest : public EngineTest {
 protected:
  // Table tests call SetUp and TearDown again per case: a fresh engine and view each time.
  void SetUp() override {
    view.reset();
    EngineTest::TearDown();
    EngineTest::SetUp();
    calls.clear();
    view = std::make_unique<EditorViewState>(*engine);
  }
  void TearDown() override {
    view.reset();
    EngineTest::TearDown();
  }

  /// Routes imports to `calls` (the engine's own loadProject still runs when LOADPROJECTS).
  void recordImports(bool loadProjects = false) {
    auto note = [this](const char* kind, const QUrl& url, std::optional<MediaTime> at) {
      QString line = QString::fromLatin1(kind) + QLatin1Char(' ') + QFileInfo(url.path()).fileName();
      if (at) line += QLatin1Char('@') + QString::number(at->seconds());
      calls.append(line);
    };
    EditorViewState::ImportCalls c;
    c.loadProject = [this, note, loadProjects](const QUrl& url) {
      note("project", url, std::nullopt);
      return loadProjects ? engine->loadProject(url) : true;
    };
    c.importSubtitleFile = [note](const QUrl& url, const MediaTime& at) { note("subtitles", url, at); };
    c.addImageOverlay = [note](const QUrl& url, const MediaTime& at) { note("image", url, at); };
    c.loadMedia = [note](const QUrl& url, const MediaTime& at) { note("media", url, at); };
    view->setImportCalls(std::move(c));
  }

  /// A timeline of one 10 s clip with the playhead at 3 s.
  void fillTimeline() {
    engine->setTracks({makeClip(0, 10)});
    engine->updateMasterDuration();
    engine->setCurrentTime(timeAt(3));
  }

  /// A project of two clips (7 s and 1 s) saved through Save As as NAME in the work folder; its path.
  QString saveTwoClipProject(const QString& name) {
    const QString path = workDir.filePath(name);
    engine->setTracks({makeClip(0, 7), makeClip(7, 1)});
    chooser->answer = path;
    bool wrote = false;
    engine->saveProjectAs([&wrote](bool saved) { wrote = saved; });
    EXPECT_TRUE(runUntil([&] { return wrote; }));
    chooser->answer.reset();
    return path;
  }

  /// A local file URL named NAME in the work folder (the file need not exist).
  QUrl file(const QString& name) const { return QUrl::fromLocalFile(workDir.filePath(name)); }
  QList<QUrl> files(const QStringList& names) const {
    QList<QUrl> urls;
    for (const QString& n : names) urls.append(file(n));
    return urls;
  }
  /// A fresh case of a table: recorded imports, and a timeline of one clip when CLIPS.
  void startCase(bool clips) {
    SetUp();
    recordImports();
    if (clips) fillTimeline();
  }

  QStringList calls;
  std::unique_ptr<EditorViewState> view;
};

}  // namespace tovalen::test
