// Helpers of the kit's widget tests: pictures of widgets at a pixel ratio, and colour checks.
#pragma once

#include "ui/kit/motion.h"

#include <QApplication>
#include <QColor>
#include <QEnterEvent>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovalen::kit_test {

/// WIDGET drawn into an image at DPR (its own children included), over its window background
/// when BACKGROUND, else over nothing.
inline QImage render(QWidget& widget, double dpr = 1, bool background = true) {
  QImage image((QSizeF(widget.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(),
                background ? QWidget::DrawWindowBackground | QWidget::DrawChildren : QWidget::DrawChildren);
  return image;
}

/// True when A and B differ by at most TOLERANCE in every 8-bit channel (alpha included).
inline bool near(const QColor& a, const QColor& b, int tolerance = 1) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline ::testing::AssertionResult sameColour(const QColor& actual, const QColor& expected, int tolerance = 1) {
  if (near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                       << expected.name(QColor::HexArgb).toStdString();
}

/// A test of animated controls: springs and fades jump to their end, and hover() sends the
/// pointer's entry or leave.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { ButtonMotion::setAnimationsEnabled(false); }
  void TearDown() override { ButtonMotion::setAnimationsEnabled(true); }
  static void hover(QWidget& w, bool on) {
    if (on) {
      QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      QApplication::sendEvent(&w, &e);
    } else {
      QEvent e(QEvent::Leave);
      QApplication::sendEvent(&w, &e);
    }
  }
};

}  // namespace tovalen::kit_test
