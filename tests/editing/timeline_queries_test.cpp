// What is read off the track list: the timeline length, the image-only test and the media left
// under the playhead for motion tracking.
#include "editing/timeline_queries.h"

#include "editing/track_makers.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

TEST(TimelineLength, IsTheLatestEndAtTimescale600) {
  struct Case {
    float rate;
    double expectedEnd;
  };
  // A clip at 5 s with 10 s of source, and a shorter text overlay.
  for (const Case c : {Case{1.0f, 15.0}, Case{2.0f, 10.0}, Case{0.5f, 25.0}, Case{0.0f, 15.0}, Case{-1.0f, 15.0}}) {
    EditorTrack clip = makeClip(5, 10);
    clip.playbackRate = c.rate;
    const MediaTime length = timelineLength({clip, makeText(0, 2)});
    EXPECT_EQ(length.timescale(), 600) << c.rate;
    EXPECT_DOUBLE_EQ(length.seconds(), c.expectedEnd) << c.rate;
  }
  // An end between two 1/600 s ticks rounds half away from zero: 1/1200 s -> 1/600 s.
  EditorTrack tiny = makeClip(0, 0);
  tiny.timeRangeInAsset.duration = MediaTime::make(1, 1200);
  EXPECT_EQ(timelineLength({tiny}).value(), 1);
  EXPECT_EQ(timelineLength({tiny}).timescale(), 600);
  // Hidden tracks count like any other; an empty timeline is zero at timescale 600.
  EditorTrack hidden = makeClip(0, 30);
  hidden.isVisible = false;
  EXPECT_DOUBLE_EQ(timelineLength({makeClip(0, 4), hidden}).seconds(), 30.0);
  EXPECT_EQ(timelineLength({}).value(), 0);
  EXPECT_EQ(timelineLength({}).timescale(), 600);
}

TEST(AvailableTrackingDuration, IsWhatRemainsOfTheClipUnderThePlayhead) {
  EditorTrack fast = makeClip(0, 10);
  fast.playbackRate = 2.0f;  // 5 s on the timeline
  EditorTrack late = makeClip(0, 20);
  struct Case {
    const char* name;
    QList<EditorTrack> tracks;
    double playhead;
    double expected;
  };
  const Case cases[] = {
      {"no tracks", {}, 0, 5.0},
      {"overlays only", {makeText(0, 10)}, 1, 5.0},
      {"rate 2", {fast}, 1, 4.0},
      {"close to the end", {makeClip(0, 10)}, 9.95, 0.1},
      {"exactly at the end: the next track decides", {makeClip(0, 10), makeClip(5, 8)}, 10, 3.0},
      {"exactly at the end and nothing after", {makeClip(0, 10)}, 10, 5.0},
      {"overlapping: the earlier in the list decides", {fast, late}, 1, 4.0},
      {"not yet started", {makeClip(3, 10)}, 1, 5.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(availableTrackingDuration(c.tracks, MediaTime::fromSeconds(c.playhead, 600)), c.expected, 1e-9)
        << c.name;
  }
}

TEST(ImageOnlyTimeline, NeedsAPictureAndNoVideoClip) {
  EditorTrack audio = makeClip(0, 5);
  audio.isAudioOnly = true;
  EditorTrack image = makeText(0, 5);
  image.textPayload.reset();
  image.imageURL = QUrl::fromLocalFile(QStringLiteral("/pics/a.png"));
  struct Case {
    const char* name;
    QList<EditorTrack> tracks;
    bool imageOnly;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"text only", {makeText(0, 5)}, true},
      {"audio only", {audio}, false},
      {"image with separate audio", {image, audio}, true},
      {"video under an image", {makeClip(0, 5), image}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isImageOnlyTimeline(c.tracks), c.imageOnly) << c.name;
}

}  // namespace
}  // namespace tovalen::test
