// The content of a drawing overlay: freehand strokes in the order they were drawn.
//
// Strokes and their points live in Qt's implicitly shared lists, so copying a track (the engine's
// undo snapshots copy the whole track list on every edit) shares the strokes instead of copying
// thousands of points; a copy detaches only when it is changed.
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"
#include "model/rgb_color.h"

#include <QList>
#include <QPointF>
#include <QUuid>
#include <QVarLengthArray>

namespace tovalen {

/// The tool of a stroke; the raw value equals the case name.
enum class DrawingTool { pen, marker, eraser };

/// A marker lays its colour down at this share of its opacity (a little over half).
inline constexpr double kMarkerOpacity = 0.55;
/// An eraser clears a path this many times as wide as its stroke's width.
inline constexpr double kEraserWidthFactor = 3;

template <>
struct EnumTraits<DrawingTool> {
  static constexpr std::array<std::pair<DrawingTool, std::string_view>, 3> cases{{
      {DrawingTool::pen, "pen"},
      {DrawingTool::marker, "marker"},
      {DrawingTool::eraser, "eraser"},
  }};
};

/// Raw value of a tool, also its identifier in lists.
inline QString rawValue(DrawingTool v) { return rawValueString(v); }

/// One stored point of a stroke: [x, y] as written by the canvas. A damaged file may hold fewer
/// or more numbers; they are kept as they are so that the file survives a round trip.
using DrawingPointValues = QVarLengthArray<double, 2>;

/// One freehand stroke with its own identity.
struct DrawingStroke {
  QUuid id;                           ///< Identity of the stroke.
  DrawingTool tool = DrawingTool::pen;  ///< Tool the stroke was drawn with.
  RGBColor color;                     ///< Colour with opacity (an eraser carries one too).
  double lineWidth = 0;               ///< Width of the line.
  QList<DrawingPointValues> points;   ///< Path in drawing order, canvas fractions, top-left origin.

  /// An empty stroke with a nil id (used by decoding).
  DrawingStroke() = default;
  /// A new stroke of TOOL, COLOR and WIDTH: a fresh random id and no points.
  DrawingStroke(DrawingTool t, RGBColor c, double width);
  /// All five fields given.
  DrawingStroke(QUuid strokeId, DrawingTool t, RGBColor c, double width, QList<DrawingPointValues> path)
      : id(strokeId), tool(t), color(c), lineWidth(width), points(std::move(path)) {}

  /// Appends P (already divided by the canvas size) as [x, y].
  void addPoint(QPointF p);
  /// The points as (x, y), taking the first two numbers of each; a stored point with fewer than
  /// two numbers cannot be drawn and is left out.
  QList<QPointF> cgPoints() const;

  /// Equal when id, tool, colour, width and every number of every point are exactly equal.
  friend bool operator==(const DrawingStroke& a, const DrawingStroke& b) {
    return a.id == b.id && a.tool == b.tool && a.color == b.color && a.lineWidth == b.lineWidth &&
           a.points == b.points;
  }
  friend bool operator!=(const DrawingStroke& a, const DrawingStroke& b) { return !(a == b); }
};

/// The strokes of a drawing track; the last is the most recent.
struct DrawingPayload {
  QList<DrawingStroke> strokes;  ///< In drawing order.

  /// Same number of strokes, pairwise equal in order.
  friend bool operator==(const DrawingPayload& a, const DrawingPayload& b) { return a.strokes == b.strokes; }
  friend bool operator!=(const DrawingPayload& a, const DrawingPayload& b) { return !(a == b); }
};

/// JSON form {"id","tool","color","lineWidth","points"}; every key required, the id kept.
/// Inner point lists of any length are accepted.
template <>
struct JsonCoding<DrawingStroke> {
  static DrawingStroke decode(const JsonReader& in);
  static void encode(const DrawingStroke& s, JsonWriter& out);
};

/// JSON form {"strokes": [...]}; the key is required.
template <>
struct JsonCoding<DrawingPayload> {
  static DrawingPayload decode(const JsonReader& in);
  static void encode(const DrawingPayload& p, JsonWriter& out);
};

}  // namespace tovalen
