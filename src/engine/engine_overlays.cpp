// New overlays (text, image, shape, drawing, effect, emoji) on a new top lane, and the edits of
// an overlay's content: the picture of an image overlay and its fit, an emoji's style, the
// animation, the strokes of a drawing and the hand-drawn reveal. The new tracks and the box
// computations are plain functions in src/editing (overlay_edits.h). A picture added or replaced
// is checked first, on a worker, as it will be drawn (checkPictures), and refused when it cannot
// be; a picture refitted is measured from its file's header alone (image_header.h).
#include "engine/nolt_editor_engine.h"

#include "editing/composition_layout.h"
#include "editing/overlay_edits.h"
#include "editing/property_edits.h"
#include "editing/timeline_queries.h"
#include "engine/image_header.h"
#include "model/json_coding.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"

namespace tovalen {

namespace {

// Only the last part of the URL is logged, not its folder. A URL that ends in a slash gives an
// empty name.
QString fileNameOf(const QUrl& url) { return ConsoleLog::outside(url.fileName()); }

QString secondsText(const MediaTime& t) { return formatDouble(t.seconds()) + QLatin1Char('s'); }

}  // namespace

// --- New overlays --------------------------------------------------------------------------------

std::optional<QUuid> NoltEditorEngine::addOverlay(const QString& actionName, const MediaTime& start,
                                                  std::optional<MediaTime> duration,
                                                  const std::function<EditorTrack(const MediaTime& start, int64_t lane)>& make,
                                                  const std::function<QString(const EditorTrack&)>& logLine, Completion done) {
  // A time that is not a number could not be saved, and a clip without a positive length would
  // never show; a start before zero would lie off the timeline and begins at zero instead.
  if (!start.isNumeric() || (duration && (!duration->isNumeric() || *duration <= MediaTime::zero()))) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid overlay time: start ") + formatDouble(start.seconds()) +
                     (duration ? QStringLiteral(", length ") + formatDouble(duration->seconds()) : QString()));
    // The completion runs on a refusal too, before the function returns, so a caller that waits on
    // it is not left hanging. addImageOverlay relies on this to report a refused time.
    if (done) done();
    return std::nullopt;
  }
  // Comes after the time check and before the edit, so a refused time leaves no undo step behind.
  pushUndo(actionName);
  // Only the start is moved, the length is not cut to match: a start of -2 s with a length of 5 s
  // reaches the edits function as 0 s and still 5 s.
  const EditorTrack track = make(start < MediaTime::zero() ? MediaTime::zero() : start, nextLayerIndex());
  editTracks([&track](QList<EditorTrack>& tracks) { tracks.append(track); });
  updateMasterDuration();
  // Selected only once the track is in the list, so the selected ID names a clip that exists.
  setSelectedTrackID(track.id());
  if (logLine) ConsoleLog::line(logLine(track));
  rebuildComposition(std::move(done));
  // The ID comes from the local copy of the track and does not depend on how the rebuild ends; the
  // completion tells when that is over.
  return track.id();
}

std::optional<QUuid> NoltEditorEngine::addText(const QString& text, const MediaTime& start,
                                               std::optional<MediaTime> duration, Completion done) {
  // The duration goes in twice: addOverlay checks it, and the lambda hands it to the new track.
  // The lambdas may capture by reference because addOverlay calls both of them before it returns.
  return addOverlay(
      QStringLiteral("Add Text"), start, duration,
      [&](const MediaTime& at, int64_t lane) { return edits::newTextTrack(text, at, duration, lane); },
      [&](const EditorTrack& t) {
        return QStringLiteral("📝 Engine: Added text track '") + ConsoleLog::outside(edits::titleExcerpt(text)) +
               QStringLiteral("...' at ") + secondsText(t.startTimeInTimeline);
      },
      std::move(done));
}

// Returns no ID, because the picture is checked first and the clip is made only afterwards. The
// completion receives the ID, or nullopt when the picture or the start time is refused.
void NoltEditorEngine::addImageOverlay(const QUrl& url, const MediaTime& start, AddedCompletion done) {
  // The callback runs after this function may have returned, so it holds its own copies of the
  // URL, the start and the completion.
  checkPictures({url}, [this, url, start, done](const QList<CheckedPicture>& checked) {
    const CheckedPicture& picture = checked.at(0);
    if (picture.refusal) {
      refuseImport(url, *picture.refusal);
      if (done) done(std::nullopt);
      return;
    }
    // Read after the check, so the clip is fitted to the orientation the project has now, not the
    // one it had when the check began.
    const QSizeF canvas = canvasSize(isPortraitMode_);
    // Known before the rebuild that the completion waits for.
    auto added = std::make_shared<std::optional<QUuid>>();
    addOverlay(
        QStringLiteral("Add Image Overlay"), start, std::nullopt,
        [&](const MediaTime& at, int64_t lane) {
          // The size measured by the check is used here, so the file is not opened a second time
          // for it.
          EditorTrack track = edits::newImageOverlay(url, at, lane, picture.size, canvas);
          *added = track.id();
          return track;
        },
        [&](const EditorTrack& t) {
          return QStringLiteral("🖼️ Engine: Added image track ") + fileNameOf(url) + QStringLiteral(" at ") +
                 secondsText(t.startTimeInTimeline);
        },
        [added, done] {
          // If addOverlay refused the start, the lambda that makes the track never ran and this
          // still holds nullopt.
          if (done) done(*added);
        });
  });
}

std::optional<QUuid> NoltEditorEngine::addShape(ShapeType type, const MediaTime& start, Completion done) {
  // No length is passed, so newShapeTrack decides it, and the empty log function means nothing is
  // logged.
  return addOverlay(
      QStringLiteral("Add Shape"), start, std::nullopt,
      [type](const MediaTime& at, int64_t lane) { return edits::newShapeTrack(type, at, lane); }, {}, std::move(done));
}

std::optional<QUuid> NoltEditorEngine::addDrawingLayer(const MediaTime& start, Completion done) {
  return addOverlay(QStringLiteral("Add Drawing Layer"), start, std::nullopt, edits::newDrawingTrack, {}, std::move(done));
}

std::optional<QUuid> NoltEditorEngine::addEffect(EffectType type, const MediaTime& start,
                                                 std::optional<MediaTime> duration, Completion done) {
  return addOverlay(
      edits::addEffectActionName(type), start, duration,
      [&](const MediaTime& at, int64_t lane) { return edits::newEffectTrack(type, at, duration, lane); }, {},
      std::move(done));
}

std::optional<QUuid> NoltEditorEngine::addEmoji(const QString& emoji, TrackAnimation animation, const MediaTime& start,
                                                std::optional<MediaTime> duration, Completion done) {
  return addOverlay(
      QStringLiteral("Add Emoji"), start, duration,
      [&](const MediaTime& at, int64_t lane) { return edits::newEmojiTrack(emoji, animation, at, duration, lane); }, {},
      std::move(done));
}

// --- Image overlays ------------------------------------------------------------------------------

void NoltEditorEngine::copyImage(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0 || !tracks_.at(i).imageURL) return;
  const QUrl url = *tracks_.at(i).imageURL;
  // Only the URL is remembered, not the pixels, so a later replace reads whatever the file holds
  // by then.
  setCopiedImageURL(url);
  ConsoleLog::line(QStringLiteral("📋 Engine: Copied image ") + fileNameOf(url) + QStringLiteral(" for replace"));
}

// The completion runs once on each path: no picture on the clip, picture refused, clip gone, or
// picture replaced. It is not passed on to the edit, so it does not signal a finished rebuild.
void NoltEditorEngine::replaceImage(const QUuid& trackID, const QUrl& url, Completion done) {
  // Looks the clip up by ID on each call, since an index taken before the check could point at
  // another clip after it.
  const auto showsAPicture = [this, trackID] {
    const qsizetype i = indexOfTrack(tracks_, trackID);
    return i >= 0 && tracks_.at(i).imageURL;
  };
  // Asked before the check as well, so no picture is read for a clip that cannot take one.
  if (!showsAPicture()) {
    if (done) done();
    return;
  }
  checkPictures({url}, [this, trackID, url, done, showsAPicture](const QList<CheckedPicture>& checked) {
    const CheckedPicture& picture = checked.at(0);
    if (picture.refusal) {
      refuseImport(url, *picture.refusal);
    } else if (showsAPicture()) {  // the clip may have gone meanwhile
      const QSizeF canvas = canvasSize(isPortraitMode_);
      applyToTrack(trackID, QStringLiteral("Replace Image"),
                   [&](EditorTrack& t) { edits::replaceImage(t, url, picture.size, canvas); });
      ConsoleLog::line(QStringLiteral("✅ Engine: Replaced image on track ") + uuidText(trackID) + QStringLiteral(" with ") +
                       fileNameOf(url));
    }
    if (done) done();
  });
}

void NoltEditorEngine::setImageFit(ImageFitMode mode, const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0 || !tracks_.at(i).imageURL) return;
  const std::optional<QSize> size = readImagePixelSize(*tracks_.at(i).imageURL);
  // A side of zero leaves no proportions to fit. Returning here, before applyToTrack, leaves the
  // clip as it was.
  if (!size || size->width() <= 0 || size->height() <= 0) return;
  const QSizeF canvas = canvasSize(isPortraitMode_);
  applyToTrack(trackID, QStringLiteral("Image Fit: ") + displayName(mode),
               [&](EditorTrack& t) { edits::setImageFit(t, mode, *size, canvas); });
}

// Measures all the pictures first and then changes the clips in one named edit. Clips without a
// picture or with an unreadable one are skipped: of three IDs, one a text clip and one a missing
// file, only the third is refitted.
void NoltEditorEngine::setImageFit(ImageFitMode mode, const QList<QUuid>& trackIDs) {
  const QSizeF canvas = canvasSize(isPortraitMode_);
  QList<std::pair<QUuid, QSize>> fitted;
  for (const QUuid& id : trackIDs) {
    const qsizetype i = indexOfTrack(tracks_, id);
    if (i < 0 || !tracks_.at(i).imageURL) continue;
    const std::optional<QSize> size = readImagePixelSize(*tracks_.at(i).imageURL);
    if (size && size->width() > 0 && size->height() > 0) fitted.append({id, *size});
  }
  // With nothing to fit, no edit is begun.
  if (fitted.isEmpty()) return;
  applyTrackEdit(QStringLiteral("Image Fit: ") + displayName(mode), [&](QList<EditorTrack>& tracks) {
    for (const auto& [id, size] : fitted)
      edits::editTrack(tracks, id, [&](EditorTrack& t) { edits::setImageFit(t, mode, size, canvas); });
  });
}

// An argument left as nullopt keeps the current value, so this can replace the hand picture but
// not remove it.
void NoltEditorEngine::updateImage(const QUuid& trackID, std::optional<bool> isHandDrawn, std::optional<QUrl> handImageURL) {
  applyToTrack(trackID, QStringLiteral("Update Image"), [&](EditorTrack& t) {
    if (isHandDrawn) t.isHandDrawn = *isHandDrawn;
    if (handImageURL) t.handImageURL = handImageURL;
  });
}

// --- Emoji, animation and drawings ---------------------------------------------------------------

void NoltEditorEngine::updateEmojiStyle(const QUuid& trackID, std::optional<TrackAnimation> animation,
                                        std::optional<QString> emoji) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  // The edit below dereferences the payload, so a clip without one must be turned away here.
  if (i < 0 || !tracks_.at(i).emojiPayload) return;
  applyToTrack(trackID, QStringLiteral("Update Emoji Style"),
               [&](EditorTrack& t) { edits::updateEmojiStyle(*t.emojiPayload, animation, emoji); });
}

void NoltEditorEngine::updateAnimation(const QUuid& trackID, TrackAnimation animation) {
  applyToTrack(trackID, QStringLiteral("Update Animation"), [animation](EditorTrack& t) { t.overlayAnimation = animation; });
}

void NoltEditorEngine::drawStroke(const QUuid& trackID, const DrawingStroke& stroke) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0 || !tracks_.at(i).drawingPayload) return;
  // Strokes are kept in the order drawn, and removeStroke depends on the newest being last.
  applyToTrack(trackID, QStringLiteral("Draw Stroke"), [&](EditorTrack& t) { t.drawingPayload->strokes.append(stroke); });
}

void NoltEditorEngine::removeStroke(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  // removeLast must not be called on an empty list, so a drawing without strokes is left alone.
  if (i < 0 || !tracks_.at(i).drawingPayload || tracks_.at(i).drawingPayload->strokes.isEmpty()) return;
  // Takes off the newest stroke: A, B, C becomes A, B.
  applyToTrack(trackID, QStringLiteral("Remove Stroke"), [](EditorTrack& t) { t.drawingPayload->strokes.removeLast(); });
}

void NoltEditorEngine::clearDrawing(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0 || !tracks_.at(i).drawingPayload) return;
  // The payload stays in place with no strokes, so drawStroke still accepts the clip afterwards.
  applyToTrack(trackID, QStringLiteral("Clear Drawing"), [](EditorTrack& t) { t.drawingPayload->strokes.clear(); });
}

}  // namespace tovalen
