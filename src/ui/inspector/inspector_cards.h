// Which cards the inspector shows, in which order and under which titles: a plain function of
// the engine's state (the tracks, the primary and the multi-selection, the tracking mode), with
// the lists of ids the multi-selection cards act on. No widgets here.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tovalen {

/// The inspector's cards, in display order.
enum class InspectorCardKey {
  objectTracking,
  batchOffset,
  fileInfo,
  timing,
  animation,
  shapeStyle,
  emojiStyle,
  drawingStyle,
  textContent,
  aiVoiceGenerator,
  aiImage,
  autoCaptions,
  audioMix,
  layers,
  aiMasking,
  imageFit,
  pageFlip,
  beautyFilter,
  smartLayout,
  visualEffects,
};

/// One card of the column: its key and its title as given (shown upper-cased), counted in a
/// multi-selection where the card takes a count ("Layers (2 clips)").
struct InspectorCardSlot {
  InspectorCardKey key;
  QString title;
  bool operator==(const InspectorCardSlot&) const = default;
};

/// What the column shows for one state of the engine.
struct InspectorPlan {
  enum class Branch { empty, tracking, cards };
  Branch branch = Branch::empty;
  std::optional<QUuid> primaryID;  ///< the track every card shows (branch cards)
  bool isMulti = false;            ///< the inspected set holds more than one track
  QList<InspectorCardSlot> cards;
  QList<QUuid> inspectedIDs;     ///< the inspected set, in track order
  QList<QUuid> textOrShapeIDs;   ///< with a text or a shape
  QList<QUuid> mediaIDs;         ///< media tracks (no text, image or shape)
  QList<QUuid> maskableIDs;      ///< neither text nor shape
  QList<QUuid> imageIDs;         ///< still images
  QList<QUuid> effectIDs;        ///< the primary alone when single, else the maskable ids
  int selectedCount = 0;         ///< ids in the multi-selection, whether or not they name tracks

  /// The keys of the cards, in order.
  QList<InspectorCardKey> keys() const;
};

/// The cards for TRACKS with the primary SELECTEDID, the multi-selection SELECTEDIDS and the
/// tracking mode TRACKING.
InspectorPlan chooseInspectorCards(const QList<EditorTrack>& tracks, const std::optional<QUuid>& selectedID,
                                   const QSet<QUuid>& selectedIDs, bool tracking);

/// A card's title before counting ("Batch Offset", "AI Masking", ...).
QString inspectorCardTitle(InspectorCardKey key);
/// TITLE counted: "Layers (2 clips)" (plural for one as well).
QString countedCardTitle(const QString& title, qsizetype count);

/// Neither text, image nor shape: video and audio clips, and emoji, drawing and effect overlays.
bool isMediaTrack(const EditorTrack& track);

/// The kind File Info shows: "Emoji", "Shape", "Drawing", "Text", "Image", "Audio" or "Video".
QString trackKindLabel(const EditorTrack& track);
/// The file name File Info shows: the clip's media file (by the name it was imported under),
/// else the picture's; none for overlays.
std::optional<QString> trackFileName(const EditorTrack& track);
/// A clip's length on the timeline in seconds: its source length divided by a positive rate.
double timelineSeconds(const EditorTrack& track);

/// The speed presets of the Timing card, in order.
inline constexpr float kSpeedPresets[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
/// The speed header's rate: "1×" at exactly 1, else two significant digits ("0.25×", "1.2×").
QString speedRateLabel(float rate);
/// A preset's label: "1×", "25%" below 1, "2×" above.
QString speedPresetLabel(float rate);

}  // namespace tovalen
