// The inspector column over a real engine: the cards made from the chooser, each card's controls
// pressed, typed into and dragged as a user does (every edit's undo step and rebuild checked),
// values refreshed in place while the user works in a control, and the names the column gives
// assistive technology. Pictures of the column are kept for people to look at.
#include "ui/inspector/inspector_panel.h"

#include "inspector_fixture.h"
#include "support/line_edit_checks.h"

#include "editing/timeline_queries.h"
#include "engine/engine_test_support.h"
#include "model/enum_traits.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/animation_card.h"
#include "ui/inspector/batch_offset_card.h"
#include "ui/inspector/beauty_layout_cards.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/inspector/layers_card.h"
#include "ui/inspector/masking_card.h"
#include "ui/inspector/text_shape_cards.h"
#include "ui/inspector/timing_cards.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/motion.h"
#include "ui/kit/video_glass_slider.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <functional>

namespace tovalen::test {
namespace {

using Key = InspectorCardKey;

// Builds the column for two selected clips and then switches what it should show. The primary clip
// and the selected set are given separately. A text counts toward the layers card but not toward
// masking, which is why the same selection reads 2 in one title and 1 in the other.
TEST_F(InspectorPanelTest, TheColumnFollowsTheSelectionWithTitledCardsOrTheEmptyState) {
  EXPECT_TRUE(panel->emptyState()->isVisible());
  EXPECT_TRUE(panel->cards().isEmpty());
  const EditorTrack v = makeClip(0, 5), t = makeText(0, 5);
  show({v, t}, v.id(), {v.id(), t.id()});
  EXPECT_FALSE(panel->emptyState()->isVisible());
  QStringList shown;
  for (InspectorCard* c : panel->cards()) shown.append(c->shownTitle());
  EXPECT_EQ(shown, (QStringList{"BATCH OFFSET (2 CLIPS)", "AUTO-CAPTIONS", "LAYERS (2 CLIPS)", "AI MASKING (1 CLIPS)",
                                "BEAUTY FILTER", "VISUAL EFFECTS"}));
  EXPECT_NE(panel->card(Key::autoCaptions)->content(), nullptr);
  EXPECT_EQ(panel->card(Key::layers)->accessibleName(), QStringLiteral("LAYERS (2 CLIPS)"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(panel->card(Key::layers))->role(), QAccessible::Grouping);

  // Tracking mode replaces the whole list with a single card. The selection is kept meanwhile:
  // leaving the mode brings the six cards back without anything being selected again.
  engine->setIsTrackingModeActive(true);
  ASSERT_EQ(panel->cards().size(), 1);
  EXPECT_EQ(panel->cards()[0]->shownTitle(), QStringLiteral("OBJECT TRACKING"));
  engine->setIsTrackingModeActive(false);
  EXPECT_EQ(panel->cards().size(), 6);
  engine->setSelectedTrackID(std::nullopt);
  EXPECT_TRUE(panel->emptyState()->isVisible());
  EXPECT_TRUE(panel->cards().isEmpty());

  // A hidden column catches up with the selection when it is shown again.
  panel->hide();
  engine->setSelectedTrackID(t.id());
  EXPECT_TRUE(panel->cards().isEmpty());
  panel->show();
  ASSERT_NE(panel->card(Key::textContent), nullptr);
  EXPECT_FALSE(panel->emptyState()->isVisible());
}

// Covers the two ways an entry fails to reach the model: committed but not a number, and typed but
// never committed. Neither may move the clip or leave an undo step.
TEST_F(InspectorPanelTest, TheSecondsFieldCommitsOnReturnOnlyAndRefusesWhatIsNotOneFiniteNumber) {
  EditorTrack clip = makeClip(3, 4);
  show({clip}, clip.id());
  NLETimingField* start = content<TimingCard>(Key::timing)->startField();
  EXPECT_EQ(start->text(), QStringLiteral("3.000000"));
  // Each entry fails differently: a decimal comma, a leading blank, nothing at all, words that
  // some parsers take as numbers, hexadecimal, a value too large for a double, and a number
  // followed by more text.
  for (const char* refused : {"2,5", " 2", "", "inf", "nan", "0x10", "1e999", "2 s"}) {
    type(start, QString::fromUtf8(refused));
    EXPECT_EQ(start->text(), QString::fromUtf8(refused)) << refused;  // stays as typed
    EXPECT_DOUBLE_EQ(track(clip.id()).startTimeInTimeline.seconds(), 3) << refused;
  }
  // Checked once after the whole loop, so a single refused entry that registered a step would
  // already fail here.
  EXPECT_FALSE(engine->undoManager()->canUndo());
  // Typed but not committed: nothing moves, and leaving the field shows the value again.
  type(start, QStringLiteral("7"), false);
  // Moving the focus away is what makes the field drop the pending 7 and return to the model's 3.
  panel->setFocus();
  EXPECT_EQ(start->text(), QStringLiteral("3.000000"));
  EXPECT_FALSE(engine->undoManager()->canUndo());

  type(start, QStringLiteral("2"));
  EXPECT_DOUBLE_EQ(track(clip.id()).startTimeInTimeline.seconds(), 2);
  EXPECT_EQ(start->text(), QStringLiteral("2.000000"));  // the value changed: shown formatted
}

// After a commit a field shows the value the model holds, whether it took the number, changed it
// or refused it; never the entry as typed.
TEST_F(InspectorPanelTest, EveryFieldShowsTheModelsValueAfterEachCommit) {
  // Of the eight cases below only the last changes a stored value, so every earlier case can rely
  // on the clips as they are made here.
  const EditorTrack atZero = makeClip(0, 4), shortest = makeClip(6, 0.1), other = makeClip(8, 1, 1),
                    text = makeText(10, 5);
  show({atZero, shortest, other, text}, atZero.id());
  // The fields are looked up at each call and not kept, because every case sets the selection
  // first and a card found for an earlier selection may no longer be the one on show.
  const auto start = [this] { return content<TimingCard>(Key::timing)->startField(); };
  const auto duration = [this] { return content<TimingCard>(Key::timing)->durationField(); };
  const auto shift = [this] { return content<BatchOffsetCard>(Key::batchOffset)->amountField(); };
  const auto size = [this] { return content<TextContentCard>(Key::textContent)->sizeField(); };
  // One commit: which clip is primary, what is selected with it, the field, the entry and the text
  // expected afterwards. An empty selected set stands for the primary alone.
  const struct Case {
    const char* name;
    QUuid primary;
    QSet<QUuid> selected;
    std::function<NumberField*()> field;
    const char* typed;
    const char* shows;
  } cases[] = {
      {"Start below 0, of a clip at 0: stored as 0", atZero.id(), {}, start, "-5", "0.000000"},
      {"Start the clip has", atZero.id(), {}, start, "0", "0.000000"},
      {"Duration below the shortest, of the shortest clip: raised to it", shortest.id(), {}, duration, "0.02",
       "0.100000"},
      {"Duration the clip has", atZero.id(), {}, duration, "4", "4.000000"},
      {"Shift the selection holds", atZero.id(), {atZero.id(), other.id()}, shift, "0", "0.000000"},
      {"Size beyond the largest: refused", text.id(), {}, size, "1001", "72"},
      {"Size 0: refused", text.id(), {}, size, "0", "72"},
      {"Start taken", atZero.id(), {}, start, "1.5", "1.500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine->setSelection(c.primary, c.selected.isEmpty() ? QSet<QUuid>{c.primary} : c.selected);
    // Waits for work left by the previous case and the new selection, so that the text read below
    // is the result of this commit and not of a late refresh.
    ASSERT_TRUE(settle());
    NumberField* field = c.field();
    type(field, QString::fromUtf8(c.typed));
    // This is where a number the model refuses differs from text that is no number: 1001 gives way
    // to the stored 72 at once, while an entry such as "2 s" stays as typed.
    EXPECT_EQ(field->text(), QString::fromUtf8(c.shows));
    EXPECT_TRUE(field->lineEdit()->hasFocus());  // shown while the user is still in the field
  }
  // The model is checked as well as the text: both refused sizes left 72, the raised duration is
  // still 0.1 s, and the last case moved the start to 1.5 s.
  EXPECT_EQ(track(text.id()).fontSize, 72);
  EXPECT_DOUBLE_EQ(track(shortest.id()).timeRangeInAsset.duration.seconds(), 0.1);
  EXPECT_DOUBLE_EQ(track(atZero.id()).startTimeInTimeline.seconds(), 1.5);
  ASSERT_TRUE(settle());
}

// Runs start, snap and duration on a linked pair and on a clip at double speed, where seconds on
// the timeline and seconds of source differ. The step count runs on through the whole test, so
// each expected number includes the steps before it.
TEST_F(InspectorPanelTest, TimingStartSnapAndDurationThroughTheEngine) {
  QList<EditorTrack> pair = makeVideoWithSound();  // 2 s to 6 s, linked
  EditorTrack fast = makeClip(10, 10);              // 10 s of source at 2x: 10 s to 15 s
  fast.playbackRate = 2;
  const EditorTrack next = makeClip(15, 3);  // begins at the fast clip's end
  show({pair[0], pair[1], fast, next}, pair[0].id());

  TimingCard* timing = content<TimingCard>(Key::timing);
  type(timing->startField(), QStringLiteral("-2"));
  EXPECT_DOUBLE_EQ(track(pair[0].id()).startTimeInTimeline.seconds(), 0);
  EXPECT_DOUBLE_EQ(track(pair[1].id()).startTimeInTimeline.seconds(), 0);  // the partner follows
  EXPECT_EQ(timing->startField()->text(), QStringLiteral("0.000000"));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Update Start Time"));
  EXPECT_EQ(steps(), 1);
  click(timing->snapButton());  // already at 0: still a step
  EXPECT_EQ(steps(), 2);

  engine->setSelectedTrackID(fast.id());
  // Fetched again because the selection changed; the earlier pointer was taken for the pair's
  // card.
  timing = content<TimingCard>(Key::timing);
  EXPECT_EQ(timing->durationField()->text(), QStringLiteral("5.000000"));
  type(timing->durationField(), QStringLiteral("5"));  // the value shown: nothing changes
  EXPECT_EQ(steps(), 2);
  // The field counts timeline seconds: 4 s at rate 2 takes 8 s of source. The clip now ends at 14
  // s instead of 15 s, and the clip that began at its end moves up with it.
  type(timing->durationField(), QStringLiteral("4"));
  EXPECT_DOUBLE_EQ(track(fast.id()).timeRangeInAsset.duration.seconds(), 8);
  EXPECT_DOUBLE_EQ(track(next.id()).startTimeInTimeline.seconds(), 14);  // one second earlier
  EXPECT_EQ(timing->durationField()->text(), QStringLiteral("4.000000"));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Trim Track"));
  // 0.02 s on the timeline would be 0.04 s of source, below the shortest of 0.1 s. The source
  // length is raised to 0.1 s, which at rate 2 shows as 0.05 s, so the limit applies to the source
  // and not to the number typed.
  type(timing->durationField(), QStringLiteral("0.02"));
  EXPECT_DOUBLE_EQ(track(fast.id()).timeRangeInAsset.duration.seconds(), 0.1);
  EXPECT_EQ(timing->durationField()->text(), QStringLiteral("0.050000"));
  ASSERT_TRUE(settle());
}

TEST_F(InspectorPanelTest, TimingFieldsShowLongValuesWhole) {
  // 177.01 s from 3725.5 s: "3725.500000" and "177.010000", wider than the field's 80 points.
  const EditorTrack clip = makeClip(3725.5, 177.01);
  show({clip}, clip.id());
  TimingCard* timing = content<TimingCard>(Key::timing);
  for (NLETimingField* field : {timing->startField(), timing->durationField()}) {
    EXPECT_TRUE(showsWholeText(field->lineEdit())) << field->text().toStdString();
    // The field may widen for a long value, but not past half of the panel.
    EXPECT_LE(field->width(), panel->width() / 2) << field->text().toStdString();
  }
  EXPECT_EQ(timing->durationField()->text(), QStringLiteral("177.010000"));
}

// Follows the rate through its two controls, the presets and the fine-tune slider. In both cases
// the linked sound must take the same rate as the video, or the two would drift apart.
TEST_F(InspectorPanelTest, SpeedPresetsAndOneStepPerFineTuneDrag) {
  const QList<EditorTrack> pair = makeVideoWithSound();
  show({pair[0], pair[1]}, pair[0].id());
  TimingCard* timing = content<TimingCard>(Key::timing);
  // Reads the buttons anew at each call, so the same lambda serves before and after a press and
  // also shows when more than one preset is checked.
  auto checkedPresets = [&] { return checkedTexts(timing->presetButtons()); };
  EXPECT_TRUE(timing->speedSection()->isVisible());
  EXPECT_EQ(timing->rateLabel()->text(), QStringLiteral("1×"));
  EXPECT_EQ(checkedPresets(), QStringList{"1×"});
  click(timing->presetButtons()[0]);
  EXPECT_FLOAT_EQ(track(pair[0].id()).playbackRate, 0.25f);
  EXPECT_FLOAT_EQ(track(pair[1].id()).playbackRate, 0.25f);
  EXPECT_EQ(timing->rateLabel()->text(), QStringLiteral("0.25×"));
  EXPECT_EQ(checkedPresets(), QStringList{"25%"});
  ASSERT_TRUE(settle());
  // Clears the preset's step after its rebuild has finished, so the counts below belong to the
  // drag alone.
  engine->undoManager()->removeAllActions();

  // A drag: the rate follows live, one "Speed Change" step, one rebuild at the release.
  VideoGlassSlider* slider = timing->fineTuneSlider()->slider();
  const int64_t generation = engine->rebuildReentrancyCounter();
  // The last argument leaves the mouse button down, which lets the checks below look at the state
  // in the middle of the drag.
  drag(slider, {20, 40, 60, 80}, false);
  const float during = track(pair[0].id()).playbackRate;
  EXPECT_GT(during, 0.25f);
  EXPECT_FLOAT_EQ(track(pair[1].id()).playbackRate, during);
  // The project's length follows the rate during the drag, although no rebuild is pending yet.
  // Slowing or speeding a clip changes its span on the timeline, so a length left until the
  // release would be out of date.
  EXPECT_EQ(engine->masterDuration(), timelineLength(engine->tracks()));
  EXPECT_FALSE(engine->isRebuildPending());
  EXPECT_EQ(timing->fineTuneSlider()->readout(), formatTwoDecimals(during));
  // Releases at the thumb's own position so that the release does not move the value further; the
  // undo check below expects exactly the rate read during the drag.
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(int(slider->thumbX()), 10));
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Speed Change"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);
  drag(slider, {-2000});  // clamped at the slider's lower end
  EXPECT_FLOAT_EQ(track(pair[0].id()).playbackRate, 0.1f);
  // Takes back only the second drag: the rate returns to where the first one ended, not to the
  // preset's 0.25.
  engine->undoManager()->undo();
  EXPECT_FLOAT_EQ(track(pair[0].id()).playbackRate, during);
  ASSERT_TRUE(settle());

  // Audio-only clips and pictures have no speed section.
  engine->setSelectedTrackID(pair[1].id());
  EXPECT_FALSE(content<TimingCard>(Key::timing)->speedSection()->isVisible());
}

// Runs each shift on two selected clips and one unselected clip that shares a lane with the first.
// Comparing that third clip's start with and without ripple shows which clips the shift reached.
TEST_F(InspectorPanelTest, BatchOffsetMovesTheSelectionAsOneStep) {
  // The frame rate fixes where starts may land. In the last case 1.02 + 1 = 2.02 s is 60.6 frames
  // at 30 per second, and the clip is expected on frame 61, at 61/30 s.
  engine->setProjectFPS(30);
  struct Case {
    const char* name;
    bool ripple;
    const char* press;  // "+1", "-1" or "apply"
    double amount;
    QList<double> starts;       // lane 0: 0.4, 10; lane 1: 5; lane 0 again: 1.02 (not selected)
    QList<double> expected;
  };
  // In the −1 s case each clip is limited on its own: the first goes from 0.4 only to 0, while the
  // other still moves the full second from 5 to 4. The shift is not shortened for the whole
  // selection.
  const Case cases[] = {
      {"+1 s without ripple", false, "+1", 0, {0, 10, 5}, {1, 10, 6}},
      {"+1 s with ripple moves the later clip of the lane", true, "+1", 0, {0, 10, 5}, {1, 11, 6}},
      {"−1 s stops the first clip at 0", false, "-1", 0, {0.4, 10, 5}, {0, 10, 4}},
      {"apply 2.5", false, "apply", 2.5, {0, 10, 5}, {2.5, 10, 7.5}},
      {"a start of 1.02 s lands on frame 61", false, "+1", 0, {1.02, 10, 5}, {61.0 / 30, 10, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack a = makeClip(c.starts[0], 2, 0), later = makeClip(c.starts[1], 2, 0), b = makeClip(c.starts[2], 2, 1);
    show({a, later, b}, a.id(), {a.id(), b.id()});
    engine->undoManager()->removeAllActions();
    // The ripple choice and the amount are held in the editor's view state and not in the card, so
    // they would carry over from one case to the next.
    state->setBatchShiftRipple(false);
    state->setBatchShiftSeconds(0);
    BatchOffsetCard* card = content<BatchOffsetCard>(Key::batchOffset);
    // With an amount of 0 there is nothing to apply, so the button stays disabled until a
    // different amount is committed.
    EXPECT_FALSE(card->applyButton()->isEnabled());
    if (c.ripple) click(card->rippleToggle());
    EXPECT_EQ(state->batchShiftRipple(), c.ripple);
    if (std::string(c.press) == "apply") {
      type(card->amountField(), QString::number(c.amount));
      EXPECT_DOUBLE_EQ(state->batchShiftSeconds(), c.amount);
      EXPECT_DOUBLE_EQ(track(a.id()).startTimeInTimeline.seconds(), c.starts[0]);  // committing moves nothing
      EXPECT_TRUE(card->applyButton()->isEnabled());
      click(card->applyButton());
      // Applying keeps the amount in the field, ready to be applied again.
      EXPECT_EQ(card->amountField()->text(), QStringLiteral("2.500000"));
    } else {
      click(std::string(c.press) == "+1" ? card->laterButton() : card->earlierButton());
    }
    // Compared with a tolerance because a start such as 61/30 has no exact binary value.
    EXPECT_NEAR(track(a.id()).startTimeInTimeline.seconds(), c.expected[0], 1e-9);
    EXPECT_NEAR(track(later.id()).startTimeInTimeline.seconds(), c.expected[1], 1e-9);
    EXPECT_NEAR(track(b.id()).startTimeInTimeline.seconds(), c.expected[2], 1e-9);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(engine->undoManager()->undoActionName(),
              c.ripple ? QStringLiteral("Ripple Shift Clips") : QStringLiteral("Shift Clips"));
    // One undo must put back both selected clips, including the one stopped at 0. It returns to
    // 0.4, which adding the second back would not give.
    engine->undoManager()->undo();
    EXPECT_DOUBLE_EQ(track(a.id()).startTimeInTimeline.seconds(), c.starts[0]);
    EXPECT_DOUBLE_EQ(track(b.id()).startTimeInTimeline.seconds(), c.starts[2]);
    ASSERT_TRUE(settle());
  }
  // A selected clip's partner moves with it.
  QList<EditorTrack> pair = makeVideoWithSound();
  const EditorTrack other = makeClip(8, 1, 2);
  // The sound is left out of the selection on purpose: its move from 2 s to 3 s can then come only
  // from its link to the selected video.
  show({pair[0], pair[1], other}, pair[0].id(), {pair[0].id(), other.id()});
  click(content<BatchOffsetCard>(Key::batchOffset)->laterButton());
  EXPECT_DOUBLE_EQ(track(pair[1].id()).startTimeInTimeline.seconds(), 3);
  ASSERT_TRUE(settle());
}

TEST_F(InspectorPanelTest, AnimationButtonsMarkTheCurrentOneAndWrapIntoColumns) {
  const EditorTrack text = makeText(0, 5);
  show({text}, text.id());
  AnimationCard* card = content<AnimationCard>(Key::animation);
  auto checked = [&] { return checkedTexts(card->buttons()); };
  EXPECT_EQ(checked(), QStringList{"None"});
  click(card->buttons()[4]);
  EXPECT_EQ(track(text.id()).overlayAnimation, TrackAnimation::spin);
  EXPECT_EQ(checked(), QStringList{"Spin"});
  click(card->buttons()[4]);  // the current one again: still a step
  EXPECT_EQ(steps(), 2);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Update Animation"));
  // An assistive tool's toggle chooses as the click does: once, one step, one choice checked;
  // on the current choice too, which stays checked.
  toggle(card->buttons()[1]);
  // The buttons stand in the order of the enum's case list, so an index into one is an index into
  // the other.
  EXPECT_EQ(track(text.id()).overlayAnimation, EnumTraits<TrackAnimation>::cases[1].first);
  EXPECT_EQ(checked(), QStringList{card->buttons()[1]->text()});
  EXPECT_EQ(steps(), 3);
  toggle(card->buttons()[1]);
  EXPECT_EQ(checked(), QStringList{card->buttons()[1]->text()});
  EXPECT_EQ(steps(), 4);
  // Two clicks and two toggles made four steps, two of them on the choice already current, so it
  // takes four undos to reach None.
  for (int i = 0; i < 4; ++i) engine->undoManager()->undo();
  EXPECT_EQ(checked(), QStringList{"None"});
  // The expected counts fit buttons at least 54 wide with 4 between them. Two columns need 54 + 4
  // + 54 = 112, so 111 still gives one, and four need 4 × 54 + 3 × 4 = 228.
  for (const auto& [width, columns] : {std::pair{54, 1}, {111, 1}, {112, 2}, {228, 4}, {400, 6}, {600, 10}})
    EXPECT_EQ(AnimationCard::columnsFor(width), columns) << width;
  for (GlowingProButton* b : card->buttons()) EXPECT_GE(b->width(), 54);
  ASSERT_TRUE(settle());
}

TEST_F(InspectorPanelTest, LayersMoveTheirTargetsAndShowTheRenumberedLane) {
  EditorTrack low = makeClip(0, 5, 0), high = makeClip(0, 5, 5);
  show({low, high}, low.id());
  LayersCard* card = content<LayersCard>(Key::layers);
  // The clip is already the lowest, so it stays at 0, but the press still closes the gap between
  // the lanes: 0 and 5 become 0 and 1.
  click(card->downButton());
  EXPECT_EQ(card->indexLabel()->text(), QStringLiteral("Z-Index 0"));
  EXPECT_EQ(track(high.id()).layerIndex, 1);  // renumbered
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Move Layer Down"));
  engine->setSelectedTrackID(high.id());
  card = content<LayersCard>(Key::layers);
  // The counterpart at the top: nothing lies above this clip, so it keeps lane 1.
  click(card->upButton());
  EXPECT_EQ(card->indexLabel()->text(), QStringLiteral("Z-Index 1"));
  EXPECT_TRUE(card->swapRow()->isVisible());  // a video clip
  EXPECT_EQ(card->toBackButton()->toolTip(), QStringLiteral("Send this clip behind every other clip"));

  // A video (primary) and a text overlay: To Front moves both, Bring Forw. only the video.
  EditorTrack v = makeClip(0, 5, 0), t = makeText(0, 5), top = makeClip(0, 5, 2);
  t.layerIndex = 1;
  // With two targets the card shows their number instead of one lane, and its tooltips speak of
  // all selected clips.
  show({v, t, top}, v.id(), {v.id(), t.id()});
  card = content<LayersCard>(Key::layers);
  EXPECT_EQ(card->indexLabel()->text(), QStringLiteral("2 clips"));
  EXPECT_EQ(card->toFrontButton()->toolTip(), QStringLiteral("Bring all selected clips in front of every other clip"));
  click(card->toFrontButton());
  EXPECT_EQ(track(top.id()).layerIndex, 0);
  // The moved clips keep their order among themselves: the video was below the text and still is,
  // while the clip that was on top ends at 0.
  EXPECT_LT(track(v.id()).layerIndex, track(t.id()).layerIndex);
  EXPECT_GT(track(v.id()).layerIndex, 0);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Bring to Front"));

  // Overlays and audio-only clips have no swap row.
  EditorTrack sound = makeClip(0, 5, 1);
  sound.isAudioOnly = true;
  for (const EditorTrack& other : {makeText(0, 5), makeImage(0, 5), sound}) {
    show({other}, other.id());
    EXPECT_FALSE(content<LayersCard>(Key::layers)->swapRow()->isVisible());
  }
  ASSERT_TRUE(settle());
}

// A press sets the same value on every target instead of flipping each one. The text is selected
// too but is no masking target, hence the 2 in the title.
TEST_F(InspectorPanelTest, AMaskingPressIsOneStepForAllItsTargets) {
  EditorTrack a = makeClip(0, 5), b = makeClip(0, 5, 1), text = makeText(0, 5);
  a.requiresAutoMasking = true;
  a.maskFaces = true;
  b.requiresAutoMasking = true;
  show({a, b, text}, a.id(), {a.id(), b.id(), text.id()});
  MaskingCard* card = content<MaskingCard>(Key::aiMasking);
  EXPECT_EQ(panel->card(Key::aiMasking)->shownTitle(), QStringLiteral("AI MASKING (2 CLIPS)"));
  EXPECT_TRUE(card->options()->isVisible());
  EXPECT_TRUE(card->facesButton()->isChecked());
  // Only the primary has the flag on. Flipping each clip by itself would have turned it on for the
  // second one.
  click(card->facesButton());  // the primary's flag decides: off for both
  EXPECT_FALSE(track(a.id()).maskFaces);
  EXPECT_FALSE(track(b.id()).maskFaces);
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Update AI Masking"));

  // Changes the model directly and adds no undo step, as the count of 3 below shows. It gives the
  // first clip the opposite mode, so the next press must clear one as it sets the other.
  engine->editTracks([&](QList<EditorTrack>& tracks) { tracks[0].setRemoveForeground(true); });
  click(card->modeButtons()[1]);  // BG
  EXPECT_TRUE(track(a.id()).removeBackground() && track(b.id()).removeBackground());
  EXPECT_FALSE(track(a.id()).removeForeground());
  EXPECT_TRUE(card->modeButtons()[1]->isChecked());
  EXPECT_FALSE(card->modeButtons()[0]->isChecked());
  click(card->modeButtons()[1]);  // the current mode again: a step, nothing changed
  EXPECT_EQ(steps(), 3);
  click(card->modeButtons()[0]);  // Off
  EXPECT_FALSE(track(a.id()).removeBackground() || track(a.id()).removeForeground());

  // Turning masking off hides the options and keeps their flags.
  engine->editTracks([&](QList<EditorTrack>& tracks) { tracks[0].maskText = true; });
  click(card->autoMaskingToggle());
  EXPECT_FALSE(track(a.id()).requiresAutoMasking || track(b.id()).requiresAutoMasking);
  EXPECT_FALSE(card->options()->isVisible());
  EXPECT_TRUE(track(a.id()).maskText);
  click(card->autoMaskingToggle());
  EXPECT_TRUE(card->options()->isVisible());
  EXPECT_TRUE(card->textButton()->isChecked());
  const int before = steps();
  // Takes back the press that turned masking on again, so both clips are off as the first press
  // left them.
  engine->undoManager()->undo();  // one undo takes back the whole press
  EXPECT_FALSE(track(a.id()).requiresAutoMasking || track(b.id()).requiresAutoMasking);
  EXPECT_EQ(steps(), before - 1);

  // A selected clip deleted meanwhile is no longer a target.
  engine->setTracks({engine->tracks()[0], engine->tracks()[2]});
  click(card->modeButtons()[2]);
  EXPECT_TRUE(track(a.id()).removeForeground());
  ASSERT_TRUE(settle());
}

// The intensity follows the slider live, while the undo step and the rebuild wait for the release.
// The caption is visible only while the intensity is above 0, so it appears during the drag and
// goes again with the undo.
TEST_F(InspectorPanelTest, ABeautyDragIsOneStepRebuiltAtTheRelease) {
  const EditorTrack v = makeClip(0, 5);
  show({v}, v.id());
  BeautyFilterCard* card = content<BeautyFilterCard>(Key::beautyFilter);
  EXPECT_FALSE(card->caption()->isVisible());
  // Read before the drag, so that exactly one rebuild can be counted for the whole gesture.
  const int64_t generation = engine->rebuildReentrancyCounter();
  drag(card->intensitySlider()->slider(), {10, 20, 30}, false);
  EXPECT_GT(track(v.id()).beautyIntensity, 0);
  EXPECT_TRUE(card->caption()->isVisible());
  EXPECT_FALSE(engine->isRebuildPending());
  QTest::mouseRelease(card->intensitySlider()->slider(), Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Update Beauty Filter"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);
  engine->undoManager()->undo();
  EXPECT_FLOAT_EQ(track(v.id()).beautyIntensity, 0);
  EXPECT_FALSE(card->caption()->isVisible());
  ASSERT_TRUE(settle());
}

// All four clips cover the same five seconds with the same layout, so each of the other three
// could be the partner. Only lanes 0 and 1 may trade; the two clips above them keep theirs.
TEST_F(InspectorPanelTest, SwapPositionsTradesWithTheFirstOverlappingClipOfTheSameLayout) {
  QList<EditorTrack> clips;
  for (int lane = 0; lane < 4; ++lane) {
    EditorTrack c = makeClip(0, 5, lane);
    c.layoutPreference = LayoutPreference::pip;
    clips.append(c);
  }
  show(clips, clips[0].id());
  click(content<SmartLayoutCard>(Key::smartLayout)->swapButton());
  EXPECT_EQ(track(clips[0].id()).layerIndex, 1);
  EXPECT_EQ(track(clips[1].id()).layerIndex, 0);
  EXPECT_EQ(track(clips[2].id()).layerIndex, 2);
  EXPECT_EQ(track(clips[3].id()).layerIndex, 3);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Swap Layout"));
  ASSERT_TRUE(settle());
}

// Keeps an uncommitted entry, a held slider and then an open dialog going while the engine changes
// the same clip. The cards must refresh in place: remaking one would destroy the control the user
// is working in.
TEST_F(InspectorPanelTest, ChangesWhileTheUserWorksLeaveTypedTextADragAndADialogAlone) {
  const QList<EditorTrack> pair = makeVideoWithSound();
  show({pair[0], pair[1]}, pair[0].id());
  // The baseline for the checks below; an unchanged count means that the cards were kept and not
  // made again.
  const int builds = panel->buildCount();
  TimingCard* timing = content<TimingCard>(Key::timing);
  BeautyFilterCard* beauty = content<BeautyFilterCard>(Key::beautyFilter);
  type(timing->startField(), QStringLiteral("4.2"), false);
  QLineEdit* edit = timing->startField()->lineEdit();
  const int caret = edit->cursorPosition();
  VideoGlassSlider* slider = beauty->intensitySlider()->slider();
  drag(slider, {30}, false);
  const float dragged = slider->value();

  // Another edit moves the clip and changes its intensity under the drag; the selection is set
  // again.
  engine->updateStartTime(pair[0].id(), 1.0, true);
  engine->updateTrack(pair[0].id(), [](EditorTrack& t) { t.beautyIntensity = 0.9f; });
  engine->setSelectedTrackIDs({pair[0].id()});
  EXPECT_EQ(panel->buildCount(), builds);  // same cards: nothing remade
  EXPECT_EQ(edit->text(), QStringLiteral("4.2"));
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->cursorPosition(), caret);
  EXPECT_TRUE(slider->isDragging());
  EXPECT_FLOAT_EQ(slider->value(), dragged);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(40, 10));

  // A dialog a card opened stays open, its card in place, and the entry waits behind it.
  QPointer<QColorDialog> dialog = new QColorDialog(panel->card(Key::beautyFilter));
  dialog->setOption(QColorDialog::DontUseNativeDialog);
  // Returns at once, unlike a call that waits for the dialog to close, so the engine can be
  // changed while the dialog is open.
  dialog->open();
  engine->updateStartTime(pair[0].id(), 1.5, true);
  EXPECT_EQ(panel->buildCount(), builds);
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(edit->text(), QStringLiteral("4.2"));
  dialog->close();
  delete dialog;

  // Leaving the field shows the clip's start as it is now.
  panel->activateWindow();
  // The dialog had taken the window's activation. Focus changes reach the fields only in an active
  // window, so the test waits for that before it moves the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  panel->setFocus();
  // The pending 4.2 is dropped for the start set last, while the dialog was open, and not for the
  // 2 s or 1 s the clip had before.
  EXPECT_EQ(timing->startField()->text(), QStringLiteral("1.500000"));
  ASSERT_TRUE(settle());
}

// Asks the accessibility interfaces what a screen reader would, and also changes a value through
// them, since such a change comes with no mouse press or release.
TEST_F(InspectorPanelTest, ControlsAreNamedForAssistiveTechnology) {
  const QList<EditorTrack> pair = makeVideoWithSound();
  show({pair[0], pair[1]}, pair[0].id());
  EXPECT_EQ(panel->accessibleName(), QStringLiteral("Inspector"));
  TimingCard* timing = content<TimingCard>(Key::timing);
  QAccessibleInterface* start = QAccessible::queryAccessibleInterface(timing->startField()->lineEdit());
  EXPECT_EQ(start->text(QAccessible::Name), QStringLiteral("Start (s)"));
  EXPECT_EQ(start->text(QAccessible::Value), QStringLiteral("2.000000"));
  QAccessibleInterface* speed = QAccessible::queryAccessibleInterface(timing->fineTuneSlider()->slider());
  EXPECT_EQ(speed->text(QAccessible::Name), QStringLiteral("Fine-tune Speed"));
  ASSERT_NE(speed->valueInterface(), nullptr);
  EXPECT_DOUBLE_EQ(speed->valueInterface()->currentValue().toDouble(), 1.0);
  // No gesture marks the beginning and end here, so the change itself must open and close its undo
  // step.
  speed->valueInterface()->setCurrentValue(2.0);  // set from outside: one step of its own
  EXPECT_FLOAT_EQ(track(pair[0].id()).playbackRate, 2.0f);
  EXPECT_EQ(steps(), 1);
  // The preset must report itself checked after the rate was changed through the slider, without
  // having been pressed.
  QAccessibleInterface* preset = QAccessible::queryAccessibleInterface(timing->presetButtons()[3]);
  EXPECT_TRUE(preset->state().checkable);
  EXPECT_TRUE(preset->state().checked);
  LayersCard* layers = content<LayersCard>(Key::layers);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(layers->downButton())->text(QAccessible::Name),
            QStringLiteral("Layer Down"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(layers->upButton())->text(QAccessible::Name),
            QStringLiteral("Layer Up"));
  ASSERT_TRUE(settle());
}

TEST_F(InspectorPanelTest, FileNamesAreShownAsPlainTextShortenedInTheMiddle) {
  // The name holds markup on purpose: a label that detects its text format could render it as rich
  // text, hiding the tags and trying to load the image.
  EditorTrack clip = makeClip(0, 5, 0, QUrl::fromLocalFile(QStringLiteral("/media/<b>bold<img src=x>.mp4")));
  show({clip}, clip.id());
  PropertyRow* file = content<FileInfoCard>(Key::fileInfo)->fileRow();
  EXPECT_EQ(file->valueLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(file->value(), QStringLiteral("<b>bold<img src=x>.mp4"));
  // Two hundred letters are too wide for the row. The cut must fall in the middle, so that the
  // beginning, the distinct ending and the extension all stay readable around the ellipsis
  // character.
  EditorTrack longName = makeClip(0, 5, 0, QUrl::fromLocalFile(QStringLiteral("/media/") + QString(200, QLatin1Char('a')) +
                                                                  QStringLiteral("_ending.mp4")));
  show({longName}, longName.id());
  const QString shown = content<FileInfoCard>(Key::fileInfo)->fileRow()->valueLabel()->shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("aaa")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral("_ending.mp4")));
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

}  // namespace
}  // namespace tovalen::test
