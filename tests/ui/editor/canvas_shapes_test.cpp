// The shapes the canvas draws: their sizes by table, and their pictures against ImageMagick
// drawing the same rectangle, ellipse, line and triangles (at least 30 dB PSNR).
#include "ui/editor/canvas_shapes.h"

#include "support/media_fixtures.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {

TEST(CanvasShapesTest, ArrowHeadsLineWidthsAndCornerRadii) {
  // The head is 0.18 of the width below 166.67 points and 30 from there on.
  const std::pair<double, double> heads[] = {{0, 0}, {100, 18}, {166, 29.88}, {500.0 / 3, 30}, {400, 30}, {2000, 30}};
  for (const auto& [width, length] : heads) EXPECT_NEAR(CanvasShapes::arrowHeadLength(width), length, 1e-9) << width;

  // Lines and arrows are at least 2 wide; the others use the stored width as it is.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Width {
    ShapeType type;
    double stored;
    double drawn;
  };
  const Width widths[] = {
      {ShapeType::line, 0, 2},        {ShapeType::line, 1, 2},      {ShapeType::arrow, 2, 2},
      {ShapeType::arrow, 2.5, 2.5},   {ShapeType::rectangle, 0, 0}, {ShapeType::ellipse, 1, 1},
      {ShapeType::roundedRectangle, 7, 7}, {ShapeType::rectangle, -3, 0}, {ShapeType::line, nan, 2},
  };
  for (const Width& w : widths) {
    ShapePayload shape(w.type);
    shape.strokeWidth = w.stored;
    EXPECT_EQ(CanvasShapes::strokeWidth(shape), w.drawn) << rawValue(w.type).toStdString() << " " << w.stored;
  }

  // The radius is a fraction of the shorter side.
  const std::pair<double, double> radii[] = {{0, 0}, {0.02, 2}, {0.5, 50}, {-1, 0}, {nan, 0}};
  for (const auto& [fraction, radius] : radii) {
    ShapePayload shape(ShapeType::roundedRectangle);
    shape.cornerRadius = fraction;
    EXPECT_DOUBLE_EQ(CanvasShapes::cornerRadius(shape, QSizeF(400, 100)), radius) << fraction;
  }
}

TEST(CanvasShapesTest, ArrowsRunThroughTheMiddleWithTheirHeadsPointingOut) {
  ShapePayload arrow(ShapeType::arrow);
  for (const bool doubleHeaded : {false, true}) {
    arrow.arrowDoubleHeaded = doubleHeaded;
    const QList<CanvasShapes::Part> parts = CanvasShapes::parts(arrow, QSizeF(100, 40));
    ASSERT_EQ(parts.size(), doubleHeaded ? 3 : 2);
    const QPainterPath& shaft = parts[0].path;
    EXPECT_NEAR(shaft.elementAt(0).x, doubleHeaded ? 18 * 0.8660254037844387 : 0, 1e-9);
    EXPECT_NEAR(shaft.elementAt(1).x, 100 - 18 * 0.8660254037844387, 1e-9);
    EXPECT_EQ(shaft.elementAt(0).y, 20);
    // The right head's tip at the right edge, its base 18 to the left, 2 x 18 / sqrt(3) wide.
    EXPECT_EQ(parts[1].path.boundingRect(), QRectF(82, 20 - 18 / std::sqrt(3.0), 18, 36 / std::sqrt(3.0)));
    if (doubleHeaded) {
      EXPECT_EQ(parts[2].path.boundingRect().left(), 0);
    }
  }
  // A box of width 0: everything on (0, y).
  for (const CanvasShapes::Part& p : CanvasShapes::parts(arrow, QSizeF(0, 40))) {
    EXPECT_EQ(p.path.boundingRect().width(), 0);
  }
}

TEST(CanvasShapesTest, PicturesMatchImageMagickDrawingTheSameShapes) {
  // Debian's ImageMagick, before any other program of that name on the path.
  QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"), {QStringLiteral("/usr/bin")});
  if (convert.isEmpty()) convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  // ImageMagick draws four times as large and shrinks with a box filter: its own edges are
  // antialiased more coarsely than Qt's, and the reference should be the better picture.
  constexpr double k = 4;
  const QRectF box(60, 40, 280, 150);
  const auto im = [](double v) { return QString::number(v * k); };
  const auto width = [](double v) { return QString::number(v * k); };
  const QString rectCorners = im(box.left()) + QLatin1Char(',') + im(box.top()) + QLatin1Char(' ') + im(box.right()) +
                              QLatin1Char(',') + im(box.bottom());
  const double y = box.center().y();
  const double head = CanvasShapes::arrowHeadLength(box.width());
  const double half = head / std::sqrt(3.0);
  const auto pt = [&](double x, double py) { return im(x) + QLatin1Char(',') + im(py); };

  ShapePayload rect(ShapeType::rectangle, RGBColor{0.2, 0.4, 0.9, 1}, RGBColor{1, 0.8, 0.1, 1}, 6, 0, false);
  ShapePayload ellipse = rect;
  ellipse.type = ShapeType::ellipse;
  ShapePayload line = rect;
  line.type = ShapeType::line;
  line.strokeWidth = 8;
  ShapePayload arrow = rect;
  arrow.type = ShapeType::arrow;
  arrow.strokeWidth = 1;  // drawn 2 wide
  arrow.arrowDoubleHeaded = true;
  const QString fill = QStringLiteral("rgb(51,102,230)"), stroke = QStringLiteral("rgb(255,204,26)");
  struct Case {
    const char* name;
    ShapePayload shape;
    QStringList draw;  // ImageMagick's arguments after the canvas
  };
  const Case cases[] = {
      {"rectangle", rect, {"-fill", fill, "-stroke", stroke, "-strokewidth", width(6), "-draw", "rectangle " + rectCorners}},
      {"ellipse", ellipse,
       {"-fill", fill, "-stroke", stroke, "-strokewidth", width(6), "-draw",
        QStringLiteral("ellipse %1,%2 %3,%4 0,360").arg(im(box.center().x())).arg(im(y)).arg(width(box.width() / 2)).arg(width(box.height() / 2))}},
      {"line", line,
       {"-fill", "none", "-stroke", stroke, "-strokewidth", width(8), "-draw",
        "line " + pt(box.left(), y) + " " + pt(box.right(), y)}},
      {"double-headed arrow: shaft and triangles", arrow,
       {"-fill", "none", "-stroke", stroke, "-strokewidth", width(2), "-draw",
        "line " + pt(box.left() + head * 0.8660254037844387, y) + " " + pt(box.right() - head * 0.8660254037844387, y),
        "-stroke", "none", "-fill", stroke, "-draw",
        "polygon " + pt(box.right(), y) + " " + pt(box.right() - head, y - half) + " " + pt(box.right() - head, y + half),
        "-draw", "polygon " + pt(box.left(), y) + " " + pt(box.left() + head, y - half) + " " + pt(box.left() + head, y + half)}},
  };
  for (const Case& c : cases) {
    QImage ours(400, 230, QImage::Format_RGB32);
    ours.fill(Qt::black);
    {
      QPainter p(&ours);
      CanvasShapes::paint(p, c.shape, box);
    }
    const QString theirsPath = dir.filePath(QStringLiteral("theirs.png"));
    QStringList args{"-size", QStringLiteral("%1x%2").arg(400 * k).arg(230 * k), "xc:black"};
    args += c.draw;
    args += QStringList{"-filter", "box", "-resize", "400x230", theirsPath};
    QProcess run;
    run.start(convert, args);
    ASSERT_TRUE(run.waitForFinished(30000)) << c.name;
    ASSERT_EQ(run.exitCode(), 0) << c.name << ": " << run.readAllStandardError().toStdString();
    const QImage theirs = QImage(theirsPath).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(theirs.size(), ours.size()) << c.name;
    EXPECT_GE(psnr(ours, theirs), 30) << c.name;
  }
}

}  // namespace
}  // namespace tovalen::test
