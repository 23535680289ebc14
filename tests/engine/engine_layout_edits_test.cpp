// The engine's layout edits: each one undoable as one step under its name that restores the
// tracks exactly (and redoable), one change of the tracks per edit, refusals before any step,
// the steps that change nothing, the log lines, and the canvas aspect with its own undo.
#include "engine_test_support.h"

#include "editing/timeline_queries.h"
#include "model/json_coding.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {

// Everything a layout edit may change, track by track in list order.
QStringList stateOf(const NoltEditorEngine& e) {
  QStringList s;
  // One line per track, in list order, so a failed comparison shows which track differs and a
  // changed order counts as a difference. The id is part of the line, so an undo that brought back
  // an equal track under a new id would fail too.
  for (const EditorTrack& t : e.tracks()) {
    // Seconds and fades go through QString::number, which writes six significant digits by
    // default. A missing image transition is written as "-", so it stays distinct from a
    // transition that has a length of zero.
    s.append(QStringList{uuidText(t.id()), QString::number(t.startTimeInTimeline.seconds()),
                         QString::number(t.timeRangeInAsset.duration.seconds()), QString::number(t.layerIndex),
                         rawValue(t.layoutPreference), QString::number(t.fadeInDuration), QString::number(t.fadeOutDuration),
                         t.imageTransition ? rawValue(*t.imageTransition) : QStringLiteral("-"),
                         QString::number(t.imageTransitionDuration)}
                 .join(QLatin1Char(' ')));
  }
  // The selection and the timeline's length belong to the state as well, so undoing a duplicate
  // has to give back the earlier selection and length, not just drop the copy.
  s.append(QStringLiteral("selected ") + (e.selectedTrackID() ? uuidText(*e.selectedTrackID()) : QStringLiteral("-")));
  s.append(QStringLiteral("length ") + QString::number(e.masterDuration().seconds()));
  return s;
}

// Fixture with five tracks on three lanes, small enough to work out each expected time by hand.
// Tests refer to tracks by id, since an edit may add tracks or change the list. The table tests
// call SetUp and TearDown themselves to give every case a fresh start.
class LayoutEditTest : public EngineTest {
 public:
  // Lane 0: clips A 0-5 s and B 5-9 s; lane 1: a title 0-3 s; lane 2: images P 0-3 s and Q from
  // 3 s, which carries a 0.5 s paper slide (3.5 s long). The playhead is at 1 s.
  void SetUp() override {
    // The base class goes first, because everything below uses its engine.
    EngineTest::SetUp();
    const EditorTrack a = makeClip(0, 5);
    // The second argument is a length, not an end: 5 and 4 give 5-9 s. B therefore starts exactly
    // where A ends, which the dissolve cases need.
    const EditorTrack b = makeClip(5, 4);
    const EditorTrack title = makeText(0, 3);
    const EditorTrack p = makeImage(0, 3, 2);
    EditorTrack q = makeImage(3, 3.5, 2);
    q.imageTransition = ImageTransition::paperSlide;
    q.imageTransitionDuration = 0.5;
    A = a.id();
    B = b.id();
    T = title.id();
    P = p.id();
    Q = q.id();
    // This order is the one stateOf lists. The lane comes from each track's layerIndex and not
    // from its place in the list.
    engine->setTracks({a, b, title, p, q});
    engine->setCurrentTime(timeAt(1));
    // stateOf includes the length, so it has to be right before the first snapshot. B ends last,
    // which makes it 9 s.
    engine->updateMasterDuration();
    // Lets the work started by the setup finish. A rebuild still waiting here would be counted by
    // rebuildStarts as if the edit under test had caused it.
    ASSERT_TRUE(settle());
    // Comes last, so that LogCapture::lines() holds just what the test itself brings about.
    LogCapture::clear();
  }

  // The id must be in the list, as the index is used unchecked. The result is a reference, so read
  // it before the next edit changes the list.
  const EditorTrack& track(const QUuid& id) const { return engine->tracks()[indexOfTrack(engine->tracks(), id)]; }

  // True when a rebuild starts on the next turns of the event loop.
  bool rebuildStarts() {
    // The counter is read before the events run, because a rebuild is started from the event loop
    // and not inside the edit call. The call uses up those events, so asking twice about one edit
    // gives no second true.
    const int64_t before = engine->rebuildReentrancyCounter();
    drainEvents();
    return engine->rebuildReentrancyCounter() > before;
  }

  // Set again by every SetUp. An id copied before a later SetUp would not name the new tracks.
  QUuid A, B, T, P, Q;
};

using Edit = std::function<void(NoltEditorEngine&, const LayoutEditTest&)>;

// Each case takes a snapshot before and after its edit, then expects undo to return the first and
// redo the second. The expected names also pin how arguments choose a name: applyLayout is "Apply
// Layout" for pip but "Swap Layout" for fullScreen.
TEST_F(LayoutEditTest, EveryEditIsOneChangeAndOneStepThatUndoesAndRedoesExactly) {
  struct Case {
    const char* actionName;
    Edit edit;
  };
  // The table is built before the loop calls SetUp, so the lambdas take the fixture as a parameter
  // and read its ids when they run. Capturing an id here would keep one from an earlier setup.
  const Case cases[] = {
      {"Duplicate Text", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.duplicateText(t.T); }},
      {"Duplicate Clip", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.duplicateClip(t.A); }},
      {"Apply Cross-Dissolve", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.A, t.B, 1); }},
      {"Apply Dip to Black", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyDipToBlack(t.A, t.B, 1); }},
      {"Move Layer Up", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.moveLayer({t.A}, false); }},
      {"Move Layer Down", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.moveLayer({t.T, t.P}, true); }},
      {"Bring to Front", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.bringToFront({t.A}); }},
      {"Send to Back", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.sendToBack({t.Q}); }},
      {"Bring Forward", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.bringForward(t.A); }},
      {"Send Backward", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.sendBackward(t.T); }},
      {"Apply Layout", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyLayout(t.A, LayoutPreference::pip); }},
      {"Swap Layout", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyLayout(t.A, LayoutPreference::fullScreen); }},
      {"Apply 4-Way Grid", [](NoltEditorEngine& e, const LayoutEditTest&) { e.apply4WayGrid(LayoutPreference::split); }},
      {"Apply Page Curl (3D)",
       [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyPageFlipTransition(ImageTransition::pageCurl, t.P, t.Q, 1); }},
      {"Remove Page Flip Transition", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.removePageFlipTransition(t.Q); }},
      {"Apply Paper Slide (2D) to Lane",
       [](NoltEditorEngine& e, const LayoutEditTest&) { e.applyPageFlipTransitionToLane(ImageTransition::paperSlide, 2, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionName);
    // GoogleTest has already run SetUp once for this test and will run TearDown once more after
    // the body. Both must therefore bear being run again, here and in the other table tests.
    SetUp();
    const QStringList before = stateOf(*engine);
    // Created after SetUp, so the setTracks call there is not counted.
    QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
    c.edit(*engine, *this);
    const QStringList after = stateOf(*engine);
    // Guards the undo check below: an edit that did nothing would pass it without proving
    // anything.
    EXPECT_NE(after, before);
    // Read before the undo and redo, so the count covers the edit alone.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(engine->undoManager()->undoActionName(), QString::fromUtf8(c.actionName));
    // No events have run since the edit, so the length must be brought up to date within the edit
    // call, not by the later rebuild.
    EXPECT_EQ(engine->masterDuration(), timelineLength(engine->tracks()));
    EXPECT_TRUE(rebuildStarts());
    engine->undoManager()->undo();
    EXPECT_EQ(stateOf(*engine), before);
    engine->undoManager()->redo();
    EXPECT_EQ(stateOf(*engine), after);
    // Waits for work begun by the undo and redo before the engine is taken down.
    EXPECT_TRUE(settle());
    TearDown();
  }
}

// The edits here build on one another in a single engine, so their order matters to the lane
// numbers and to the log.
TEST_F(LayoutEditTest, SuccessesSayWhatTheyDidAndCopiesAreSelected) {
  engine->duplicateText(T);
  // A reference into the track list, used up before duplicateClip changes that list.
  const EditorTrack& textCopy = engine->tracks().last();
  EXPECT_EQ(engine->selectedTrackID(), textCopy.id());
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{textCopy.id()});
  // The setup fills lanes 0 to 2, so the copy gets lane 3. The clip copied next then lands on lane
  // 4, as its log line says.
  EXPECT_EQ(textCopy.layerIndex, 3);
  EXPECT_DOUBLE_EQ(textCopy.normalizedTextPosition.x(), 0.55);

  engine->duplicateClip(A);
  // The id is copied out here because more edits follow.
  const QUuid clipCopy = engine->tracks().last().id();
  EXPECT_EQ(engine->selectedTrackID(), clipCopy);

  engine->applyCrossDissolve(A, B, 1);
  engine->applyPageFlipTransition(ImageTransition::pageCurl, P, Q, 1);
  // P ended at 3 s, where Q starts. A curl of 1 s lengthens P to 4.0 s, so that its picture lasts
  // through the transition.
  EXPECT_EQ(track(P).endTimeInTimeline().seconds(), 4.0);
  // The whole log is compared, so an extra line or another order fails as well.
  EXPECT_EQ(LogCapture::lines(),
            (QStringList{
                QStringLiteral("📑 Engine: Duplicated text track to new layer."),
                QStringLiteral("📑 Engine: Duplicated track ") + uuidText(A) + QStringLiteral(" → new layer 4."),
                QStringLiteral("✨ Engine: Applied 1.0s cross-dissolve between ") + uuidText(A) + QStringLiteral(" and ") + uuidText(B),
                QStringLiteral("📖 Engine: Applied Page Curl (3D) (1.0s) between ") + uuidText(P) + QStringLiteral(" and ") + uuidText(Q),
            }));
}

TEST_F(LayoutEditTest, ADipToBlackFadesBothClipsByAtMostHalfTheShorterOne) {
  const EditorTrack first = makeClip(0, 3);
  const EditorTrack second = makeClip(3, 1.2);
  // Replaces the five tracks of the setup; track() below finds the new ones by id.
  engine->setTracks({first, second});
  engine->applyDipToBlack(first.id(), second.id(), 1);
  // One second was asked for, but half of the shorter clip is 1.2 / 2 = 0.6, and that smaller
  // value is used on both sides of the cut.
  EXPECT_EQ(track(first.id()).fadeOutDuration, 0.6);
  EXPECT_EQ(track(second.id()).fadeInDuration, 0.6);
  // The second clip stays at 3 s: a dip fades the clips without overlapping them.
  EXPECT_EQ(track(second.id()).startTimeInTimeline, timeAt(3));
  // The line reports the 0.6 s applied, not the 1 s requested.
  EXPECT_EQ(LogCapture::lines(), QStringList{QStringLiteral("✨ Engine: Applied 0.6s dip-to-black between ") +
                                             uuidText(first.id()) + QStringLiteral(" and ") + uuidText(second.id())});
}

TEST_F(LayoutEditTest, RefusalsChangeNothingAndRecordNoStep) {
  // Ordering comparisons with NaN are false, so a plain test such as "duration <= 0" lets it
  // through. Hence the cases of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A fresh id that no track has.
  const QUuid nobody = QUuid::createUuid();
  struct Case {
    const char* name;
    Edit edit;
    QString line;  // empty: refused without a word
  };
  const QString crossLanes = QStringLiteral("⚠️ Engine: Cross-dissolve requires tracks on the same layer.");
  const QString imageLanes = QStringLiteral("⚠️ Engine: Image transition requires tracks on the same layer.");
  const QString imageOrder =
      QStringLiteral("⚠️ Engine: Image transition requires two image tracks, the second starting after the first.");
  // Some cases pin the order of the checks: a page flip from P to A breaks both the lane rule and
  // the image rule, and the lane line is the one expected. The 9.0 s gap of the swapped dissolve
  // is the distance from B's end at 9 s to A's start at 0 s.
  const Case cases[] = {
      {"dissolve across lanes", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.A, t.T, 1); }, crossLanes},
      {"dissolve with the ids swapped", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.B, t.A, 1); },
       QStringLiteral("⚠️ Engine: Cross-dissolve requires contiguous tracks (gap: 9.0s).")},
      {"dissolve of zero seconds", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.A, t.B, 0); },
       QStringLiteral("⚠️ Engine: Cross-dissolve duration does not fit these tracks (duration: 0.0s).")},
      {"dissolve longer than the first clip",
       [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.A, t.B, 6); },
       QStringLiteral("⚠️ Engine: Cross-dissolve duration does not fit these tracks (duration: 6.0s).")},
      {"dissolve of no number", [nan](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.A, t.B, nan); },
       QStringLiteral("⚠️ Engine: Cross-dissolve duration does not fit these tracks (duration: nans).")},
      {"dissolve with a missing clip", [nobody](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyCrossDissolve(t.A, nobody, 1); }, {}},
      {"dip across lanes", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyDipToBlack(t.T, t.P, 1); },
       QStringLiteral("⚠️ Engine: Dip-to-black requires tracks on the same layer.")},
      {"dip of no number", [nan](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyDipToBlack(t.A, t.B, nan); },
       QStringLiteral("⚠️ Engine: Dip-to-black duration must be a finite number (duration: nans).")},
      {"text copy of a clip", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.duplicateText(t.A); },
       QStringLiteral("⚠️ Engine: Only text tracks can be duplicated currently.")},
      {"text copy of no track", [nobody](NoltEditorEngine& e, const LayoutEditTest&) { e.duplicateText(nobody); },
       QStringLiteral("⚠️ Engine: Only text tracks can be duplicated currently.")},
      {"clip copy of no track", [nobody](NoltEditorEngine& e, const LayoutEditTest&) { e.duplicateClip(nobody); }, {}},
      {"page flip across lanes",
       [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyPageFlipTransition(ImageTransition::pageCurl, t.P, t.A, 1); },
       imageLanes},
      {"page flip into an earlier image",
       [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyPageFlipTransition(ImageTransition::pageCurl, t.Q, t.P, 1); },
       imageOrder},
      {"page flip between clips that are no images",
       [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyPageFlipTransition(ImageTransition::pageCurl, t.A, t.B, 1); },
       imageOrder},
      {"page flip of no length",
       [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyPageFlipTransition(ImageTransition::pageCurl, t.P, t.Q, 0); }, {}},
      {"removing a flip that is not there", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.removePageFlipTransition(t.P); }, {}},
      {"page flips on a lane without two images",
       [](NoltEditorEngine& e, const LayoutEditTest&) { e.applyPageFlipTransitionToLane(ImageTransition::pageCurl, 0, 1); }, {}},
      {"an empty set to the front", [](NoltEditorEngine& e, const LayoutEditTest&) { e.bringToFront({}); }, {}},
      {"an empty set to the back", [](NoltEditorEngine& e, const LayoutEditTest&) { e.sendToBack({}); }, {}},
      {"an empty set down", [](NoltEditorEngine& e, const LayoutEditTest&) { e.moveLayer({}, true); }, {}},
      {"a layout for no track", [nobody](NoltEditorEngine& e, const LayoutEditTest&) { e.applyLayout(nobody, LayoutPreference::pip); }, {}},
      {"forward for no track", [nobody](NoltEditorEngine& e, const LayoutEditTest&) { e.bringForward(nobody); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const QStringList before = stateOf(*engine);
    QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
    c.edit(*engine, *this);
    EXPECT_EQ(stateOf(*engine), before);
    EXPECT_EQ(changes.count(), 0);
    // This also relies on SetUp leaving no step: setTracks is not recorded for undo.
    EXPECT_FALSE(engine->undoManager()->canUndo());
    EXPECT_FALSE(rebuildStarts());
    // Checked after rebuildStarts has run the events, so a line logged late would be caught too. A
    // case with an empty line demands an empty log.
    EXPECT_EQ(LogCapture::lines(), c.line.isEmpty() ? QStringList{} : QStringList{c.line});
    TearDown();
  }
}

// The counterpart of the refusals: these requests are valid but find nothing to alter, and still
// put their step on the undo stack.
TEST_F(LayoutEditTest, StepsWithNothingToDoStayRecorded) {
  struct Case {
    const char* actionName;
    Edit edit;
    // Whether a rebuild is expected although the tracks stay the same.
    bool rebuilds;
  };
  // A is already on the lowest lane and Q on the highest, so neither can move further. B has the
  // requested layout beforehand, set up in the loop.
  const Case cases[] = {
      {"Send Backward", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.sendBackward(t.A); }, false},
      {"Bring Forward", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.bringForward(t.Q); }, false},
      {"Swap Layout", [](NoltEditorEngine& e, const LayoutEditTest& t) { e.applyLayout(t.B, LayoutPreference::quad); }, false},
      {"Apply 4-Way Grid",
       [](NoltEditorEngine& e, const LayoutEditTest&) {
         // 20 s lies past the timeline's end at 9 s, so no track is under the playhead for the
         // grid to arrange. stateOf leaves out the playhead, so moving it does not upset the
         // comparison.
         e.setCurrentTime(timeAt(20));
         e.apply4WayGrid(LayoutPreference::split);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionName);
    SetUp();
    // Done before the snapshot, so that the edit meets a B that is already in quad. The case
    // expects no rebuild, which means this preparation must not start one either.
    if (QString::fromUtf8(c.actionName) == QStringLiteral("Swap Layout")) {
      // B alone in the layout it is given again.
      engine->editTracks([&](QList<EditorTrack>& tracks) { tracks[indexOfTrack(tracks, B)].layoutPreference = LayoutPreference::quad; });
    }
    const QStringList before = stateOf(*engine);
    c.edit(*engine, *this);
    EXPECT_EQ(stateOf(*engine), before);
    EXPECT_EQ(engine->undoManager()->undoActionName(), QString::fromUtf8(c.actionName));
    EXPECT_EQ(rebuildStarts(), c.rebuilds);
    TearDown();
  }
}

// The canvas starts in landscape, so two toggles end where they began, and the flag has to be
// checked after each step to show that anything happened.
TEST_F(LayoutEditTest, TheAspectToggleFlipsTheCanvasAndItsUndoFlipsItBack) {
  QSignalSpy flips(engine.get(), &NoltEditorEngine::isPortraitModeChanged);
  // Kept to show at the end that toggles, undos and redos leave the tracks alone.
  const QStringList tracks = stateOf(*engine);
  engine->toggleAspectRatio();
  EXPECT_TRUE(engine->isPortraitMode());
  EXPECT_TRUE(rebuildStarts());
  engine->toggleAspectRatio();
  EXPECT_FALSE(engine->isPortraitMode());
  // Runs what the second toggle has queued before the signals and log lines are counted.
  drainEvents();
  EXPECT_EQ(flips.count(), 2);
  // Two toggles are two steps, although together they cancel out; they are not merged.
  EXPECT_EQ(engine->undoManager()->undoCount(), 2);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Toggle Aspect Ratio"));
  EXPECT_EQ(LogCapture::lines(),
            (QStringList{QStringLiteral("🎬 Engine: Project aspect ratio swapped. Portrait Mode is now: true"),
                         QStringLiteral("🎬 Engine: Project aspect ratio swapped. Portrait Mode is now: false")}));

  // From landscape the flag goes true, false on the two undos, then true, false on the two redos.
  // The last undo, back to true, shows that a redone step can be undone again.
  engine->undoManager()->undo();
  EXPECT_TRUE(engine->isPortraitMode());
  engine->undoManager()->undo();
  EXPECT_FALSE(engine->isPortraitMode());
  engine->undoManager()->redo();
  EXPECT_TRUE(engine->isPortraitMode());
  engine->undoManager()->redo();
  EXPECT_FALSE(engine->isPortraitMode());
  engine->undoManager()->undo();
  EXPECT_TRUE(engine->isPortraitMode());
  EXPECT_EQ(stateOf(*engine), tracks);
  EXPECT_TRUE(settle());
}

}  // namespace
}  // namespace tovalen::test
