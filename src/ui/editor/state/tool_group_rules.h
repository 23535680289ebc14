// The top bar's create and effects groups as data: each control's help text (its tooltip and its
// name to assistive tools), symbol, tints and whether it is available, read from the engine and
// the window's view state; the shape picker's rows, the transition popover's sections and
// buttons, the style list's rows; and the two searches their actions make over the track list
// (the clip a transition goes into, the image clip a page flip goes into). Pure functions, so
// every tier's row, the folded popovers and the driver agree.
#pragma once

#include "model/editor_track.h"
#include "model/shape_payload.h"
#include "model/track_enums.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace tovalen {

class NoltEditorEngine;

/// The desktop's named colours the groups draw in.
enum class ToolTint { cyan, blue, orange, red, purple, white };

/// One control of a group as it should look now.
struct ToolControl {
  QString help;  ///< tooltip and accessible name
  QString symbol;
  ToolTint buttonTint = ToolTint::cyan;
  ToolTint iconTint = ToolTint::cyan;
  bool enabled = false;
  /// A toggle's state (draw mode, auto-masking, tracking); none for a plain button.
  std::optional<bool> checked;

  bool operator==(const ToolControl&) const = default;
};

/// Text at the playhead, gap, snapshot, shape, draw mode; all unavailable on an empty timeline.
std::array<ToolControl, 5> createGroupControls(const NoltEditorEngine& engine, bool isDrawMode);
/// Transition, style, auto-masking, tracking, mute, aspect, Create Short.
std::array<ToolControl, 7> effectsGroupControls(const NoltEditorEngine& engine);

/// The first track carrying the selected identity, if any.
const EditorTrack* selectedToolTrack(const NoltEditorEngine& engine);

// --- The shape picker ----------------------------------------------------------------------------
struct ShapeRow {
  ShapeType type;
  QString label;
  QString symbol;
};
/// Rectangle, Rounded, Ellipse, Line, Arrow.
const std::array<ShapeRow, 5>& shapeRows();
/// The kind named NAME by the driver ("rectangle", "roundedRectangle", "ellipse", "line", "arrow").
std::optional<ShapeType> shapeTypeNamed(const QString& name);

// --- The transition popover ----------------------------------------------------------------------
enum class TransitionKind { crossDissolve, dipToBlack };
struct TransitionSection {
  TransitionKind kind;
  QString title;
  QString symbol;
  QString caption;
};
/// Cross-Dissolve, then Dip to Black.
const std::array<TransitionSection, 2>& transitionSections();
/// The three lengths each section offers, in seconds.
const std::array<double, 3>& transitionDurations();
/// A duration button's title: "0.5s", "1.0s", "2.0s".
QString transitionDurationTitle(double seconds);
/// A duration button's name to assistive tools: "Cross-Dissolve 0.5s".
QString transitionButtonName(TransitionKind kind, double seconds);

/// The clip a transition from SELECTED goes into: the first track in list order, other than the
/// selected clip itself, on its lane, starting within 0.1 s of its end (either side), neither
/// audio-only nor a text. None without a selection or when no track qualifies.
std::optional<QUuid> followingClip(const QList<EditorTrack>& tracks, const std::optional<QUuid>& selected);

// --- The style list ------------------------------------------------------------------------------
/// Every look in its declaration order ("Normal" ... "Custom").
QList<TrackStyle> styleRows();
/// The selected clip's look; none without a selection or when no track has it.
std::optional<TrackStyle> currentListedStyle(const NoltEditorEngine& engine);

// --- The lane page flip --------------------------------------------------------------------------
/// The length a page flip from CLIP asks for: its transition length when that is a finite value
/// above 0, else 2 s.
double pageFlipDuration(const EditorTrack& clip);
// The image clip it goes into is edits::nextImageClip (editing/transition_edits.h).

}  // namespace tovalen
