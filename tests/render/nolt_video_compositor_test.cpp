/*
 * Hands small composition requests to the compositor and samples pixels of the result: which clips
 * show, how a source is fitted, what a foreign instruction or an exhausted frame pool gives, and
 * how large a direct render is. The helpers tie a clip to its picture through a composition track
 * ID: the instruction maps the clip's ID to it, and the source frames are keyed by it. A clip
 * shows when both sides name the same track. The last test goes the longer way, through
 * CompositionRenderer and a media file, to check that time slices pick the right instruction.
 */
#include "render/nolt_video_compositor.h"

#include "platform/av/composition_renderer.h"
#include "render/nolt_video_instruction.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tovalen;
using namespace tovalen::test;

namespace {

// TRACKMAP takes a clip's ID to the track ID under which compose() supplies its frame. The six
// empty lists leave out the other kinds of track, so what shows is video or background. SIZE is
// passed twice, as render size and as project size.
std::shared_ptr<const NoltVideoInstruction> instruction(QList<EditorTrack> video, QHash<QUuid, int32_t> trackMap,
                                                        QSizeF size = QSizeF(160, 90),
                                                        MediaTimeRange range = {MediaTime::zero(), MediaTime::make(10, 1)}) {
  return std::make_shared<NoltVideoInstruction>(range, std::move(video), QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, std::move(trackMap), true, MediaTime::zero(), size, size);
}

// Runs one request through a compositor and returns it, finished.
std::shared_ptr<VideoCompositionRequest> compose(std::shared_ptr<const VideoCompositionInstruction> i,
                                                 std::map<int32_t, Frame> sources, QSize size = QSize(160, 90),
                                                 int poolCapacity = 2) {
  // The request is for 1 s, inside the default range of 0 s to 10 s. POOLCAPACITY bounds the
  // output frames the context can hand out; 0 makes the pool exhausted from the start.
  auto request = std::make_shared<VideoCompositionRequest>(MediaTime::make(1, 1), std::move(i), std::move(sources),
                                                           std::make_shared<VideoCompositionRenderContext>(size, poolCapacity));
  // The compositor is a temporary that is gone after this statement, so the request has to carry
  // its outcome by the time the call returns.
  NoltVideoCompositor().startVideoCompositionRequest(request);
  EXPECT_NE(request->outcome(), VideoCompositionRequest::Outcome::Pending) << "finished before returning";
  return request;
}

}  // namespace

TEST(NoltVideoCompositorTest, DrawsEveryVideoClipThatHasAPictureStackedByLane) {
  // The third clip sits on the highest lane but has no entry in the map, so it must not cover the
  // others.
  const EditorTrack low = clip(0), high = clip(1), unplaced = clip(2);
  const auto i = instruction({low, high, unplaced}, {{low.id(), 1}, {high.id(), 2}});
  const Frame red = solid(160, 90, {200, 0, 0}), green = solid(160, 90, {0, 200, 0});
  struct Case {
    const char* what;
    std::map<int32_t, Frame> sources;
    Rgb expected;
  };
  const std::vector<Case> cases = {
      {"both have a picture: the higher lane in front", {{1, red}, {2, green}}, {0, 200, 0}},
      {"only the lower one has", {{1, red}}, {200, 0, 0}},
      {"none has: the background", {}, kBackground},
      {"a frame for a track no clip maps to", {{3, red}}, kBackground},
  };
  for (const Case& c : cases) {
    const auto request = compose(i, c.sources);
    ASSERT_EQ(request->outcome(), VideoCompositionRequest::Outcome::Composed) << c.what;
    const Frame out = request->composedFrame();
    ASSERT_EQ(out.size(), QSize(160, 90)) << c.what;
    // Sources and render are both 160 x 90, so a drawn picture reaches the corner as well as the
    // centre, with no bars.
    EXPECT_EQ(at(out, 80, 45), c.expected) << c.what;
    EXPECT_EQ(at(out, 0, 0), c.expected) << c.what;
  }
}

TEST(NoltVideoCompositorTest, ScalesTheSourceToFitAndCentresIt) {
  const EditorTrack c = clip(0);
  const auto i = instruction({c}, {{c.id(), 1}});
  // 4:3 into 16:9: 120 x 90 in the middle, background bars of 20 columns on each side.
  const Frame out = compose(i, {{1, solid(64, 48, {10, 100, 250})}})->composedFrame();
  // The scale is the smaller of 160/64 = 2.5 and 90/48 = 1.875, so the picture covers columns 20
  // to 139. Columns 10 and 150 lie in the bars, 25 and 134 lie 5 columns inside the picture's
  // edges, clear of any blending there.
  EXPECT_EQ(at(out, 10, 45), kBackground);
  EXPECT_EQ(at(out, 150, 45), kBackground);
  EXPECT_EQ(at(out, 25, 2), (Rgb{10, 100, 250}));
  EXPECT_EQ(at(out, 134, 87), (Rgb{10, 100, 250}));
  // Wider than the render: bars above and below.
  const Frame wide = compose(i, {{1, solid(320, 90, {10, 100, 250})}})->composedFrame();
  // 320 x 90 is halved to 160 x 45, which leaves 22.5 rows above and below; row 10 is bar and row
  // 45 is picture.
  EXPECT_EQ(at(wide, 80, 10), kBackground);
  EXPECT_EQ(at(wide, 80, 45), (Rgb{10, 100, 250}));
}

TEST(NoltVideoCompositorTest, ForeignInstructionsAndMissingOutputFrames) {
  // A plain base-class instruction carries no tracks the compositor knows. Its frame comes out
  // pure black, unlike an empty NoltVideoInstruction, which comes out in kBackground.
  auto foreign = std::make_shared<VideoCompositionInstruction>();
  const auto black = compose(foreign, {});
  ASSERT_EQ(black->outcome(), VideoCompositionRequest::Outcome::Composed);
  EXPECT_EQ(at(black->composedFrame(), 80, 45), (Rgb{0, 0, 0}));

  // An exhausted pool: a foreign instruction fails with code 0; a NoltVideoInstruction gets a
  // frame of its own, of the context's size or 1 x 1 for an empty one.
  const auto failed = compose(foreign, {}, QSize(160, 90), 0);
  ASSERT_EQ(failed->outcome(), VideoCompositionRequest::Outcome::Failed);
  EXPECT_EQ(failed->error().domain, QStringLiteral("Tovalen"));
  EXPECT_EQ(failed->error().code, 0);
  const auto own = compose(instruction({}, {}), {}, QSize(160, 90), 0);
  ASSERT_EQ(own->outcome(), VideoCompositionRequest::Outcome::Composed);
  EXPECT_EQ(own->composedFrame().size(), QSize(160, 90));
  EXPECT_EQ(at(own->composedFrame(), 5, 5), kBackground);
  // The pool has its default capacity of 2 here; what differs is the empty size.
  const auto tiny = compose(instruction({}, {}), {}, QSize(0, 0));
  EXPECT_EQ(tiny->composedFrame().size(), QSize(1, 1));
}

TEST(NoltVideoCompositorTest, ADirectRenderHasTheInstructionsSizeAndNoVideo) {
  const EditorTrack c = clip(0);
  const auto i = instruction({c}, {{c.id(), 1}}, QSizeF(1080.7, 1920.2));
  // A direct render is given no source frames, so even a clip with a track leaves the background.
  // The fractional size is cut, not rounded: 1080.7 becomes 1080, where rounding would give 1081.
  const MediaResult<Frame> frame = NoltVideoCompositor().renderPixelBuffer(*i, MediaTime::make(1, 1));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), QSize(1080, 1920));
  EXPECT_EQ(at(*frame, 540, 960), kBackground);
  EXPECT_EQ(NoltVideoCompositor().renderPixelBuffer(*instruction({}, {}, QSizeF(0, 0)), MediaTime::zero())->size(), QSize(1, 1));
}

class NoltVideoCompositorRenderTest : public tovalen::test::MediaFileTest {};

TEST_F(NoltVideoCompositorRenderTest, PlaysALaneThroughTheRendererWithTheBackgroundInAGap) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = tovalen::test::makeCountingClip(path("grey.mp4"), 2, 10, true);
  ASSERT_FALSE(file.isEmpty());
  const auto one = firstSecondOf(file);
  ASSERT_TRUE(one->lane);
  MutableComposition& composition = one->composition;
  MutableCompositionTrack* lane = one->lane;
  // A false result means success here. The empty second follows the clip's first one, so the
  // composition lasts 2 s and has a stretch without pictures.
  ASSERT_FALSE(lane->insertEmptyTimeRange({MediaTime::make(1, 1), MediaTime::make(1, 1)}));
  // One slice with the clip, one without it.
  const EditorTrack c = clip(0);
  auto vc = std::make_shared<VideoComposition>();
  vc->customVideoCompositorClass = [] { return std::make_shared<NoltVideoCompositor>(); };
  vc->renderSize = QSize(128, 96);
  vc->frameDuration = MediaTime::make(1, 10);
  // The two slices meet at 1 s without gap or overlap. At 1/10 s per frame, frames 0 to 9 fall in
  // the first and 10 to 19 in the second.
  vc->instructions = {instruction({c}, {{c.id(), lane->trackID()}}, QSizeF(128, 96), {MediaTime::zero(), MediaTime::make(1, 1)}),
                      instruction({}, {}, QSizeF(128, 96), {MediaTime::make(1, 1), MediaTime::make(1, 1)})};
  CompositionRenderer renderer(std::make_shared<Composition>(composition), vc, nullptr);
  for (int k = 0; k < 20; ++k) {
    MediaPull pull = renderer.nextVideoFrame();
    ASSERT_TRUE(std::holds_alternative<Frame>(pull)) << k;
    const Frame& f = std::get<Frame>(pull);
    ASSERT_EQ(f.size(), QSize(128, 96));
    // Reads the centre pixel, column 64 of row 48 at 4 bytes a pixel, whose value encodes the
    // number of the clip's frame. A frame shown too early, too late or twice would give the wrong
    // k.
    const auto shown = tovalen::test::countingFrame(f.constScanLine(48) + 4 * 64);
    if (k < 10) {
      EXPECT_EQ(shown, k) << "frame " << k;
    } else {
      EXPECT_EQ(at(f, 64, 48), kBackground) << "frame " << k;
    }
  }
  EXPECT_TRUE(std::holds_alternative<MediaSourceEnd>(renderer.nextVideoFrame()));
}
