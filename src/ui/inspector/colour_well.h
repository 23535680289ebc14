// A labelled colour well: the label on the left, the colour as a swatch on the right (over a
// checkerboard where it is see-through). A click opens a colour dialog with an opacity channel;
// the colours the user tries in it are reported live, and the dialog's session (opened, then
// closed by OK or Cancel) is reported as a whole, so an owner can record one undo step for it, or
// take it back when the dialog was cancelled. Cancelling also reports the colour shown when the
// dialog opened once more.
//
// Colours are read and written as sRGB components: the components stored are those shown, so
// a colour taken out of the well and put back is the same colour.
#pragma once

#include "model/rgb_color.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <functional>
#include <optional>

#include <QColorDialog>

namespace tovalen {

/// The sRGB components of COLOUR, or nothing when it is not a valid colour.
std::optional<RGBColor> rgbComponents(const QColor& colour);
/// COLOUR as an sRGB colour with its opacity.
QColor colourOf(const RGBColor& colour);

class ColourWell : public QAbstractButton {
  Q_OBJECT
 public:
  /// LABEL names the well (and the control for assistive technology).
  explicit ColourWell(const QString& label, const RGBColor& colour = RGBColor::black, QWidget* parent = nullptr);

  /// The dialog's session opened (before its first colour).
  std::function<void()> onSessionBegan;
  /// A colour the user picked in the dialog (only when it differs from the one shown).
  std::function<void(const RGBColor&)> onPicked;
  /// The dialog closed, by OK (ACCEPTED) or Cancel.
  std::function<void(bool accepted)> onSessionEnded;

  /// Shows COLOUR (the owner's value changed); calls back nothing.
  void setColour(const RGBColor& colour);
  RGBColor colour() const { return colour_; }
  QString label() const { return label_; }
  /// Opens the dialog (a click does this).
  void openDialog();
  /// The open dialog, or null.
  QColorDialog* dialog() const { return dialog_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void picked(const QColor& colour);
  QString label_;
  RGBColor colour_;
  RGBColor atOpen_;
  QPointer<QColorDialog> dialog_;
};

}  // namespace tovalen
