// The byte budgets of pictures in flight: a queue takes entries within its count and bytes but
// always one, however large; a codec's frame threads shrink, down to slice threads only, when the
// pictures they hold would pass its budget; released pixel buffers are kept within their bytes.
#include "platform/av/frame.h"
#include "platform/av/picture_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovalen {
namespace {

constexpr int64_t MB = int64_t(1) << 20;

TEST(PictureBudgetTest, AQueueTakesOnePictureOfAnySizeAndMoreOnlyWithinItsBytes) {
  const PictureQueueBound bound{4, 100 * MB};
  struct Case {
    size_t count;
    int64_t queued, incoming;
    bool admits, hasRoom;
  };
  const Case cases[] = {
      {0, 0, 400 * MB, true, true},        // an empty queue takes any picture
      {1, 400 * MB, 1, false, false},      // one huge picture waits alone
      {1, 30 * MB, 30 * MB, true, true},   // within bytes and count
      {3, 60 * MB, 40 * MB, true, true},   // exactly the budget
      {3, 60 * MB, 41 * MB, false, true},  // past it (a producer that cannot tell still pulls once)
      {4, 4 * MB, 1 * MB, false, false},   // the count bound holds for small pictures
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.queued << " " << c.incoming);
    EXPECT_EQ(bound.admits(c.count, c.queued, c.incoming), c.admits);
    EXPECT_EQ(bound.hasRoom(c.count, c.queued), c.hasRoom);
  }
}

TEST(PictureBudgetTest, FrameThreadsShrinkForHugePicturesDownToSliceThreads) {
  const int64_t budget = 512 * MB;
  struct Case {
    int asked;
    int64_t picture;
    int cores;
    CodecThreads expected;
  };
  const Case cases[] = {
      {0, yuv420Bytes(1920, 1080), 8, {0, true}},   // 1080p: automatic, as FFmpeg chooses
      {0, yuv420Bytes(3840, 2160), 8, {0, true}},   // 4K: 9 threads of 4 pictures fit
      {0, yuv420Bytes(3840, 2160), 32, {10, true}}, // 4K on many cores: as many as fit
      {0, yuv420Bytes(7680, 4320), 8, {2, true}},   // 8K UHD: two frame threads
      {3, yuv420Bytes(7680, 4320), 8, {2, true}},   // fewer than asked
      {0, yuv420Bytes(8192, 8192), 8, {0, false}},  // larger: slice threads, automatic
      {4, yuv420Bytes(8192, 8192), 8, {4, false}},  // slice threads, as many as asked
      {1, yuv420Bytes(8192, 8192), 8, {1, true}},   // one thread fits whatever the size
      {2, 0, 8, {2, true}},                         // no pictures (sound)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " " << c.picture << " " << c.cores);
    EXPECT_EQ(codecThreadsWithin(c.asked, c.picture, budget, 4, c.cores), c.expected);
  }
  EXPECT_EQ(yuv420Bytes(3, 3), 9 + 2 * 4);
  EXPECT_EQ(yuv420Bytes(0, 1080), 0);
}

TEST(PictureBudgetTest, ReleasedPixelBuffersAreKeptWithinTheirBytes) {
  {
    // Five 64 MiB pictures released: the newest four fill the pool's 256 MiB.
    std::vector<Frame> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(Frame::allocate(4096, 4096));
    ASSERT_EQ(frames[0].byteCount(), 64 * MB);
  }
  EXPECT_EQ(Frame::pooledBytes(), 256 * MB);
  // A picture larger than the pool's bytes is freed at once, and the pool keeps what it had.
  { Frame huge = Frame::allocate(8192, 8193); }
  EXPECT_EQ(Frame::pooledBytes(), 256 * MB);
}

}  // namespace
}  // namespace tovalen
