/*
 * Builds overlay tracks by value and adjusts the content of existing ones, without touching a
 * track list, so placing the result is up to the caller. Each kind starts from newOverlayTrack,
 * which sets time and lane, and then adds its payload and box. Image boxes come from
 * normalizedSize, which needs the picture size, the canvas and a fit mode, so the mode has to be
 * settled before the box.
 */
#include "editing/overlay_edits.h"

#include <QTextBoundaryFinder>

namespace tovalen::edits {

namespace {

constexpr int32_t kOverlayTimescale = 600;
constexpr qsizetype kTitleExcerptLength = 20;

// A given length passes through with its own timescale; otherwise 5 s, for example, becomes 3000
// over 600.
MediaTime lengthOr(std::optional<MediaTime> given, int64_t defaultSeconds) {
  return given ? *given : MediaTime::make(defaultSeconds * kOverlayTimescale, kOverlayTimescale);
}

MediaTime defaultLength(int64_t seconds) { return lengthOr(std::nullopt, seconds); }

}  // namespace

EditorTrack newOverlayTrack(const MediaTime& start, const MediaTime& duration, int64_t lane) {
  // A track's construction values are the values every new overlay shares: no media, centred,
  // white on transparent in "Helvetica-Bold" 72, full volume, normal speed, no look, no link, no
  // animation, no keyframes, visible.
  EditorTrack t;
  // There is no media to trim, so the range begins at zero and its duration alone sets the
  // overlay's length.
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), duration};
  t.startTimeInTimeline = start;
  t.layerIndex = lane;
  return t;
}

EditorTrack newTextTrack(const QString& text, const MediaTime& start, std::optional<MediaTime> duration, int64_t lane) {
  EditorTrack t = newOverlayTrack(start, lengthOr(duration, kTextSeconds), lane);
  t.textPayload = text;
  t.boxSize = QSizeF(0.15, 0.08);
  t.fontSize = 36;
  return t;
}

std::pair<ImageFitMode, QSizeF> newImageFit(std::optional<QSize> imageSize, QSizeF canvas) {
  // Tested before the fit helpers run, so from here they get only positive picture sides; a 0 x
  // 1080 picture takes the half-canvas box.
  if (!imageSize || imageSize->width() <= 0 || imageSize->height() <= 0) return {ImageFitMode::fit, QSizeF(0.5, 0.5)};
  const ImageFitMode mode = defaultMode(QSizeF(*imageSize), canvas);
  return {mode, normalizedSize(mode, QSizeF(*imageSize), canvas)};
}

EditorTrack newImageOverlay(const QUrl& url, const MediaTime& start, int64_t lane, std::optional<QSize> imageSize,
                            QSizeF canvas) {
  EditorTrack t = newOverlayTrack(start, defaultLength(kImageOverlaySeconds), lane);
  t.imageURL = url;
  const auto [mode, box] = newImageFit(imageSize, canvas);
  t.imageFitMode = mode;
  t.boxSize = box;
  return t;
}

EditorTrack newShapeTrack(ShapeType type, const MediaTime& start, int64_t lane) {
  EditorTrack t = newOverlayTrack(start, defaultLength(kShapeSeconds), lane);
  t.shapePayload = ShapePayload(type);
  t.boxSize = QSizeF(0.3, 0.15);
  return t;
}

EditorTrack newDrawingTrack(const MediaTime& start, int64_t lane) {
  EditorTrack t = newOverlayTrack(start, defaultLength(kDrawingSeconds), lane);
  // The payload is set even without strokes, because an empty optional would leave the track with
  // no drawing at all.
  t.drawingPayload = DrawingPayload{};
  t.boxSize = QSizeF(1, 1);
  return t;
}

EditorTrack newEffectTrack(EffectType type, const MediaTime& start, std::optional<MediaTime> duration, int64_t lane) {
  EditorTrack t = newOverlayTrack(start, lengthOr(duration, kEffectSeconds), lane);
  // A seed of 0 asks the payload for a fresh one, never 0 itself.
  t.effectPayload = EffectPayload(type, 0.5f, 1.0f, RGBColor::white, 0);
  t.boxSize = QSizeF(1, 1);
  return t;
}

EditorTrack newEmojiTrack(const QString& emoji, TrackAnimation animation, const MediaTime& start,
                          std::optional<MediaTime> duration, int64_t lane) {
  EditorTrack t = newOverlayTrack(start, lengthOr(duration, kEmojiSeconds), lane);
  t.emojiPayload = EmojiPayload(emoji, animation, 0.1f);
  t.boxSize = QSizeF(0.15, 0.15);
  return t;
}

QString addEffectActionName(EffectType type) { return QStringLiteral("Add ") + rawValue(type); }

QString titleExcerpt(const QString& text) {
  // Counts graphemes and not UTF-16 units, so the cut can't split a surrogate pair or a letter
  // from its combining accent.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (count < kTitleExcerptLength && graphemes.toNextBoundary() >= 0) ++count;
  // A count below the limit means the text ran out first, and the finder's position is then no use
  // for cutting. At exactly 20 characters the position is the end of the text, so left returns all
  // of it.
  return count < kTitleExcerptLength ? text : text.left(graphemes.position());
}

void replaceImage(EditorTrack& track, const QUrl& url, std::optional<QSize> imageSize, QSizeF canvas) {
  track.imageURL = url;
  // The new URL is already in place here; without a usable size the track keeps the box of its
  // former picture.
  if (!imageSize || imageSize->width() <= 0 || imageSize->height() <= 0) return;
  // The fallback mode serves this calculation only and is not stored in the track.
  track.boxSize = normalizedSize(track.imageFitMode.value_or(ImageFitMode::fit), QSizeF(*imageSize), canvas);
}

void setImageFit(EditorTrack& track, ImageFitMode mode, QSize imageSize, QSizeF canvas) {
  track.imageFitMode = mode;
  track.boxSize = normalizedSize(mode, QSizeF(imageSize), canvas);
  // The position applies to pictures too, despite the field's name. Resetting it drops any earlier
  // placement, which replaceImage keeps.
  track.normalizedTextPosition = QPointF(0.5, 0.5);
}

void updateEmojiStyle(EmojiPayload& payload, std::optional<TrackAnimation> animation, const std::optional<QString>& emoji) {
  // Presence decides, not content: an empty string that is given still replaces the emoji.
  if (animation) payload.animation = *animation;
  if (emoji) payload.emoji = *emoji;
}

}  // namespace tovalen::edits
