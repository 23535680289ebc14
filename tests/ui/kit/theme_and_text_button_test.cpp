/*
 * Checks the theme's colours, the text button's look and size, and the spring's motion. The button
 * tests put a button into a state, then read the colours and scale it reports for that state; one
 * test also renders the button and samples pixels, to show that the reported fill is really
 * painted. Expected colours come from the two small helpers below or from the theme itself, so a
 * changed accent needs an edit only in the palette table. The spring is stepped by hand with a
 * fixed time step, so its result does not depend on a clock.
 */
#include "ui/kit/motion.h"
#include "ui/kit/pro_text_button.h"
#include "ui/kit/theme.h"

#include "kit_test_support.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tovalen;
using tovalen::kit_test::sameColour;

namespace {

// Takes doubles so that the tables can use plain literals; the colour is opaque.
QColor srgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
QColor white(double a) { return QColor::fromRgbF(1, 1, 1, float(a)); }

// Adds nothing to the fixture; it gives the button tests a suite name of their own.
class TextButtonTest : public kit_test::ControlTest {};

}  // namespace

TEST(ThemeTest, PaletteAndRoleColours) {
  // A role colour read first still makes its base colour and copies it.
  EXPECT_EQ(Theme::sheetBackground(), srgb(0.11, 0.11, 0.12));
  EXPECT_EQ(Theme::panel(), Theme::sheetBackground());
  // Base colours are compared with literal numbers and role colours with the base they copy, so
  // changing a base moves its roles along without a second edit here.
  const std::vector<std::pair<QColor, QColor>> table = {
      {Theme::background(), srgb(0.05, 0.05, 0.05)},
      {Theme::accent(), srgb(0.2, 0.8, 1.0)},
      {Theme::textPrimary(), QColor(Qt::white)},
      {Theme::videoTrack(), srgb(0.15, 0.4, 0.8)},
      {Theme::audioTrack(), srgb(0.15, 0.6, 0.3)},
      {Theme::textTrack(), srgb(0.8, 0.5, 0.1)},
      {Theme::timelineBackground(), Theme::background()},
      {Theme::videoClipFill(), Theme::videoTrack()},
      {Theme::audioClipFill(), Theme::audioTrack()},
      {Theme::textClipFill(), Theme::textTrack()},
  };
  for (const auto& [actual, expected] : table) {
    EXPECT_EQ(actual, expected) << expected.name().toStdString();
    // The palette is opaque; translucent variants such as the button's white fills are not part of
    // it.
    EXPECT_EQ(actual.alphaF(), 1.0f);
  }
}

TEST_F(TextButtonTest, ColoursByVariantAndState) {
  struct Case {
    bool prominent, destructive, hovered, pressed;
    QColor text, fill, stroke;
  };
  const QColor accent = Theme::accent();
  const std::vector<Case> cases = {
      {false, false, false, false, white(0.9), white(0.06), white(0.1)},
      {false, false, true, false, white(0.9), white(0.12), white(0.1)},
      // Pressing wins over hovering.
      {false, false, true, true, white(0.9), QColor::fromRgbF(0, 0, 0, 0.3f), white(0.1)},
      // A prominent fill never changes with hover or press; its outline is invisible.
      {true, false, false, false, Qt::black, accent, white(0)},
      {true, false, true, true, Qt::black, accent, white(0)},
      // Red text wins over the prominent black.
      {true, true, false, false, NamedColor::red(), accent, white(0)},
      {false, true, true, false, NamedColor::red(), white(0.12), white(0.1)},
  };
  // A new button for each case, so no hover or press carries over from the one before.
  for (const Case& c : cases) {
    ProTextButton b(QStringLiteral("1.0s"), c.prominent, c.destructive);
    b.resize(b.sizeHint());
    hover(b, c.hovered);
    // setDown shows the pressed look without a click, and the hover set before it stays on, which
    // the case with both states needs.
    b.setDown(c.pressed);
    SCOPED_TRACE(::testing::Message() << c.prominent << c.destructive << c.hovered << c.pressed);
    EXPECT_EQ(b.isHovered(), c.hovered);
    EXPECT_TRUE(sameColour(b.textColour(), c.text));
    EXPECT_TRUE(sameColour(b.fillColour(), c.fill));
    EXPECT_TRUE(sameColour(b.strokeColour(), c.stroke));
    // Reads the scale the button is heading for and not the one it shows at the moment, so no
    // animation has to run first.
    EXPECT_EQ(b.targetScale(), c.pressed ? 0.95 : 1.0);
  }
}

TEST_F(TextButtonTest, SizeFollowsTheLabelOnOneLine) {
  ProTextButton shortOne(QStringLiteral("0.5s"));
  ProTextButton longOne(QStringLiteral("A much longer label that never wraps"));
  const QFontMetrics fm(shortOne.font());
  EXPECT_EQ(shortOne.font().pixelSize(), 13);
  EXPECT_EQ(shortOne.font().weight(), QFont::DemiBold);
  // The padding adds 28 to the width and 14 to the height: a label 30 wide and 16 high gives a
  // button of 58 by 30.
  EXPECT_EQ(shortOne.sizeHint(), QSize(fm.horizontalAdvance(QStringLiteral("0.5s")) + 28, fm.height() + 14));
  EXPECT_EQ(longOne.sizeHint().height(), shortOne.sizeHint().height());
  EXPECT_GT(longOne.sizeHint().width(), shortOne.sizeHint().width());
  EXPECT_EQ(longOne.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  // With a fixed width policy and a minimum equal to the hint, a layout cannot squeeze the button
  // below its label.
  EXPECT_EQ(longOne.minimumSizeHint(), longOne.sizeHint());
}

TEST_F(TextButtonTest, DrawsItsFillAndTellsAssistiveTechnology) {
  ProTextButton b(QStringLiteral("2.0s"), true);
  b.resize(b.sizeHint());
  const QImage shot = kit_test::render(b);
  // The prominent fill reaches the middle of the left edge area, between text and outline.
  EXPECT_TRUE(sameColour(shot.pixelColor(4, shot.height() / 2), Theme::accent(), 2));
  int clicks = 0;
  QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&b);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Button);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("2.0s"));
  b.setEnabled(false);
  // The interface fetched before the button was disabled reports the new state, so it reads the
  // button live.
  EXPECT_TRUE(iface->state().disabled);
  // Disabled: the whole button at half strength.
  const QImage dim = kit_test::render(b, 1, false);
  // The accent is opaque, so half strength shows as an alpha of 0.5 at the pixel sampled above.
  EXPECT_NEAR(dim.pixelColor(4, dim.height() / 2).alphaF(), 0.5, 0.02);
}

TEST(SpringTest, SettlesOnItsTargetAfterOvershooting) {
  Spring s;
  s.response = 0.18;
  s.damping = 0.55;
  s.value = 1;
  s.target = 0.91;
  // Starts at the spring's own starting value. The target lies below it, so an overshoot is a
  // value under 0.91.
  double lowest = 1;
  // Sixty steps of 1/60 make one second, long enough here for the swing to die down to within
  // 0.001 of the target.
  for (int i = 0; i < 60; ++i) {
    s.step(1.0 / 60);
    lowest = std::min(lowest, s.value);
  }
  EXPECT_LT(lowest, 0.91);  // under-damped: it overshoots
  EXPECT_NEAR(s.value, 0.91, 1e-3);
}
