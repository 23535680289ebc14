// A window that shows the inspector column five times side by side, each over its own engine, on
// the cards that edit how a clip looks and sounds: a rounded rectangle with its words, an emoji,
// a drawing, a video clip with its sound (Vivid look, a lookup table) and a picture filled to the
// canvas. The process check reads it over AT-SPI and photographs it on a virtual screen. Runs
// until it is closed or killed.
#include "editing/track_makers.h"
#include "ui/inspector/inspector_columns.h"

using namespace tovalen;

namespace {

EditorTrack overlay(double start, double seconds, int64_t lane) {
  EditorTrack t = test::makeClip(start, seconds, lane);
  t.assetURL.reset();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-style-cards-showcase"));
  test::InspectorColumns columns;

  EditorTrack shape = overlay(0, 5, 1);
  shape.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  shape.shapePayload->cornerRadius = 0.05;
  shape.textPayload = QStringLiteral("Summer sale");
  shape.fontSize = 64;
  columns.add({shape}, shape.id(), {shape.id()});

  EditorTrack emoji = overlay(1, 4, 2);
  emoji.emojiPayload = EmojiPayload(QStringLiteral("🎉"), TrackAnimation::bounce, 1);
  columns.add({emoji}, emoji.id(), {emoji.id()});

  EditorTrack drawing = overlay(0, 6, 3);
  drawing.drawingPayload = DrawingPayload();
  drawing.drawingPayload->strokes.append(DrawingStroke());
  columns.add({drawing}, drawing.id(), {drawing.id()});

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
  columns.add({video, sound}, video.id(), {video.id()});

  EditorTrack photo = test::makeImage(0, 5);
  photo.imageFitMode = ImageFitMode::fill;
  EditorTrack next = test::makeImage(5, 5);
  photo.imageTransition = ImageTransition::pageCurl;
  photo.imageTransitionDuration = 1.5;
  columns.add({photo, next}, photo.id(), {photo.id()});

  return columns.show(QStringLiteral("Tovalen Style Cards"), 1400);
}
