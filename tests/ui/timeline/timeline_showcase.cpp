// A window that shows the timeline panel over a sample project (three lanes with a selected, a
// hidden and a muted clip, a linked pair, keyframes and markers), for the process check that reads
// it over AT-SPI and photographs it on a virtual screen. Runs until it is closed or killed.
#include "engine/nolt_editor_engine.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace tovalen;

namespace {

EditorTrack clip(const QString& file, double start, double seconds, int64_t lane) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/") + file);
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-timeline-showcase"));
  QTemporaryDir cache;
  EngineServices services;
  services.cacheFolder = [&cache] { return cache.path(); };
  NoltEditorEngine engine(std::move(services));

  EditorTrack video = clip(QStringLiteral("Interview take 3.mp4"), 0.5, 6, 0);
  EditorTrack sound = clip(QStringLiteral("Interview take 3.mp4"), 0.5, 6, 1);
  sound.isAudioOnly = true;
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  EditorTrack hidden = clip(QStringLiteral("broll.mov"), 7, 4, 0);
  hidden.isVisible = false;
  EditorTrack muted = clip(QStringLiteral("music.m4a"), 8, 5, 1);
  muted.isAudioOnly = true;
  muted.volume = 0;
  EditorTrack title = clip(QString(), 2, 3, 2);
  title.assetURL.reset();
  title.textPayload = QStringLiteral("Opening title");
  title.setPositionKeyframes({{MediaTime::fromSeconds(2.5, 600), {0.2, 0.2}}, {MediaTime::fromSeconds(4, 600), {0.8, 0.5}}});
  EditorTrack shape = clip(QString(), 6, 2.5, 2);
  shape.assetURL.reset();
  shape.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  engine.setTracks({video, sound, hidden, muted, title, shape});
  engine.updateMasterDuration();
  engine.setSelection(title.id(), {title.id(), shape.id()});
  engine.setMarkers({{QUuid::createUuid(), MediaTime::fromSeconds(1, 600), TimelineMarkerType::chapter, QStringLiteral("Intro")},
                     {QUuid::createUuid(), MediaTime::fromSeconds(5.5, 600), TimelineMarkerType::highlight, std::nullopt},
                     {QUuid::createUuid(), MediaTime::fromSeconds(9, 600), TimelineMarkerType::bug, QStringLiteral("Glitch")}});

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tovalen Timeline"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new TimelinePanel(engine, &window);
  layout->addWidget(panel);
  window.resize(1100, 240);
  window.show();
  panel->state().setZoom(70);
  engine.setCurrentTime(MediaTime::fromSeconds(3.2, 600));
  return QApplication::exec();
}
