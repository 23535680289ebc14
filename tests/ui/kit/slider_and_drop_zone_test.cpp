// GCC 12 at -O3 warns wrongly about the vectors inside the aggregate tables of cases below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ui/kit/empty_drop_zone.h"
#include "ui/kit/icons.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/theme.h"
#include "ui/kit/video_glass_slider.h"

#include "kit_test_support.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace tovalen;

namespace {

// Both positions are x coordinates inside the slider. With no moves, drag() presses and releases
// at the same point and returns an empty list.
struct Drag {
  double from = 0;                // press x
  std::vector<double> moves = {};  // pointer x after each move
};

// A 90-wide slider (usable width 78) dragged as DRAG; returns the values written after each move.
std::vector<float> drag(VideoGlassSlider& s, const Drag& d, std::vector<bool>* editing = nullptr) {
  // Holds one entry per move, read right after that move, so a case can check the values on the
  // way and not just the final one.
  std::vector<float> seen;
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(int(d.from), 10));
  for (double x : d.moves) {
    // Built by hand so that it carries a fractional x and the left button as held. The button
    // argument is NoButton because no button changes state during a move. sendEvent delivers it
    // before returning, so the value read next already includes this move.
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), s.mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(&s, &move);
    seen.push_back(s.value());
  }
  // Releases where the pointer already is, or at the press point if it never moved, so the release
  // adds no distance of its own.
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(int(d.moves.empty() ? d.from : d.moves.back()), 10));
  (void)editing;
  return seen;
}

}  // namespace

// Each expected value is start + (x - from) / 78 * (upper - lower), held within the bounds. The
// distance counts from the press and not from the previous move, which the case that runs past the
// end shows.
TEST(VideoGlassSliderTest, RelativeDragsWithinTheRange) {
  struct Case {
    const char* what;
    float start, lower, upper;
    Drag drag;
    std::vector<float> expected;
  };
  // Past the end: pressed at 45 with 0.5, x = 100 gives 0.5 + 55/78, held at 1; x = 84 gives 0.5 +
  // 39/78 = 1 exactly; only x = 83 falls below, to 0.5 + 38/78. Summing the moves from the held
  // value would already have dropped at 84. In the other range, 10 - 100 is held at 0. The last
  // case moves by nothing, yet that move still brings 2 down to 1.
  const std::vector<Case> cases = {
      {"one point moves 1/78", 0, 0, 1, {40, {41}}, {1.0f / 78}},
      {"a drag of U from the lower bound reaches the upper", 0, 0, 1, {5, {5 + 78}}, {1}},
      {"the press point does not matter", 0.5f, 0, 1, {80, {80 - 39}}, {0}},
      {"past the end stays at the bound, reversing leaves it only after coming back",
       0.5f, 0, 1, {45, {100, 84, 83}}, {1, 1, float(0.5 + 38.0 / 78)}},
      {"another range", 10, 0, 100, {45, {45 - 78}}, {0}},
      {"a value outside the range is clamped on the first change", 2, 0, 1, {45, {45}}, {1}},
  };
  for (const Case& c : cases) {
    VideoGlassSlider s(c.start, c.lower, c.upper, NamedColor::blue());
    s.resize(90, 26);
    const auto seen = drag(s, c.drag);
    // Stops the test on a length mismatch, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(seen.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], c.expected[i], 1e-5) << c.what << " #" << i;
    EXPECT_FALSE(s.isDragging());
  }
}

// Follows one slider through rest, hover and press; the glow's strength rises 0.25, 0.45, 0.65,
// while its radius grows only on the press.
TEST(VideoGlassSliderTest, EditingCallbacksStatesAndPressWithoutMovement) {
  std::vector<bool> editing;
  VideoGlassSlider s(0.25f, 0, 1, NamedColor::cyan(), [&](bool on) { editing.push_back(on); });
  s.resize(90, 20);
  EXPECT_EQ(s.height(), 20);
  // The thumb's x is the value's share of the usable width: 90 - 12 = 78, and a quarter of that is
  // 19.5.
  EXPECT_DOUBLE_EQ(s.thumbX(), 78 * 0.25);
  EXPECT_NEAR(s.thumbGlow().colour.alphaF(), 0.25, 0.01);
  EXPECT_EQ(s.thumbGlow().radius, 3);
  // Sent straight to the slider, so the hover state does not depend on where the real pointer is.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&s, &enter);
  EXPECT_NEAR(s.thumbGlow().colour.alphaF(), 0.45, 0.01);
  EXPECT_EQ(s.thumbGlow().radius, 3);
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(70, 10));  // far from the thumb: no jump
  EXPECT_TRUE(s.isDragging());
  EXPECT_NEAR(s.thumbGlow().colour.alphaF(), 0.65, 0.01);
  EXPECT_EQ(s.thumbGlow().radius, 6);
  EXPECT_NEAR(s.fillGlow().colour.alphaF(), 0.55, 0.01);
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(70, 10));
  // A jump to the press point would have written about 0.9 here; the value is compared exactly
  // because nothing may have touched it.
  EXPECT_EQ(s.value(), 0.25f);
  // The callback brackets the press: true when it starts and false on release, even though no
  // value changed in between.
  EXPECT_EQ(editing, (std::vector<bool>{true, false}));

  // A value outside the range puts the thumb outside the track.
  s.setValue(1.5f);
  // setValue keeps 1.5 as given, unlike a drag, which clamps. The thumb then lies at 117, beyond
  // the 90-wide widget.
  EXPECT_DOUBLE_EQ(s.thumbX(), 78 * 1.5);
}

TEST(VideoGlassSliderTest, DegenerateRangeOrWidthWritesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float lower, upper;
    int width;
  };
  // An empty range, a reversed range, a width that leaves 12 - 12 = 0 to drag over, and one that
  // leaves less than nothing.
  for (const Case& c : {Case{1, 1, 90}, Case{1, 0, 90}, Case{0, 1, 12}, Case{0, 1, 5}}) {
    VideoGlassSlider s(0.5f, c.lower, c.upper, NamedColor::cyan());
    // resize() does not go below a widget's minimum width, so any minimum is lifted first for the
    // widths 12 and 5 to take effect.
    s.setMinimumWidth(0);
    s.resize(c.width, 20);
    drag(s, {2, {40, 80}});
    EXPECT_EQ(s.value(), 0.5f);
    EXPECT_EQ(s.thumbX(), 0);
    EXPECT_TRUE(std::isfinite(s.thumbX()));
  }
  VideoGlassSlider s(0.5f, 0, 1, NamedColor::cyan());
  s.resize(90, 20);
  // NaN compares false with both bounds, so an ordinary clamp would let it through; the write has
  // to leave the old value in place.
  s.writeValue(nan);
  EXPECT_EQ(s.value(), 0.5f);
}

TEST(VideoGlassSliderTest, ReadsAsASliderWithItsValue) {
  // An upper bound of 2 tells the value from its share of the range: 0.25 must be reported, not
  // 0.125.
  VideoGlassSlider s(0.25f, 0, 2, NamedColor::cyan());
  s.resize(90, 20);
  s.setAccessibleName(QStringLiteral("Zoom"));
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&s);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Slider);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Zoom"));
  QAccessibleValueInterface* value = iface->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.25);
  EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 2);
  // A value set through assistive technology is held to the range as a drag is: 5 becomes 2.
  value->setCurrentValue(5.0);
  EXPECT_EQ(s.value(), 2.0f);
}

TEST(EmptyDropZoneTest, RestingLookTextsAndImportButton) {
  int imports = 0;
  EmptyDropZoneView zone([&] { ++imports; });
  // The zone takes no drops itself; its targeted look is switched from outside through
  // setTargeted, as at the end of this test.
  EXPECT_FALSE(zone.acceptDrops());
  EXPECT_FALSE(zone.isTargeted());
  EXPECT_EQ(zone.maximumWidth(), 500);
  EXPECT_EQ(zone.titleLabel()->text(), QStringLiteral("Start Creating"));
  EXPECT_EQ(zone.hintLabel()->text(), QStringLiteral("Drag and drop video clips, audio, or images here to begin."));
  EXPECT_EQ(zone.importButton()->text(), QStringLiteral("Import Media"));
  EXPECT_EQ(zone.importButton()->symbol(), QStringLiteral("plus"));
  EXPECT_EQ(zone.icon()->symbol(), QStringLiteral("film.stack"));
  EXPECT_EQ(zone.icon()->size(), QSize(64, 64));
  EXPECT_TRUE(kit_test::sameColour(zone.icon()->colour(), NamedColor::withOpacity(NamedColor::gray(), 0.6)));
  EXPECT_TRUE(kit_test::sameColour(zone.outlineColour(), NamedColor::withOpacity(NamedColor::gray(), 0.3)));
  EXPECT_EQ(zone.fillColour().alpha(), 0);

  // heightForWidth returns -1 when the height does not depend on the width; the size hint's height
  // is used then.
  zone.resize(500, zone.heightForWidth(500) > 0 ? zone.heightForWidth(500) : zone.sizeHint().height());
  zone.show();
  // Padding 60, then the icon; 16 between the items and a spacer of 10 before the button.
  EXPECT_EQ(zone.icon()->geometry().top(), 60);
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: an icon 64 high at
  // top 60 has bottom 123, so the title starts at 140.
  EXPECT_EQ(zone.titleLabel()->geometry().top() - zone.icon()->geometry().bottom() - 1, 16);
  // The title and the hint stand closer together than the other items.
  EXPECT_EQ(zone.hintLabel()->geometry().top() - zone.titleLabel()->geometry().bottom() - 1, 6);
  // The spacer counts as an item with the usual gap on both sides of it, which makes 42.
  EXPECT_EQ(zone.importButton()->geometry().top() - zone.hintLabel()->geometry().bottom() - 1, 16 + 10 + 16);
  EXPECT_EQ(zone.height() - zone.importButton()->geometry().bottom() - 1, 60);

  QTest::mouseClick(zone.importButton(), Qt::LeftButton);
  QTest::mouseClick(zone.importButton(), Qt::LeftButton);
  EXPECT_EQ(imports, 2);
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(zone.importButton());
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Import Media"));

  zone.setTargeted(true);
  EXPECT_EQ(zone.outlineColour(), NamedColor::appAccent());
  EXPECT_EQ(zone.icon()->colour(), NamedColor::appAccent());
  EXPECT_NEAR(zone.fillColour().alphaF(), 0.1, 0.01);
}

TEST(EmptyDropZoneTest, NarrowZoneWrapsTheHint) {
  EmptyDropZoneView zone({});
  zone.resize(500, 400);
  zone.show();
  // The hint fits on one line at the widest and wraps when the zone narrows.
  const int oneLine = zone.hintLabel()->heightForWidth(500 - 120);
  zone.resize(300, 500);
  EXPECT_EQ(zone.width(), 300);
  // The padding of 60 applies on the left and the right too, leaving 180 for the text.
  EXPECT_EQ(zone.hintLabel()->width(), 300 - 120);
  EXPECT_GT(zone.hintLabel()->heightForWidth(300 - 120), oneLine);
}

TEST(IconsTest, EveryNamedSymbolHasAValidDrawing) {
  const QStringList names = Icons::symbolNames();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    const QPixmap pm = Icons::pixmap(name, 16, Qt::white, 1);
    EXPECT_FALSE(pm.isNull()) << name.toStdString();
  }
  // The loop above sees only names that are listed; these are asked for by name, so one dropped
  // from the list still fails here.
  for (const char* required : {"film.stack", "film", "plus", "xmark.circle.fill", "scissors", "waveform", "sparkles",
                               "square.and.arrow.up", "keyboard", "textformat", "play.rectangle.fill"}) {
    EXPECT_FALSE(Icons::fileFor(QString::fromLatin1(required)).isEmpty()) << required;
  }
  // An unknown name yields a null pixmap that the caller can test for.
  EXPECT_TRUE(Icons::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::white, 1).isNull());
  // Drawn at the device's pixel count, in the colour asked for.
  const QPixmap sharp = Icons::pixmap(QStringLiteral("plus"), 16, NamedColor::cyan(), 2);
  EXPECT_EQ(sharp.size(), QSize(32, 32));
  EXPECT_EQ(sharp.devicePixelRatio(), 2);
  // The image is addressed in device pixels, so (16, 16) is the middle of the 32 by 32 drawing,
  // where the strokes of the plus cross.
  const QImage img = sharp.toImage();
  EXPECT_TRUE(kit_test::sameColour(img.pixelColor(16, 16), NamedColor::cyan(), 2));

  // The weight of the text beside a symbol thins or thickens its strokes.
  auto ink = [](Icons::Weight w) {
    // Adds up the alpha of the whole drawing: thicker strokes cover more pixels and give a larger
    // sum. Only the order of the sums is compared, so the exact stroke widths may change.
    const QImage i = Icons::pixmap(QStringLiteral("film.stack"), 64, Qt::white, 1, w).toImage();
    double sum = 0;
    for (int y = 0; y < i.height(); ++y)
      for (int x = 0; x < i.width(); ++x) sum += qAlpha(i.pixel(x, y));
    return sum;
  };
  EXPECT_LT(ink(Icons::Weight::Light), ink(Icons::Weight::Regular));
  EXPECT_LT(ink(Icons::Weight::Regular), ink(Icons::Weight::Bold));
}
