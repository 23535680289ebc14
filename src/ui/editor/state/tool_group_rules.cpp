/*
 * Builds fresh values from the engine's present state for the toolbar to draw, and hands out fixed
 * tables for its popovers. Availability rests on two separate questions, whether the timeline has
 * tracks and whether a track id is selected, while toggles also derive their tints and checked
 * state. Nothing read from the engine is kept between calls, so a caller asks again after tracks,
 * selection or modes change. The clip search works on a track list passed in, without the engine.
 */
#include "ui/editor/state/tool_group_rules.h"

#include "engine/nolt_editor_engine.h"

#include <QLocale>

#include <cmath>

namespace tovalen {

// Null means either that nothing is selected or that no track carries the selected id, so callers
// must test it. The pointer leads into the engine's track list: use it at once and don't hold it
// across a change to the tracks.
const EditorTrack* selectedToolTrack(const NoltEditorEngine& engine) {
  const auto id = engine.selectedTrackID();
  if (!id) return nullptr;
  for (const EditorTrack& t : engine.tracks())
    if (t.id() == *id) return &t;
  return nullptr;
}

std::array<ToolControl, 5> createGroupControls(const NoltEditorEngine& engine, bool isDrawMode) {
  const bool content = !engine.tracks().isEmpty();
  // The four plain buttons differ just in help and symbol. Their checked state is nullopt rather
  // than false, which would mark them as toggles that are off.
  const auto plain = [content](const char* help, const char* symbol) {
    return ToolControl{QString::fromUtf8(help), QString::fromLatin1(symbol), ToolTint::cyan, ToolTint::cyan, content,
                       std::nullopt};
  };
  const ToolTint drawTint = isDrawMode ? ToolTint::orange : ToolTint::cyan;
  return {
      plain("Add Text at Playhead", "textformat"),
      plain("Insert Gap at Playhead", "arrow.left.and.right"),
      plain("Take Snapshot of Current Frame", "camera"),
      plain("Add Shape Overlay", "square.on.circle"),
      ToolControl{isDrawMode ? QStringLiteral("Exit Draw Mode") : QStringLiteral("Draw Mode (Freehand)"),
                  isDrawMode ? QStringLiteral("pencil.tip.crop.circle.fill") : QStringLiteral("pencil.tip"), drawTint,
                  drawTint, content, isDrawMode},
  };
}

std::array<ToolControl, 7> effectsGroupControls(const NoltEditorEngine& engine) {
  const bool content = !engine.tracks().isEmpty();
  // This asks for an id alone, not for a track behind it. With a stale id the selection buttons
  // stay enabled while selected is null, which is why masking tests the pointer first.
  const bool selection = engine.selectedTrackID().has_value();
  const EditorTrack* selected = selection ? selectedToolTrack(engine) : nullptr;
  const bool masking = selected && selected->requiresAutoMasking;
  // Tracking is a mode of the engine, not of the selected track, so its button depends on content
  // and works without a selection.
  const bool tracking = engine.isTrackingModeActive();
  return {
      ToolControl{QStringLiteral("Add Transition"), QStringLiteral("slider.horizontal.below.rectangle"), ToolTint::cyan,
                  ToolTint::cyan, selection, std::nullopt},
      ToolControl{QStringLiteral("Apply Style"), QStringLiteral("wand.and.stars"), ToolTint::cyan, ToolTint::cyan,
                  selection, std::nullopt},
      ToolControl{QStringLiteral("Toggle AI Auto-Masking"), QStringLiteral("person.crop.circle.dashed"),
                  masking ? ToolTint::cyan : ToolTint::blue, masking ? ToolTint::cyan : ToolTint::white, selection,
                  masking},
      ToolControl{QStringLiteral("Start AI Object Tracking"), QStringLiteral("scope"),
                  tracking ? ToolTint::cyan : ToolTint::blue, tracking ? ToolTint::cyan : ToolTint::white, content,
                  tracking},
      ToolControl{QStringLiteral("Mute/Unmute Selected"), QStringLiteral("speaker.slash"), ToolTint::red, ToolTint::red,
                  selection, std::nullopt},
      ToolControl{QStringLiteral("Swap Project Aspect Ratio"),
                  engine.isPortraitMode() ? QStringLiteral("rectangle.portrait.rotate")
                                          : QStringLiteral("rectangle.landscape.rotate"),
                  ToolTint::cyan, ToolTint::cyan, content, std::nullopt},
      ToolControl{QStringLiteral("Create 9:16 Short Version"), QStringLiteral("crop"), ToolTint::purple,
                  ToolTint::purple, content, std::nullopt},
  };
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::array<ShapeRow, 5>& shapeRows() {
  static const std::array<ShapeRow, 5> rows{{
      {ShapeType::rectangle, QStringLiteral("Rectangle"), QStringLiteral("rectangle")},
      {ShapeType::roundedRectangle, QStringLiteral("Rounded"), QStringLiteral("rectangle.roundedtop")},
      {ShapeType::ellipse, QStringLiteral("Ellipse"), QStringLiteral("circle")},
      {ShapeType::line, QStringLiteral("Line"), QStringLiteral("line.diagonal")},
      {ShapeType::arrow, QStringLiteral("Arrow"), QStringLiteral("arrow.right")},
  }};
  return rows;
}

// Matches the raw name, not the label on the row: "roundedRectangle" rather than "Rounded".
std::optional<ShapeType> shapeTypeNamed(const QString& name) { return enumFromRawValue<ShapeType>(name); }

const std::array<TransitionSection, 2>& transitionSections() {
  static const std::array<TransitionSection, 2> sections{{
      {TransitionKind::crossDissolve, QStringLiteral("Cross-Dissolve"), QStringLiteral("circle.lefthalf.filled"),
       QStringLiteral("Clips overlap and blend")},
      {TransitionKind::dipToBlack, QStringLiteral("Dip to Black"), QStringLiteral("moon.fill"),
       QStringLiteral("Fade out \u2192 black \u2192 fade in")},
  }};
  return sections;
}

const std::array<double, 3>& transitionDurations() {
  static const std::array<double, 3> durations{0.5, 1.0, 2.0};
  return durations;
}

// The C locale keeps the decimal point a dot whatever the user's locale is, and one decimal place
// turns 2.0 into "2.0s" instead of "2s".
QString transitionDurationTitle(double seconds) { return QLocale::c().toString(seconds, 'f', 1) + QLatin1Char('s'); }

// The titles repeat those in transitionSections(), so a change of wording has to be made in both
// places.
QString transitionButtonName(TransitionKind kind, double seconds) {
  const QString title = kind == TransitionKind::crossDissolve ? QStringLiteral("Cross-Dissolve") : QStringLiteral("Dip to Black");
  return title + QLatin1Char(' ') + transitionDurationTitle(seconds);
}

// Works in two passes: the first finds the selected clip and its end, the second looks for a start
// near that end. The second scans the whole list because list order need not be time order.
std::optional<QUuid> followingClip(const QList<EditorTrack>& tracks, const std::optional<QUuid>& selected) {
  if (!selected) return std::nullopt;
  const EditorTrack* from = nullptr;
  for (const EditorTrack& t : tracks) {
    if (t.id() == *selected) {
      from = &t;
      break;
    }
  }
  if (!from) return std::nullopt;
  const double end = from->endTimeInTimeline().seconds();
  for (const EditorTrack& c : tracks) {
    // A clip never follows itself: one shorter than 0.1 s would otherwise meet the test against
    // its own end.
    if (&c == from || c.id() == from->id()) continue;
    if (c.layerIndex != from->layerIndex || c.isAudioOnly || c.textPayload) continue;
    // With an end at 5.0 s, starts at 4.95 and 5.05 match and 5.2 does not. The first match wins,
    // even if a later track starts closer to the end.
    if (std::abs(c.startTimeInTimeline.seconds() - end) < 0.1) return c.id();
  }
  return std::nullopt;
}

// The order comes straight from the enum's case table; the name half of each pair is not needed
// here.
QList<TrackStyle> styleRows() {
  QList<TrackStyle> rows;
  for (const auto& [style, name] : EnumTraits<TrackStyle>::cases) rows.append(style);
  return rows;
}

std::optional<TrackStyle> currentListedStyle(const NoltEditorEngine& engine) {
  if (const EditorTrack* t = selectedToolTrack(engine)) return t->style;
  return std::nullopt;
}

double pageFlipDuration(const EditorTrack& clip) {
  const double d = clip.imageTransitionDuration;
  // The finite test is needed because infinity would pass d > 0. NaN, infinity, 0 and negative
  // lengths all give 2.0, while 0.75 stays 0.75.
  return std::isfinite(d) && d > 0 ? d : 2.0;
}

}  // namespace tovalen
