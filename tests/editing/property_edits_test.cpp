// The property edits over the track list: partners followed or not, the speed clamp, the two lane
// toggles and the position keyframes.
#include "editing/property_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {

// The sound's link is redirected to a third clip, so the pair is no longer mutual. Detaching
// follows the video's link and clears the sound's one too, without checking that it points back.
TEST(PropertyEditTest, DetachingClearsBothLinksWhateverThePartnerPointedTo) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  const EditorTrack stranger = makeClip(0, 1, 3);
  tracks[1].linkedTrackID = stranger.id();  // the partner points elsewhere
  tracks.append(stranger);
  EXPECT_TRUE(edits::detachAudio(tracks, tracks[0].id()));
  EXPECT_FALSE(tracks[0].linkedTrackID);
  EXPECT_FALSE(tracks[1].linkedTrackID);
  EXPECT_FALSE(edits::detachAudio(tracks, QUuid::createUuid()));
}

// The range is 0.1 to 8, ends included. NaN must become 8: comparisons with NaN are false, so the
// order in which the bounds are applied decides the outcome, and swapping operands could let NaN
// through or turn it into 0.1.
TEST(PropertyEditTest, TheSpeedIsClampedInSinglePrecisionAndGivenToThePartner) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float rate;
    float stored;
  } cases[] = {{20, 8}, {0.01f, 0.1f}, {-3, 0.1f}, {nan, 8}, {inf, 8}, {-inf, 0.1f}, {2.5f, 2.5f}, {8, 8}, {0.1f, 0.1f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(edits::clampedPlaybackRate(c.rate), c.stored);
  }
  QList<EditorTrack> tracks = makeVideoWithSound();
  // The change is made through the sound's id, which shows that the speed reaches the partner from
  // that side too, already clamped from 20 to 8.
  edits::changeSpeed(tracks, tracks[1].id(), 20);
  EXPECT_EQ(tracks[0].playbackRate, 8.0f);
  EXPECT_EQ(tracks[1].playbackRate, 8.0f);
}

// 10 s of source at speed 0.5 take 20 s. The clip then covers the next one, as a speed change does
// not ripple.
TEST(PropertyEditTest, ASlowerClipGrowsOverTheNextOneWhichStays) {
  QList<EditorTrack> tracks{makeClip(0, 10), makeClip(10, 5)};
  edits::changeSpeed(tracks, tracks[0].id(), 0.5f);
  EXPECT_EQ(tracks[0].endTimeInTimeline().seconds(), 20.0);
  EXPECT_EQ(startOf(tracks[1]), 10.0);
}

// The lane gets the opposite of its first clip's state, and all its clips are set to that one
// value. Here the first is hidden and the second visible, so both become visible; flipping each
// clip by itself would have hidden the second.
TEST(PropertyEditTest, TheFirstClipOfALaneDecidesItsVisibility) {
  QList<EditorTrack> tracks{makeClip(0, 1, 2), makeClip(1, 1, 2), makeClip(0, 1, 0)};
  tracks[0].isVisible = false;
  edits::toggleLaneVisibility(tracks, 2);
  EXPECT_TRUE(tracks[0].isVisible);
  EXPECT_TRUE(tracks[1].isVisible);
  EXPECT_TRUE(tracks[2].isVisible);
  edits::toggleLaneVisibility(tracks, 2);
  EXPECT_FALSE(tracks[0].isVisible);
  EXPECT_FALSE(tracks[1].isVisible);
  EXPECT_TRUE(tracks[2].isVisible);
  edits::toggleLaneVisibility(tracks, 7);  // an empty lane: nothing to change
  EXPECT_TRUE(tracks[2].isVisible);
}

// One clip above zero is enough for the toggle to mute the whole lane. With none audible it sets
// all of them to 1, so the earlier 0.5 is not restored. The sound on lane 1 keeps its volume
// although its video is on the toggled lane.
TEST(PropertyEditTest, ALaneIsMutedWhileOneClipIsAudibleAndItsPartnersStay) {
  QList<EditorTrack> tracks = makeVideoWithSound();  // lanes 0 and 1, partners
  tracks[0].volume = 0;
  tracks.append(makeClip(8, 1, 0));
  tracks[2].volume = 0.5f;
  edits::toggleLaneMute(tracks, 0);
  EXPECT_EQ(tracks[0].volume, 0.0f);
  EXPECT_EQ(tracks[2].volume, 0.0f);
  EXPECT_EQ(tracks[1].volume, 1.0f);
  edits::toggleLaneMute(tracks, 0);
  EXPECT_EQ(tracks[0].volume, 1.0f);
  EXPECT_EQ(tracks[2].volume, 1.0f);
}

TEST(PropertyEditTest, VolumeAndFadesReachThePartnerOnlyWhenAsked) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  tracks[0].fadeInDuration = tracks[1].fadeInDuration = 0.7;
  edits::setVolume(tracks, tracks[0].id(), 0.25f, false);
  EXPECT_EQ(tracks[0].volume, 0.25f);
  EXPECT_EQ(tracks[1].volume, 1.0f);
  edits::setVolume(tracks, tracks[0].id(), 1.75f, true);  // stored as it arrives
  EXPECT_EQ(tracks[1].volume, 1.75f);
  // An absent fade-in leaves the 0.7 set above on both tracks, while the fade-out goes from the
  // sound to its video.
  edits::setFades(tracks, tracks[1].id(), std::nullopt, 2.0, true);
  for (const EditorTrack& t : tracks) {
    EXPECT_EQ(t.fadeInDuration, 0.7);
    EXPECT_EQ(t.fadeOutDuration, 2.0);
  }
}

// Only keys less than 0.01 s away are replaced. With the new key at 2 s, the one at 1.995 s is
// 0.005 s away and goes, and the one at 2.020 s stays. A distance of exactly 0.01 s is enough to
// stay.
TEST(PropertyEditTest, AKeyframeReplacesKeysWithinOneHundredthOfASecondAndIsClamped) {
  const struct {
    const char* name;
    QList<double> before;  // key times, seconds at timescale 600000
    MediaTime at;
    QPointF position;
    QList<double> after;
    QPointF stored;
  } cases[] = {
      {"1.995 s goes, 2.020 s stays", {1.995, 2.020}, MediaTime::make(60, 30), {0.2, 0.3}, {2.0, 2.020}, {0.2, 0.3}},
      {"exactly 0.01 s away stays", {0}, MediaTime::make(1, 100), {0, 0}, {0, 0.01}, {0, 0}},
      {"sorted among the others", {3, 1}, MediaTime::make(60, 30), {0, 0}, {1, 2.0, 3}, {0, 0}},
      {"clamped to -1 ... 1", {}, MediaTime::make(60, 30), {1.5, -3}, {2.0}, {1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack t = makeClip(0, 10);
    QList<PositionKeyframe> keys;
    // Old keys are built with (9, 9), which no row expects as the stored position, so an old key
    // cannot pass for the new one. At timescale 600000 the times in the table are whole numbers,
    // 1.995 s being 1197000.
    for (double s : c.before) keys.append(PositionKeyframe(MediaTime::fromSeconds(s, 600000), QPointF(9, 9)));
    t.setPositionKeyframes(keys);
    // This crop key has the same time as most of the new position keys and must survive, since the
    // two lists are edited separately.
    t.setCropScaleKeyframes({CropScaleKeyframe(timeAt(2), 1.5f)});
    const MediaTime& at = c.at;
    edits::addPositionKeyframe(t, at, c.position);
    QList<double> times;
    for (const PositionKeyframe& k : t.positionKeyframes()) {
      times.append(k.time.seconds());
      if (k.time == at) {
        EXPECT_EQ(k.value, c.stored);
        EXPECT_EQ(k.time.timescale(), at.timescale());  // kept as given
      }
    }
    // This also covers the case in which no key matched in the loop, because each row's list
    // contains the new time.
    EXPECT_EQ(times, c.after);
    EXPECT_EQ(t.cropScaleKeyframes().size(), 1);
  }
}

}  // namespace
}  // namespace tovalen::test
