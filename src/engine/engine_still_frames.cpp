// Snapshots and freeze frames: the finished picture at one time as a PNG file.
//
// The frame is drawn from the current player item as an export draws it: new instructions with
// the preview shortcuts off and the canvas size as both the output and the project size, rendered
// by the item's own compositor through the offline renderer at exactly the time asked for (no
// tolerance either side). A timeline of pictures plays without a video composition; its frame is
// drawn by the image-only compositor from the last rebuild's instructions. Drawing and encoding
// run on a worker; the save panel, the snapshot's write and the freeze frame's edit run back on
// the main thread. Files are written whole or not at all (AtomicFile). A frame that needs media
// that cannot be read now is not drawn: the failure names the files (the user's, whichever copy
// or proxy a clip plays), and neither the save panel nor the cache folder nor the timeline is
// touched.
#include "engine/nolt_editor_engine.h"

#include "editing/composition_layout.h"
#include "editing/overlay_edits.h"
#include "engine/media_check.h"
#include "engine/media_names.h"
#include "model/json_coding.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/av/video_composition.h"
#include "platform/system/atomic_file.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/worker.h"
#include "render/nolt_video_instruction.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// A drawn and encoded frame: PNG bytes (empty when encoding yielded nothing), or why there is
// no frame, or the files the item was built from that changed since (nothing was drawn).
struct StillImage {
  QByteArray png;
  std::optional<QString> error;
  QStringList changed;
  static StillImage failure(QString why) { return {{}, std::move(why), {}}; }
};

// The rebuilds a still frame asks for when files changed under it, before it gives up.
constexpr int kStillFrameRebuilds = 3;

QString keptChangingText(const QStringList& changed) {
  return QStringLiteral("Missing or unreadable media: ") + changed.join(QStringLiteral(", ")) +
         QStringLiteral(" kept changing while the frame was drawn");
}

QByteArray encodePng(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  if (!QImageWriter(&buffer, "png").write(image)) return {};
  return bytes;
}

}  // namespace

struct NoltEditorEngine::StillFrameSource {
  std::shared_ptr<const Composition> composition;
  std::shared_ptr<const VideoComposition> video;  // null: a timeline of pictures
  std::vector<CachedInstruction> pictures;        // the still instructions of a timeline of pictures
  std::shared_ptr<ImageOnlyCompositor> imageOnly;
  QList<EditorTrack> tracks;  // the timeline drawn
  MediaTime frameLength;      // of one frame of the timeline
  QHash<QString, FileIdentity> files;  // what the item was built from, as it was then

  // Why STILL has no picture, naming the user's files whichever file their clips play (a copy,
  // a proxy): its error, or the files that kept changing; nothing when it was drawn.
  std::optional<QString> failure(const StillImage& still) const {
    if (!still.changed.isEmpty()) return MediaNames(tracks).named(keptChangingText(still.changed));
    if (still.error) return MediaNames(tracks).named(*still.error);
    return std::nullopt;
  }

  // The frame shown at PLAYHEAD (at the end of the timeline, its last frame, as the canvas shows
  // it), encoded; any thread. A frame that needs media that cannot be read would show a gap
  // where a clip belongs: it is not drawn, and the error names the files; a picture that can no
  // longer be read when the frame is drawn fails the drawing alike.
  StillImage draw(const MediaTime& playhead) const {
    // An item built from files that changed since would show them as they were.
    if (QStringList changed = NoltEditorEngine::changedFiles(files); !changed.isEmpty()) return {{}, {}, std::move(changed)};
    const MediaTime time = shownFrameTime(playhead, composition->duration(), frameLength);
    MediaCheckScope shown;
    shown.range = MediaTimeRange{time, MediaTime::zero()};
    shown.sound = false;
    if (const QList<UnreadableMedia> unreadable = findUnreadableMedia(tracks, shown); !unreadable.isEmpty())
      return StillImage::failure(unreadableMediaText(unreadable));
    QImage image;
    if (video) {
      CompositionRenderer renderer(composition, video, nullptr);
      MediaResult<Frame> frame = renderer.frameAtTime(time);
      if (!frame) return StillImage::failure(frame.error().description);
      image = frame->toImage();
    } else {
      const auto covering = std::find_if(pictures.begin(), pictures.end(),
                                         [&](const CachedInstruction& c) { return c.timeRange.containsTime(time); });
      if (covering == pictures.end())
        return StillImage::failure(QStringLiteral("The timeline shows nothing at ") + formatDouble(time.seconds()) + QStringLiteral(" s."));
      const MediaResult<QImage> drawn = imageOnly->renderFrame(*covering, time);
      if (!drawn) return StillImage::failure(drawn.error().description);
      image = *drawn;
    }
    return {encodePng(image), std::nullopt, {}};
  }
};

std::shared_ptr<const NoltEditorEngine::StillFrameSource> NoltEditorEngine::stillFrameSource() const {
  const std::shared_ptr<PlayerItem> item = player_ ? player_->currentItem() : nullptr;
  if (!item || !item->composition()) return nullptr;
  const QSizeF size = canvasSize(isPortraitMode_);
  auto source = std::make_shared<StillFrameSource>();
  source->composition = item->composition();
  source->tracks = tracks_;
  source->frameLength = MediaTime::make(1, effectiveFPS());
  source->files = itemSources_;
  if (const std::shared_ptr<const VideoComposition> played = item->videoComposition()) {
    // The item's compositor and frame duration; only the editor's own instructions are drawn.
    VideoComposition video = *played;
    video.renderSize = size.toSize();
    video.instructions.clear();
    for (const auto& i : played->instructions) {
      if (const auto nolt = std::dynamic_pointer_cast<const NoltVideoInstruction>(i))
        video.instructions.push_back(forOutput(*nolt, size, MediaTime::zero()));
    }
    source->video = std::make_shared<const VideoComposition>(std::move(video));
    return source;
  }
  if (!services_.imageOnlyCompositor) return nullptr;
  for (const CachedInstruction& c : cachedInstructions_) {
    if (c.instruction) source->pictures.push_back({c.timeRange, forOutput(*c.instruction, size, MediaTime::zero())});
  }
  if (source->pictures.empty()) return nullptr;
  source->imageOnly = services_.imageOnlyCompositor;
  return source;
}

QString NoltEditorEngine::snapshotFileName(const MediaTime& time) {
  const double seconds = time.seconds();
  const int64_t whole = std::isfinite(seconds) ? static_cast<int64_t>(std::trunc(seconds)) : 0;
  return QStringLiteral("Snapshot_") + QString::number(whole) + QStringLiteral(".png");
}

void NoltEditorEngine::takeSnapshot(const MediaTime& time, SnapshotCompletion done) {
  takeSnapshot(time, std::move(done), kStillFrameRebuilds);
}

void NoltEditorEngine::takeSnapshot(const MediaTime& time, SnapshotCompletion done, int rebuildsLeft) {
  const auto finish = [done](std::optional<QString> path) {
    if (done) done(std::move(path));
  };
  const std::shared_ptr<const StillFrameSource> source = stillFrameSource();
  if (!source) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Cannot take snapshot, no active composition."));
    finish(std::nullopt);
    return;
  }
  beginWork();
  Worker::run(
      this, [source, time](const CancelToken&) { return source->draw(time); },
      [this, source, time, done, finish, rebuildsLeft](StillImage still) {
        if (!still.changed.isEmpty() && rebuildsLeft > 0) {
          // Drawn again once the item is built from the files as they are now.
          QPointer<NoltEditorEngine> self(this);
          noteChangedSources(still.changed, [self, time, done, rebuildsLeft] {
            if (self) self->takeSnapshot(time, done, rebuildsLeft - 1);
          });
          endWork();
          return;
        }
        if (const std::optional<QString> failed = source->failure(still)) {
          ConsoleLog::line(QStringLiteral("⚠️ Engine: Snapshot generation failed: ") + ConsoleLog::outside(*failed));
        } else if (still.png.isEmpty()) {
          ConsoleLog::line(QStringLiteral("⚠️ Engine: Snapshot could not be encoded as PNG; nothing was saved."));
        } else {
          QPointer<NoltEditorEngine> self(this);
          services_.fileChooser->chooseSaveFile(
              snapshotFileName(time), QStringLiteral("Choose where to save your exported frame"), QStringLiteral("png"),
              [self, png = std::move(still.png), finish](std::optional<QString> path) {
                if (!self) return;
                std::optional<QString> saved;
                if (path && !path->isEmpty()) {
                  QString error;
                  if (AtomicFile::write(*path, png, &error)) {
                    ConsoleLog::line(QStringLiteral("✅ Engine: Snapshot saved successfully to ") + *path);
                    saved = *path;
                  } else {
                    ConsoleLog::line(QStringLiteral("⚠️ Engine: Failed to save image: ") + error);
                  }
                }
                self->endWork();
                finish(saved);
              });
          return;
        }
        endWork();
        finish(std::nullopt);
      });
}

void NoltEditorEngine::createFreezeFrame(double seconds, FreezeFrameCompletion done) {
  // Read now: moving the playhead while the frame is drawn does not move the freeze frame.
  createFreezeFrame(currentTime_, seconds, std::move(done), kStillFrameRebuilds);
}

void NoltEditorEngine::createFreezeFrame(const MediaTime& at, double seconds, FreezeFrameCompletion done, int rebuildsLeft) {
  const auto finish = [done](std::optional<QUuid> id) {
    if (done) done(id);
  };
  if (!std::isfinite(seconds) || !(seconds > 0)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid freeze frame length: ") + formatDouble(seconds));
    finish(std::nullopt);
    return;
  }
  const MediaTime length = MediaTime::fromSeconds(seconds, 600);
  const std::shared_ptr<const StillFrameSource> source = stillFrameSource();
  if (!source) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Cannot create freeze frame, no active composition."));
    finish(std::nullopt);
    return;
  }
  const QString folder = services_.cacheFolder();
  const QString path = QDir(folder).filePath(QStringLiteral("FreezeFrame_") + uuidText(QUuid::createUuid()) +
                                             QStringLiteral(".png"));
  beginWork();
  Worker::run(
      this,
      [source, at, folder, path](const CancelToken&) {
        StillImage still = source->draw(at);
        if (still.error || !still.changed.isEmpty() || still.png.isEmpty()) return still;
        QString error;
        QDir().mkpath(folder);
        if (!AtomicFile::write(path, still.png, &error)) return StillImage::failure(error);
        return still;
      },
      [this, source, at, seconds, length, path, done, finish, rebuildsLeft](StillImage still) {
        endWork();
        if (!still.changed.isEmpty() && rebuildsLeft > 0) {
          QPointer<NoltEditorEngine> self(this);
          noteChangedSources(still.changed, [self, at, seconds, done, rebuildsLeft] {
            if (self) self->createFreezeFrame(at, seconds, done, rebuildsLeft - 1);
          });
          return;
        }
        if (const std::optional<QString> failed = source->failure(still)) {
          ConsoleLog::line(QStringLiteral("⚠️ Engine: Freeze frame generation failed: ") + ConsoleLog::outside(*failed));
        } else if (still.png.isEmpty()) {
          ConsoleLog::line(QStringLiteral("⚠️ Engine: Freeze frame could not be encoded as PNG; the timeline is unchanged."));
        } else {
          finish(insertFreezeFrame(path, at, length));
          return;
        }
        finish(std::nullopt);
      });
}

QUuid NoltEditorEngine::insertFreezeFrame(const QString& imagePath, const MediaTime& at, const MediaTime& length) {
  // The gap's undo step is the only one: undoing it takes away the gap and the picture together.
  insertGap(at, length);
  EditorTrack still = edits::newOverlayTrack(at, length, 0);
  still.imageURL = QUrl::fromLocalFile(imagePath);
  still.boxSize = QSizeF(1, 1);
  const QUuid id = still.id();
  editTracks([&still](QList<EditorTrack>& tracks) { tracks.append(std::move(still)); });
  updateMasterDuration();
  setSelectedTrackID(id);
  startRebuild();
  ConsoleLog::line(QStringLiteral("❄️ Engine: Inserted ") + formatDouble(length.seconds()) +
                   QStringLiteral("s Freeze Frame at ") + formatDouble(at.seconds()) + QStringLiteral("s"));
  return id;
}

}  // namespace tovalen
