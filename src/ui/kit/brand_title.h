// A heading set on one baseline: the brand word "Tovalen" in the brand script face and the
// application's accent colour, an optional symbol, then a title in the system face.
#pragma once

#include <QFont>
#include <QWidget>

namespace tovalen {

class BrandTitle : public QWidget {
  Q_OBJECT
 public:
  /// BRANDPIXELS: size of the brand word; SYMBOL (may be empty) drawn SYMBOLPIXELS high in
  /// SYMBOLFONT's weight; TITLE in TITLEFONT; SPACING between the parts.
  BrandTitle(int brandPixels, const QString& symbol, const QFont& symbolFont, const QString& title,
             const QFont& titleFont, int spacing, QWidget* parent = nullptr);

  /// The brand word as shown (through the translation lookup of the key "Tovalen").
  QString brandText() const { return brand_; }
  QString symbol() const { return symbol_; }
  QString title() const { return title_; }
  /// Where each part is drawn, in the widget's coordinates (for layout checks).
  QRectF brandRect() const;
  QRectF symbolRect() const;
  QRectF titleRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Layout {
    QRectF brand, symbol, title;
    double baseline = 0;
    QSizeF size;
  };
  Layout layout() const;

  QString brand_;
  QString symbol_;
  QString title_;
  QFont brandFont_;
  QFont symbolFont_;
  QFont titleFont_;
  int spacing_;
};

}  // namespace tovalen
