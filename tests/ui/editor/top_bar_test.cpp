// The editor window's top bar as the user meets it: the tier that fits its width (chosen once
// per resize, never on a tick of the timecode), the popovers under their buttons with their
// flags, the brand button, the timecode field's hover, click, typing and scrub, the groups'
// available buttons in every tier, and the names assistive tools read.
#include "ui/editor/top_bar.h"

#include "top_bar_fixture.h"

#include "editing/track_makers.h"
#include "engine/engine_test_support.h"
#include "platform/system/undo_manager.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timecode_field.h"
#include "ui/editor/toolbar_groups.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/motion.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

TEST(TopBarTiers, TheFirstTierWhoseIdealWidthFitsIsChosen) {
  const std::array<int, 4> widths{900, 700, 600, 300};
  struct Case {
    int room, tier;
  };
  const Case cases[] = {{2000, 0}, {900, 0}, {899, 1}, {700, 1}, {650, 2}, {600, 2}, {599, 3}, {300, 3}, {10, 3}, {0, 3}};
  for (const Case& c : cases) EXPECT_EQ(TopBarView::chooseTier(widths, c.room), c.tier) << c.room;
  // Narrowing walks the tiers in order and widening walks them back.
  int last = 0;
  for (int room = 1000; room >= 0; room -= 7) {
    const int tier = TopBarView::chooseTier(widths, room);
    EXPECT_GE(tier, last) << room;
    last = tier;
  }
  for (int room = 0; room <= 1000; room += 7) {
    const int tier = TopBarView::chooseTier(widths, room);
    EXPECT_LE(tier, last) << room;
    last = tier;
  }
}

class TopBarTest : public TopBarFixture {
 protected:
  /// A video clip of 60 s with the playhead at SECONDS.
  void addClip(double seconds) {
    engine->setTracks({makeClip(0, 60)});
    engine->updateMasterDuration();
    engine->seek(timeAt(seconds));
    settle();
  }

  void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    const QPointF global = w->mapToGlobal(QPointF(local));
    QMouseEvent e(type, QPointF(local), QPointF(local), global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }

};

TEST_F(TopBarTest, WideBarsShowEveryGroupInlineAndNarrowBarsTheCompactGroup) {
  EXPECT_EQ(bar->currentTier(), 0);
  EXPECT_TRUE(bar->tier(0)->isVisible());
  EXPECT_TRUE(bar->editGroup(0)->isVisible());
  EXPECT_FALSE(bar->createSlot(0)->isCollapsed());
  EXPECT_FALSE(bar->effectsSlot(0)->isCollapsed());
  // What the tiers would need, and what the rest of the bar leaves them.
  const int fixed = bar->width() - bar->toolbarRoom();
  std::array<int, 4> ideal{};
  for (int i = 0; i < 4; ++i) ideal[size_t(i)] = bar->tier(i)->sizeHint().width();

  // Width by width: always the first tier that fits, never wider than its room; the brand, the
  // chip and the project group keep their widths and the spacers at least 16.
  const int brandWidth = bar->brandButton()->sizeHint().width();
  for (int width = 2400; width >= 900; width -= 50) {
    setWidth(width);
    const int expected = TopBarView::chooseTier(ideal, width - fixed);
    ASSERT_EQ(bar->currentTier(), expected) << width;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bar->tier(i)->isVisible(), i == expected) << width;
    EXPECT_LE(bar->tier(expected)->width(), std::max(0, bar->toolbarRoom())) << width;
    EXPECT_EQ(bar->brandButton()->width(), brandWidth);
    EXPECT_GE(bar->timecodeChip()->x() - bar->brandButton()->geometry().right(), 16) << width;
    EXPECT_GE(bar->tier(expected)->x() - bar->timecodeChip()->geometry().right(), 16) << width;
    EXPECT_TRUE(bar->projectGroup()->isVisible());
    EXPECT_EQ(bar->projectGroup()->width(), bar->projectGroup()->sizeHint().width());
  }
  setWidth(900);
  EXPECT_EQ(bar->currentTier(), 3);
  EXPECT_TRUE(bar->compactGroup()->isVisible());
  setWidth(2400);
  EXPECT_EQ(bar->currentTier(), 0);
}

TEST_F(TopBarTest, OneChoicePerResizeAndNoneForATickOfTheTimecode) {
  addClip(1);
  QApplication::processEvents();
  const int before = bar->tierChoices();
  setWidth(1800);
  EXPECT_EQ(bar->tierChoices() - before, 1);
  // Playback moving the playhead repaints the readout only.
  const int afterResize = bar->tierChoices();
  for (int i = 1; i <= 90; ++i) {
    engine->setCurrentTime(MediaTime::make(i, 30));
    QApplication::processEvents();
  }
  EXPECT_EQ(bar->timecode()->text(), QStringLiteral("00:00:03:00"));
  EXPECT_EQ(bar->tierChoices(), afterResize);
  // A hundred hours widens the readout: the bar lays out once more.
  engine->setCurrentTime(timeAt(360000));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(bar->timecode()->text(), QStringLiteral("100:00:00:00"));
  EXPECT_EQ(bar->tierChoices(), afterResize + 1);
}

TEST_F(TopBarTest, TheCompactPopoverOpensUnderItsButtonAndATierSwitchWithoutItClosesIt) {
  setWidth(900);
  ASSERT_EQ(bar->currentTier(), 3);
  QTest::mouseClick(bar->compactGroup()->more(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(state->showingCompactOverflow());
  Popover* popover = bar->popover(TopBarView::Overflow::compact);
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  QWidget* more = bar->compactGroup()->more();
  const QPoint bottom = more->mapToGlobal(QPoint(more->width() / 2, more->height()));
  EXPECT_EQ(popover->arrowTip(), bottom);
  // The shortcut to the Create Short sheet is listed and, when available, asks for the sheet.
  QAbstractButton* createShort = nullptr;
  for (auto* b : popover->findChildren<QAbstractButton*>()) {
    if (b->accessibleName() == QLatin1String("Create 9:16 Short")) createShort = b;
  }
  ASSERT_NE(createShort, nullptr);
  EXPECT_FALSE(state->showingCreateShortSheet());
  if (createShort->isEnabled()) {
    createShort->click();
    EXPECT_TRUE(state->showingCreateShortSheet());
    state->setShowingCreateShortSheet(false);
  }

  // Widening removes its button: the popover closes and its flag clears.
  setWidth(2400);
  QApplication::processEvents();
  EXPECT_EQ(bar->currentTier(), 0);
  EXPECT_FALSE(state->showingCompactOverflow());
  EXPECT_EQ(bar->popover(TopBarView::Overflow::compact), nullptr);

  // Shown again and closed by the user (Escape): the flag follows.
  setWidth(900);
  state->setShowingCompactOverflow(true);
  QApplication::processEvents();
  popover = bar->popover(TopBarView::Overflow::compact);
  ASSERT_NE(popover, nullptr);
  popover->close();
  QApplication::processEvents();
  EXPECT_FALSE(state->showingCompactOverflow());

  // The folded groups' flags cannot stay up where no tier has their button.
  state->setShowingEffectsOverflow(true);
  state->setShowingMediaOverflow(true);
  QApplication::processEvents();
  EXPECT_FALSE(state->showingEffectsOverflow());
  EXPECT_FALSE(state->showingMediaOverflow());
}

TEST_F(TopBarTest, EveryTiersButtonsFollowTheSameRules) {
  setWidth(2400);
  EditorTrack text = makeText(0, 5);
  engine->setTracks({text});
  engine->setSelectedTrackID(text.id());
  QApplication::processEvents();
  for (int tier = 0; tier < 3; ++tier) {
    const QList<StyledSymbolButton*> edit = bar->editGroup(tier)->buttons();
    ASSERT_EQ(edit.size(), 5);
    const bool expected[] = {true, false, false, true, true};  // a text: no freeze frame, no join
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(edit[i]->isEnabled(), expected[i]) << tier << ":" << i;
      EXPECT_DOUBLE_EQ(edit[i]->drawnOpacity(), expected[i] ? 1.0 : 0.4);
    }
  }
  for (int tier = 0; tier < 4; ++tier) {
    TransportGroup* t = bar->transportGroup(tier);
    EXPECT_TRUE(t->playPause()->isEnabled());
    EXPECT_FALSE(t->undo()->isEnabled());
    EXPECT_FALSE(t->redo()->isEnabled());
  }
  EXPECT_TRUE(bar->compactGroup()->split()->isEnabled());
  // Output preview: its icon, tint and help follow the engine in every tier.
  engine->toggleOutputPreview();
  settle();
  for (int tier = 0; tier < 4; ++tier) {
    StyledSymbolButton* preview = bar->transportGroup(tier)->outputPreview();
    EXPECT_EQ(preview->styledSymbol(), QStringLiteral("eye.fill"));
    EXPECT_EQ(preview->toolTip(), QStringLiteral("Switch to Edit Mode (V)"));
  }
}

TEST_F(TopBarTest, TheBrandButtonOpensAbout) {
  QTest::mouseClick(bar->brandButton(), Qt::LeftButton);
  EXPECT_TRUE(state->showingAboutSheet());
}

TEST_F(TopBarTest, TheTimecodeFieldHoversClicksTypesAndScrubs) {
  TimecodeField* field = bar->timecode();
  // Without tracks: dimmed, unavailable, saying why, with no cursor of its own.
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(field->toolTip(), QStringLiteral("Import media to enable timecode navigation"));
  EXPECT_FALSE(field->testAttribute(Qt::WA_SetCursor));

  addClip(10);
  QApplication::processEvents();
  EXPECT_TRUE(field->isEnabled());
  EXPECT_EQ(field->toolTip(), QStringLiteral("Drag left/right to scrub • Click to type a timecode"));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(field, &enter);
  EXPECT_TRUE(state->isHoveringTimecode());
  EXPECT_EQ(field->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // set on the readout, not on the whole program
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(field, &leave);
  EXPECT_FALSE(state->isHoveringTimecode());
  EXPECT_FALSE(field->testAttribute(Qt::WA_SetCursor));

  // A drag of 50 px right from 10 s scrubs to 15 s; a move under 3 px was no drag.
  const QPoint c = field->rect().center();
  mouse(field, QEvent::MouseButtonPress, c, Qt::LeftButton);
  mouse(field, QEvent::MouseMove, c + QPoint(2, 0), Qt::LeftButton);
  EXPECT_FALSE(state->timecodeScrubBase().has_value());
  for (int dx = 10; dx <= 50; dx += 10) mouse(field, QEvent::MouseMove, c + QPoint(dx, 0), Qt::LeftButton);
  EXPECT_NEAR(engine->currentTime().seconds(), 15, 1e-9);
  mouse(field, QEvent::MouseButtonRelease, c + QPoint(50, 0), Qt::NoButton);
  settle();
  EXPECT_FALSE(state->timecodeScrubBase().has_value());
  EXPECT_FALSE(state->isEditingTimecode());
  EXPECT_EQ(field->text(), QStringLiteral("00:00:15:00"));

  // A click opens the field with the readout, focused and selected on the next turn.
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, c);
  ASSERT_TRUE(state->isEditingTimecode());
  QLineEdit* editor = field->editor();
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->width(), 120);
  QApplication::processEvents();
  EXPECT_TRUE(editor->hasFocus());
  EXPECT_EQ(editor->selectedText(), QStringLiteral("00:00:15:00"));
  QTest::keyClicks(editor, QStringLiteral("-2.5"));
  QTest::keyClick(editor, Qt::Key_Return);
  settle();
  EXPECT_FALSE(state->isEditingTimecode());
  EXPECT_FALSE(editor->isVisible());
  EXPECT_NEAR(engine->currentTime().seconds(), 12.5, 1e-9);

  // Escape leaves without seeking.
  QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, c);
  QApplication::processEvents();
  QTest::keyClicks(editor, QStringLiteral("1:00"));
  QTest::keyClick(editor, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(state->isEditingTimecode());
  EXPECT_NEAR(engine->currentTime().seconds(), 12.5, 1e-9);
}

TEST_F(TopBarTest, ControlsAreNamedForAssistiveTools) {
  addClip(1.5);
  QApplication::processEvents();
  EXPECT_EQ(bar->brandButton()->accessibleName(), QStringLiteral("Tovalen Video"));
  TimecodeField* field = bar->timecode();
  EXPECT_EQ(field->accessibleName(), QStringLiteral("00:00:01:15"));
  EXPECT_EQ(field->accessibleDescription(), field->toolTip());
  EXPECT_EQ(field->editor()->accessibleName(), QStringLiteral("Timecode"));
  TransportGroup* t = bar->transportGroup(0);
  EXPECT_EQ(t->playPause()->accessibleName(), QStringLiteral("Play"));
  EXPECT_EQ(t->undo()->accessibleName(), QStringLiteral("Undo"));
  EXPECT_EQ(t->redo()->accessibleName(), QStringLiteral("Redo"));
  EXPECT_EQ(t->outputPreview()->accessibleName(), QStringLiteral("Preview Output (V)"));
  const QStringList edit = {QStringLiteral("Split at Playhead (Ctrl+B)"), QStringLiteral("1-Click Freeze Frame (5s)"),
                            QStringLiteral("Join with Next"), QStringLiteral("Delete - Leave Gap"),
                            QStringLiteral("Ripple Delete - Close Gap")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(bar->editGroup(0)->buttons()[i]->accessibleName(), edit[i]);
    EXPECT_EQ(bar->editGroup(0)->buttons()[i]->toolTip(), edit[i]);
  }
  EXPECT_EQ(bar->compactGroup()->more()->accessibleName(), QStringLiteral("More Tools"));
  EXPECT_EQ(bar->compactGroup()->split()->toolTip(), QStringLiteral("Split at Playhead (Ctrl+B)"));
  EXPECT_EQ(bar->effectsSlot(1)->overflowButton()->accessibleName(), QStringLiteral("More Effects"));
  EXPECT_EQ(bar->createSlot(2)->overflowButton()->accessibleName(), QStringLiteral("More Create Tools"));
  // The folded groups' buttons open their popovers whatever the timeline holds.
  EXPECT_TRUE(bar->effectsSlot(1)->overflowButton()->isEnabled());
  EXPECT_TRUE(bar->createSlot(2)->overflowButton()->isEnabled());
}

// Pictures of the bar at three widths and of the compact popover, at pixel ratios 1 and 2, for
// review (under <build>/artefacts/editor_window).
TEST_F(TopBarTest, PicturesOfTheBarAndItsPopover) {
  addClip(2);
  const QString folder = QStringLiteral(TOVALEN_EDITOR_PICTURES);
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto picture = [&](QWidget* w, const QString& name) {
    for (const int ratio : {1, 2}) {
      QImage image(w->size() * ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::black);
      w->render(&image);
      EXPECT_TRUE(image.save(QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(ratio)));
    }
  };
  for (const int width : {2400, 1600, 1280}) {
    setWidth(width);
    picture(bar, QStringLiteral("top_bar_%1").arg(width));
  }
  setWidth(900);
  state->setShowingCompactOverflow(true);
  QApplication::processEvents();
  Popover* popover = bar->popover(TopBarView::Overflow::compact);
  ASSERT_NE(popover, nullptr);
  picture(popover, QStringLiteral("top_bar_compact_popover"));
}

}  // namespace
}  // namespace tovalen::test
