// A window that shows the inspector column four times side by side, each over its own engine:
// a video clip with its sound, a text, a still image and three selected clips. The process check
// reads it over AT-SPI and photographs it on a virtual screen. Runs until it is closed or killed.
#include "editing/track_makers.h"
#include "ui/inspector/inspector_columns.h"

using namespace tovalen;

namespace {

/// A clip of FILE (none: an overlay's span) of SECONDS at START on LANE.
EditorTrack clip(const QString& file, double start, double seconds, int64_t lane) {
  EditorTrack t = test::makeClip(start, seconds, lane, QUrl::fromLocalFile(QStringLiteral("/media/") + file));
  if (file.isEmpty()) t.assetURL.reset();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-inspector-showcase"));
  test::InspectorColumns columns;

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
  columns.add({video, sound}, video.id(), {video.id()});

  EditorTrack title = clip(QString(), 2, 3, 2);
  title.textPayload = QStringLiteral("Opening title");
  title.overlayAnimation = TrackAnimation::bounce;
  columns.add({title}, title.id(), {title.id()});

  EditorTrack photo = clip(QString(), 1, 5, 0);
  photo.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/Beach at dusk.jpg"));
  photo.layoutPreference = LayoutPreference::pip;
  columns.add({photo}, photo.id(), {photo.id()});

  EditorTrack first = clip(QStringLiteral("a.mp4"), 0, 4, 0);
  EditorTrack second = clip(QStringLiteral("b.mp4"), 4, 4, 0);
  EditorTrack caption = clip(QString(), 1, 2, 1);
  caption.textPayload = QStringLiteral("Caption");
  columns.add({first, second, caption}, first.id(), {first.id(), second.id(), caption.id()});

  return columns.show(QStringLiteral("Tovalen Inspector"), 1000);
}
