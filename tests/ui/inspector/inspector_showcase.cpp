// A window that shows the inspector column four times side by side, each over its own engine:
// a video clip with its sound, a text, a still image and three selected clips. The process check
// reads it over AT-SPI and photographs it on a virtual screen. Runs until it is closed or killed.
#include "editing/track_makers.h"
#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace tovalen;

namespace {

/// A clip of FILE (none: an overlay's span) of SECONDS at START on LANE.
EditorTrack clip(const QString& file, double start, double seconds, int64_t lane) {
  EditorTrack t = test::makeClip(start, seconds, lane, QUrl::fromLocalFile(QStringLiteral("/media/") + file));
  if (file.isEmpty()) t.assetURL.reset();
  return t;
}

struct Column {
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-inspector-showcase"));
  QTemporaryDir cache;
  std::vector<Column> columns;
  auto column = [&](const QList<EditorTrack>& tracks, const QUuid& primary, const QSet<QUuid>& selected) {
    EngineServices services;
    services.cacheFolder = [&cache] { return cache.path(); };
    Column c{std::make_unique<NoltEditorEngine>(std::move(services)), nullptr};
    c.state = std::make_unique<EditorViewState>(*c.engine);
    c.engine->setTracks(tracks);
    c.engine->updateMasterDuration();
    c.engine->setSelection(primary, selected);
    columns.push_back(std::move(c));
  };

  EditorTrack video = clip(QStringLiteral("Interview take 3 with a rather long file name.mp4"), 0.5, 6, 0);
  EditorTrack sound = clip(QStringLiteral("Interview take 3 with a rather long file name.mp4"), 0.5, 6, 1);
  sound.isAudioOnly = true;
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  video.playbackRate = 1.25f;
  video.beautyIntensity = 0.35f;
  video.requiresAutoMasking = true;
  video.maskFaces = true;
  video.setRemoveBackground(true);
  column({video, sound}, video.id(), {video.id()});

  EditorTrack title = clip(QString(), 2, 3, 2);
  title.textPayload = QStringLiteral("Opening title");
  title.overlayAnimation = TrackAnimation::bounce;
  column({title}, title.id(), {title.id()});

  EditorTrack photo = clip(QString(), 1, 5, 0);
  photo.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/Beach at dusk.jpg"));
  photo.layoutPreference = LayoutPreference::pip;
  column({photo}, photo.id(), {photo.id()});

  EditorTrack first = clip(QStringLiteral("a.mp4"), 0, 4, 0);
  EditorTrack second = clip(QStringLiteral("b.mp4"), 4, 4, 0);
  EditorTrack caption = clip(QString(), 1, 2, 1);
  caption.textPayload = QStringLiteral("Caption");
  column({first, second, caption}, first.id(), {first.id(), second.id(), caption.id()});

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tovalen Inspector"));
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (Column& c : columns) {
    auto* panel = new InspectorPanel(*c.engine, *c.state, &window);
    panel->setFixedWidth(280);
    row->addWidget(panel);
  }
  window.resize(4 * 280 + 6, 1000);
  window.show();
  const int status = QApplication::exec();
  return status;
}
