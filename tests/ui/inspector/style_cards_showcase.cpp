// A window that shows the inspector column five times side by side, each over its own engine, on
// the cards that edit how a clip looks and sounds: a rounded rectangle with its words, an emoji,
// a drawing, a video clip with its sound (Vivid look, a lookup table) and a picture filled to the
// canvas. The process check reads it over AT-SPI and photographs it on a virtual screen. Runs
// until it is closed or killed.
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

struct Column {
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
};

EditorTrack overlay(double start, double seconds, int64_t lane) {
  EditorTrack t = test::makeClip(start, seconds, lane);
  t.assetURL.reset();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-style-cards-showcase"));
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

  EditorTrack shape = overlay(0, 5, 1);
  shape.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  shape.shapePayload->cornerRadius = 0.05;
  shape.textPayload = QStringLiteral("Summer sale");
  shape.fontSize = 64;
  column({shape}, shape.id(), {shape.id()});

  EditorTrack emoji = overlay(1, 4, 2);
  emoji.emojiPayload = EmojiPayload(QStringLiteral("🎉"), TrackAnimation::bounce, 1);
  column({emoji}, emoji.id(), {emoji.id()});

  EditorTrack drawing = overlay(0, 6, 3);
  drawing.drawingPayload = DrawingPayload();
  drawing.drawingPayload->strokes.append(DrawingStroke());
  column({drawing}, drawing.id(), {drawing.id()});

  EditorTrack video = test::makeClip(0, 8, 0, QUrl::fromLocalFile(QStringLiteral("/media/Harbour at noon.mp4")));
  EditorTrack sound = test::makeClip(0, 8, 1, QUrl::fromLocalFile(QStringLiteral("/media/Harbour at noon.mp4")));
  sound.isAudioOnly = true;
  test::linkPair(video, sound);
  video.volume = 0.8f;
  sound.volume = 0.8f;
  video.style = TrackStyle::vivid;
  video.brightness = 0.1f;
  video.contrast = 1.2f;
  video.temperature = 5600;
  video.fadeInDuration = 0.5;
  video.lutURL = QUrl::fromLocalFile(QStringLiteral("/luts/Teal Orange.cube"));
  column({video, sound}, video.id(), {video.id()});

  EditorTrack photo = test::makeImage(0, 5);
  photo.imageFitMode = ImageFitMode::fill;
  EditorTrack next = test::makeImage(5, 5);
  photo.imageTransition = ImageTransition::pageCurl;
  photo.imageTransitionDuration = 1.5;
  column({photo, next}, photo.id(), {photo.id()});

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tovalen Style Cards"));
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (Column& c : columns) {
    auto* panel = new InspectorPanel(*c.engine, *c.state, &window);
    panel->setFixedWidth(280);
    row->addWidget(panel);
  }
  window.resize(int(columns.size()) * 282, 1400);
  window.show();
  return QApplication::exec();
}
