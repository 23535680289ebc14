// The top bar's create and effects groups as the user meets them: every row (inline, folded,
// in the compact popover) shows what the rules say, the toggles report their state, the popovers
// open under their buttons (inside the folded groups' popovers too) and close after a choice, and
// pictures of every popover at pixel ratios 1 and 2 (under <build>/artefacts/editor_window).
#include "ui/editor/top_bar.h"

#include "top_bar_fixture.h"

#include "editing/track_makers.h"
#include "engine/engine_test_support.h"
#include "platform/system/undo_manager.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/tool_group_rules.h"
#include "ui/editor/tool_group_popovers.h"
#include "ui/editor/toolbar_groups.h"
#include "ui/kit/motion.h"
#include "ui/kit/pro_text_button.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

class ToolGroupsTest : public TopBarFixture {
 protected:
  ToolGroupsTest() : TopBarFixture(400) {}

  /// The width at which TIER is the one shown.
  void showTier(int tier) {
    for (int width = 2400; width >= 600; width -= 20) {
      setWidth(width);
      if (bar->currentTier() == tier) return;
    }
    FAIL() << "no width shows tier " << tier;
  }

  /// Two clips end to end, the first selected, the playhead at 1 s.
  void fillTimeline() {
    first = makeClip(0, 4);
    second = makeClip(4, 4);
    engine->setTracks({first, second});
    engine->updateMasterDuration();
    engine->seek(timeAt(1));
    engine->setSelectedTrackID(first.id());
    settle();
  }

  /// Clicks BUTTON and lets the popovers follow.
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
  }

  /// Every row of KIND in the window (tiers and open popovers).
  QList<ToolGroupRow*> rows(ToolGroupRow::Kind kind) const {
    QList<ToolGroupRow*> found;
    for (ToolGroupRow* r : window->findChildren<ToolGroupRow*>())
      if (r->kind() == kind) found.append(r);
    return found;
  }

  /// ROW shows CONTROLS.
  template <size_t N>
  void expectShows(ToolGroupRow* row, const std::array<ToolControl, N>& controls, const char* where) {
    ASSERT_EQ(row->buttons().size(), qsizetype(N)) << where;
    for (size_t i = 0; i < N; ++i) {
      StyledSymbolButton* b = row->buttons()[qsizetype(i)];
      const bool enabled = controls[i].enabled;
      EXPECT_EQ(b->isEnabled(), enabled) << where << ' ' << i;
      EXPECT_DOUBLE_EQ(b->drawnOpacity(), enabled ? 1.0 : 0.4) << where << ' ' << i;
      EXPECT_EQ(b->styledSymbol(), controls[i].symbol) << where << ' ' << i;
      EXPECT_EQ(b->toolTip(), controls[i].help) << where << ' ' << i;
      EXPECT_EQ(b->accessibleName(), controls[i].help) << where << ' ' << i;
      EXPECT_EQ(b->isCheckable(), controls[i].checked.has_value()) << where << ' ' << i;
      if (controls[i].checked) {
        EXPECT_EQ(b->isChecked(), *controls[i].checked) << where << ' ' << i;
      }
    }
  }

  void expectAllRowsShowTheRules(const char* where) {
    for (ToolGroupRow* r : rows(ToolGroupRow::Kind::create)) expectShows(r, createGroupControls(*engine, state->isDrawMode()), where);
    for (ToolGroupRow* r : rows(ToolGroupRow::Kind::effects)) expectShows(r, effectsGroupControls(*engine), where);
  }

  EditorTrack first, second;
};

TEST_F(ToolGroupsTest, EveryRowShowsWhatTheRulesSayAsTheStateChanges) {
  state->setShowingMediaOverflow(false);
  showTier(2);
  state->setShowingMediaOverflow(true);
  state->setShowingEffectsOverflow(true);
  QApplication::processEvents();
  // Both folded popovers of tier 3 are up (each row inside them counts too).
  ASSERT_NE(bar->popover(TopBarView::Overflow::media), nullptr);
  expectAllRowsShowTheRules("empty timeline");
  fillTimeline();
  expectAllRowsShowTheRules("a clip selected");
  state->toggleDrawMode();
  settle();
  expectAllRowsShowTheRules("draw mode");
  engine->setSelectedTrackID(first.id());
  state->toggleAutoMasking();
  state->toggleTrackingMode();
  engine->toggleAspectRatio();
  settle();
  expectAllRowsShowTheRules("masking, tracking, portrait");
  engine->setSelectedTrackID(std::nullopt);
  expectAllRowsShowTheRules("nothing selected");
  engine->setSelectedTrackID(QUuid::createUuid());
  expectAllRowsShowTheRules("an id no track has");
}

TEST_F(ToolGroupsTest, TogglesFollowTheirClicksAndDrawModesNameFollowsIt) {
  fillTimeline();
  ToolGroupRow* create = bar->createSlot(0)->row();
  ToolGroupRow* effects = bar->effectsSlot(0)->row();
  StyledSymbolButton* draw = create->buttons()[4];
  click(draw);
  settle();
  EXPECT_TRUE(state->isDrawMode());
  EXPECT_TRUE(draw->isChecked());
  EXPECT_EQ(draw->accessibleName(), QStringLiteral("Exit Draw Mode"));
  EXPECT_EQ(draw->styledSymbol(), QStringLiteral("pencil.tip.crop.circle.fill"));
  EXPECT_EQ(draw->tintColor(), NamedColor::orange());
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(draw);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->state().checked);
  EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Exit Draw Mode"));
  click(draw);
  EXPECT_FALSE(state->isDrawMode());
  EXPECT_FALSE(draw->isChecked());
  EXPECT_EQ(draw->toolTip(), QStringLiteral("Draw Mode (Freehand)"));
  // An assistive tool's toggle (which flips the check without a click) acts as the click does.
  ASSERT_NE(face->actionInterface(), nullptr);
  EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(state->isDrawMode());
  face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(state->isDrawMode());

  // A toggle whose click changes nothing (masking with a selection no track has) stays unchecked.
  engine->setSelectedTrackID(QUuid::createUuid());
  StyledSymbolButton* masking = effects->buttons()[2];
  click(masking);
  EXPECT_FALSE(masking->isChecked());
  engine->setSelectedTrackID(first.id());
  click(masking);
  EXPECT_TRUE(masking->isChecked());
  EXPECT_TRUE(track(first.id()).requiresAutoMasking);
  StyledSymbolButton* tracking = effects->buttons()[3];
  click(tracking);
  EXPECT_TRUE(engine->isTrackingModeActive());
  EXPECT_TRUE(tracking->isChecked());
  EXPECT_EQ(tracking->tintColor(), NamedColor::cyan());

  // Text at the playhead twice: two titles, two steps.
  const int steps = engine->undoManager()->undoCount();
  click(create->buttons()[0]);
  settle();
  click(create->buttons()[0]);
  settle();
  EXPECT_EQ(engine->undoManager()->undoCount(), steps + 2);
  // The gap button only raises its alert.
  click(create->buttons()[1]);
  EXPECT_TRUE(state->showingGapAlert());
}

TEST_F(ToolGroupsTest, TheShapePickerOpensInsideTheFoldedCreateGroupAndClosesAfterAChoice) {
  fillTimeline();
  showTier(2);
  // The folded button opens its popover also on an empty timeline.
  engine->setTracks({});
  click(bar->createSlot(2)->overflowButton());
  Popover* media = bar->popover(TopBarView::Overflow::media);
  ASSERT_NE(media, nullptr);
  ToolGroupRow* row = media->findChild<ToolGroupRow*>();
  ASSERT_NE(row, nullptr);
  for (StyledSymbolButton* b : row->buttons()) EXPECT_FALSE(b->isEnabled());
  engine->setTracks({first, second});
  engine->seek(timeAt(2));
  settle();
  click(row->shapeButton());
  ASSERT_TRUE(state->showingShapePicker());
  Popover* picker = bar->popover(TopBarView::Overflow::shapePicker);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->isVisible());
  QWidget* anchor = row->shapeButton();
  EXPECT_EQ(picker->arrowTip(), anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height())));
  // Both popovers are windows of their own; readers reach them under the tool bar.
  QAccessibleInterface* barFace = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(barFace, nullptr);
  EXPECT_EQ(barFace->role(), QAccessible::ToolBar);
  QList<QObject*> children;
  for (int i = 0; i < barFace->childCount(); ++i) children << barFace->child(i)->object();
  EXPECT_EQ(children.mid(children.size() - 2), (QList<QObject*>{media, picker}));
  EXPECT_EQ(barFace->indexOfChild(QAccessible::queryAccessibleInterface(picker)), barFace->childCount() - 1);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(picker)->text(QAccessible::Name), QStringLiteral("Shape Picker"));
  auto* view = picker->findChild<ShapePickerView*>();
  ASSERT_NE(view, nullptr);
  QStringList names;
  for (PopoverRowButton* r : view->rows()) names << r->accessibleName();
  EXPECT_EQ(names, QStringList({"Rectangle", "Rounded", "Ellipse", "Line", "Arrow"}));
  click(view->rows()[3]);
  EXPECT_FALSE(state->showingShapePicker());
  EXPECT_EQ(bar->popover(TopBarView::Overflow::shapePicker), nullptr);
  EXPECT_TRUE(state->showingMediaOverflow());  // the folded group's popover stays
  settle();
  ASSERT_TRUE(engine->tracks().last().shapePayload.has_value());
  EXPECT_EQ(engine->tracks().last().shapePayload->type, ShapeType::line);
  EXPECT_DOUBLE_EQ(startOf(engine->tracks().last()), 2);

  // Reopened, then the folded popover closes: the picker inside it goes too.
  click(row->shapeButton());
  ASSERT_NE(bar->popover(TopBarView::Overflow::shapePicker), nullptr);
  bar->popover(TopBarView::Overflow::media)->close();
  QApplication::processEvents();
  EXPECT_FALSE(state->showingMediaOverflow());
  EXPECT_FALSE(state->showingShapePicker());
}

TEST_F(ToolGroupsTest, TransitionAndStylePopoversActAndClose) {
  fillTimeline();
  showTier(1);  // effects folded
  click(bar->effectsSlot(1)->overflowButton());
  Popover* effects = bar->popover(TopBarView::Overflow::effects);
  ASSERT_NE(effects, nullptr);
  ToolGroupRow* row = effects->findChild<ToolGroupRow*>();
  ASSERT_NE(row, nullptr);

  click(row->transitionButton());
  Popover* transition = bar->popover(TopBarView::Overflow::transition);
  ASSERT_NE(transition, nullptr);
  auto* buttons = transition->findChild<TransitionPopoverView*>();
  ASSERT_NE(buttons, nullptr);
  QStringList names;
  for (ProTextButton* b : buttons->durationButtons()) names << b->accessibleName() + QLatin1Char('=') + b->text();
  EXPECT_EQ(names, QStringList({"Cross-Dissolve 0.5s=0.5s", "Cross-Dissolve 1.0s=1.0s", "Cross-Dissolve 2.0s=2.0s",
                                "Dip to Black 0.5s=0.5s", "Dip to Black 1.0s=1.0s", "Dip to Black 2.0s=2.0s"}));
  click(buttons->durationButtons()[4]);
  settle();
  EXPECT_FALSE(state->showingTransitionPopover());
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Apply Dip to Black"));

  click(row->styleButton());
  Popover* style = bar->popover(TopBarView::Overflow::style);
  ASSERT_NE(style, nullptr);
  auto* list = style->findChild<StyleListView*>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rows().size(), 12);
  EXPECT_TRUE(list->rows()[0]->showsCheckmark());  // "Normal"
  // The checkmark follows the selection while the list is open.
  EditorTrack cartoon = makeClip(10, 2, 3);
  cartoon.style = TrackStyle::comic;
  QList<EditorTrack> tracks = engine->tracks();
  tracks.append(cartoon);
  engine->setTracks(tracks);
  engine->setSelectedTrackID(cartoon.id());
  QApplication::processEvents();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list->rows()[i]->showsCheckmark(), i == 8) << i;
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list->rows()[8]);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->state().checked);
  EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Cartoon"));
  // Clicking the current look again still records its step, and the list closes.
  const int steps = engine->undoManager()->undoCount();
  click(list->rows()[8]);
  settle();
  EXPECT_FALSE(state->showingStylePopover());
  EXPECT_EQ(engine->undoManager()->undoCount(), steps + 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Change Style"));
  // A row toggled by an assistive tool chooses its look as a click does.
  click(row->styleButton());
  list = bar->popover(TopBarView::Overflow::style)->findChild<StyleListView*>();
  ASSERT_NE(list, nullptr);
  QAccessibleInterface* vivid = QAccessible::queryAccessibleInterface(list->rows()[5]);
  ASSERT_NE(vivid->actionInterface(), nullptr);
  vivid->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QApplication::processEvents();
  EXPECT_EQ(track(cartoon.id()).style, TrackStyle::vivid);
  EXPECT_FALSE(state->showingStylePopover());
}

TEST_F(ToolGroupsTest, ATierSwitchMovesOrClosesTheGroupsPopovers) {
  fillTimeline();
  showTier(0);
  click(bar->effectsSlot(0)->row()->styleButton());
  ASSERT_NE(bar->popover(TopBarView::Overflow::style), nullptr);
  // Folding the effects group removes the inline button: nothing on screen to hang from.
  showTier(1);
  EXPECT_FALSE(state->showingStylePopover());
  EXPECT_EQ(bar->popover(TopBarView::Overflow::style), nullptr);
  // A flag raised with no button on screen cannot stay up.
  state->setShowingTransitionPopover(true);
  QApplication::processEvents();
  EXPECT_FALSE(state->showingTransitionPopover());
}

// Pictures of every popover of the two groups, nested ones included, at pixel ratios 1 and 2.
TEST_F(ToolGroupsTest, PicturesOfEveryPopover) {
  fillTimeline();
  EditorTrack cartoon = makeClip(10, 2, 3);
  cartoon.style = TrackStyle::comic;
  engine->setTracks({first, second, cartoon});
  engine->setSelectedTrackID(cartoon.id());
  settle();
  const QString folder = QStringLiteral(TOVALEN_EDITOR_PICTURES);
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto picture = [&](TopBarView::Overflow which, const QString& name) {
    Popover* p = bar->popover(which);
    ASSERT_NE(p, nullptr) << name.toStdString();
    for (const int ratio : {1, 2}) {
      QImage image(p->size() * ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::black);
      p->render(&image);
      EXPECT_TRUE(image.save(QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(ratio)));
    }
  };
  showTier(0);
  state->setShowingShapePicker(true);
  QApplication::processEvents();
  picture(TopBarView::Overflow::shapePicker, QStringLiteral("tool_groups_shape_picker"));
  state->setShowingShapePicker(false);
  state->setShowingTransitionPopover(true);
  QApplication::processEvents();
  picture(TopBarView::Overflow::transition, QStringLiteral("tool_groups_transition"));
  state->setShowingTransitionPopover(false);
  state->setShowingStylePopover(true);
  QApplication::processEvents();
  picture(TopBarView::Overflow::style, QStringLiteral("tool_groups_style_list"));
  state->setShowingStylePopover(false);
  showTier(2);
  state->setShowingMediaOverflow(true);
  QApplication::processEvents();
  picture(TopBarView::Overflow::media, QStringLiteral("tool_groups_create_folded"));
  state->setShowingMediaOverflow(false);
  state->setShowingEffectsOverflow(true);
  QApplication::processEvents();
  picture(TopBarView::Overflow::effects, QStringLiteral("tool_groups_effects_folded"));
  state->setShowingEffectsOverflow(false);
  showTier(3);
  state->setShowingCompactOverflow(true);
  QApplication::processEvents();
  picture(TopBarView::Overflow::compact, QStringLiteral("tool_groups_compact"));
}

}  // namespace
}  // namespace tovalen::test
