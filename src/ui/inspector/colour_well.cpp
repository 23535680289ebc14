/*
 * Paints a label with a colour swatch and runs one colour dialog at a time for it. Colours pass
 * from the dialog through picked() into colour_ and on to the owner's callbacks, while setColour()
 * goes the other way and reports nothing. A session reports its start, then its colours, then its
 * end, and a cancelled one restores the colour saved in atOpen_ before the end is reported.
 */
#include "ui/inspector/colour_well.h"

#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

#include <QColorDialog>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tovalen {

// Other colour models are converted to RGB first; an invalid colour or a component that is not
// finite gives nothing.
std::optional<RGBColor> rgbComponents(const QColor& colour) {
  if (!colour.isValid()) return std::nullopt;
  const QColor rgb = colour.toRgb();
  float r = 0, g = 0, b = 0, a = 0;
  rgb.getRgbF(&r, &g, &b, &a);
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b) || !std::isfinite(a)) return std::nullopt;
  return RGBColor{r, g, b, a};
}

QColor colourOf(const RGBColor& c) {
  // Finiteness is tested first because clamping NaN would return NaN. A component of 1.3 becomes
  // 1, while NaN and infinity become 0.
  auto unit = [](double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0); };
  return QColor::fromRgbF(unit(c.r), unit(c.g), unit(c.b), unit(c.a));
}

ColourWell::ColourWell(const QString& label, const RGBColor& colour, QWidget* parent)
    : QAbstractButton(parent), label_(label), colour_(colour) {
  setAccessibleName(label);
  setToolTip(label);
  setFont(KitFont::style(TextStyle::Caption));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, &ColourWell::openDialog);
}

void ColourWell::setColour(const RGBColor& colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void ColourWell::openDialog() {
  // A second click brings the open dialog forward, so sessions never overlap and atOpen_ keeps the
  // first colour.
  if (dialog_) {
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  atOpen_ = colour_;
  dialog_ = new QColorDialog(colourOf(colour_), window());
  // The dialog deletes itself on closing; dialog_ is a QPointer and turns null then, which lets
  // the next click open a new one.
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  dialog_->setWindowTitle(label_);
  dialog_->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
  // Called before the colour signal is connected, so the owner hears of the session before any
  // colour in it.
  if (onSessionBegan) onSessionBegan();
  connect(dialog_, &QColorDialog::currentColorChanged, this, &ColourWell::picked);
  connect(dialog_, &QDialog::finished, this, [this](int result) {
    if (result != QDialog::Accepted && !(colour_ == atOpen_)) {
      // Cancel puts back the colour the well had when the dialog opened.
      colour_ = atOpen_;
      update();
      // The restored colour must be reported before onSessionEnded, so the owner has the old value
      // back when it closes the session.
      if (onPicked) onPicked(atOpen_);
    }
    if (onSessionEnded) onSessionEnded(result == QDialog::Accepted);
  });
  dialog_->open();
}

void ColourWell::picked(const QColor& colour) {
  // The colour shown is the stored one: picking it again changes nothing (no rounding drift).
  if (colour == colourOf(colour_)) return;
  const std::optional<RGBColor> components = rgbComponents(colour);
  if (!components) return;
  colour_ = *components;
  update();
  if (onPicked) onPicked(*components);
}

QSize ColourWell::sizeHint() const { return {120, 24}; }

void ColourWell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(isEnabled() ? QColor(255, 255, 255, 230) : NamedColor::secondary());
  p.setFont(font());
  const QRectF r = rect();
  p.drawText(r.adjusted(2, 0, -50, 0), Qt::AlignVCenter | Qt::AlignLeft, label_);
  // In a well of 120 x 24 the swatch spans x 76 to 118 and y 3 to 21, and the label ends at x 70,
  // leaving a gap of 6.
  const QRectF swatch(r.right() - 44, r.center().y() - 9, 42, 18);
  QPainterPath shape;
  shape.addRoundedRect(swatch, 5, 5);
  p.save();
  p.setClipPath(shape);
  // A checkerboard shows through a see-through colour.
  const double cell = 6;
  // Cells of 6 fill the 42 x 18 swatch in 7 columns and 3 rows; the clip path cuts them at the
  // rounded corners.
  for (int row = 0; row * cell < swatch.height(); ++row)
    for (int col = 0; col * cell < swatch.width(); ++col)
      p.fillRect(QRectF(swatch.left() + col * cell, swatch.top() + row * cell, cell, cell),
                 (row + col) % 2 ? QColor(200, 200, 200) : QColor(250, 250, 250));
  p.fillRect(swatch, colourOf(colour_));
  // Drops the clip before the outline is drawn, since half of the pen's width lies outside the
  // path.
  p.restore();
  p.setPen(QPen(hasFocus() || underMouse() ? Theme::accent() : QColor(255, 255, 255, 90), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

}  // namespace tovalen
