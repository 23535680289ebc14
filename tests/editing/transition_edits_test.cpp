// Cross-dissolves, dips to black and page flips between neighbouring clips of a lane.
#include "editing/timeline_queries.h"
#include "editing/transition_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {

// Checks the three kinds of transition on plain track values, without an engine or a player. The
// dissolve and the dip take a whole list and the ids of a pair, the single page flip takes the two
// tracks themselves, and the lane edit takes a list and a lane number. Each test builds its tracks
// with the makers, runs the edit and reads starts, ends and fades back from the changed tracks.
// After an edit that may reorder the list, tracks are found by id, since an index may then name
// another clip.
double endOf(const EditorTrack& t) { return t.endTimeInTimeline().seconds(); }

// The id must be in the list, because the index is used unchecked. The result refers into the list
// and is valid only until the list changes.
const EditorTrack& byID(const QList<EditorTrack>& tracks, const QUuid& id) { return tracks[indexOfTrack(tracks, id)]; }

TEST(CrossDissolveTest, EverythingFromTheSecondClipOnMovesLeftAndTheOverlapMixesTheTwo) {
  // Lane 0: A 0-5 s, B 5-9 s; B's sound on lane 1 at 5-9 s; a title on lane 2 at 6-8 s.
  const EditorTrack a = makeClip(0, 5);
  EditorTrack b = makeClip(5, 4);
  EditorTrack sound = makeClip(5, 4, 1);
  sound.isAudioOnly = true;
  // Linked before the list is made, as the list holds copies: a link made on b and sound
  // afterwards would not reach them.
  linkPair(b, sound);
  EditorTrack title = makeText(6, 2);
  title.layerIndex = 2;
  QList<EditorTrack> tracks{a, b, sound, title};
  tracks[0].fadeOutDuration = 0.3;  // an earlier fade-out would dim the mix
  tracks[0].fadeInDuration = 0.2;
  tracks[1].fadeOutDuration = 0.4;

  ASSERT_TRUE(edits::crossDissolveFits(tracks, tracks[0], tracks[1], 1));
  edits::applyCrossDissolve(tracks, a.id(), b.id(), 1);
  EXPECT_EQ(startOf(tracks[0]), 0.0);
  // The second clip moves left by the duration, 5 - 1 = 4, while the first still ends at 5, so the
  // overlap of 4-5 s is as long as the dissolve.
  EXPECT_EQ(startOf(tracks[1]), 4.0);
  EXPECT_EQ(endOf(tracks[1]), 8.0);
  EXPECT_EQ(startOf(tracks[2]), 4.0);
  // The title is neither on the pair's lane nor linked to it. It moves from 6 to 5 because it
  // starts after the second clip did.
  EXPECT_EQ(startOf(tracks[3]), 5.0);
  // The incoming clip fades in over the outgoing one, which stays opaque.
  EXPECT_EQ(tracks[0].fadeOutDuration, 0.0);
  // The fades on the outer sides of the pair do not belong to the transition and keep their
  // lengths.
  EXPECT_EQ(tracks[0].fadeInDuration, 0.2);
  EXPECT_EQ(tracks[1].fadeInDuration, 1.0);
  EXPECT_EQ(tracks[1].fadeOutDuration, 0.4);
  EXPECT_EQ(tracks[2].fadeInDuration, 0.0) << "the partner's fades are not touched";
}

TEST(CrossDissolveTest, OnlyThePictureDrawnInFrontFades) {
  const auto audio = [](EditorTrack t) {
    t.isAudioOnly = true;
    return t;
  };
  struct Case {
    const char* name;
    EditorTrack first, second;
    bool secondListedFirst;
    double firstFadeOut, secondFadeIn;
  };
  const Case cases[] = {
      {"two clips: the incoming one fades in on top", makeClip(0, 3), makeClip(3, 3), false, 0, 1},
      {"listed the other way round: the incoming one is put after", makeClip(0, 3), makeClip(3, 3), true, 0, 1},
      {"a video into an image, which is drawn in front", makeClip(0, 3), makeImage(3, 3), true, 0, 1},
      {"an image into a video, which is drawn behind: the image fades out", makeImage(0, 3), makeClip(3, 3), false, 1, 0},
      {"two sounds cross-fade", audio(makeClip(0, 3)), audio(makeClip(3, 3)), false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack second = c.second;
    // A fade-in that is there beforehand shows that an expected 0 is written by the edit and not
    // just left over from a new track.
    second.fadeInDuration = 0.25;
    // Stands between the two in the list and on another lane, so that a change of list order shows
    // in the ids compared below.
    const EditorTrack other = makeClip(0, 9, 1);
    QList<EditorTrack> tracks = c.secondListedFirst ? QList<EditorTrack>{second, other, c.first}
                                                    : QList<EditorTrack>{c.first, other, second};
    edits::applyCrossDissolve(tracks, c.first.id(), second.id(), 1);
    EXPECT_EQ(byID(tracks, c.first.id()).fadeOutDuration, c.firstFadeOut);
    EXPECT_EQ(byID(tracks, second.id()).fadeInDuration, c.secondFadeIn);
    EXPECT_EQ(startOf(byID(tracks, second.id())), 2.0);
    // Clips of one kind stack in list order: the incoming one ends up right after the other.
    const bool oneKind = second.isVideoClip() == c.first.isVideoClip() && !second.isAudioOnly;
    const QList<QUuid> order{tracks[0].id(), tracks[1].id(), tracks[2].id()};
    // Already in stacking order, the list must stay as it was built. Listed the other way round,
    // two videos go from second, other, first to other, first, second; a video and an image stay
    // put, since their order in the list does not decide which is in front.
    if (!c.secondListedFirst) {
      EXPECT_EQ(order, (QList<QUuid>{c.first.id(), other.id(), second.id()}));
    }
    else if (oneKind) EXPECT_EQ(order, (QList<QUuid>{other.id(), c.first.id(), second.id()}));
    else EXPECT_EQ(order, (QList<QUuid>{second.id(), other.id(), c.first.id()}));
  }
}

TEST(CrossDissolveTest, ADurationThatDoesNotFitIsRefused) {
  struct Case {
    const char* name;
    double secondStart;
    double duration;
    bool fits;
  };
  // Every ordered comparison with NaN is false, so a test that only refuses durations above a
  // limit would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A from 0 s to 1 s; B from SECONDSTART.
  const Case cases[] = {
      {"the whole first clip", 1, 1, true},       {"zero", 1, 0, false},
      {"negative", 1, -0.5, false},               {"not a number", 1, nan, false},
      {"infinite", 1, inf, false},                {"longer than the first clip", 1, 1.5, false},
      {"would move the second before 0", 0.95, 1, false},  {"just fits after an overlap", 0.95, 0.95, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second clip may move back to 0 but not before it: from 0.95 s a duration of 0.95 lands
    // on 0 and fits, while 1 would land on -0.05.
    const QList<EditorTrack> tracks{makeClip(0, 1), makeClip(c.secondStart, 2)};
    EXPECT_EQ(edits::crossDissolveFits(tracks, tracks[0], tracks[1], c.duration), c.fits);
  }
}

TEST(DipToBlackTest, TheFadeIsAtMostHalfTheShorterClipAndNothingMoves) {
  struct Case {
    double first, second, requested, fade;
  };
  // Half of 1.2 s cuts a request of 1 to 0.6, half of 1 s cuts 2 to 0.5, and 0.5 is below half of
  // 4 s and stays.
  const Case cases[] = {{3, 1.2, 1, 0.6}, {3, 1, 2, 0.5}, {4, 4, 0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    QList<EditorTrack> tracks{makeClip(0, c.first), makeClip(c.first, c.second)};
    // This only works out the length; the tracks change in the next call, which is given the
    // shortened value and not the request.
    const double fade = edits::dipToBlackFade(tracks[0], tracks[1], c.requested);
    EXPECT_DOUBLE_EQ(fade, c.fade);
    edits::applyDipToBlack(tracks, tracks[0].id(), tracks[1].id(), fade);
    EXPECT_EQ(tracks[0].fadeOutDuration, fade);
    EXPECT_EQ(tracks[1].fadeInDuration, fade);
    EXPECT_EQ(startOf(tracks[1]), c.first);
  }
}

TEST(TransitionGapTest, TheGapIsADistanceEitherWay) {
  const EditorTrack a = makeClip(0, 5);
  // Compared with a tolerance because 5.05 - 5 is not exactly 0.05 in binary floating point.
  EXPECT_NEAR(edits::transitionGap(a, makeClip(5.05, 1)), 0.05, 1e-9);
  EXPECT_NEAR(edits::transitionGap(a, makeClip(4.95, 1)), 0.05, 1e-9);
  EXPECT_NEAR(edits::transitionGap(a, makeClip(5.2, 1)), 0.2, 1e-9);
  EXPECT_NEAR(edits::transitionGap(makeClip(5, 1), a), 6.0, 1e-9) << "swapped ids measure from the later clip's end";
}

TEST(PageFlipTest, APairOverlapsByTheFlipAndRemovingItGivesTheOverlapBack) {
  struct Case {
    double firstSeconds, secondSeconds, requested;
    float rate;
    double flip, firstEnd, firstSource;
  };
  // A flip is cut to half of these equally long clips, so 5 s on clips of 3 s becomes 1.5. The
  // first clip's end grows by the flip, 3 + 1.5 = 4.5, and its source length is that end times the
  // rate.
  const Case cases[] = {
      {3, 3, 1, 1, 1, 4, 4},
      {3, 3, 5, 1, 1.5, 4.5, 4.5},
      {1, 1, 2, 1, 0.5, 1.5, 1.5},
      {3, 3, 1, 2, 1, 4, 8},  // at twice the speed the source grows by twice the timeline
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested << " at rate " << c.rate);
    // The source is longer by the rate, so that the clip still ends where b starts: 6 s of source
    // at rate 2 fill 3 s.
    EditorTrack a = makeImage(0, c.firstSeconds * c.rate);
    a.playbackRate = c.rate;
    const EditorTrack b = makeImage(c.firstSeconds, c.secondSeconds);
    const std::optional<double> d = edits::pageFlipDuration(a, b, c.requested);
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(*d, c.flip);
    // b is const, so the overlap can come only from the first clip growing over it, not from b
    // moving left.
    edits::putPageFlip(a, b, ImageTransition::pageCurl, *d);
    EXPECT_DOUBLE_EQ(endOf(a), c.firstEnd);
    EXPECT_DOUBLE_EQ(a.timeRangeInAsset.duration.seconds(), c.firstSource);
    EXPECT_EQ(a.imageTransition, ImageTransition::pageCurl);
    EXPECT_EQ(a.imageTransitionDuration, *d);
    // The flip's stored length tells how much to take back: at rate 2, 8 s of source lose 1 * 2 s
    // twice over the timeline second, leaving 6 s, which end at 3.
    edits::removePageFlip(a);
    EXPECT_DOUBLE_EQ(endOf(a), c.firstSeconds);
    EXPECT_FALSE(a.imageTransition);
    EXPECT_EQ(a.imageTransitionDuration, 0.0);
  }

  // Too short a flip is never made.
  const EditorTrack tiny = makeImage(0, 0.02);
  EXPECT_FALSE(edits::pageFlipDuration(tiny, makeImage(0.02, 3), 1));
  EXPECT_FALSE(edits::pageFlipDuration(makeImage(0, 3), makeImage(3, 3), 0));
  EXPECT_FALSE(edits::pageFlipDuration(makeImage(0, 3), makeImage(3, 3), std::numeric_limits<double>::quiet_NaN()));

  // A flip as long as the clip: the clip keeps a tenth of a second.
  EditorTrack whole = makeImage(0, 3);
  // Set by hand, because a flip from pageFlipDuration is shorter than its clip. Taking 3 s from 3
  // s would leave an empty clip.
  whole.imageTransition = ImageTransition::paperSlide;
  whole.imageTransitionDuration = 3;
  edits::removePageFlip(whole);
  EXPECT_DOUBLE_EQ(endOf(whole), 0.1);
}

// "start-end[*]" of each image clip in list order; * marks a flip.
QString laneText(const QList<EditorTrack>& tracks) {
  QStringList parts;
  for (const EditorTrack& t : tracks) {
    // Images of every lane are written, so a table row also shows whether another lane was
    // touched.
    if (!t.imageURL) continue;
    parts.append(QStringLiteral("%1-%2%3").arg(startOf(t)).arg(endOf(t)).arg(t.imageTransition ? QStringLiteral("*") : QString()));
  }
  return parts.join(QLatin1Char(' '));
}

TEST(PageFlipTest, ALaneIsLaidEndToEndWithAFlipBetweenEveryTwoImagesAndASecondRunChangesNothing) {
  struct Case {
    const char* name;
    QList<EditorTrack> tracks;
    QString expected;
  };
  // The text lies at 4-6 s on the edited lane itself, to show that only images are moved there.
  EditorTrack text = makeText(4, 2);
  text.layerIndex = 0;
  // In the first row the images follow by start, not by list order: 5-8 closes up to 3-6 and 8-11
  // to 6-9, then the first two grow by 1 s. In the last row the 1 s image moves to 3-4 and cuts
  // the flip to 0.5.
  const Case cases[] = {
      {"gaps closed from the first image", {makeImage(0, 3), makeImage(8, 3), makeImage(5, 3)}, QStringLiteral("0-4* 6-9 3-7*")},
      {"an overlap is trimmed first", {makeImage(0, 4), makeImage(3, 3)}, QStringLiteral("0-4* 3-6")},
      {"other tracks and lanes are left alone", {makeImage(0, 3), text, makeImage(3, 3, 1), makeImage(5, 1)},
       QStringLiteral("0-3.5* 3-6 3-4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<EditorTrack> tracks = c.tracks;
    edits::applyPageFlipTransitionToLane(tracks, ImageTransition::paperSlide, 0, 1);
    EXPECT_EQ(laneText(tracks), c.expected);
    // The clips now overlap by their flips. Counting that overlap as length again would make them
    // longer with every run.
    edits::applyPageFlipTransitionToLane(tracks, ImageTransition::paperSlide, 0, 1);
    EXPECT_EQ(laneText(tracks), c.expected);
    for (const EditorTrack& t : tracks) {
      if (t.imageTransition) {
        EXPECT_EQ(t.imageTransition, ImageTransition::paperSlide);
      }
      if (t.textPayload) {
        EXPECT_EQ(startOf(t), 4.0);
      }
    }
  }
}

}  // namespace
}  // namespace tovalen::test
