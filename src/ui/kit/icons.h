// Symbol images by their system symbol names ("film.stack", "xmark.circle.fill"), drawn from
// vector files compiled into the program and rendered at the screen's device pixel ratio.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace tovalen::Icons {

/// The stroke weight of an outline symbol, as the weight of the text it stands beside (filled
/// symbols look the same at every weight).
enum class Weight { Light, Regular, Semibold, Bold };

/// Every symbol name the table knows.
QStringList symbolNames();
/// The resource file drawn for SYMBOL; empty for a name the table does not have.
QString fileFor(const QString& symbol);
/// SYMBOL drawn SIZE device-independent pixels square in COLOUR, at DPR (cached); null when the
/// name is unknown.
QPixmap pixmap(const QString& symbol, double size, const QColor& colour, double dpr,
               Weight weight = Weight::Regular);
/// Draws SYMBOL centred in BOX (square, the shorter side) in COLOUR at the painter's pixel ratio.
void paint(QPainter& p, const QString& symbol, const QRectF& box, const QColor& colour,
           Weight weight = Weight::Regular);

/// A symbol as a widget of its own, SIZE square.
class IconView : public QWidget {
  Q_OBJECT
 public:
  IconView(const QString& symbol, double size, const QColor& colour, QWidget* parent = nullptr,
           Weight weight = Weight::Regular);
  QString symbol() const { return symbol_; }
  void setColour(const QColor& colour);
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  double size_;
  QColor colour_;
  Weight weight_;
};

}  // namespace tovalen::Icons
