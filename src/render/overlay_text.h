// Text for the overlays: fonts by name, the typewriter reveal and plain-text paragraph layout.
//
// Titles are always plain text: nothing here interprets markup, so "<b>x</b>" shows its angle
// brackets. Emoji clusters are set in the colour emoji font, because the default sans font has
// monochrome glyphs of its own for many of them and would win the font fallback.
#pragma once

#include "core/media_time.h"

#include <QFont>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <memory>

namespace tovalen::overlay {

/// The largest font size drawn, in pixels; larger sizes are drawn at this size.
inline constexpr double kMaxFontPixels = 4096;
/// The smallest font size drawn, in pixels (also used for a size that is not a number).
inline constexpr double kMinFontPixels = 0.5;

/// PIXELS limited to what can be drawn.
double clampFontPixels(double pixels);

/// The installed font that NAME names at PIXELS, found as the font picker finds it: a face's
/// PostScript name, where a family the machine has only as an alias stands for the face
/// fontconfig substitutes for it ("Helvetica-Bold" is Liberation Sans Bold where that stands in);
/// else a family name, bare or with style words ("DejaVu Sans-Bold": family, then weight and
/// slant); the bold system font when none is installed.
QFont resolveFont(const QString& name, double pixels);
/// The system font at PIXELS, bold when BOLD.
QFont systemFont(double pixels, bool bold);

/// How many user-perceived characters a typewriter shows ELAPSED after its start: twenty a
/// second, counted exactly, at least 0.
qint64 typewriterCount(const MediaTime& elapsed);
/// The first COUNT user-perceived characters of TEXT (all of it when it is shorter).
QString firstCharacters(const QString& text, qint64 count);

/// One laid-out block of plain text: lines stacked from the top, each with its font leading.
class TextBlock {
 public:
  /// TEXT in FONT, lines centred and wrapped at word boundaries to WIDTH, a word broken only
  /// where it alone is wider than WIDTH; without WRAP one line per line break, left-aligned, as
  /// wide as it is.
  TextBlock(const QString& text, const QFont& font, double width, bool wrap);
  ~TextBlock();
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  /// The sum of the line heights; 0 for an empty text.
  double height() const { return height_; }
  /// The width of the widest line.
  double naturalWidth() const { return naturalWidth_; }
  /// The text of each line, top first (line breaks as U+2028, spaces where a line ends kept).
  QStringList lines() const;
  /// Where the lines that fit into MAXHEIGHT can leave ink with the block at TOPLEFT (glyphs may
  /// reach past their advances); empty when none fits.
  QRectF inkBounds(const QPointF& topLeft, double maxHeight) const;
  /// Paints, in COLOR, the lines that fit whole into MAXHEIGHT, with the block's top-left corner
  /// at TOPLEFT: like a text container of that height, a line that would stick out is not set.
  void draw(QPainter& painter, const QPointF& topLeft, const QColor& color, double maxHeight) const;

 private:
  std::unique_ptr<QTextLayout> layout_;
  double height_ = 0;
  double naturalWidth_ = 0;
  double overhang_ = 0;
};

}  // namespace tovalen::overlay
