// EditorTrack: one item on the timeline (video clip, audio clip, still image, text, shape,
// drawing, effect or emoji).
//
// Design:
// - A track is a plain value. The engine keeps the timeline as a list of them and every edit
//   replaces a copy; undo snapshots copy the whole list. Large contents (drawing strokes, texts,
//   keyframe lists) sit in Qt's implicitly shared containers, so a copy costs a few reference
//   counts, not the strokes.
// - There is no kind field: what a track is follows from which source and payload fields are set
//   (isVideoClip(), isAudioClip(), isImage(), isText(), ...).
// - The source media is held by URL (`assetURL`, `proxyURL`). The media objects themselves belong
//   to the engine and media layers, which open them from `playbackURL()`: the proxy when there is
//   one, otherwise the source. A source that is a constant-frame-rate copy also names the user's
//   file it was made from (`originalSourceURL`).
// - The two keyframe lists are private and always sorted by time (stable, so keys at equal times
//   keep the order they were given in); every write goes through a setter or edit() that sorts.
// - `removeBackground` and `removeForeground` are exclusive: setting one to true clears the other.
// - Tracks have no equality; they are identified by `id()` alone.
#pragma once

#include "model/drawing_payload.h"
#include "model/effect_payload.h"
#include "model/keyframe.h"
#include "model/rgb_color.h"
#include "model/shape_payload.h"
#include "model/track_enums.h"
#include "core/media_time.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace tovalen {

/// One timeline item; see the note at the top of this file.
class EditorTrack {
 public:
  /// A new track with a fresh random id and the construction values of every field.
  EditorTrack();
  /// A track with the given ID (rebuilding a stored track) and construction values otherwise.
  explicit EditorTrack(const QUuid& id);
  /// A copy of OTHER in every field but the id, which is ID (pieces cut from a clip).
  EditorTrack(const QUuid& id, const EditorTrack& other) : EditorTrack(other) { id_ = id; }

  /// Identity of the track; never changes.
  const QUuid& id() const { return id_; }

  std::optional<QUrl> assetURL;  ///< Source media file of a video or audio clip; absent for other kinds.
  std::optional<QUrl> proxyURL;  ///< Lighter playback proxy of the source; preferred for playback.
  std::optional<QUrl> imageURL;  ///< File of a still image clip or image overlay.
  /// Name of the file the source stands in for, shown as the clip's name: a constant-frame-rate
  /// copy in the cache folder plays instead of the user's own file. Absent: the source's own name.
  std::optional<QString> originalFileName;
  /// The user's own file that the constant-frame-rate copy in `assetURL` was made from. The copy
  /// stands for it only while the file holds the bytes the copy records; otherwise the clip plays
  /// this file. Absent for a clip that plays its own file, and for copies of older projects,
  /// which did not record it.
  std::optional<QUrl> originalSourceURL;
  MediaTimeRange timeRangeInAsset{MediaTime::zero(), MediaTime::zero()};  ///< Used part of the source (before speed).
  MediaTime startTimeInTimeline = MediaTime::zero();  ///< Where the track begins on the timeline.
  int64_t layerIndex = 0;                             ///< Lane; clips of one slice are drawn in ascending order.
  LayoutPreference layoutPreference = LayoutPreference::fullScreen;  ///< Placement of a video.
  float volume = 1;                                   ///< Linear gain: 1 unchanged, 0 silent.
  std::optional<QString> textPayload;                 ///< Text of a text track.
  QPointF normalizedTextPosition{0.5, 0.5};           ///< Overlay box centre in canvas fractions, top-left origin.
  std::optional<ShapePayload> shapePayload;           ///< Geometry and colours of a shape.
  std::optional<DrawingPayload> drawingPayload;       ///< Strokes of a drawing.
  bool isAudioOnly = false;                           ///< A source clip that plays only its sound.
  std::optional<int64_t> audioTrackIndex;             ///< Audio track of the source to play; absent means 0.
  TrackStyle style = TrackStyle::none;                ///< The look.
  float brightness = 0;                               ///< Grading: brightness offset.
  float contrast = 1;                                 ///< Grading: contrast factor.
  float saturation = 1;                               ///< Grading: saturation factor.
  float temperature = 6500;                           ///< Grading: colour temperature in kelvin.
  float tint = 0;                                     ///< Grading: tint.
  float vignette = 0;                                 ///< Grading: vignette strength.
  float cropScale = 1;                                ///< Zoom inside the frame when there are no crop-scale keyframes.
  QString fontName = QStringLiteral("Helvetica-Bold");  ///< Font of a text track.
  double fontSize = 72;                               ///< Text size in points (before the render scale).
  bool isVisible = true;                              ///< A hidden track is left out of playback and drawing.
  bool isTypewriter = false;                          ///< Text revealed letter by letter.
  double fadeInDuration = 0;                          ///< Fade-in at the start, seconds.
  double fadeOutDuration = 0;                         ///< Fade-out at the end, seconds.
  std::optional<QUuid> linkedTrackID;                 ///< Partner track (a video clip and its own sound).
  float playbackRate = 1;                             ///< Speed factor, 1 = normal.
  std::optional<QUrl> lutURL;                         ///< ".cube" colour lookup table.
  float beautyIntensity = 0;                          ///< Strength of the beauty filter.
  QSizeF boxSize{0.6, 0.2};                           ///< Overlay box size in canvas fractions.
  RGBColor textColor = RGBColor::white;               ///< Colour of the text.
  RGBColor backgroundColor = RGBColor::clear;         ///< Fill of the text box.
  bool isHandDrawn = false;                           ///< Hand-drawn wipe reveals the track.
  std::optional<QUrl> handImageURL;                   ///< Image of the hand drawn over that wipe.
  bool requiresAutoMasking = false;                   ///< Automatic subject masking enabled.
  bool maskFaces = false;                             ///< Privacy masking of faces.
  bool maskText = false;                              ///< Privacy masking of text and number plates.
  std::optional<EffectPayload> effectPayload;         ///< A procedural effect.
  std::optional<EmojiPayload> emojiPayload;           ///< An emoji and its animation.
  TrackAnimation overlayAnimation = TrackAnimation::none;  ///< Looping animation of an overlay.
  std::optional<ImageFitMode> imageFitMode;           ///< How a still image fills its frame; absent: none chosen.
  std::optional<ImageTransition> imageTransition;     ///< Page-flip transition to the next image clip of the layer.
  double imageTransitionDuration = 0;                 ///< Length of that transition, seconds.

  /// The grading value WHICH (brightness ... vignette).
  float& grading(GradingValue which);
  float grading(GradingValue which) const { return const_cast<EditorTrack*>(this)->grading(which); }

  /// Subject removal: keep the subject, remove the background.
  bool removeBackground() const { return removeBackground_; }
  /// Subject removal: remove the subject, keep the background.
  bool removeForeground() const { return removeForeground_; }
  /// Sets removeBackground; true also clears removeForeground.
  void setRemoveBackground(bool on);
  /// Sets removeForeground; true also clears removeBackground.
  void setRemoveForeground(bool on);
  /// Stores both flags as given, without the exclusivity rule (construction and restoring only).
  void initSubjectRemoval(bool background, bool foreground) {
    removeBackground_ = background;
    removeForeground_ = foreground;
  }

  /// Position keyframes (pan offsets or overlay centres), sorted by time.
  const QList<PositionKeyframe>& positionKeyframes() const { return positionKeyframes_; }
  /// Replaces the position keyframes; stores them sorted (stable).
  void setPositionKeyframes(QList<PositionKeyframe> keys);
  /// Changes the position keyframes in place through FN(QList&), then sorts them.
  template <typename Fn>
  void editPositionKeyframes(Fn&& fn) {
    fn(positionKeyframes_);
    sortKeys(positionKeyframes_);
  }

  /// Crop-scale keyframes, sorted by time.
  const QList<CropScaleKeyframe>& cropScaleKeyframes() const { return cropScaleKeyframes_; }
  /// Replaces the crop-scale keyframes; stores them sorted (stable).
  void setCropScaleKeyframes(QList<CropScaleKeyframe> keys);
  /// Changes the crop-scale keyframes in place through FN(QList&), then sorts them.
  template <typename Fn>
  void editCropScaleKeyframes(Fn&& fn) {
    fn(cropScaleKeyframes_);
    sortKeys(cropScaleKeyframes_);
  }

  /// Length on the timeline: the used source duration divided by the speed (through the
  /// single-precision reciprocal); unchanged when the rate is 1 or not greater than 0.
  MediaTime durationInTimeline() const;
  /// startTimeInTimeline + durationInTimeline().
  MediaTime endTimeInTimeline() const;
  /// The file to play: the proxy when present, otherwise the source (may be absent).
  std::optional<QUrl> playbackURL() const { return proxyURL ? proxyURL : assetURL; }

  /// A source clip that shows its picture: a source and not audio-only.
  bool isVideoClip() const { return assetURL.has_value() && !isAudioOnly; }
  /// A source clip that plays only its sound.
  bool isAudioClip() const { return assetURL.has_value() && isAudioOnly; }
  /// A still image clip or image overlay.
  bool isImage() const { return imageURL.has_value(); }
  /// A text track: a text and no shape (a shape with text counts as a shape).
  bool isText() const { return textPayload.has_value() && !shapePayload.has_value(); }

  /// Zoom at timeline time T: cropScale without keys; else the keys eased with smoothstep in
  /// single precision; before the first key its value, from the last key on its value.
  float interpolatedCropScale(const MediaTime& t) const;
  /// Position at timeline time T: (0, 0) for an invalid time or without keys; otherwise as for
  /// the crop scale, in double precision.
  QPointF interpolatedPosition(const MediaTime& t) const;

 private:
  template <typename K>
  static void sortKeys(QList<K>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const K& a, const K& b) { return a.time < b.time; });
  }

  QUuid id_;
  bool removeBackground_ = false;
  bool removeForeground_ = false;
  QList<PositionKeyframe> positionKeyframes_;
  QList<CropScaleKeyframe> cropScaleKeyframes_;
};

}  // namespace tovalen
