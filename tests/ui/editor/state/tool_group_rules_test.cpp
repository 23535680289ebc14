// The top bar's create and effects groups as data (what each control shows and whether it takes
// a click, per kind of selection and per mode), the two searches their actions make (the clip a
// transition goes into, the image clip a page flip goes into), and the actions themselves on a
// headless engine: the steps they record and the flags they leave.
#include "ui/editor/state/tool_group_rules.h"

#include "editing/transition_edits.h"

#include "platform/system/undo_manager.h"
#include "view_state_fixture.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

using ToolGroupRulesTest = EditorViewStateTest;

// Builds on makeClip for the times and lane, then swaps the asset for an empty drawing payload,
// which is what makes the track a drawing.
EditorTrack makeDrawing(double start, double seconds, int64_t lane) {
  EditorTrack t = makeClip(start, seconds, lane);
  t.assetURL.reset();
  t.drawingPayload = DrawingPayload{};
  return t;
}

// Whether the controls are enabled depends on the tracks, and the look of the fifth depends on
// draw mode. The four cases cross the two inputs to show that neither affects the other.
TEST_F(ToolGroupRulesTest, CreateGroupFollowsTheTimelineAndDrawMode) {
  struct Case {
    const char* what;
    bool tracks, drawMode;
    const char* drawHelp;
    const char* drawSymbol;
    ToolTint drawTint;
  };
  const Case cases[] = {
      {"empty, draw mode off", false, false, "Draw Mode (Freehand)", "pencil.tip", ToolTint::cyan},
      {"empty, draw mode on", false, true, "Exit Draw Mode", "pencil.tip.crop.circle.fill", ToolTint::orange},
      {"tracks, draw mode off", true, false, "Draw Mode (Freehand)", "pencil.tip", ToolTint::cyan},
      {"tracks, draw mode on", true, true, "Exit Draw Mode", "pencil.tip.crop.circle.fill", ToolTint::orange},
  };
  for (const Case& c : cases) {
    engine->setTracks(c.tracks ? QList<EditorTrack>{makeClip(0, 4)} : QList<EditorTrack>{});
    const auto controls = createGroupControls(*engine, c.drawMode);
    // Listed in the order the group returns its controls. The first four entries are fixed; the
    // fifth comes from the case, because draw mode changes its help and symbol.
    const char* help[] = {"Add Text at Playhead", "Insert Gap at Playhead", "Take Snapshot of Current Frame",
                          "Add Shape Overlay", c.drawHelp};
    const char* symbols[] = {"textformat", "arrow.left.and.right", "camera", "square.on.circle", c.drawSymbol};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(controls[i].help, QString::fromUtf8(help[i])) << c.what << ' ' << i;
      EXPECT_EQ(controls[i].symbol, QString::fromUtf8(symbols[i])) << c.what << ' ' << i;
      EXPECT_EQ(controls[i].enabled, c.tracks) << c.what << ' ' << i;
      const ToolTint tint = i == 4 ? c.drawTint : ToolTint::cyan;
      EXPECT_EQ(controls[i].buttonTint, tint) << c.what << ' ' << i;
      EXPECT_EQ(controls[i].iconTint, tint) << c.what << ' ' << i;
    }
    // A toggle carries a checked value even while it is off, whereas a plain button such as the
    // first control has none at all. An empty optional and false therefore mean different things
    // here.
    EXPECT_EQ(controls[4].checked, std::optional<bool>(c.drawMode)) << c.what;
    EXPECT_FALSE(controls[0].checked.has_value());
  }
}

// Runs each kind of track through the same table to show that the kind of the selected clip does
// not disable anything. Two separate conditions decide that: a selection being set, and the
// timeline having tracks.
TEST_F(ToolGroupRulesTest, EffectsGroupFollowsTheSelectionAndTheModes) {
  EditorTrack video = makeClip(0, 4);
  EditorTrack sound = makeClip(0, 4, 1);
  sound.isAudioOnly = true;
  EditorTrack text = makeText(4, 2);
  EditorTrack shape = makeClip(0, 4, 2);
  shape.assetURL.reset();
  shape.shapePayload = ShapePayload{};
  EditorTrack drawing = makeDrawing(0, 4, 3);
  EditorTrack image = makeImage(6, 2);
  EditorTrack emoji = makeClip(0, 4, 4);
  emoji.assetURL.reset();
  emoji.emojiPayload = EmojiPayload{};
  EditorTrack masked = makeClip(8, 2);
  masked.requiresAutoMasking = true;
  const QList<EditorTrack> all{video, sound, text, shape, drawing, image, emoji, masked};

  struct Case {
    const char* what;
    bool tracks;
    std::optional<QUuid> selected;
    bool tracking, portrait;
    bool selectionControls;  // transition, style, masking, mute
    bool contentControls;    // tracking, aspect, Create Short
    bool maskingOn;
  };
  // The selection controls ask just whether an id is set, so a random id enables them even on an
  // empty timeline. The content controls ask just for tracks, so they stay enabled with nothing
  // selected.
  const Case cases[] = {
      {"empty timeline", false, std::nullopt, false, false, false, false, false},
      {"empty timeline, a stale selection", false, QUuid::createUuid(), false, false, true, false, false},
      {"nothing selected", true, std::nullopt, false, false, false, true, false},
      {"video", true, video.id(), false, false, true, true, false},
      {"audio-only", true, sound.id(), false, false, true, true, false},
      {"text", true, text.id(), false, false, true, true, false},
      {"shape", true, shape.id(), false, false, true, true, false},
      {"drawing", true, drawing.id(), false, false, true, true, false},
      {"image", true, image.id(), false, false, true, true, false},
      {"emoji", true, emoji.id(), false, false, true, true, false},
      {"an id no track has", true, QUuid::createUuid(), false, false, true, true, false},
      {"masked clip", true, masked.id(), false, false, true, true, true},
      {"tracking on", true, video.id(), true, false, true, true, false},
      {"portrait", true, video.id(), false, true, true, true, false},
  };
  // Each case sets the tracks, the selection and both modes again, because the engine is shared by
  // the whole loop and would otherwise carry over the previous case.
  for (const Case& c : cases) {
    engine->setTracks(c.tracks ? all : QList<EditorTrack>{});
    engine->setSelectedTrackID(c.selected);
    engine->setIsTrackingModeActive(c.tracking);
    engine->setIsPortraitMode(c.portrait);
    const auto e = effectsGroupControls(*engine);
    const QStringList help = {"Add Transition", "Apply Style", "Toggle AI Auto-Masking", "Start AI Object Tracking",
                              "Mute/Unmute Selected", "Swap Project Aspect Ratio", "Create 9:16 Short Version"};
    // Paired by index with the help texts above: entries 3, 5 and 6 follow the tracks, the other
    // four follow the selection. Reordering the group means changing both lists.
    const bool enabled[] = {c.selectionControls, c.selectionControls, c.selectionControls, c.contentControls,
                            c.selectionControls, c.contentControls, c.contentControls};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(e[i].help, help[i]) << c.what;
      EXPECT_EQ(e[i].enabled, enabled[i]) << c.what << ' ' << help[i].toStdString();
    }
    EXPECT_EQ(e[0].symbol, QStringLiteral("slider.horizontal.below.rectangle"));
    EXPECT_EQ(e[1].symbol, QStringLiteral("wand.and.stars"));
    EXPECT_EQ(e[2].symbol, QStringLiteral("person.crop.circle.dashed"));
    EXPECT_EQ(e[3].symbol, QStringLiteral("scope"));
    EXPECT_EQ(e[4].symbol, QStringLiteral("speaker.slash"));
    // The symbol shows the orientation the project has now, not the one a click would lead to.
    EXPECT_EQ(e[5].symbol, c.portrait ? QStringLiteral("rectangle.portrait.rotate") : QStringLiteral("rectangle.landscape.rotate"))
        << c.what;
    EXPECT_EQ(e[6].symbol, QStringLiteral("crop"));
    // Masking and tracking: cyan on cyan while on, white on blue while off.
    EXPECT_EQ(e[2].buttonTint, c.maskingOn ? ToolTint::cyan : ToolTint::blue) << c.what;
    EXPECT_EQ(e[2].iconTint, c.maskingOn ? ToolTint::cyan : ToolTint::white) << c.what;
    EXPECT_EQ(e[2].checked, std::optional<bool>(c.maskingOn)) << c.what;
    EXPECT_EQ(e[3].buttonTint, c.tracking ? ToolTint::cyan : ToolTint::blue) << c.what;
    EXPECT_EQ(e[3].iconTint, c.tracking ? ToolTint::cyan : ToolTint::white) << c.what;
    EXPECT_EQ(e[3].checked, std::optional<bool>(c.tracking)) << c.what;
    for (int i : {0, 1, 5}) EXPECT_EQ(e[i].buttonTint, ToolTint::cyan) << c.what;
    EXPECT_EQ(e[4].buttonTint, ToolTint::red);
    EXPECT_EQ(e[4].iconTint, ToolTint::red);
    EXPECT_EQ(e[6].buttonTint, ToolTint::purple);
  }
  // The mute control looks the same for a muted clip.
  QList<EditorTrack> muted = all;
  // The copy keeps the id of the video clip, so selecting video.id() below picks the muted version
  // here and the audible one after the tracks are set back.
  muted[0].volume = 0;
  engine->setTracks(muted);
  engine->setSelectedTrackID(video.id());
  const auto mutedLook = effectsGroupControls(*engine)[4];
  engine->setTracks(all);
  // Compares the whole control, so a difference in symbol, tint, help or checked state would show.
  EXPECT_EQ(effectsGroupControls(*engine)[4], mutedLook);
}

// The search compares other clips' starts with the end of the selected clip, on the same lane. The
// tolerance works both ways: with an end at 4, starts of 3.95 and 4.05 match and 4.15 does not.
TEST(ToolGroupSearches, TheFollowingClipIsTheFirstInListOrderWithinATenthOfTheEnd) {
  struct Case {
    const char* what;
    QList<EditorTrack> tracks;  // the first is selected
    int expected;               // index of the following clip, -1 for none
  };
  EditorTrack audio = makeClip(4, 2);
  audio.isAudioOnly = true;
  EditorTrack text = makeText(4, 2);
  // Put on the selected clip's lane, so that being text is the one reason left to skip it.
  text.layerIndex = 0;
  EditorTrack fast = makeClip(0, 4);
  // Four seconds of source at double speed end at 2 s on the timeline. The clip at 2 must
  // therefore be found and the one at 4, listed before it, passed over.
  fast.playbackRate = 2;
  // It runs from 1 to 1.05, so its own start lies within a tenth of its end. Without leaving out
  // the selected clip, the search would return the clip itself.
  EditorTrack tiny = makeClip(1, 0.05);
  const Case cases[] = {
      {"0.05 s after the end", {makeClip(0, 4), makeClip(4.05, 2)}, 1},
      {"0.15 s after the end", {makeClip(0, 4), makeClip(4.15, 2)}, -1},
      {"0.05 s overlap", {makeClip(0, 4), makeClip(3.95, 2)}, 1},
      {"audio and text skipped, a later match found", {makeClip(0, 4), audio, text, makeClip(4, 2)}, 3},
      {"first in list order wins, not the nearest", {makeClip(0, 4), makeClip(4.08, 2), makeClip(4, 2)}, 1},
      {"2x speed ends at half its source", {fast, makeClip(4, 2), makeClip(2, 2)}, 2},
      {"another lane", {makeClip(0, 4), makeClip(4, 2, 1)}, -1},
      {"a clip shorter than 0.1 s never follows itself", {tiny}, -1},
      {"a clip shorter than 0.1 s still has its follower", {tiny, makeClip(1.05, 2)}, 1},
  };
  for (const Case& c : cases) {
    const auto found = followingClip(c.tracks, c.tracks[0].id());
    if (c.expected < 0) {
      EXPECT_FALSE(found.has_value()) << c.what;
    } else {
      EXPECT_EQ(found, std::optional<QUuid>(c.tracks[c.expected].id())) << c.what;
    }
  }
  // With no selection, or with an id that is not in the list, there is no end to measure from and
  // the result is empty, although the two clips do adjoin.
  EXPECT_FALSE(followingClip({makeClip(0, 4), makeClip(4, 2)}, std::nullopt).has_value());
  EXPECT_FALSE(followingClip({makeClip(0, 4), makeClip(4, 2)}, QUuid::createUuid()).has_value());
}

// This search takes the nearest later start on the lane, with no limit on the gap, and uses list
// order just to settle equal starts. It differs there from the following-clip search, where list
// order decides outright.
TEST(ToolGroupSearches, ThePageFlipGoesToTheNextImageClipOfTheLane) {
  EditorTrack clip = makeImage(0, 4);
  EditorTrack video = makeClip(3, 2);
  EditorTrack title = makeText(3, 2);
  // On the image's lane, so it is skipped for being text and not for where it lies.
  title.layerIndex = 0;
  // Starts at 2, before the image at 6, so it would win if lanes were ignored.
  EditorTrack otherLane = makeImage(2, 2, 1);
  EditorTrack later = makeImage(6, 2);
  EditorTrack sameStartA = makeImage(4, 2);
  EditorTrack sameStartB = makeImage(4, 2);
  EditorTrack earlier = makeImage(-1, 1);
  struct Case {
    const char* what;
    QList<EditorTrack> tracks;
    std::optional<QUuid> expected;
  };
  // In the second case the image at 6 comes before both images at 4 in the list and still loses to
  // them. In the first, the image starting at -1 shows that earlier clips do not count.
  const Case cases[] = {
      {"the last clip of its lane", {earlier, clip}, std::nullopt},
      {"equal starts: the earlier in the list", {clip, later, sameStartB, sameStartA}, sameStartB.id()},
      {"video, text and other lanes skipped", {clip, video, title, otherLane, later}, later.id()},
      {"a clip at the same start is not later", {clip, makeImage(0, 2)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(edits::nextImageClip(c.tracks, clip), c.expected) << c.what;

  struct Duration {
    double set, used;
  };
  // A positive finite duration is used as set. Zero, a negative number, NaN and infinity all fall
  // back to 2 seconds, so the edit never receives a length it cannot use.
  for (const Duration d : {Duration{0, 2.0}, Duration{1.5, 1.5}, Duration{-1, 2.0}, Duration{std::nan(""), 2.0},
                           Duration{INFINITY, 2.0}}) {
    clip.imageTransitionDuration = d.set;
    EXPECT_EQ(pageFlipDuration(clip), d.used) << d.set;
  }
}

// Each row is flattened to text and compared as one list, so a row added, dropped, moved or
// renamed fails here.
TEST(ToolGroupPopovers, RowsAndButtonsAreListedInTheirOrder) {
  QStringList shapes;
  for (const ShapeRow& r : shapeRows()) shapes << r.label + QLatin1Char('/') + r.symbol + QLatin1Char('/') + rawValue(r.type);
  EXPECT_EQ(shapes, QStringList({"Rectangle/rectangle/rectangle", "Rounded/rectangle.roundedtop/roundedRectangle",
                                 "Ellipse/circle/ellipse", "Line/line.diagonal/line", "Arrow/arrow.right/arrow"}));
  QStringList names;
  // Sections are the outer loop and durations the inner one, which gives the three lengths of one
  // kind before the next kind begins.
  for (const TransitionSection& s : transitionSections())
    for (const double d : transitionDurations()) names << transitionButtonName(s.kind, d);
  EXPECT_EQ(names, QStringList({"Cross-Dissolve 0.5s", "Cross-Dissolve 1.0s", "Cross-Dissolve 2.0s",
                                "Dip to Black 0.5s", "Dip to Black 1.0s", "Dip to Black 2.0s"}));
  QStringList styles;
  for (const TrackStyle s : styleRows()) styles << rawValue(s);
  EXPECT_EQ(styles, QStringList({"Normal", "B&W Noir", "Chrome", "Instant", "Fade", "Vivid", "Cinematic", "Vintage",
                                 "Cartoon", "Pencil Sketch", "Manga", "Custom"}));
}

// --- The actions ---------------------------------------------------------------------------------

TEST_F(ToolGroupRulesTest, TwoTitlesAtThePlayheadLandOnTwoNewLanesAsTwoSteps) {
  // The numbers below rest on what the fixture leaves: one track, the playhead at 3 s and an empty
  // undo history.
  fillTimeline();
  view->addTextAtPlayhead();
  // Lets the first edit finish, so the second title is placed on a timeline that already holds the
  // first.
  settle();
  view->addTextAtPlayhead();
  settle();
  ASSERT_EQ(engine->tracks().size(), 3);
  const EditorTrack& first = engine->tracks()[1];
  const EditorTrack& second = engine->tracks()[2];
  EXPECT_EQ(first.textPayload, QStringLiteral("New Title"));
  EXPECT_EQ(second.textPayload, QStringLiteral("New Title"));
  EXPECT_EQ(startOf(first), 3);
  EXPECT_EQ(startOf(second), 3);
  // Both titles start at 3 and would overlap on a shared lane, so the second has to go to a lane
  // of its own.
  EXPECT_NE(first.layerIndex, second.layerIndex);
  EXPECT_GT(first.layerIndex, 0);
  EXPECT_EQ(engine->selectedTrackID(), second.id());
  EXPECT_EQ(engine->undoManager()->undoCount(), 2);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Add Text"));
}

TEST_F(ToolGroupRulesTest, AShapeLandsAtTheTimeOfTheClickAndThePickerCloses) {
  fillTimeline();
  view->setShowingShapePicker(true);
  view->addShapeAtPlayhead(ShapeType::line);
  // Checked before settling: the picker closes with the click and does not wait for the edit to
  // land.
  EXPECT_FALSE(view->showingShapePicker());
  // Playback moves the playhead on before the rebuild has run.
  engine->setCurrentTime(timeAt(4.5));
  settle();
  const EditorTrack& shape = engine->tracks().last();
  ASSERT_TRUE(shape.shapePayload.has_value());
  EXPECT_EQ(shape.shapePayload->type, ShapeType::line);
  // The start is 3, the playhead at the click, and not the 4.5 it had reached before the edit
  // settled. The time has to be taken when the action is called.
  EXPECT_EQ(startOf(shape), 3);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Add Shape"));
}

// Entering draw mode needs a drawing track to draw on. It selects the first one in the list and
// adds a layer just when there is none, so repeated toggling does not pile up layers or undo
// steps.
TEST_F(ToolGroupRulesTest, DrawModeUsesTheFirstDrawingTrackOrAddsOneLayerOnce) {
  fillTimeline();
  view->toggleDrawMode();
  EXPECT_TRUE(view->isDrawMode());
  settle();
  ASSERT_EQ(engine->tracks().size(), 2);
  const QUuid layer = engine->tracks()[1].id();
  EXPECT_TRUE(engine->tracks()[1].drawingPayload.has_value());
  EXPECT_EQ(engine->selectedTrackID(), layer);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Add Drawing Layer"));
  // Leaving only leaves: the layer stays selected. Entering again adds nothing.
  view->toggleDrawMode();
  EXPECT_FALSE(view->isDrawMode());
  EXPECT_EQ(engine->selectedTrackID(), layer);
  // Moves the selection away first; otherwise the layer would still be selected and the check
  // after entering again would prove nothing.
  engine->setSelectedTrackID(engine->tracks()[0].id());
  view->toggleDrawMode();
  settle();
  EXPECT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->selectedTrackID(), layer);
  // Still the one step from the first entry: leaving, entering again and selecting the layer
  // record nothing.
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);

  // Two drawing tracks, the first in the list far from the playhead: it is the one selected.
  view->toggleDrawMode();
  // This layer covers 50 to 52 s while the other covers 0 to 10. If nearness to the playhead
  // counted, the other one would be chosen.
  const EditorTrack far = makeDrawing(50, 2, 5);
  const EditorTrack near = makeDrawing(0, 10, 6);
  // Set while draw mode is off, so the next toggle enters it and has to look for a layer in the
  // new list.
  engine->setTracks({makeClip(0, 10), far, near});
  view->toggleDrawMode();
  EXPECT_EQ(engine->selectedTrackID(), far.id());
  EXPECT_EQ(engine->tracks().size(), 3);
}

TEST_F(ToolGroupRulesTest, DrawModeEndsWhenTheTimelineBecomesEmpty) {
  fillTimeline();
  view->toggleDrawMode();
  settle();
  ASSERT_TRUE(view->isDrawMode());
  // Selects both the clip and the layer that draw mode added, because a track left behind would
  // keep the timeline from becoming empty.
  engine->setSelectedTrackIDs({engine->tracks()[0].id(), engine->tracks()[1].id()});
  engine->deleteClips();
  settle();
  ASSERT_TRUE(engine->tracks().isEmpty());
  // Nobody toggled the mode here: it ended because the tracks went away.
  EXPECT_FALSE(view->isDrawMode());
  // Its button is unavailable now; what it would do is nothing.
  view->toggleDrawMode();
  EXPECT_FALSE(view->isDrawMode());
  EXPECT_TRUE(engine->tracks().isEmpty());
}

TEST_F(ToolGroupRulesTest, AutoMaskingTwiceLeavesTheFlagAndTwoSteps) {
  fillTimeline();
  const QUuid id = engine->tracks()[0].id();
  engine->setSelectedTrackID(id);
  int changes = 0;
  QObject::connect(engine.get(), &NoltEditorEngine::tracksChanged, [&changes] { ++changes; });
  view->toggleAutoMasking();
  // Counted before settling, so the flag and its one signal must arrive during the call itself.
  // The control can then show the new state at once.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(engine->tracks()[0].requiresAutoMasking);
  EXPECT_TRUE(effectsGroupControls(*engine)[2].checked.value());
  settle();
  view->toggleAutoMasking();
  settle();
  EXPECT_FALSE(engine->tracks()[0].requiresAutoMasking);
  EXPECT_EQ(engine->undoManager()->undoCount(), 2);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Update AI Masking"));
  // Takes back the second toggle, the one that switched masking off, so the flag is on again. Both
  // directions record under the same action name.
  engine->undoManager()->undo();
  settle();
  EXPECT_TRUE(engine->tracks()[0].requiresAutoMasking);
  // A selection no track has: nothing recorded.
  engine->setSelectedTrackID(QUuid::createUuid());
  // Read after the undo and compared with itself, so the check does not depend on how many steps
  // the toggles above left.
  const int steps = engine->undoManager()->undoCount();
  view->toggleAutoMasking();
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
}

TEST_F(ToolGroupRulesTest, TrackingModeResetsItsRegionWhenSwitchedOnOnly) {
  fillTimeline();
  // Starts from an off-centre region, so that the reset is visible when the mode goes on.
  engine->setActiveTrackingROI(QRectF(0.1, 0.1, 0.3, 0.3));
  view->toggleTrackingMode();
  EXPECT_TRUE(engine->isTrackingModeActive());
  // The reset region is a fifth of each side and centred: it runs from 0.4 to 0.6 both ways.
  EXPECT_EQ(engine->activeTrackingROI(), QRectF(0.4, 0.4, 0.2, 0.2));
  engine->setActiveTrackingROI(QRectF(0.7, 0.1, 0.2, 0.2));
  view->toggleTrackingMode();
  EXPECT_FALSE(engine->isTrackingModeActive());
  // Switching off keeps the region that was moved during tracking; the next switch on is what puts
  // it back in the centre.
  EXPECT_EQ(engine->activeTrackingROI(), QRectF(0.7, 0.1, 0.2, 0.2));
  view->toggleTrackingMode();
  EXPECT_EQ(engine->activeTrackingROI(), QRectF(0.4, 0.4, 0.2, 0.2));
  // Neither the mode nor its region is part of the undo history, so three toggles leave nothing to
  // undo.
  EXPECT_FALSE(engine->undoManager()->canUndo());
}

TEST_F(ToolGroupRulesTest, TransitionButtonsApplyIntoTheFollowingClipAndClose) {
  const EditorTrack a = makeClip(0, 4);
  // Starts 0.05 s after the first clip ends at 4, which is within the tenth of a second that makes
  // it the following clip.
  const EditorTrack b = makeClip(4.05, 4);
  engine->setTracks({a, b});
  engine->updateMasterDuration();
  engine->setSelectedTrackID(a.id());
  view->setShowingTransitionPopover(true);
  view->applyTransitionAndClose(TransitionKind::dipToBlack, 1.0);
  settle();
  EXPECT_FALSE(view->showingTransitionPopover());
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Apply Dip to Black"));
  // Looked up again by id, because the local clip is a copy from before the edit and would still
  // hold its old fade.
  EXPECT_DOUBLE_EQ(track(a.id()).fadeOutDuration, 1.0);
  // Nothing follows the second clip: the popover still closes, nothing is recorded.
  engine->setSelectedTrackID(b.id());
  const int steps = engine->undoManager()->undoCount();
  view->setShowingTransitionPopover(true);
  // No settling follows: the popover must close within the call, whether or not a following clip
  // was found.
  view->applyTransitionAndClose(TransitionKind::crossDissolve, 0.5);
  EXPECT_FALSE(view->showingTransitionPopover());
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
}

TEST_F(ToolGroupRulesTest, AListedStyleChangesThePrimaryClipOnlyAndAlwaysRecords) {
  EditorTrack cartoon = makeClip(0, 4);
  cartoon.style = TrackStyle::comic;
  EditorTrack other = makeClip(4, 4);
  other.style = TrackStyle::fade;
  engine->setTracks({cartoon, other});
  // Both clips are selected and the first id is the primary one. The style is read from that clip
  // and applied to it alone.
  engine->setSelection(cartoon.id(), {cartoon.id(), other.id()});
  EXPECT_EQ(currentListedStyle(*engine), TrackStyle::comic);
  view->setShowingStylePopover(true);
  // The clip already has this style, yet a step is recorded. Together with the change to manga
  // below, that makes the two steps counted.
  view->applyListedStyle(TrackStyle::comic);
  settle();
  EXPECT_FALSE(view->showingStylePopover());
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Change Style"));
  view->applyListedStyle(TrackStyle::manga);
  settle();
  EXPECT_EQ(track(cartoon.id()).style, TrackStyle::manga);
  EXPECT_EQ(track(other.id()).style, TrackStyle::fade);
  EXPECT_EQ(engine->undoManager()->undoCount(), 2);
  // No selection: the list only closes.
  engine->setSelectedTrackID(std::nullopt);
  // Without a selection there is no current style, so the list has no row to mark.
  EXPECT_FALSE(currentListedStyle(*engine).has_value());
  view->setShowingStylePopover(true);
  view->applyListedStyle(TrackStyle::vivid);
  EXPECT_FALSE(view->showingStylePopover());
  EXPECT_EQ(engine->undoManager()->undoCount(), 2);
}

TEST_F(ToolGroupRulesTest, PageFlipToTheNextImageOrAcrossTheWholeLaneAsOneStep) {
  const EditorTrack first = makeImage(0, 4);
  const EditorTrack second = makeImage(4, 4);
  const EditorTrack third = makeImage(8, 4);
  engine->setTracks({first, second, third});
  engine->updateMasterDuration();
  // The last argument chooses the reach: false for this image alone, true for the lane. The action
  // name shows the difference with "to Lane" at its end.
  view->applyPageFlip(ImageTransition::paperSlide, first, false);
  settle();
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Apply Paper Slide (2D)"));
  EXPECT_EQ(track(first.id()).imageTransition, ImageTransition::paperSlide);
  EXPECT_FALSE(track(second.id()).imageTransition.has_value());
  // The last image of the lane: nothing.
  const int steps = engine->undoManager()->undoCount();
  // Nothing comes after the image at 8, so there is no clip to flip to and the call must leave the
  // history as it was.
  view->applyPageFlip(ImageTransition::pageCurl, track(third.id()), false);
  settle();
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
  view->applyPageFlip(ImageTransition::pageCurl, track(second.id()), true);
  settle();
  // The edit across the lane is one undo step, so a single undo takes back the whole of it.
  EXPECT_EQ(engine->undoManager()->undoCount(), steps + 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Apply Page Curl (3D) to Lane"));
  EXPECT_EQ(track(second.id()).imageTransition, ImageTransition::pageCurl);
}

}  // namespace
}  // namespace tovalen::test
