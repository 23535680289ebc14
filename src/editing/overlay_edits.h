// Overlays as plain functions: the new track of each overlay kind (text, image, shape, drawing,
// effect, emoji), and the edits of an overlay's content that need more than one field write (a
// replaced image and a new fit, which size the box from the picture, and an emoji's restyle).
//
// A new overlay lies alone on its lane from its start for its length; every field not named by
// its kind has the same value for all kinds (centred, white on transparent, "Helvetica-Bold",
// full volume, normal speed, no look, no link, no keyframes).
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tovalen::edits {

/// Default lengths of new overlays, in seconds (made at timescale 600).
inline constexpr int64_t kTextSeconds = 5;
inline constexpr int64_t kImageOverlaySeconds = 5;
inline constexpr int64_t kShapeSeconds = 5;
inline constexpr int64_t kDrawingSeconds = 5;
inline constexpr int64_t kEffectSeconds = 10;
inline constexpr int64_t kEmojiSeconds = 3;

/// The emoji of the "Add Emoji" menu command: U+1F600, grinning face.
inline const QString kMenuEmoji = QStringLiteral("\U0001F600");

/// A new overlay track on LANE from START for DURATION with the values every kind shares; its
/// kind's own fields are left to the caller.
EditorTrack newOverlayTrack(const MediaTime& start, const MediaTime& duration, int64_t lane);

/// A text overlay of TEXT (5 s unless DURATION), font size 36, box 0.15 x 0.08.
EditorTrack newTextTrack(const QString& text, const MediaTime& start, std::optional<MediaTime> duration, int64_t lane);

/// The fit mode and box of a new image overlay of IMAGESIZE pixels on CANVAS: actual size when the
/// picture fits the canvas, else fit; fit and 0.5 x 0.5 when the size is unknown or empty.
std::pair<ImageFitMode, QSizeF> newImageFit(std::optional<QSize> imageSize, QSizeF canvas);

/// A 5 s image overlay of the file URL, fitted by newImageFit.
EditorTrack newImageOverlay(const QUrl& url, const MediaTime& start, int64_t lane, std::optional<QSize> imageSize,
                            QSizeF canvas);

/// A 5 s shape of TYPE (the new shape's colours and outline), box 0.3 x 0.15.
EditorTrack newShapeTrack(ShapeType type, const MediaTime& start, int64_t lane);

/// A 5 s drawing layer without strokes over the whole canvas.
EditorTrack newDrawingTrack(const MediaTime& start, int64_t lane);

/// An effect of TYPE (10 s unless DURATION) over the whole canvas: intensity 0.5, speed 1, white,
/// a fresh non-zero seed.
EditorTrack newEffectTrack(EffectType type, const MediaTime& start, std::optional<MediaTime> duration, int64_t lane);

/// An emoji overlay of EMOJI with ANIMATION in its payload (3 s unless DURATION), scale 0.1, box
/// 0.15 x 0.15; the track's own animation stays none.
EditorTrack newEmojiTrack(const QString& emoji, TrackAnimation animation, const MediaTime& start,
                          std::optional<MediaTime> duration, int64_t lane);

/// The undo action name of adding an effect of TYPE: "Add " and its display name.
QString addEffectActionName(EffectType type);

/// The first 20 user-perceived characters of TEXT (all of it when shorter), as the log shows a
/// new title.
QString titleExcerpt(const QString& text);

/// Points TRACK at the picture URL; when its size IMAGESIZE is known and not empty, the box
/// follows the track's fit mode (fit when it has none) on CANVAS. The fit mode and the position
/// do not change.
void replaceImage(EditorTrack& track, const QUrl& url, std::optional<QSize> imageSize, QSizeF canvas);

/// Gives TRACK the fit MODE, the box of an IMAGESIZE picture in that mode on CANVAS, and the
/// centre of the canvas as its position.
void setImageFit(EditorTrack& track, ImageFitMode mode, QSize imageSize, QSizeF canvas);

/// Sets the ANIMATION and then the EMOJI of PAYLOAD, each only when given.
void updateEmojiStyle(EmojiPayload& payload, std::optional<TrackAnimation> animation, const std::optional<QString>& emoji);

}  // namespace tovalen::edits
