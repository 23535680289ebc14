// Image tracks in the frame: the fit box against pan and scan, the hand-drawn reveal, the
// animation, pictures turned upright by EXIF, files that are refused, and the image cache.
//
// The opacity fades of image tracks belong to the look step (applyLook), which is not part of
// this step; placement and animation are checked here instead.
#include "image_test_support.h"

#include "platform/image/image_file.h"
#include "platform/system/locked_cache.h"
#include "support/log_capture.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tovalen;
using namespace tovalen::test;

namespace image_tracks_test {

constexpr int kW = 320, kH = 180;
const Rgb kRedish{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 200, 0}, kMagenta{255, 0, 255};

class ImageTracksTest : public MediaFileTest {
 protected:
  // A picture file NAME of W x H whose pixel (x, y from the top) is COLOR(x, y).
  template <typename Color>
  QString picture(const QString& name, int w, int h, Color color) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.setPixelColor(x, y, color(x, y));
    const QString file = path(name);
    EXPECT_TRUE(image.save(file));
    return file;
  }
  QString solidPicture(const QString& name, int w, int h, Rgb c) {
    return picture(name, w, h, [c](int, int) { return QColor(c[0], c[1], c[2]); });
  }
  // 100 x 200, red on top, blue below.
  QString portrait() {
    return picture("portrait.png", 100, 200, [](int, int y) { return y < 100 ? QColor(Qt::red) : QColor(Qt::blue); });
  }
  // 200 x 100: red grows from 0 to 255 from the left column to the right, blue from the top row down.
  QString ramps() {
    return picture("ramps.png", 200, 100,
                   [](int x, int y) { return QColor(int(std::lround(x * 255.0 / 199)), 0, int(std::lround(y * 255.0 / 99))); });
  }
};

// Without zoom or keyframes the picture sits in its box; a crop scale other than 1 or position
// keyframes cover the canvas and pan within the overhang instead.
TEST_F(ImageTracksTest, TheFitBoxOrPanAndScanPlacesThePicture) {
  const QString tall = portrait(), wide = ramps();
  struct Probe {
    int x, y;   // frame point, y up
    int channel;  // 0 red, 2 blue: the value read; -1: the whole colour
    Rgb want;
  };
  struct Case {
    const char* name;
    QString file;
    std::optional<ImageFitMode> mode;
    QSizeF box;
    float cropScale;
    QPointF position;
    std::optional<QPointF> keyedPan;
    std::vector<Probe> probes;
  };
  const QSizeF fitBox = normalizedSize(ImageFitMode::fit, {100, 200}, {1920, 1080});
  const std::vector<Case> cases = {
      // 90 x 180 in the middle of the canvas: x from 115 to 205.
      {"portrait fitted: pillarboxed", tall, ImageFitMode::fit, fitBox, 1, {0.5, 0.5}, {},
       {{160, 135, -1, kRedish}, {160, 45, -1, kBlue}, {100, 90, -1, kBackground}, {220, 90, -1, kBackground}}},
      {"portrait stretched to the whole box", tall, ImageFitMode::stretch, {1, 1}, 1, {0.5, 0.5}, {},
       {{2, 177, -1, kRedish}, {317, 95, -1, kRedish}, {2, 2, -1, kBlue}, {317, 85, -1, kBlue}}},
      // Covering 320 x 180 is a scale of 1.8; zoomed by 1.2, 432 x 216 from (-56, -18).
      {"crop scale 1.2: covered, zoomed, centred", wide, {}, {0.3, 0.3}, 1.2f, {0.5, 0.5}, {},
       {{0, 90, 0, {33, 0, 0}}, {319, 90, 0, {222, 0, 0}}, {160, 179, 2, {0, 0, 21}}}},
      // Panned fully right: from (-112, -18), the picture's right edge at the canvas's.
      {"crop scale 1.2 at (1, 0.5): its right edge", wide, {}, {0.3, 0.3}, 1.2f, {1, 0.5}, {},
       {{0, 90, 0, {66, 0, 0}}, {319, 90, 0, {255, 0, 0}}}},
      // A position keyframe pans by its value, -1 to 1: fully left at scale 1.8.
      {"keyframed pan -1: its left edge", wide, {}, {0.3, 0.3}, 1, {0.5, 0.5}, QPointF(-1, 0),
       {{0, 90, 0, {0, 0, 0}}, {319, 90, 0, {227, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack t = imageTrack(c.file, 0, 5);
    t.imageFitMode = c.mode;
    t.boxSize = c.box;
    t.cropScale = c.cropScale;
    t.normalizedTextPosition = c.position;
    if (c.keyedPan) t.setPositionKeyframes({PositionKeyframe(MediaTime::zero(), *c.keyedPan)});
    const QImage frame = frameAt(NoltVideoCompositor(), *imageSlice({t}, {kW, kH}), 1);
    keepForLooking(frame, QStringLiteral("placement-") + QString::fromUtf8(c.name).section(':', 0, 0).replace(' ', '-'));
    for (const Probe& p : c.probes) {
      const Rgb got = pixel(frame, p.x, p.y);
      if (p.channel < 0) {
        EXPECT_TRUE(near(got, p.want)) << p.x << "," << p.y << ": " << got[0] << " " << got[1] << " " << got[2];
      } else {
        EXPECT_NEAR(got[size_t(p.channel)], p.want[size_t(p.channel)], 3) << p.x << "," << p.y;
      }
    }
  }
}

// The reveal uncovers the picture from the left at the clip's progress, with the hand at the edge:
// nothing at the start, the left quarter after a quarter, everything at the end.
TEST_F(ImageTracksTest, TheHandDrawnRevealUncoversThePictureBehindTheHand) {
  const QString green = solidPicture("green.png", 160, 90, kGreen);
  const QString hand = solidPicture("hand.png", 100, 100, kMagenta);
  EditorTrack t = imageTrack(green, 0, 4);
  t.isHandDrawn = true;
  t.handImageURL = QUrl::fromLocalFile(hand);
  NoltVideoCompositor compositor;

  // After 1 s of 4 the edge is at x = 80 and the wobble at zero: the 72 x 72 hand stands at
  // (76.4, 36), 5 % of its width left of the edge, its bottom 0.75 of its height below the middle.
  const QImage quarter = frameAt(compositor, *imageSlice({t}, {kW, kH}), 1);
  EXPECT_TRUE(near(pixel(quarter, 40, 150), kGreen));        // revealed
  EXPECT_TRUE(near(pixel(quarter, 110, 70), kMagenta));      // the hand
  EXPECT_TRUE(near(pixel(quarter, 74, 70), kGreen));         // left of the hand
  EXPECT_TRUE(near(pixel(quarter, 110, 120), kBackground));  // above the hand, not yet drawn
  EXPECT_TRUE(near(pixel(quarter, 150, 70), kBackground));   // right of the hand
  EXPECT_TRUE(near(pixel(quarter, 300, 30), kBackground));

  const QImage start = frameAt(compositor, *imageSlice({t}, {kW, kH}), 0);
  EXPECT_TRUE(near(pixel(start, 160, 150), kBackground));
  EXPECT_TRUE(near(pixel(start, 30, 70), kMagenta));  // the hand waits at the left edge
  const QImage end = frameAt(compositor, *imageSlice({t}, {kW, kH}), 3.999);
  EXPECT_TRUE(near(pixel(end, 300, 170), kGreen));
  EXPECT_TRUE(near(pixel(end, 10, 10), kGreen));

  // The default hand: the pen and the hand, drawn over the unrevealed right half.
  t.handImageURL.reset();
  const QImage pen = frameAt(compositor, *imageSlice({t}, {kW, kH}), 2);
  keepForLooking(pen, QStringLiteral("reveal-hand-pen"));
  EXPECT_TRUE(near(pixel(pen, 80, 150), kGreen));
  int drawn = 0;
  for (int x = 161; x < 230; ++x)
    for (int y = 0; y < kH; ++y)
      if (!near(pixel(pen, x, y), kBackground) && !near(pixel(pen, x, y), kGreen)) ++drawn;
  EXPECT_GT(drawn, 500);
}

// The wipe with no hand picture to be had: a hand file that is gone or is no picture draws the
// program's own hand, as no hand file does, with one line for the file; a wipe over a picture
// that cannot be read leaves the frame empty.
TEST_F(ImageTracksTest, TheRevealWithoutAHandPictureDrawsTheProgramsHand) {
  const QString green = solidPicture("green.png", 160, 90, kGreen);
  QFile notAPicture(path("hand.png"));
  ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
  notAPicture.write("not a picture");
  notAPicture.close();
  EditorTrack t = imageTrack(green, 0, 4);
  t.isHandDrawn = true;
  NoltVideoCompositor compositor;
  const QImage own = frameAt(compositor, *imageSlice({t}, {kW, kH}), 2);

  LogCapture log;
  for (const QString& hand : {path("gone.png"), path("hand.png")}) {
    t.handImageURL = QUrl::fromLocalFile(hand);
    for (double at : {2.0, 2.0}) EXPECT_EQ(frameAt(compositor, *imageSlice({t}, {kW, kH}), at), own) << hand.toStdString();
    EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Compositor: Image not loaded: ")).filter(hand).size(), 1);
  }

  EditorTrack gone = imageTrack(path("missing.png"), 0, 4);
  gone.isHandDrawn = true;
  const QImage empty = frameAt(compositor, *imageSlice({gone}, {kW, kH}), 2);
  for (int x : {10, 160, 300}) EXPECT_TRUE(near(pixel(empty, x, 90), kBackground)) << x;
}

// An animated image moves about its anchor after placement: Bounce lifts it by 0.3 L at the top
// of its hop (L = the box height on the canvas, 45 here) and not at all at its start; before its
// start it is not there.
TEST_F(ImageTracksTest, AnimationMovesThePlacedPicture) {
  EditorTrack t = imageTrack(solidPicture("green.png", 160, 90, kGreen), 2, 10);
  t.boxSize = {0.25, 0.25};  // 80 x 45 around the middle: y from 67.5 to 112.5
  t.overlayAnimation = TrackAnimation::bounce;
  NoltVideoCompositor compositor;
  const auto slice = imageSlice({t}, {kW, kH});
  // Before its start (a slice may begin a little earlier) the image is not drawn.
  EXPECT_TRUE(near(pixel(frameAt(compositor, *slice, 1.99), 160, 90), kBackground));
  const QImage rest = frameAt(compositor, *slice, 2);
  EXPECT_TRUE(near(pixel(rest, 160, 70), kGreen));
  EXPECT_TRUE(near(pixel(rest, 160, 120), kBackground));
  const QImage top = frameAt(compositor, *slice, 2 + std::numbers::pi / 6);  // lifted by 13.5: 81 to 126
  EXPECT_TRUE(near(pixel(top, 160, 78), kBackground));
  EXPECT_TRUE(near(pixel(top, 160, 123), kGreen));
  EXPECT_TRUE(near(pixel(top, 118, 100), kBackground));  // straight up, not sideways
}

// A portrait picture is measured as it is drawn and drawn that way, fitted into its box, red on
// top: a landscape JPEG stored with "turn a quarter clockwise", and a WebP, which Qt reads only
// with a plugin.
TEST_F(ImageTracksTest, PhotosAreMeasuredAndDrawnUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    const char* name;
    QString file;
  } cases[] = {
      {"exif-upright", makeQuarterTurnedJpeg(path("turned.jpg"), 200, 100)},
      {"webp", makeMedia(path("portrait.webp"),
                         {"-f", "lavfi", "-i", "color=red:size=100x100,pad=100:200:0:0:blue", "-frames:v", "1", "-c:v", "libwebp",
                          "-quality", "95"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.isEmpty());
    QSize size;
    ASSERT_EQ(image::readImageFileSize(c.file, &size), std::nullopt);
    EXPECT_EQ(size, QSize(100, 200));
    EditorTrack t = imageTrack(c.file, 0, 5);
    t.boxSize = normalizedSize(ImageFitMode::fit, size, {1920, 1080});
    const QImage frame = frameAt(NoltVideoCompositor(), *imageSlice({t}, {kW, kH}), 1);
    keepForLooking(frame, QString::fromUtf8(c.name));
    EXPECT_TRUE(near(pixel(frame, 160, 135), kRedish, 12));
    EXPECT_TRUE(near(pixel(frame, 160, 45), kBlue, 12));
    EXPECT_TRUE(near(pixel(frame, 100, 90), kBackground));  // pillarboxed: 90 wide
    EXPECT_TRUE(near(pixel(frame, 220, 90), kBackground));
  }
}

// Files that are not regular pictures of bounded size are left out of the frame with one line
// each, however many frames ask for them; the other layers are drawn as usual.
TEST_F(ImageTracksTest, RefusedFilesAreLeftOutWithOneLineEach) {
  const QString fifo = path("pipe.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString huge = makeBmpHeaderOnly(path("huge.bmp"), 16000, 16000);
  ASSERT_FALSE(huge.isEmpty());
  const QString good = solidPicture("green.png", 16, 9, kGreen);

  LogCapture log;
  NoltVideoCompositor compositor;
  EditorTrack onTop = imageTrack(fifo, 0, 5, 2);
  EditorTrack web = imageTrack(good, 0, 5, 3);
  web.imageURL = QUrl(QStringLiteral("https://example.com/picture.png"));
  const auto slice = imageSlice({imageTrack(good, 0, 5, 0), onTop, imageTrack(huge, 0, 5, 1), web,
                                 imageTrack(path("gone.png"), 0, 5, 4)},
                                {kW, kH});
  for (double t : {1.0, 1.5}) EXPECT_TRUE(near(pixel(frameAt(compositor, *slice, t), 160, 90), kGreen));
  const QStringList lines = log.startingWith(QStringLiteral("⚠️ Compositor: Image not loaded: "));
  ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.filter(fifo + QStringLiteral(" is not a regular file")).size() == 1);
  EXPECT_TRUE(lines.filter(huge + QStringLiteral(" is too large a picture (16000x16000 pixels)")).size() == 1);
  EXPECT_TRUE(lines.filter(QStringLiteral("https://example.com/picture.png is not a local file")).size() == 1);
  EXPECT_TRUE(lines.filter(path("gone.png")).size() == 1);
  EXPECT_EQ(compositor.imageCache.count(), 1);
}

// A picture that cannot be read when its frame is drawn is left out of a frame played, but a
// frame written to a file, drawn alone or asked for by a renderer, in RGBA or in YUV, fails,
// naming the file, rather than show the background where the picture belongs.
TEST_F(ImageTracksTest, APictureThatCannotBeReadFailsAFrameWrittenToAFile) {
  const QString good = solidPicture("green.png", 16, 9, kGreen);
  const QString gone = solidPicture("gone.png", 16, 9, kBlue);
  ASSERT_TRUE(QFile::remove(gone));
  const auto played = imageSlice({imageTrack(good, 0, 5, 0), imageTrack(gone, 0, 5, 1)}, {kW, kH});
  NoltVideoCompositor compositor;
  EXPECT_TRUE(near(pixel(frameAt(compositor, *played, 1), 160, 90), kGreen));

  const auto output = forOutput(*played, {kW, kH}, MediaTime::zero());
  const MediaResult<Frame> drawn = compositor.renderPixelBuffer(*output, secondsTime(1));
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().domain, QStringLiteral("Tovalen"));
  EXPECT_EQ(drawn.error().code, 2);
  EXPECT_TRUE(drawn.error().description.startsWith(QStringLiteral("Missing or unreadable media: ") + gone))
      << drawn.error().description.toStdString();
  for (const bool yuv : {false, true}) {
    SCOPED_TRACE(yuv);
    auto context = std::make_shared<VideoCompositionRenderContext>(QSize(kW, kH), 2);
    context->setAcceptsYuvFrames(yuv);
    auto request = std::make_shared<VideoCompositionRequest>(secondsTime(1), output, std::map<int32_t, Frame>{}, context);
    compositor.startVideoCompositionRequest(request);
    ASSERT_EQ(request->outcome(), VideoCompositionRequest::Outcome::Failed);
    EXPECT_EQ(request->error().description, drawn.error().description);
  }
}

// A still image is decoded once and kept; a masked one is read and masked again every frame.
TEST_F(ImageTracksTest, TheImageCacheKeepsUnmaskedPicturesWithinItsBudget) {
  const QString file = solidPicture("green.png", 16, 9, kGreen);
  NoltVideoCompositor compositor;
  frameAt(compositor, *imageSlice({imageTrack(file, 0, 5)}, {kW, kH}), 1);
  const auto kept = compositor.imageCache.object(QUrl::fromLocalFile(file));
  ASSERT_TRUE(kept);
  EXPECT_EQ(compositor.imageCache.totalCost(), 16 * 9 * 4);
  frameAt(compositor, *imageSlice({imageTrack(file, 0, 5)}, {kW, kH}), 2);
  EXPECT_EQ(compositor.imageCache.object(QUrl::fromLocalFile(file)), kept);  // not read again

  EditorTrack masked = imageTrack(file, 0, 5);
  masked.requiresAutoMasking = true;
  frameAt(compositor, *imageSlice({masked}, {kW, kH}), 1);
  EXPECT_EQ(compositor.imageCache.count(), 0);
  EXPECT_EQ(compositor.imageCache.totalCost(), 0);

  // The budget: the oldest pictures leave first, and one over the whole budget is not kept.
  LockedCache<int, int> cache(50, 100);
  for (int k = 0; k < 3; ++k) cache.setObject(k, std::make_shared<const int>(k), 40);
  EXPECT_EQ(cache.count(), 2);
  EXPECT_FALSE(cache.object(0));
  EXPECT_EQ(cache.totalCost(), 80);
  cache.setObject(1, std::make_shared<const int>(7), 10);  // replacing counts the new cost only
  EXPECT_EQ(cache.totalCost(), 50);
  cache.setObject(9, std::make_shared<const int>(9), 150);
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.totalCost(), 0);
}

}  // namespace image_tracks_test

namespace image_tracks_test {

// A picture saved again under its name, even at its size and with its time kept (the pictures
// kept for drawing once told a file by those alone), is drawn as it is now: by the compositor
// that drew it before, which keeps what it read, and by a new one, which reads through the
// process's kept pictures.
TEST_F(ImageTracksTest, APictureSavedAgainIsDrawnAsItIsNow) {
  const QString file = path("still.bmp");
  QImage red(16, 9, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  ASSERT_TRUE(red.save(file, "BMP"));
  NoltVideoCompositor before;
  const auto slice = imageSlice({imageTrack(file, 0, 5)}, {kW, kH});
  EXPECT_TRUE(near(pixel(frameAt(before, *slice, 1), 160, 90), kRedish));

  QImage blue(16, 9, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  const QString saved = path("still.bmp.new");
  ASSERT_TRUE(blue.save(saved, "BMP"));
  ASSERT_EQ(QFileInfo(saved).size(), QFileInfo(file).size());
  struct stat old {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &old), 0);
  const struct timespec times[2] = {old.st_mtim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(saved).constData(), times, 0), 0);
  ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()), 0);

  EXPECT_TRUE(near(pixel(frameAt(before, *slice, 2), 160, 90), kBlue));
  NoltVideoCompositor after;
  EXPECT_TRUE(near(pixel(frameAt(after, *slice, 1), 160, 90), kBlue));
}

}  // namespace image_tracks_test
