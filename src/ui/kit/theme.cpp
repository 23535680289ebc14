/*
 * Defines the palette in two forms: Theme returns references to colours built once, and NamedColor
 * returns a fresh value at each call. Role colours such as sheetBackground() copy a base colour,
 * so editing the base moves its roles too, while a role can be given its own value without
 * touching the base.
 */
#include "ui/kit/theme.h"

namespace tovalen {

namespace {
// Components run from 0 to 1, so 0.2 stands for 51 out of 255.
QColor srgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
}  // namespace

const QColor& Theme::background() { static const QColor c = srgb(0.05, 0.05, 0.05); return c; }
const QColor& Theme::panel() { static const QColor c = srgb(0.11, 0.11, 0.12); return c; }
const QColor& Theme::accent() { static const QColor c = srgb(0.2, 0.8, 1.0); return c; }
const QColor& Theme::textPrimary() { static const QColor c(Qt::white); return c; }
const QColor& Theme::videoTrack() { static const QColor c = srgb(0.15, 0.4, 0.8); return c; }
const QColor& Theme::audioTrack() { static const QColor c = srgb(0.15, 0.6, 0.3); return c; }
const QColor& Theme::textTrack() { static const QColor c = srgb(0.8, 0.5, 0.1); return c; }

const QColor& Theme::timelineBackground() { static const QColor c = background(); return c; }
const QColor& Theme::sheetBackground() { static const QColor c = panel(); return c; }
const QColor& Theme::videoClipFill() { static const QColor c = videoTrack(); return c; }
const QColor& Theme::audioClipFill() { static const QColor c = audioTrack(); return c; }
const QColor& Theme::textClipFill() { static const QColor c = textTrack(); return c; }

namespace NamedColor {
QColor cyan() { return QColor(0x64, 0xD2, 0xFF); }
QColor blue() { return QColor(0x0A, 0x84, 0xFF); }
QColor red() { return QColor(0xFF, 0x45, 0x3A); }
QColor orange() { return QColor(0xFF, 0x9F, 0x0A); }
QColor purple() { return QColor(0xBF, 0x5A, 0xF2); }
QColor yellow() { return QColor(0xFF, 0xD6, 0x0A); }
QColor green() { return QColor(0x32, 0xD7, 0x4B); }
QColor gray() { return QColor(0x98, 0x98, 0x9D); }
// Not a spelling variant of gray(): this one takes a level and has equal components, while gray()
// is fixed and slightly blue.
QColor grey(double level) { return srgb(level, level, level); }
QColor secondary() { return withOpacity(Qt::white, 0.55); }
QColor appAccent() { return QColor(0x0A, 0x84, 0xFF); }
QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(float(colour.alphaF() * opacity));
  return colour;
}
}  // namespace NamedColor

}  // namespace tovalen
