// The glass tile shared by the glowing buttons, the glass chip and the option pill: a base fill,
// a tinted wash, a gloss, a blurred coloured rim, a sharp highlight and a stack of shadows, back
// to front. Each look is data, so that pictures of every state can be made from the same values.
#pragma once

#include "ui/kit/glass.h"

#include <QColor>
#include <QString>

#include <optional>

namespace tovalen {

struct GlassTileLook {
  double radius = 10;
  glass::Stops base;        ///< top-to-bottom gradient (one stop: a flat fill)
  QColor wash;              ///< a flat layer over the base (clear: none)
  glass::Stops gloss;
  glass::Stops rim;         ///< inset stroke of rimWidth, blurred by rimBlur
  double rimWidth = 2;
  double rimBlur = 1.5;
  glass::Stops highlight;   ///< inset stroke of 0.75
  glass::Shadows shadows;   ///< applied in order, each cast by all before it
  double opacity = 1;       ///< of the whole tile with its shadows

  QString key() const;
};

namespace GlassLooks {
/// The glowing button in a state: EN the enabled flag.
GlassTileLook button(const QColor& tint, bool en, bool hovered, bool pressed);
/// The glass chip around a title or a plain button.
GlassTileLook chip(const QColor& tint);
/// One segment of a choice.
GlassTileLook optionPill(bool selected, const QColor& tint);
}  // namespace GlassLooks

/// Paints LOOK's tile (without shadows) into RECT; cached per look, size and pixel ratio.
void paintGlassTile(QPainter& p, const QRectF& rect, const GlassTileLook& look);
/// Paints LOOK's shadows around RECT; cached like the tile.
void paintGlassShadows(QPainter& p, const QRectF& rect, const GlassTileLook& look);

}  // namespace tovalen
