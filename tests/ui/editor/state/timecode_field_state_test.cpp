// The timecode field's rules over the engine: a click edits the readout's text, Return seeks to
// what was typed and Escape does not, scrubs move the playhead from where the drag began with
// latest-wins seeks (one in flight, the newest waiting), and nothing happens without tracks.
#include "ui/editor/state/timecode.h"

#include "view_state_fixture.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

using TimecodeFieldStateTest = EditorViewStateTest;

TEST_F(TimecodeFieldStateTest, ClickEditsTheReadoutAndReturnSeeksWhatWasTyped) {
  // Without tracks nothing starts.
  view->beginTimecodeEdit(QStringLiteral("00:00:00:00"));
  EXPECT_FALSE(view->isEditingTimecode());
  view->scrubTimecode(50);
  EXPECT_FALSE(view->timecodeScrubBase().has_value());

  engine->setTracks({makeClip(0, 60)});
  engine->seek(timeAt(12.345));
  settle();
  EXPECT_EQ(view->timecodeReadout(), QStringLiteral("00:00:12:10"));

  struct Case {
    const char* typed;
    bool escape;
    double playhead;
  };
  const Case cases[] = {
      {"00:00:12:10", false, 12 + 10.0 / 30},  // the readout as it was: the start of its frame
      {"+1.5", false, -1},  // relative: 1.5 s on
      {"1:30", false, 90},  // past the end is kept
      {"garbage", false, 90},
      {"0:-30", false, 0},
      {"5:00", true, 0},  // Escape seeks nothing
  };
  for (const Case& c : cases) {
    view->beginTimecodeEdit(view->timecodeReadout());
    ASSERT_TRUE(view->isEditingTimecode()) << c.typed;
    EXPECT_EQ(view->timecodeInput(), view->timecodeReadout());
    const double before = engine->currentTime().seconds();
    view->setTimecodeInput(QString::fromUtf8(c.typed));
    if (c.escape) {
      view->cancelTimecodeEdit();
    } else {
      view->commitTimecodeInput();
    }
    settle();
    EXPECT_FALSE(view->isEditingTimecode()) << c.typed;
    if (c.playhead < 0) {
      EXPECT_NEAR(engine->currentTime().seconds(), before + 1.5, 1e-3) << c.typed;
    } else {
      EXPECT_NEAR(engine->currentTime().seconds(), c.playhead, 1e-3) << c.typed;
    }
  }
}

TEST_F(TimecodeFieldStateTest, ScrubSeeksAreLatestWinsAndEndOnTheLastTarget) {
  engine->setTracks({makeClip(0, 60)});
  engine->updateMasterDuration();
  engine->seek(timeAt(10));
  settle();
  player()->setHoldSeeks(true);
  const int seeksBefore = player()->seekCount();

  // A drag's moves: the playhead follows each one at once.
  int landed = 0;
  const double moves[] = {10, 20, 30, 40, 50};
  for (double dx : moves) {
    view->scrubTimecode(dx);
    EXPECT_NEAR(engine->currentTime().seconds(), 10 + 0.1 * dx, 1e-3);
  }
  engine->scrubSeek(timeAt(15), [&landed] { ++landed; });
  // One seek went to the player; the newest target waits behind it.
  EXPECT_EQ(player()->seekCount() - seeksBefore, 1);
  EXPECT_TRUE(player()->completePendingSeek());
  drainEvents();
  EXPECT_EQ(player()->seekCount() - seeksBefore, 2);
  EXPECT_EQ(landed, 0);
  EXPECT_TRUE(player()->completePendingSeek());
  drainEvents();
  EXPECT_EQ(landed, 1);
  EXPECT_FALSE(player()->hasPendingSeek());
  // The second seek the player saw was the last target: the ones between were never asked for.
  EXPECT_TRUE(player()->calls().last().startsWith(QStringLiteral("seek 9000/600"))) << player()->calls().last().toStdString();
  EXPECT_NEAR(engine->currentTime().seconds(), 15, 1e-9);
  view->endTimecodeScrub();
  EXPECT_FALSE(view->timecodeScrubBase().has_value());

  // The next drag starts from where the playhead is now; past the end it stops at the end.
  player()->setHoldSeeks(false);
  view->scrubTimecode(1000);
  settle();
  EXPECT_NEAR(engine->currentTime().seconds(), 60, 1e-9);
  view->endTimecodeScrub();
  view->scrubTimecode(-1000);
  settle();
  EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 0);

  // A plain seek drops a waiting scrub target: the picture ends where the plain seek went.
  player()->setHoldSeeks(true);
  engine->scrubSeek(timeAt(5));
  engine->scrubSeek(timeAt(6));
  engine->seek(timeAt(30));
  while (player()->completePendingSeek()) drainEvents();
  settle();
  EXPECT_NEAR(engine->currentTime().seconds(), 30, 1e-9);
}

}  // namespace
}  // namespace tovalen::test
