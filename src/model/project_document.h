// The ".nolt" project document: one JSON object `NoltProjectManifest` whose "tracks" array holds
// one `TrackManifest` per timeline item. The same format serves saved projects, the recovery copy
// "Recovery.nolt" and the short-version project.
//
// Reading is strict and all or nothing: required keys must be present and non-null, optional keys
// read null as absent, unknown keys are ignored at every level, and any failure rejects the whole
// document with the key path of the offending value. Times (of clips, fades, transitions and
// keyframes) beyond kMaxDocumentSeconds either way are refused in the same way. Writing is compact, keeps the keys in their
// fixed order, leaves absent values out (never null) and refuses numbers that are not finite.
// Reading and writing share one bound on the document's size, kMaxProjectDocumentBytes: a project
// that would take more is refused by the writer before anything is written, so every document
// written can be read again.
// Converting between EditorTrack and TrackManifest (defaults, bookmarks, times) is the engine's.
#pragma once

#include "model/drawing_payload.h"
#include "model/effect_payload.h"
#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"
#include "model/keyframe.h"
#include "model/rgb_color.h"
#include "model/shape_payload.h"
#include "model/track_enums.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>

namespace tovalen {

/// The largest project document, in bytes, that is written or read.
inline constexpr qsizetype kMaxProjectDocumentBytes = qsizetype(256) * 1024 * 1024;

/// The stored form of one track. Field order is the key order of the document.
struct TrackManifest {
  QUuid id;                                  ///< "id": identity; other tracks' links point to it.
  std::optional<QUrl> sourceURL;             ///< "sourceURL": media file of a video or audio clip.
  std::optional<QByteArray> sourceBookmark;  ///< "sourceBookmark": bookmark of the media file.
  std::optional<QUrl> imageURL;              ///< "imageURL": still image of an image clip.
  std::optional<QByteArray> imageBookmark;   ///< "imageBookmark": bookmark of the image file.
  std::optional<QUrl> proxyURL;              ///< "proxyURL": playback proxy (never bookmarked).
  /// "originalFileName": name of the user's file a constant-frame-rate copy stands in for;
  /// absent in older documents and for clips that play their own file.
  std::optional<QString> originalFileName;
  /// "originalSourceURL": the user's file a constant-frame-rate copy in "sourceURL" was made
  /// from; absent in older documents (which play the copy) and for clips that play their own file.
  std::optional<QUrl> originalSourceURL;
  std::optional<QByteArray> originalSourceBookmark;  ///< "originalSourceBookmark": bookmark of that file.
  double timeRangeStart = 0;                 ///< "timeRangeStart": used range start in the source, seconds.
  double timeRangeDuration = 0;              ///< "timeRangeDuration": used range length before speed, seconds.
  double startTimeInTimeline = 0;            ///< "startTimeInTimeline": seconds.
  int64_t layerIndex = 0;                    ///< "layerIndex": the lane.
  float volume = 1;                          ///< "volume".
  std::optional<QString> textPayload;        ///< "textPayload": text of a text item.
  bool isAudioOnly = false;                  ///< "isAudioOnly".
  QString styleRawValue = QStringLiteral("Normal");  ///< "styleRawValue": the look's display name, a free string.
  std::optional<QUuid> linkedTrackID;        ///< "linkedTrackID": the partner item.
  double fadeInDuration = 0;                 ///< "fadeInDuration": seconds.
  double fadeOutDuration = 0;                ///< "fadeOutDuration": seconds.
  float playbackRate = 1;                    ///< "playbackRate": speed factor.
  std::optional<QByteArray> lutBookmark;     ///< "lutBookmark": bookmark of the lookup table.
  float beautyIntensity = 0;                 ///< "beautyIntensity".
  std::optional<double> normalizedPositionX;  ///< "normalizedPositionX": overlay centre x, canvas fraction.
  std::optional<double> normalizedPositionY;  ///< "normalizedPositionY": overlay centre y, canvas fraction.
  std::optional<double> boxSizeWidth;        ///< "boxSizeWidth": overlay box width, canvas fraction.
  std::optional<double> boxSizeHeight;       ///< "boxSizeHeight": overlay box height, canvas fraction.
  std::optional<ShapePayload> shapePayload;  ///< "shapePayload".
  std::optional<DrawingPayload> drawingPayload;  ///< "drawingPayload".
  std::optional<EffectPayload> effectPayload;    ///< "effectPayload".
  std::optional<EmojiPayload> emojiPayload;      ///< "emojiPayload".
  std::optional<TrackAnimation> overlayAnimation;  ///< "overlayAnimation"; "None" is never written.
  std::optional<float> cropScale;            ///< "cropScale"; not written when exactly 1.
  std::optional<QList<CropScaleKeyframe>> cropScaleKeyframes;  ///< "cropScaleKeyframes"; not written when empty.
  std::optional<QList<PositionKeyframe>> positionKeyframes;    ///< "positionKeyframes"; not written when empty.
  std::optional<ImageFitMode> imageFitMode;  ///< "imageFitMode".
  std::optional<QString> fontName;           ///< "fontName".
  std::optional<double> fontSize;            ///< "fontSize".
  std::optional<RGBColor> textColor;         ///< "textColor".
  std::optional<RGBColor> backgroundColor;   ///< "backgroundColor".
  std::optional<bool> isTypewriter;          ///< "isTypewriter".
  std::optional<ImageTransition> imageTransition;   ///< "imageTransition".
  std::optional<double> imageTransitionDuration;    ///< "imageTransitionDuration"; not written when 0 or less.
  // The settings below are written only when they differ from a new track's and read as absent
  // when they do not: older documents, which never carry them, open with the defaults.
  std::optional<float> brightness;           ///< "brightness"; not written when 0.
  std::optional<float> contrast;             ///< "contrast"; not written when 1.
  std::optional<float> saturation;           ///< "saturation"; not written when 1.
  std::optional<float> temperature;          ///< "temperature"; not written when 6500.
  std::optional<float> tint;                 ///< "tint"; not written when 0.
  std::optional<float> vignette;             ///< "vignette"; not written when 0.
  std::optional<bool> isVisible;             ///< "isVisible"; only false is written.
  std::optional<LayoutPreference> layoutPreference;  ///< "layoutPreference"; "fullScreen" is never written.
  std::optional<bool> requiresAutoMasking;   ///< "requiresAutoMasking"; only true is written.
  std::optional<bool> removeBackground;      ///< "removeBackground"; only true is written.
  std::optional<bool> removeForeground;      ///< "removeForeground"; only true is written.
  std::optional<bool> maskFaces;             ///< "maskFaces"; only true is written.
  std::optional<bool> maskText;              ///< "maskText"; only true is written.

  /// Field-by-field comparison (keyframe times as rationals).
  friend bool operator==(const TrackManifest&, const TrackManifest&) = default;
};

/// The stored form of a whole project.
struct NoltProjectManifest {
  int64_t version = 1;                                    ///< "version": 1 for every writer.
  std::optional<QString> projectType = QStringLiteral("video");  ///< "projectType"; "audio" marks a document to refuse.
  bool isPortraitMode = false;                            ///< "isPortraitMode": 9:16 when true.
  int32_t projectFPS = 30;                                ///< "projectFPS": frames per second.
  QList<TrackManifest> tracks;                            ///< "tracks": in the engine's track order.

  /// A document made from raw bytes, or a decoding JsonCodingError naming the key path.
  static NoltProjectManifest decode(const QByteArray& bytes, const JsonLimits& limits = {kMaxProjectDocumentBytes});
  /// Reads BYTES as the decode above does, but hands the tracks over one by one instead of
  /// keeping them, so that a project of tens of thousands of tracks is never held both as records
  /// and as what they are read into: first EXPECT(n), where n is the length of the "tracks" array
  /// bounded by the tracks BYTES could hold (room for n can be made at once without trusting the
  /// document), then TRACKREAD(track) for each track in document order as soon as it is read. The
  /// returned document has no tracks. Throws the error the decode above would throw, possibly
  /// after some tracks were handed over.
  static NoltProjectManifest decode(const QByteArray& bytes, const std::function<void(qsizetype)>& expect,
                                    const std::function<void(TrackManifest&&)>& trackRead,
                                    const JsonLimits& limits = {kMaxProjectDocumentBytes});
  /// The document's compact UTF-8 text, or an encoding JsonCodingError: a number that is not
  /// finite (naming its key path), or text that would be longer than MAXBYTES (found as soon as
  /// the tracks written pass it); then nothing should be written.
  std::string encodeText(qsizetype maxBytes = kMaxProjectDocumentBytes) const;
  /// encodeText() as bytes.
  QByteArray encode(qsizetype maxBytes = kMaxProjectDocumentBytes) const;

  /// Field-by-field comparison.
  friend bool operator==(const NoltProjectManifest&, const NoltProjectManifest&) = default;
};

/// Track objects: the keys in their fixed order; see TrackManifest.
template <>
struct JsonCoding<TrackManifest> {
  static TrackManifest decode(const JsonReader& in);
  static void encode(const TrackManifest& t, JsonWriter& out);
};

/// The root object: "version", "projectType", "isPortraitMode", "projectFPS", "tracks".
template <>
struct JsonCoding<NoltProjectManifest> {
  static NoltProjectManifest decode(const JsonReader& in);
  static void encode(const NoltProjectManifest& m, JsonWriter& out);
};

}  // namespace tovalen
