// The application's fixed palette and the platform's named colours the kit draws with.
//
// Theme holds the dark look's own colours: base colours and the role colours the views read.
// Every colour is made once, on first use (thread-safe function-local statics), and lives to the
// end of the process; a role colour makes its base colour first and copies it.
//
// NamedColor holds the desktop's standard colours as the kit uses them ("cyan", "red", ...):
// the dark-appearance values of the platform the look was designed on, not Theme's palette.
#pragma once

#include <QColor>

namespace tovalen {

class Theme {
 public:
  Theme() = delete;

  static const QColor& background();
  static const QColor& panel();
  static const QColor& accent();
  static const QColor& textPrimary();
  static const QColor& videoTrack();
  static const QColor& audioTrack();
  static const QColor& textTrack();

  static const QColor& timelineBackground();
  static const QColor& sheetBackground();
  static const QColor& videoClipFill();
  static const QColor& audioClipFill();
  static const QColor& textClipFill();

  // White and black at opacity ALPHA (0..1), for the kit's glass highlights and shadows.
  static QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
  static QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }
};

namespace NamedColor {
QColor cyan();
QColor blue();
QColor red();
QColor orange();
QColor purple();
QColor yellow();
QColor green();
QColor gray();
/// sRGB grey with all three components LEVEL, opacity 1.
QColor grey(double level);
/// The secondary text colour of the dark look.
QColor secondary();
/// The application's accent colour (brand words, help section icons): distinct from Theme::accent().
QColor appAccent();
/// COLOUR with its own opacity multiplied by OPACITY.
QColor withOpacity(QColor colour, double opacity);
}  // namespace NamedColor

}  // namespace tovalen
