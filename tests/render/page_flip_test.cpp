// Page flips between image clips: the roles and progress of the two clips, the paper slide
// against FFmpeg's own slide, the page curl at its start, middle and end, the pairing per lane,
// and curls of two sizes drawn by two threads at once.
#include "image_test_support.h"

#include "render/page_flip.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace tovalen;
using namespace tovalen::test;

namespace page_flip_test {

constexpr int kW = 320, kH = 180;

// The outgoing clip A of 5 s from 0 with a transition of D seconds, and the incoming clip B from
// 5 - D, on lane 0 (the arrangement the page-flip edit makes).
struct Pair {
  EditorTrack a, b;
};
Pair pairOf(const QString& fileA, const QString& fileB, ImageTransition transition, double d = 1) {
  Pair p{imageTrack(fileA, 0, 5), imageTrack(fileB, 5 - d, 5)};
  p.a.imageTransition = transition;
  p.a.imageTransitionDuration = d;
  return p;
}

// Peak signal-to-noise ratio of two RGBA8 bitmaps of one size over R, G and B, in dB.
double psnr(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) sum += std::pow(double(p[4 * x + c]) - q[4 * x + c], 2);
  }
  const double mse = sum / (3.0 * a.width() * a.height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class PageFlipTest : public MediaFileTest {
 protected:
  QString solid(const QString& name, Rgb c) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor(c[0], c[1], c[2]));
    const QString file = path(name);
    EXPECT_TRUE(image.save(file));
    return file;
  }
};

// Which clip goes out or comes in, how far, and how: decided afresh on every frame from the
// track fields, with the live preview drawing every curl as a slide.
TEST_F(PageFlipTest, RolesAndProgressFollowTheOverlap) {
  const Pair slide = pairOf("/a.png", "/b.png", ImageTransition::paperSlide);
  const Pair curl = pairOf("/a.png", "/b.png", ImageTransition::pageCurl);
  Pair noLength = slide;
  noLength.a.imageTransitionDuration = 0;
  Pair tooShort = slide;  // B starts exactly 0.01 s before A ends
  tooShort.b.startTimeInTimeline = secondsTime(4.99);
  using Hold = PageFlipRole::Hold;
  const struct {
    const char* name;
    Pair pair;
    bool preview;
    double width;  // of the slide
    double time;
    PageFlipRole a, b;  // the roles of A and B
    bool aIsOn = true;  // false: A has ended, only B is checked
  } cases[] = {
      {"before the overlap", slide, false, 1920, 3.9, {}, {}},
      {"slide, its start", slide, false, 1920, 4.0, {Hold::none, -0.0, 0}, {Hold::none, 1920, 0}},
      {"slide, a quarter", slide, false, 1920, 4.25, {Hold::none, -480, 0}, {Hold::none, 1440, 0}},
      {"slide, half way", slide, false, 1920, 4.5, {Hold::none, -960, 0}, {Hold::none, 960, 0}},
      {"slide on a 4K canvas", slide, false, 3840, 4.5, {Hold::none, -1920, 0}, {Hold::none, 1920, 0}},
      {"after the overlap", slide, false, 1920, 5.0, {}, {}, false},
      {"curl in export", curl, false, 1920, 4.5, {Hold::outgoing, 0, 0.5}, {Hold::incoming, 0, 0}},
      {"curl in the live preview", curl, true, 1920, 4.5, {Hold::none, -960, 0}, {Hold::none, 960, 0}},
      {"no transition length", noLength, false, 1920, 4.995, {}, {}},
      {"overlap of 0.01 s", tooShort, false, 1920, 4.995, {Hold::none, -0.995 * 1920, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slice = imageSlice({c.pair.a, c.pair.b}, {1920, 1080}, c.preview);
    const MediaTime t = secondsTime(c.time);
    const auto expect = [](const PageFlipRole& got, const PageFlipRole& want) {
      EXPECT_EQ(got.hold, want.hold);
      EXPECT_NEAR(got.slideOffset, want.slideOffset, 1e-6);
      EXPECT_NEAR(got.progress, want.progress, 1e-9);
    };
    if (c.aIsOn) expect(pageFlipRole(*slice, c.pair.a, t, c.width), c.a);
    expect(pageFlipRole(*slice, c.pair.b, t, c.width), c.b);
  }
  EXPECT_TRUE(NoltVideoCompositor::isPageFlipPredecessor(slide.a, slide.b));
  EXPECT_FALSE(NoltVideoCompositor::isPageFlipPredecessor(slide.b, slide.a));
  EXPECT_FALSE(NoltVideoCompositor::isPageFlipPredecessor(tooShort.a, tooShort.b));
}

// The paper slide a quarter of the way through, against ffmpeg's xfade "slideleft" of the same
// two pictures a quarter of the way through its one-second transition.
TEST_F(PageFlipTest, ThePaperSlideMatchesFfmpegsSlideLeft) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString a = makeMedia(path("a.png"), {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"});
  const QString b = makeMedia(path("b.png"), {"-f", "lavfi", "-i", "smptehdbars=size=320x180", "-frames:v", "1"});
  ASSERT_FALSE(a.isEmpty());
  ASSERT_FALSE(b.isEmpty());
  const QByteArray reference = ffmpegOutput(
      {"-loop", "1", "-framerate", "4", "-t", "2", "-i", a, "-loop", "1", "-framerate", "4", "-t", "2", "-i", b,
       "-filter_complex", "[0][1]xfade=transition=slideleft:duration=1:offset=0,select=eq(n\\,1)", "-frames:v", "1",
       "-pix_fmt", "rgba", "-f", "rawvideo"});
  ASSERT_EQ(reference.size(), 4 * kW * kH);
  const QImage theirs(reinterpret_cast<const uchar*>(reference.constData()), kW, kH, QImage::Format_RGBA8888);

  const Pair pair = pairOf(a, b, ImageTransition::paperSlide);
  const QImage ours = frameAt(NoltVideoCompositor(), *imageSlice({pair.a, pair.b}, {kW, kH}), 4.25);
  keepForLooking(ours, QStringLiteral("slide-ours"));
  keepForLooking(theirs, QStringLiteral("slide-ffmpeg"));
  EXPECT_GE(psnr(ours, theirs), 30);
}

// The curl in an export: the outgoing picture alone at its start, the incoming one alone at its
// end, and half way the sheet rolled up, its back (darkened to 70 %) lying over its front.
TEST_F(PageFlipTest, ThePageCurlGoesFromTheOutgoingToTheIncomingPicture) {
  const Rgb orange{200, 100, 50}, teal{0, 120, 140};
  const Pair pair = pairOf(solid("orange.png", orange), solid("teal.png", teal), ImageTransition::pageCurl);
  NoltVideoCompositor compositor;
  const auto slice = imageSlice({pair.a, pair.b}, {kW, kH});
  const QImage start = frameAt(compositor, *slice, 4.0);
  const QImage middle = frameAt(compositor, *slice, 4.5);
  const QImage end = frameAt(compositor, *slice, 4.999);
  for (const auto& [image, name] : {std::pair{start, "curl-0"}, {middle, "curl-0.5"}, {end, "curl-1"}})
    keepForLooking(image, QString::fromLatin1(name));

  for (int x : {0, 160, 319}) {
    EXPECT_TRUE(near(pixel(start, x, 90), orange)) << x;
    EXPECT_TRUE(near(pixel(end, x, 90), teal)) << x;
  }
  // Radius 50 on a 320-wide frame: half way the fold is at 135, the cylinder reaches to 185 and
  // the rest of the sheet lies face down from 107 to the fold.
  const Rgb back{140, 70, 35};
  EXPECT_TRUE(near(pixel(middle, 10, 90), orange));
  EXPECT_TRUE(near(pixel(middle, 100, 90), orange));
  EXPECT_TRUE(near(pixel(middle, 115, 90), back));
  EXPECT_TRUE(near(pixel(middle, 130, 20), back));
  EXPECT_TRUE(near(pixel(middle, 200, 90), teal));
  EXPECT_TRUE(near(pixel(middle, 319, 170), teal));
  // On the cylinder the sheet darkens towards its silhouette.
  EXPECT_LT(pixel(middle, 180, 90)[0], pixel(middle, 140, 90)[0]);

  // The same frame in the live preview is a slide; the preview never curls.
  const QImage preview = frameAt(compositor, *imageSlice({pair.a, pair.b}, {kW, kH}, true), 4.5);
  EXPECT_TRUE(near(pixel(preview, 100, 90), orange));
  EXPECT_TRUE(near(pixel(preview, 220, 90), teal));
}

// Each lane pairs its own curl; a picture whose partner is not in the frame is drawn as it is.
TEST_F(PageFlipTest, CurlsArePairedPerLane) {
  const Rgb red{220, 0, 0}, blue{0, 0, 220}, white{255, 255, 255};
  Pair low = pairOf(solid("red.png", red), solid("blue.png", blue), ImageTransition::pageCurl);
  Pair high = pairOf(solid("white.png", white), solid("blue.png", blue), ImageTransition::pageCurl);
  high.a.layerIndex = high.b.layerIndex = 1;
  high.a.boxSize = high.b.boxSize = {0.25, 0.25};  // 80 x 45 around the middle
  NoltVideoCompositor compositor;

  const QImage both = frameAt(compositor, *imageSlice({low.a, low.b, high.a, high.b}, {kW, kH}), 4.0);
  EXPECT_TRUE(near(pixel(both, 160, 90), white));  // lane 1 in front, at its start
  EXPECT_TRUE(near(pixel(both, 10, 10), red));

  // Lane 1's outgoing clip without its partner; lane 0's incoming clip after an outgoing one
  // whose file is gone.
  low.a.imageURL = QUrl::fromLocalFile(path("gone.png"));
  const QImage lone = frameAt(compositor, *imageSlice({low.a, low.b, high.a}, {kW, kH}), 4.5);
  EXPECT_TRUE(near(pixel(lone, 160, 90), white));
  EXPECT_TRUE(near(pixel(lone, 10, 10), blue));
}

// The shading ramp is made anew when the frame size changes; two threads drawing curls of a
// landscape and a portrait frame through one compositor, so the ramp is replaced under them,
// draw what each draws alone.
TEST_F(PageFlipTest, CurlsOfTwoSizesDrawnAtOnceEqualTheSerialOnes) {
  QImage picture(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) picture.setPixelColor(x, y, QColor(x * 4, y * 4, 128));
  ASSERT_TRUE(picture.save(path("pattern.png")));
  const Pair pair = pairOf(path("pattern.png"), solid("teal.png", {0, 120, 140}), ImageTransition::pageCurl);
  const auto landscape = imageSlice({pair.a, pair.b}, {320, 180});
  const auto portrait = imageSlice({pair.a, pair.b}, {180, 320}, false, {1080, 1920});
  NoltVideoCompositor shared;
  const QImage wide = frameAt(shared, *landscape, 4.4);
  EXPECT_EQ(shared.curlShadingCache.get()->size, QSizeF(320, 180));
  const QImage tall = frameAt(shared, *portrait, 4.4);
  EXPECT_EQ(shared.curlShadingCache.get()->size, QSizeF(180, 320));  // a new ramp for the new size
  const auto work = [&](const NoltVideoInstruction& slice, const QImage& want) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(frameAt(shared, slice, 4.4), want);
  };
  std::thread a(work, std::cref(*landscape), std::cref(wide)), b(work, std::cref(*portrait), std::cref(tall));
  a.join();
  b.join();
  const auto shading = shared.curlShadingCache.get();
  ASSERT_TRUE(shading);
  EXPECT_EQ(shading->ramp.size(), size_t(shading->size.width()));
}

}  // namespace page_flip_test
