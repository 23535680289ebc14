/*
 * Puts the kit's buttons, dividers and framed text fields into chosen states and checks what they
 * report and what they paint. A button's look() gives its shadows, fill, wash and opacity as
 * numbers, in which shadows[1] is the glow that changes with the state; rendered images then
 * confirm at picked pixels that such values reach the screen. Role, name and state are read back
 * through the accessibility interface. The tests share no widgets, and where a result depends on
 * layout or focus the window is shown before anything is measured.
 */
#include "ui/kit/busy_button.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/glowing_field.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/motion.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/pro_text_button.h"
#include "ui/kit/sheet_header.h"
#include "ui/kit/text_field_fit.h"
#include "ui/kit/theme.h"

#include "kit_test_support.h"
#include "support/line_edit_checks.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace tovalen;
using tovalen::kit_test::sameColour;

namespace {

class ControlsTest : public kit_test::ControlTest {};

// Expected colours go through the same withOpacity() as the other comparisons here, so they differ
// from the cyan only in opacity.
QColor cyanAt(double a) { return NamedColor::withOpacity(NamedColor::cyan(), a); }

}  // namespace

TEST_F(ControlsTest, GlowingButtonLookByState) {
  struct Case {
    bool en, hovered, pressed;
    // The values that differ between rows; the first shadow and the wash are worked out in the
    // loop, since each follows from a single flag and the tint.
    double glowOpacity, glowRadius, depthOpacity, depthRadius, depthY, opacity, scale;
  };
  // Pressed wins over hovered: the third and fourth rows expect the same glow of 0.25 at radius 3
  // and the same scale of 0.91. The disabled row keeps the resting radius of 6, but its glow
  // opacity of 0 leaves nothing to see.
  const std::vector<Case> cases = {
      {true, false, false, 0.4, 6, 0.45, 5, 3, 1, 1},
      {true, true, false, 0.6, 9, 0.45, 5, 3, 1, 1},
      {true, true, true, 0.25, 3, 0.45, 5, 3, 1, 0.91},
      {true, false, true, 0.25, 3, 0.45, 5, 3, 1, 0.91},
      {false, false, false, 0, 6, 0.2, 2, 1, 0.45, 1},
  };
  for (const Case& c : cases) {
    QWidget parent;
    auto* b = new GlowingProButton(NamedColor::cyan(), 32, 32, 14, &parent);
    b->setAccessibleName(QStringLiteral("Split"));
    parent.setEnabled(c.en);  // a disabled container disables the button
    hover(*b, c.hovered);
    // setDown() gives the pressed state without a mouse event, so a row can be pressed while not
    // hovered, which a real click could not show.
    b->setDown(c.pressed);
    SCOPED_TRACE(::testing::Message() << c.en << c.hovered << c.pressed);
    const GlassTileLook l = b->look();
    // An assertion rather than an expectation, because the lines below index all three shadows.
    ASSERT_EQ(l.shadows.size(), 3u);
    EXPECT_TRUE(sameColour(l.shadows[0].colour, QColor::fromRgbF(0, 0, 0, c.en ? 0.55f : 0.25f)));
    const QColor tint = c.en ? NamedColor::cyan() : cyanAt(0.18);
    EXPECT_TRUE(sameColour(l.shadows[1].colour, NamedColor::withOpacity(tint, c.glowOpacity)));
    EXPECT_EQ(l.shadows[1].radius, c.glowRadius);
    EXPECT_TRUE(sameColour(l.shadows[2].colour, QColor::fromRgbF(0, 0, 0, float(c.depthOpacity))));
    EXPECT_EQ(l.shadows[2].radius, c.depthRadius);
    EXPECT_EQ(l.shadows[2].offset, QPointF(0, c.depthY));
    EXPECT_EQ(l.opacity, c.opacity);
    EXPECT_EQ(b->targetScale(), c.scale);
    // The wash follows the hover alone: the row that is pressed and hovered expects 0.12, the one
    // pressed without hover 0.05.
    EXPECT_TRUE(sameColour(l.wash, NamedColor::withOpacity(tint, c.hovered ? 0.12 : 0.05)));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Split"));
    EXPECT_EQ(iface->state().disabled, !c.en);
    EXPECT_EQ(iface->state().pressed, c.pressed);
  }
}

TEST_F(ControlsTest, GlowingButtonSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // None of these can be a fixed width, so each has to leave the button free to stretch with its
  // layout.
  for (double width : {0.0, -5.0, inf, nan}) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    // With the style's default margins the button would get less than the row's 300.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* b = new GlowingProButton(NamedColor::cyan(), width, 0, 13);
    layout->addWidget(b);
    row.resize(300, 40);
    row.show();
    EXPECT_EQ(b->width(), 300) << width;
    // A height of 0 falls back to 28, and the button keeps it although the row is 40 high.
    EXPECT_EQ(b->height(), 28) << width;
  }
  ShadowButton square(NamedColor::cyan(), 14, true, {}, QStringLiteral("scissors"), QStringLiteral("Split"));
  ShadowButton wide(NamedColor::cyan(), 14, false, {}, QStringLiteral("scissors"), QStringLiteral("Split"));
  EXPECT_EQ(square.sizeHint(), QSize(32, 32));
  EXPECT_EQ(wide.sizeHint(), QSize(34, 32));
  EXPECT_EQ(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST_F(ControlsTest, ShadowButtonClicksAndGlowsOutsideItsTile) {
  QWidget parent;
  parent.resize(100, 100);
  int clicks = 0;
  auto* b = new ShadowButton(NamedColor::cyan(), 14, true, [&] { ++clicks; }, QStringLiteral("scissors"),
                             QStringLiteral("Split at Playhead"), &parent);
  // The 32 by 32 tile covers 34 to 66 in a parent of 100, which leaves 34 free on every side for
  // the glow.
  b->move(34, 34);
  parent.show();
  // The hover has to come before the press, so that the release returns to the hover glow of 9 and
  // not to the resting 6.
  hover(*b, true);
  QTest::mousePress(b, Qt::LeftButton);
  EXPECT_TRUE(b->isDown());
  EXPECT_EQ(b->look().shadows[1].radius, 3);
  QTest::mouseRelease(b, Qt::LeftButton);
  // Released while still hovered: back to the hover glow.
  EXPECT_EQ(b->look().shadows[1].radius, 9);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(b->toolTip(), QStringLiteral("Split at Playhead"));

  // The glow is painted by the parent around the tile: cyan light left of the tile, none when disabled.
  auto glowLeft = [&] {
    const QImage shot = kit_test::render(parent, 2, false);
    // The image has two pixels to a point, so coordinates are doubled: x is 3 points left of the
    // tile at 31, y its middle at 50, giving pixel (62, 100).
    return shot.pixelColor(2 * (34 - 3), 2 * (34 + 16));
  };
  const QColor lit = glowLeft();
  EXPECT_GT(lit.alpha(), 10);
  EXPECT_GT(lit.blue(), lit.red());
  b->setEnabled(false);
  const QColor dim = glowLeft();
  // Compared with the lit pixel rather than with zero, since black shadows can still add some
  // alpha beside a disabled tile.
  EXPECT_LT(dim.alpha(), lit.alpha());
}

// The two pills share only their parent, with no group object between them, and selecting one must
// still clear the other.
TEST_F(ControlsTest, OptionPillsFormOneChoice) {
  QWidget row;
  auto* video = new OptionPill(QStringLiteral("Video (MP4)"), Theme::accent(), &row);
  auto* audio = new OptionPill(QStringLiteral("Audio Only (M4A)"), Theme::accent(), &row);
  video->setSelected(true);
  // Fetched once before the click and read again after it, so the checked state has to be answered
  // live and not remembered.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(audio);
  EXPECT_EQ(a->role(), QAccessible::RadioButton);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Audio Only (M4A)"));
  EXPECT_FALSE(a->state().checked);

  QTest::mouseClick(audio, Qt::LeftButton);
  EXPECT_TRUE(audio->isSelected());
  EXPECT_FALSE(video->isSelected());
  EXPECT_TRUE(a->state().checked);
  QTest::mouseClick(audio, Qt::LeftButton);  // clicking the selected pill keeps it selected
  EXPECT_TRUE(audio->isSelected());

  // Selected: solid tint, tinted glow, black semibold text; not: grey gradient, black glow, secondary text.
  const GlassTileLook on = audio->look();
  const GlassTileLook off = video->look();
  ASSERT_EQ(on.base.size(), 1u);
  EXPECT_EQ(on.base[0].colour, Theme::accent());
  EXPECT_EQ(off.base.size(), 2u);
  EXPECT_TRUE(sameColour(on.shadows[1].colour, NamedColor::withOpacity(Theme::accent(), 0.45)));
  EXPECT_EQ(on.shadows[1].radius, 5);
  EXPECT_TRUE(sameColour(off.shadows[1].colour, QColor::fromRgbF(0, 0, 0, 0.2f)));
  EXPECT_EQ(off.shadows[1].radius, 2);
  EXPECT_EQ(audio->textColour(), QColor(Qt::black));
  EXPECT_EQ(audio->textFont().weight(), QFont::DemiBold);
  EXPECT_EQ(video->textColour(), NamedColor::secondary());
  EXPECT_EQ(on.radius, 8);
  // The size does not change with the selection.
  EXPECT_EQ(audio->sizeHint(), OptionPill(QStringLiteral("Audio Only (M4A)"), Theme::accent()).sizeHint());
  // A tint of half opacity halves the glow.
  const GlassTileLook faint = GlassLooks::optionPill(true, cyanAt(0.5));
  // The solid tint's glow of 0.45, checked above, times the tint's own 0.5 gives 0.225.
  EXPECT_NEAR(faint.shadows[1].colour.alphaF(), 0.225, 0.01);
}

// Each button is drawn three times: without the focus, with it, and with it while the window is
// not marked as used by keyboard. The first and last pictures must be identical.
TEST_F(ControlsTest, EveryButtonThatTakesTheFocusShowsItWithARingAlongItsEdge) {
  const std::pair<const char*, std::function<QAbstractButton*()>> cases[] = {
      {"a sheet's close button", [] { return SheetHeader::newCloseButton(); }},
      {"an option pill", [] { return new OptionPill(QStringLiteral("Audio Only (M4A)"), Theme::accent()); }},
      {"a chosen option pill",
       [] {
         auto* pill = new OptionPill(QStringLiteral("Video (MP4)"), Theme::accent());
         pill->setSelected(true);
         return pill;
       }},
      {"a glass chip button",
       [] {
         return new GlassChipButton(QString(), QStringLiteral("Choose Location & Export"),
                                    KitFont::system(15, QFont::DemiBold), NamedColor::cyan());
       }},
      {"a glowing icon button",
       [] {
         return new ShadowButton(NamedColor::cyan(), 14, true, {}, QStringLiteral("scissors"),
                                 QStringLiteral("Split at Playhead"));
       }},
      {"a busy button",
       [] {
         return new BusyButton(QStringLiteral("Analyze"), QStringLiteral("sparkles"), QStringLiteral("Analyze"),
                               NamedColor::cyan(), 32, 13);
       }},
      {"a text button", [] { return new ProTextButton(QStringLiteral("Cancel")); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    QWidget window;
    window.resize(320, 120);
    // Holds the focus while the plain picture is taken, so that both pictures come from an active
    // window and differ only in where the focus is.
    auto* elsewhere = new QLineEdit(&window);
    QAbstractButton* button = make();
    // The button is made without a parent; from here the window owns it and deletes it at the end
    // of the round.
    button->setParent(&window);
    button->setGeometry(QRect(QPoint(10, 50), button->sizeHint()));
    window.show();
    QApplication::setActiveWindow(&window);
    // hasFocus() is true only in the active window, so the focus checks below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Qt sets this mark itself when the Tab key moves the focus. A setFocus() call from code is no
    // key press, even with the Tab reason, so the test sets it by hand.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    elsewhere->setFocus(Qt::TabFocusReason);
    const QImage plain = kit_test::render(*button, 2, false);

    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = kit_test::render(*button, 2, false);
    // The accent runs along the top edge, where the button without the focus shows none.
    const QPoint top(focused.width() / 2, 1);
    EXPECT_TRUE(sameColour(focused.pixelColor(top), Theme::accent(), 24));
    EXPECT_FALSE(sameColour(plain.pixelColor(top), Theme::accent(), 24));
    // And only along the edge: the label in the middle is drawn as before.
    const QPoint middle(focused.width() / 2, focused.height() / 2);
    EXPECT_EQ(focused.pixelColor(middle), plain.pixelColor(middle));

    // A window whose controls took the focus from clicks alone shows none, as the style's own
    // controls do.
    window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    // The button still has the focus here; only the window's mark has changed.
    EXPECT_EQ(kit_test::render(*button, 2, false), plain);
  }
}

TEST_F(ControlsTest, DividersTakeTwoPixels) {
  GlowDivider horizontal(1);
  // The second argument scales the opacity: the dark line's 0.9 at full strength becomes 0.45 at
  // 0.5, and the flexible divider made with 0 has none.
  VerticalGlowDivider vertical(24, 0.5);
  FlexibleVerticalGlowDivider flexible(0);
  EXPECT_EQ(horizontal.sizeHint().height(), 2);
  EXPECT_EQ(horizontal.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(vertical.size(), QSize(2, 24));
  EXPECT_EQ(flexible.minimumWidth(), 2);
  EXPECT_EQ(flexible.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
  EXPECT_TRUE(sameColour(horizontal.darkColour(), QColor::fromRgbF(0, 0, 0, 0.9f)));
  EXPECT_TRUE(sameColour(horizontal.glowColour(), cyanAt(0.18)));
  EXPECT_TRUE(sameColour(vertical.darkColour(), QColor::fromRgbF(0, 0, 0, 0.45f)));
  EXPECT_EQ(flexible.darkColour().alpha(), 0);

  // Drawn at two pixels to a point this is 80 by 4 pixels: row 0 lies in the upper point, the dark
  // line, and row 3 in the lower one, the glow.
  horizontal.resize(40, 2);
  const QImage shot = kit_test::render(horizontal, 2);
  EXPECT_GT(qAlpha(shot.pixel(40, 0)), 200);  // the dark line
  const QColor glow = shot.pixelColor(40, 3);
  EXPECT_GT(glow.alpha(), 0);
  EXPECT_GT(glow.blue(), glow.red());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&horizontal)->role(), QAccessible::Separator);
}

TEST_F(ControlsTest, InspectorFieldFramesAnEditor) {
  auto* edit = new QLineEdit(QStringLiteral("12.5"));
  GlowingInspectorField field(edit);
  EXPECT_FALSE(edit->hasFrame());
  // The frame adds 8 points left and right and 4 above and below, which puts the editor's corner
  // at (8, 4).
  EXPECT_EQ(field.sizeHint(), edit->sizeHint() + QSize(16, 8));
  field.resize(field.sizeHint());
  field.show();
  EXPECT_EQ(edit->geometry().topLeft(), QPoint(8, 4));
  const QImage shot = kit_test::render(field);
  // x = 3 lies within the left margin of 8, so this is the field's own fill and not the editor's
  // background.
  EXPECT_TRUE(sameColour(shot.pixelColor(3, field.height() / 2), NamedColor::grey(0.12), 2));
  EXPECT_EQ(field.focusProxy(), edit);
}

TEST_F(ControlsTest, TextFieldsFitTheirValues) {
  // A framed field of 80 to 160 points: short values keep 80, longer ones widen it to show them
  // whole, typed text too, and a value past 160 shows its end with the whole value as tooltip.
  auto* edit = new QLineEdit;
  GlowingInspectorField field(edit);
  // The limits of 80 and 160 hold for the width of the whole field, frame included, and not for
  // the editor inside it.
  TextFieldFit::keepFitting(edit, 80, 160, &field);
  field.show();
  struct Case {
    const char* text;
    bool fitsWithin;  // shown whole within 160 points
  };
  // The values go through one field in turn, so each fit starts from the width the value before it
  // left.
  for (const Case& c : {Case{"1.5", true}, Case{"177.010417", true}, Case{"4983.333333333", true},
                        Case{"123456789012345678901234567890.000000", false}}) {
    edit->setText(QString::fromLatin1(c.text));
    EXPECT_GE(field.width(), 80) << c.text;
    EXPECT_LE(field.width(), 160) << c.text;
    EXPECT_EQ(tovalen::test::showsWholeText(edit), c.fitsWithin) << c.text;
    EXPECT_EQ(edit->toolTip(), c.fitsWithin ? QString() : edit->text()) << c.text;
  }
  // The field must also shrink back to its minimum, not only grow.
  edit->clear();
  EXPECT_EQ(field.width(), 80);
  // Key events take the path of a user's typing, where the loop above used setText(); the fit has
  // to follow both.
  QTest::keyClicks(edit, QStringLiteral("1234567.891011"));
  EXPECT_GT(field.width(), 80);
  EXPECT_TRUE(tovalen::test::showsWholeText(edit));
}
