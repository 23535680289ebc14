// The toolbar icons' glass look: a symbol's coverage used as an alpha mask for a vertical
// gradient (white at the top, white 0.9 at 10 %, the tint at 0.7 by 48 %, a sharp step to 0.4 at
// 52 %, the tint at 0.8 at the bottom), a thin black shadow a point lower (0.7, half a point soft)
// and the sheen, a white highlight across the top tenth confined to the glyph's own pixels.
// styledGlyph() is the one drawing; the top bar, the inspector and the timeline's headers take
// their symbols through tintedGlassSymbol(), which draws and caches it; sheenOver() is the sheen
// alone.
#pragma once

#include "ui/kit/icons.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace tovalen::IconSheen {

/// The sheen of GLYPH (premultiplied, any colour): white at the top edge, white at 80 % at 5 %
/// of the height, clear from 10 % down, masked by the glyph's coverage. Same size and pixel
/// ratio as GLYPH.
QImage sheenOver(const QImage& glyph);

/// GLYPH (its alpha is the mask; its pixel ratio is kept) styled in TINT; larger than GLYPH by
/// shadowMargin() points on each side.
QImage styledGlyph(const QImage& glyph, const QColor& tint);

/// SYMBOL SIZE points square at DPR as a glass label in TINT: the gradient glyph, its shadow and
/// the sheen (cached). The pixmap is larger than SIZE by shadowMargin() on each side.
QPixmap tintedGlassSymbol(const QString& symbol, double size, const QColor& tint, double dpr,
                          Icons::Weight weight = Icons::Weight::Semibold);
/// Points the shadow needs around the symbol's square.
inline constexpr int shadowMargin = 3;

}  // namespace tovalen::IconSheen
