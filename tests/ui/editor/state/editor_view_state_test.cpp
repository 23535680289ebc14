/*
 * Drives the view state through its setters and the engine it watches, then reads back fields and
 * signals. The fixture supplies both objects, with no tracks and a timeline height of 160. Some
 * tests act on the view directly; others change tracks or the selection on the engine and expect
 * the view to follow. Timeline height, inspector visibility and the edited mark are the state that
 * links the two sides.
 */
#include "ui/editor/state/editor_view_state.h"

#include "view_state_fixture.h"

#include <QSignalSpy>

namespace tovalen {
namespace {

using test::EditorViewStateTest;

TEST_F(EditorViewStateTest, StartsWithTheWindowsInitialValues) {
  const QVariantMap f = view->plainFields();
  // Every flag starts false; the few fields that start elsewhere are listed.
  const QVariantMap expected{
      {QStringLiteral("ttsRate"), 0.5},
      {QStringLiteral("ttsPitch"), 1.0},
      {QStringLiteral("ttsLanguage"), QStringLiteral("en-US")},
      {QStringLiteral("captionLanguage"), QStringLiteral("en-US")},
      {QStringLiteral("batchShiftSeconds"), 0.0},
      {QStringLiteral("gapDurationString"), QStringLiteral("2.0")},
      {QStringLiteral("activeDrawTool"), QStringLiteral("pen")},
      {QStringLiteral("activeDrawLineWidth"), 4.0},
      {QStringLiteral("timelineHeight"), 160.0},
      {QStringLiteral("dragStartHeight"), 160.0},
      {QStringLiteral("timecodeInput"), QString()},
      {QStringLiteral("exportStart"), 0.0},
      {QStringLiteral("exportDuration"), 0.0},
  };
  // Walks the fields the view reports, not the expected list, so a newly added field is held to
  // the default rule: false for a bool, null for anything else.
  for (auto it = f.begin(); it != f.end(); ++it) {
    if (expected.contains(it.key())) {
      // Compared as text, so the number type behind a field does not matter: 160 and 160.0 both
      // read "160".
      EXPECT_EQ(it.value().toString(), expected.value(it.key()).toString()) << it.key().toStdString();
    } else if (it.value().typeId() == QMetaType::Bool) {
      EXPECT_FALSE(it.value().toBool()) << it.key().toStdString();
    } else if (it.key() != QStringLiteral("activeDrawColor")) {
      EXPECT_TRUE(it.value().isNull()) << it.key().toStdString() << " should start absent";
    }
  }
  EXPECT_EQ(view->activeDrawColor(), EditorViewState::kDefaultDrawColor);
}

TEST_F(EditorViewStateTest, SignalsOnlyRealChanges) {
  QSignalSpy height(view.get(), &EditorViewState::timelineHeightChanged);
  QSignalSpy url(view.get(), &EditorViewState::pendingDropURLChanged);
  // 160 is already the height, so this call must stay silent; of the three calls just the first
  // 300 counts.
  view->setTimelineHeight(160);
  view->setTimelineHeight(300);
  view->setTimelineHeight(300);
  view->setPendingDropURL(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")));
  view->setPendingDropURL(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")));
  view->setPendingDropURL(std::nullopt);
  EXPECT_EQ(height.count(), 1);
  // Absent to a.mov is one change, the same URL again is none, and back to absent is the second.
  EXPECT_EQ(url.count(), 2);
  EXPECT_EQ(view->plainFields().value(QStringLiteral("timelineHeight")).toDouble(), 300.0);
}

}  // namespace
}  // namespace tovalen

namespace tovalen {
namespace {

using test::EditorViewStateTest;

TEST_F(EditorViewStateTest, ResizeHandleHoldsTheTimelineBetweenItsLimits) {
  struct Step {
    double translation;  // of the drag so far; negative is up
    bool release;
    double height;
  };
  // The base moves on release, not on each move: from 100, -50 gives 150 and then -90 gives 190,
  // not 240.
  const Step steps[] = {
      {-1000, true, 800},  // up from 160: held at 800
      {1000, true, 100},   // down from 800: held at 100
      {-50, false, 150},   // the next drag starts from the released height
      {-90, true, 190},
      {20, true, 170},
  };
  view->dragTimelineHandle(-300);  // an empty timeline has no handle
  EXPECT_EQ(view->timelineHeight(), 160);
  engine->setTracks({test::makeClip(0, 5)});
  for (const Step& s : steps) {
    view->dragTimelineHandle(s.translation);
    EXPECT_EQ(view->timelineHeight(), s.height) << s.translation;
    // The held height becomes the next base. Had the first drag left 1160 instead of 800, the
    // second would end at 160, not 100.
    if (s.release) view->endTimelineHandleDrag();
  }
  EXPECT_EQ(view->dragStartHeight(), 170);
  engine->setTracks({});  // the height set earlier stays
  EXPECT_EQ(view->timelineHeight(), 170);
}

TEST_F(EditorViewStateTest, SelectingAClipShowsTheInspectorAndClearingKeepsIt) {
  engine->setTracks({test::makeClip(0, 5)});
  engine->setSelectedTrackID(engine->tracks()[0].id());
  EXPECT_TRUE(view->isInspectorVisible());
  engine->setSelectedTrackID(std::nullopt);
  EXPECT_TRUE(view->isInspectorVisible());
  view->toggleInspector();
  EXPECT_FALSE(view->isInspectorVisible());
  view->toggleInspector();
  EXPECT_TRUE(view->isInspectorVisible());
}

TEST_F(EditorViewStateTest, BannerDismissalAndTheEditedMark) {
  engine->setCompositionError(QStringLiteral("Cannot decode"));
  view->dismissCompositionError();
  EXPECT_FALSE(engine->compositionError().has_value());

  engine->setTracks({test::makeClip(0, 5)});
  // Created after the tracks are set, so it counts the edit alone.
  QSignalSpy edited(view.get(), &EditorViewState::documentEditedChanged);
  engine->insertGap(test::timeAt(0), test::timeAt(1));  // an undoable edit marks the project
  ASSERT_EQ(edited.count(), 1);
  EXPECT_TRUE(edited.at(0).at(0).toBool());
  EXPECT_TRUE(view->isDocumentEdited());
}

}  // namespace
}  // namespace tovalen
