// The toolbar icons' glass look: a symbol painted with a vertical gradient from white into a tint,
// a soft dark shadow under it, and the sheen, a thin white highlight across the top tenth of the
// icon's frame, confined to the glyph's own pixels. Every toolbar that shows glass symbols draws
// them through tintedGlassSymbol(); sheenOver() is the sheen alone.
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

/// SYMBOL SIZE points square at DPR as a glass label in TINT: the gradient glyph, its shadow and
/// the sheen (cached). The pixmap is larger than SIZE by shadowMargin() on each side.
QPixmap tintedGlassSymbol(const QString& symbol, double size, const QColor& tint, double dpr,
                          Icons::Weight weight = Icons::Weight::Semibold);
/// Points the shadow needs around the symbol's square.
inline constexpr int shadowMargin = 3;

}  // namespace tovalen::IconSheen
