// What the timeline does by command rather than by drag: the clip menu's actions, the two
// prompts (insert blank space, shift time), the keyboard's playhead and selection moves, and the
// image exports. The rules are plain functions; TimelineCommands applies them to one engine and
// the panel's view state, and holds the prompts' state (shown flags and the texts typed, which
// stay for the next opening).
//
// - Prompt numbers are one whole C-locale number ("3", "-2.5", "1.5e1"): no blanks, no trailing
//   text, no "inf", "nan" or hex. A gap is above 0 and at most a day; a shift is not 0. Anything
//   else closes the prompt and changes nothing.
// - The cross-dissolve partner is the first clip, in track order, on the clip's lane that starts
//   within 0.1 s of its end and is neither audio-only nor text; never the clip itself.
// - The next image clip is the image clip of the lane that starts soonest after the clip's start
//   (ties: the first in track order).
// - Copies of image files are byte copies written to a temporary file in the target's folder and
//   renamed over the target, so a failed copy leaves an existing file as it was; a target that is
//   the source itself is left alone and counts as saved.
// - The lane export names image p (from 1, by start) "image_%02d_%.0fs.<ext>" and writes
//   "images_manifest.json" beside them (sorted keys, indented, replaced atomically).
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "platform/system/file_saves.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tovalen {

class NoltEditorEngine;
class TimelineViewState;

namespace timelinecmd {

inline constexpr double kMaxGapSeconds = 86400;       ///< the longest blank space inserted at once
inline constexpr double kFreezeFrameSeconds = 5.0;    ///< length of a freeze frame made by "f"

/// The whole of TEXT as one finite C-locale number (optional sign, digits, '.', exponent).
std::optional<double> readPromptNumber(QStringView text);
/// The blank space TEXT asks for: above 0 and at most a day.
std::optional<double> gapSeconds(QStringView text);
/// The shift TEXT asks for: finite and not 0.
std::optional<double> shiftSeconds(QStringView text);

/// The clip a cross-dissolve from CLIP joins (see the header comment), by id.
std::optional<QUuid> crossDissolvePartner(const QList<EditorTrack>& tracks, const EditorTrack& clip);
/// The image clip a page flip from CLIP goes to, by id.
std::optional<QUuid> nextImageClip(const QList<EditorTrack>& tracks, const EditorTrack& clip);
/// The playhead moved by DELTA seconds from SECONDS, never below 0 (no upper bound).
double movedPlayhead(double seconds, double delta);

/// One image of a lane export.
struct LaneImage {
  QUuid id;
  QString source;    ///< the image file
  QString fileName;  ///< the copy's name in the chosen folder
  double startSeconds = 0;
  double endSeconds = 0;
  double durationSeconds = 0;
};
/// The image clips of LANE in start order (ties keep track order), with their export names.
QList<LaneImage> laneImages(const QList<EditorTrack>& tracks, int64_t lane);
/// The export name of the image at POSITION (from 1) starting at STARTSECONDS, from SOURCE.
QString laneImageFileName(int position, double startSeconds, const QString& source);
/// "images_manifest.json" for IMAGES: an indented JSON array, keys sorted.
QByteArray imagesManifest(const QList<LaneImage>& images);
/// Copies IMAGES into FOLDER and writes the manifest; returns the number saved. Reports every
/// failure and the results as console lines.
int exportLaneImages(const QList<LaneImage>& images, const QString& folder);

}  // namespace timelinecmd

class TimelineCommands : public QObject {
  Q_OBJECT
 public:
  /// Commands on ENGINE; VIEW (the panel's zoom and scroll) may be null for headless use.
  explicit TimelineCommands(NoltEditorEngine& engine, TimelineViewState* view = nullptr, QObject* parent = nullptr);

  NoltEditorEngine& engine() const { return engine_; }
  TimelineViewState* view() const { return view_; }

  // --- The prompts ------------------------------------------------------------------------------
  bool showingGapAlert() const { return showingGapAlert_; }
  QString gapDurationString() const { return gapDurationString_; }
  bool showingShiftAlert() const { return showingShiftAlert_; }
  QString shiftSecondsString() const { return shiftSecondsString_; }
  bool shiftRipple() const { return shiftRipple_; }
  void setGapDurationString(const QString& text) { gapDurationString_ = text; }
  void setShiftSecondsString(const QString& text) { shiftSecondsString_ = text; }
  /// The shift card's title and message for the current selection.
  QString shiftTitle() const;
  QString shiftMessage() const;

  /// "Insert Gap at Playhead": shows the alert.
  void openGapAlert();
  /// The alert's "Insert": the typed gap at the playhead when it reads; closes the alert.
  void insertGapFromAlert();
  /// The alert's "Cancel".
  void cancelGapAlert();
  /// The two Shift Time items: CLIPID becomes the selection unless selected, then the card opens.
  void presentShiftDialog(const QUuid& clipID, bool ripple);
  /// The card's "Apply" (or Return): shifts by the typed amount when it reads; closes the card.
  void applyShift();
  /// The card's "Cancel", Escape or a tap on its backdrop.
  void closeShiftSheet();

  // --- Clip menu actions ------------------------------------------------------------------------
  /// "Split at Playhead": CLIPID alone selected, then the selected clip is cut at the playhead.
  void splitAtPlayhead(const QUuid& clipID);
  /// "Snap to Previous Clip": the selection when CLIPID is in it, else CLIPID alone.
  void snapToPrevious(const QUuid& clipID);
  void applyCrossDissolveToNext(const EditorTrack& clip, double duration);
  void applyPageFlipToNext(ImageTransition transition, const EditorTrack& clip, double duration);
  void applyPageFlipToLane(ImageTransition transition, const EditorTrack& clip, double duration);
  /// "With Copied Image": the remembered image, when there is one, replaces CLIPID's.
  void replaceWithCopiedImage(const QUuid& clipID);
  /// "From File…": asks for an image file and gives it to CLIPID.
  void replaceImageFromFile(const QUuid& clipID);
  /// "Save Image…": asks for a file and copies CLIP's image there unchanged.
  void saveClipImage(const EditorTrack& clip);
  /// Saves CLIP's image to PATH (the save panel's answer); true when saved.
  bool saveClipImageTo(const EditorTrack& clip, const QString& path);
  /// "Save All Images on Lane…": asks for a folder and exports LANE's images into it.
  void saveAllImagesOnLane(int64_t lane);

  // --- Keyboard actions -------------------------------------------------------------------------
  void movePlayhead(double delta);
  void seekToTimelineStart();
  void seekToTimelineEnd();
  void shiftSelectedClips(double delta);
  void moveSelectionToPlayhead();
  void toggleSnapping();
  void insertFreezeFrame();

 signals:
  /// A prompt opened or closed, or its texts changed.
  void promptsChanged();

 private:
  NoltEditorEngine& engine_;
  TimelineViewState* view_;
  bool showingGapAlert_ = false;
  QString gapDurationString_ = QStringLiteral("2.0");
  bool showingShiftAlert_ = false;
  QString shiftSecondsString_ = QStringLiteral("5.0");
  bool shiftRipple_ = false;
};

}  // namespace tovalen
