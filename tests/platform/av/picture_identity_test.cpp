#include "platform/av/asset_writer.h"
#include "platform/av/frame.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/writer_fixtures.h"

#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>

using namespace tovalen;

namespace {

using PictureIdentityTest = tovalen::test::MediaFileTest;

void fill(const Frame& f, uint8_t r, uint8_t g, uint8_t b) {
  for (int y = 0; y < f.height(); ++y) {
    uint8_t* row = f.scanLine(y);
    for (int x = 0; x < f.width(); ++x) {
      row[4 * x] = r;
      row[4 * x + 1] = g;
      row[4 * x + 2] = b;
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace

// Copies share the serial of their pixels; handing out writable pixels or making new ones
// changes it, for every copy; reading does not.
TEST(PictureIdentity, FrameSerialNamesThePixelsAsTheyAre) {
  EXPECT_EQ(Frame().pixelSerial(), 0u);
  const Frame f = Frame::allocate(8, 4);
  const Frame copy = f;
  ASSERT_NE(f.pixelSerial(), 0u);
  EXPECT_EQ(copy.pixelSerial(), f.pixelSerial());
  const uint64_t first = f.pixelSerial();
  (void)f.constData();
  (void)f.constScanLine(1);
  (void)f.toRGBA();
  EXPECT_EQ(copy.pixelSerial(), first);

  struct Write {
    const char* what;
    std::function<void(const Frame&)> write;
  } writes[] = {
      {"data", [](const Frame& x) { x.data()[0] = 1; }},
      {"scanLine", [](const Frame& x) { x.scanLine(2)[0] = 2; }},
      {"toImage", [](const Frame& x) { x.toImage().bits()[0] = 3; }},
      {"toMat", [](const Frame& x) { x.toMat().data[0] = 4; }},
  };
  for (const auto& w : writes) {
    const uint64_t before = copy.pixelSerial();
    w.write(f);
    EXPECT_NE(copy.pixelSerial(), before) << w.what;
    EXPECT_EQ(copy.pixelSerial(), f.pixelSerial()) << w.what;
  }
  EXPECT_NE(f.clone().pixelSerial(), f.pixelSerial());
}

// A frame written again and appended again is encoded with its new pixels, a repeat of the same
// pixels shows them, and a pooled buffer that comes back with other pixels is not mistaken for
// the picture it held before.
TEST_F(PictureIdentityTest, WriterConvertsChangedPixelsAndRepeatsWhatItConverted) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString out = path("identity.mp4");
  VideoWriterSettings vs = tovalen::test::h264Settings(64, 64);
  vs.averageBitRate = 4'000'000;
  auto [writer, video, audio] = tovalen::test::startedWriter(out, vs, false);

  Frame f = Frame::allocate(64, 64);
  fill(f, 255, 0, 0);
  f.setPts(MediaTime::make(0, 30));
  ASSERT_TRUE(video->append(f));
  fill(f, 0, 0, 255);  // the same buffer, new pixels
  f.setPts(MediaTime::make(1, 30));
  ASSERT_TRUE(video->append(f));
  Frame repeat = f;
  repeat.setPts(MediaTime::make(2, 30));
  ASSERT_TRUE(video->append(repeat));
  f = Frame();
  repeat = Frame();  // the buffer goes back to the pool ...
  Frame g = Frame::allocate(64, 64);  // ... and most likely comes out again here
  fill(g, 0, 255, 0);
  g.setPts(MediaTime::make(3, 30));
  ASSERT_TRUE(video->append(g));
  ASSERT_TRUE(writer->finishWriting());

  const QByteArray rgb = tovalen::test::ffmpegOutput({"-i", out, "-f", "rawvideo", "-pix_fmt", "rgb24"});
  const int frameBytes = 64 * 64 * 3;
  ASSERT_EQ(rgb.size(), 4 * frameBytes);
  const int expected[4][3] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 255}, {0, 255, 0}};
  for (int i = 0; i < 4; ++i) {
    const auto* px = reinterpret_cast<const uint8_t*>(rgb.constData()) + i * frameBytes + (32 * 64 + 32) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], expected[i][c], 12) << "frame " << i << " channel " << c;
  }
}
