/*
 * Checks how a player item keeps its composition and settings, and how it becomes ready or fails
 * once a player has it. The first test uses an item alone; the others make one current in a
 * recording player driven by a manual clock. There the status leaves Unknown when the clock
 * advances or, for a held item, when the test calls prepareCurrentItem. The duration is indefinite
 * before that and after a failure.
 */
#include "platform/av/recording_player.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tovalen;
using namespace std::chrono_literals;

namespace {

// A composition two seconds long: a video track of one empty range.
MutableComposition twoSeconds() {
  MutableComposition c;
  // An empty range gives the track its length without a media file; the call's result converts to
  // true only on an error.
  EXPECT_FALSE(c.addMutableTrack(MediaType::Video)->insertEmptyTimeRange({MediaTime::zero(), MediaTime::make(2, 1)}));
  return c;
}

}  // namespace

TEST(PlayerItemTest, AnItemPlaysACopyOfItsCompositionWithItsSettings) {
  MutableComposition c = twoSeconds();
  PlayerItem item(c);
  // Later edits of the composition do not reach the item.
  ASSERT_FALSE(c.addMutableTrack(MediaType::Audio)->insertEmptyTimeRange({MediaTime::zero(), MediaTime::make(5, 1)}));
  ASSERT_NE(item.composition(), nullptr);
  // If the item shared the composition, the five-second audio track would make this 5 s and the
  // track count 2.
  EXPECT_EQ(item.composition()->duration(), MediaTime::make(2, 1));
  EXPECT_EQ(item.composition()->tracks().size(), 1u);
  EXPECT_TRUE(item.duration().isIndefinite()) << "not ready yet";

  EXPECT_EQ(item.videoComposition(), nullptr);
  EXPECT_EQ(item.audioMix(), nullptr);
  EXPECT_EQ(item.audioTimePitchAlgorithm(), AudioTimePitchAlgorithm::TimeDomain);
  VideoComposition vc;
  vc.renderSize = QSize(1920, 1080);
  vc.frameDuration = MediaTime::make(1, 25);
  item.setVideoComposition(vc);
  item.setAudioTimePitchAlgorithm(AudioTimePitchAlgorithm::Spectral);
  AudioMixInputParameters quiet(1);
  quiet.setVolumeRamp(0.5f, 0.5f, {MediaTime::zero(), MediaTime::make(1, 1)});
  AudioMix mix;
  mix.setInputParameters({quiet});
  item.setAudioMix(mix);
  ASSERT_NE(item.videoComposition(), nullptr);
  EXPECT_EQ(item.videoComposition()->renderSize, QSize(1920, 1080));
  EXPECT_EQ(item.audioTimePitchAlgorithm(), AudioTimePitchAlgorithm::Spectral);
  // Taken before the mix is cleared, so the last check reads the old one: 1/2 s lies inside its
  // ramp from 0 to 1 s, which runs from 0.5 to 0.5 and so gives 0.5 throughout.
  const auto held = item.audioMix();
  item.setAudioMix(std::nullopt);
  EXPECT_EQ(item.audioMix(), nullptr);
  EXPECT_EQ(held->volumeAtTime(1, MediaTime::make(1, 2)), 0.5f) << "a replaced mix stays whole for whoever holds it";
}

TEST(PlayerItemTest, TheTestPlayerMakesCompositionItemsReadyOnItsNextTurn) {
  auto clock = std::make_shared<ManualClock>();
  RecordingPlayer player(clock);
  auto item = std::make_shared<PlayerItem>(twoSeconds());
  player.replaceCurrentItem(item);
  EXPECT_EQ(item->status(), PlayerItemStatus::Unknown);
  // Advancing by nothing is enough to run the work already due.
  clock->advance(0ms);
  EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
  EXPECT_EQ(item->duration(), MediaTime::make(2, 1));
  EXPECT_FALSE(player.prepareCurrentItem()) << "nothing waits any more";

  // Its own test items keep the status they are given.
  auto recording = std::make_shared<RecordingPlayerItem>(MediaTime::make(1, 1), PlayerItemStatus::Unknown);
  player.replaceCurrentItem(recording);
  clock->advance(0ms);
  EXPECT_EQ(recording->status(), PlayerItemStatus::Unknown);
}

TEST(PlayerItemTest, HeldItemsWaitUntilATestPreparesThemAndTheStatusReadsFromAnyThread) {
  auto clock = std::make_shared<ManualClock>();
  RecordingPlayer player(clock);
  player.setHoldItems(true);
  auto item = std::make_shared<PlayerItem>(twoSeconds());
  player.replaceCurrentItem(item);
  // A whole second passes here, so it is the hold and not a lack of time that keeps the status
  // Unknown.
  clock->advance(1s);
  EXPECT_EQ(item->status(), PlayerItemStatus::Unknown);

  // A status watch on another thread sees the failure and its error.
  std::optional<QString> seen;
  std::thread watch([&] {
    while (item->status() == PlayerItemStatus::Unknown) test::letOtherThreadsRun();
    // Read as soon as the status changes, so the error must be in place by the time Failed is
    // visible.
    seen = item->error();
  });
  ASSERT_TRUE(player.prepareCurrentItem(QStringLiteral("Cannot open \"a.mp4\".")));
  // The join orders the thread's write to seen before the read below, which therefore needs no
  // lock.
  watch.join();
  EXPECT_EQ(item->status(), PlayerItemStatus::Failed);
  EXPECT_EQ(seen, QStringLiteral("Cannot open \"a.mp4\"."));
  EXPECT_TRUE(item->duration().isIndefinite());
}
