// A layer's finish through the compositor: a 33-point table on a still against FFmpeg's lut3d,
// a table on an emoji layer leaving the clear pixels around the glyph alone, the opacity fades
// at their instants, the looks' edge cases, and the cartoon models' step with stand-in models.
#include "render/look_renderer.h"
#include "render/lut_entry.h"
#include "render/nolt_video_compositor.h"

#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"
#include "support/log_capture.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace tovalen;
using namespace tovalen::test;

namespace looks_test {

// At 160 x 90 the centre pixel and a glyph 0.4 of the frame in size are well inside the picture,
// while a full pixel-by-pixel comparison stays quick.
constexpr int kW = 160, kH = 90;

// The timescale of 10000 holds the fractional instants used below exactly: 0.25 s becomes 2500
// ticks and 4.5 s becomes 45000.
MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 10000); }

// TRACK lasting LENGTH seconds from the start of the timeline.
EditorTrack lasting(EditorTrack track, double length) {
  // The range starts at zero, so a render time passed to the helpers below is also the time within
  // the clip, and fade expectations can be worked out from it directly.
  track.timeRangeInAsset = {MediaTime::zero(), seconds(length)};
  return track;
}

// A colourful W x H source: red across, green down, blue in a checkerboard, a bright and a dark corner.
Frame colourful(int w, int h) {
  Frame f = Frame::allocate(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = f.scanLine(y) + 4 * x;
      // Dividing by w - 1 makes the last column reach exactly 255, so w and h must both be at
      // least 2.
      p[0] = uint8_t(255 * x / (w - 1));
      p[1] = uint8_t(255 * y / (h - 1));
      // Cells are 8 pixels wide: (0, 0) falls in an even cell and gets 30, (8, 0) in an odd one
      // and gets 220. The hard edges give the line-drawing looks something to find.
      p[2] = ((x / 8 + y / 8) % 2) ? 220 : 30;
      p[3] = 255;
    }
  return f;
}

// The frame at TIME of one slice holding VIDEO (each clip showing SOURCE) and EMOJI.
Frame render(const QList<EditorTrack>& video, const QList<EditorTrack>& emoji, const MediaTime& time, const Frame& source,
             const NoltVideoCompositor& compositor) {
  // Track numbers start at 1 and follow the order of the list. The frame callback below ignores
  // the number it is asked for, so clips in a slice all show the same source.
  QHash<QUuid, int32_t> map;
  for (int i = 0; i < video.size(); ++i) map.insert(video[i].id(), i + 1);
  // The slice spans 10 s, longer than the clips built in these tests, so what is visible at a
  // given time is decided by the track and not by the end of the slice.
  const NoltVideoInstruction instruction(MediaTimeRange{MediaTime::zero(), seconds(10)}, video, {}, {}, {}, {}, {}, emoji,
                                         map, false, MediaTime::zero(), QSizeF(source.width(), source.height()),
                                         QSizeF(source.width(), source.height()));
  Frame out = Frame::allocate(source.width(), source.height());
  renderInto(compositor.renderFrame(instruction, time, [&](int32_t) -> std::optional<Frame> { return source; }), out);
  return out;
}

// With the default argument each call gets a new compositor and so an empty table cache. Pass one
// in to share its cache between renders.
Frame renderClip(const EditorTrack& track, double time, const Frame& source, const NoltVideoCompositor& compositor = {}) {
  return render({track}, {}, seconds(time), source, compositor);
}

// Compares rows by their visible bytes, width times 4, so padding at the end of a row cannot make
// equal pictures differ. Only the size of the first frame is consulted; both must have the same
// dimensions.
bool sameFrames(const Frame& a, const Frame& b) {
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

class LooksTest : public MediaFileTest {};

TEST_F(LooksTest, ATableOnAStillMatchesFfmpegsTrilinearLut3d) {
  TOVALEN_REQUIRE_FFMPEG();
  // PNG is lossless, so FFmpeg's filter and the compositor both start from identical pixels and
  // the remaining difference comes from the table lookup and its rounding.
  const QString still = makeMedia(path("still.png"), {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"});
  ASSERT_FALSE(still.isEmpty());
  const QString table = writeBentCube(path("bent.cube"));
  const QByteArray pixels = ffmpegOutput({"-i", still, "-f", "rawvideo", "-pix_fmt", "rgba"});
  const QByteArray reference = ffmpegOutput(
      {"-i", still, "-vf", "lut3d=file=" + table + ":interp=trilinear", "-f", "rawvideo", "-pix_fmt", "rgb24"});
  // The exact sizes must hold before the loops below index into the buffers; a failed or short
  // FFmpeg run stops here instead of being read past its end.
  ASSERT_EQ(pixels.size(), 320 * 180 * 4);
  ASSERT_EQ(reference.size(), 320 * 180 * 3);
  Frame source = Frame::allocate(320, 180);
  for (int y = 0; y < 180; ++y) std::memcpy(source.scanLine(y), pixels.constData() + y * 320 * 4, 320 * 4);

  EditorTrack t = lasting(clip(0), 5);
  t.lutURL = QUrl::fromLocalFile(table);
  const Frame ours = renderClip(t, 1, source);
  double squares = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) {
        // The reference has three bytes per pixel and our frame four, hence the two strides. The
        // cast matters because QByteArray holds char, which may be signed: a byte of 200 would
        // otherwise count as -56.
        const double d = double(ours.constScanLine(y)[4 * x + c]) - uint8_t(reference[(y * 320 + x) * 3 + c]);
        squares += d * d;
      }
  // Identical pictures have no error to divide by, so they are given 99 dB. The 40 dB limit allows
  // a mean squared error of 255 * 255 / 10000, about 6.5, or roughly 2.5 levels per channel.
  const double psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squares / (320.0 * 180 * 3)));
  EXPECT_GE(psnr, 40.0);
}

TEST_F(LooksTest, ATableOnAnEmojiLeavesEveryPixelOutsideTheGlyphAtTheBackground) {
  const QString table = writeBentCube(path("bent.cube"));
  EditorTrack e = lasting(EditorTrack{}, 5);
  e.emojiPayload = EmojiPayload(QStringLiteral("😀"), TrackAnimation::none, 1);
  e.boxSize = {0.4, 0.4};
  EditorTrack graded = e;
  // The copy differs from the plain emoji only in its table, so a pixel that differs between the
  // two renders was changed by the table.
  graded.lutURL = QUrl::fromLocalFile(table);
  const Frame background = solid(kW, kH, kBackground);
  const NoltVideoCompositor compositor;
  const Frame empty = render({}, {}, seconds(1), background, compositor);
  const Frame plain = render({}, {e}, seconds(1), background, compositor);
  const Frame withTable = render({}, {graded}, seconds(1), background, compositor);
  int glyph = 0, changed = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      ASSERT_EQ(at(empty, x, y), kBackground);
      // The render without a table serves as the mask: a pixel still equal to the background there
      // counts as outside the glyph, and the table must not have touched it.
      if (at(plain, x, y) == kBackground) {
        EXPECT_EQ(at(withTable, x, y), kBackground) << "at " << x << "," << y;
      } else {
        ++glyph;
        changed += at(withTable, x, y) != at(plain, x, y);
      }
    }
  // Without these two counts the test would also pass if no glyph were drawn or the table were
  // never applied.
  EXPECT_GT(glyph, 200);
  EXPECT_GT(changed, glyph / 2);
}

TEST(LooksFadeTest, FadesAtTheirInstants) {
  struct Case {
    const char* what;
    double length, fadeIn, fadeOut, time;
    double alpha;
  };
  // The expected alpha is the elapsed time over the fade-in, or the remaining time over the
  // fade-out. At 4.5 s of 5 with a 1 s fade-out that is 0.5 / 1. In the overlapping case it is 1.5
  // / 2 = 0.75; multiplying both fades would give 0.5625.
  const Case cases[] = {
      {"start of a 1 s fade-in", 5, 1, 0, 0, 0},
      {"a quarter into a 1 s fade-in", 5, 1, 0, 0.25, 0.25},
      {"end of a 1 s fade-in", 5, 1, 0, 1, 1},
      {"overlapping fades on a 3 s clip: the fade-in governs", 3, 2, 2, 1.5, 0.75},
      {"0.5 s before the end of a 1 s fade-out", 5, 0, 1, 4.5, 0.5},
      {"exactly at the start of a 1 s fade-out", 5, 0, 1, 4, 1},
      {"no fades", 5, 0, 0, 0, 1},
  };
  const Rgb red{200, 0, 0};
  const Frame source = solid(kW, kH, red);
  for (const Case& c : cases) {
    EditorTrack t = lasting(clip(0), c.length);
    t.fadeInDuration = c.fadeIn;
    t.fadeOutDuration = c.fadeOut;
    const Rgb got = at(renderClip(t, c.time, source), kW / 2, kH / 2);
    // A faded layer is blended over the background: at alpha 0.25 the red channel is 0.25 * 200 =
    // 50 plus three quarters of the background's red. One level of tolerance covers rounding.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], c.alpha * red[i] + (1 - c.alpha) * kBackground[i], 1.0) << c.what;
  }
}

TEST(LooksEdgeCaseTest, GradingValuesActWhereTheLookReadsThem) {
  // Tracks hold only the table's URL and the file is read while rendering, so the directory has to
  // live until the last render.
  QTemporaryDir dir;
  const QString table = writeBentCube(dir.filePath(QStringLiteral("bent.cube")));
  // Builds a fresh clip for each call, sets the style first and then applies the change, so the
  // two sides of a case differ only in what the case names.
  const auto look = [&](TrackStyle style, auto change) {
    EditorTrack t = lasting(clip(0), 5);
    t.style = style;
    change(t);
    return t;
  };
  const auto nothing = [](EditorTrack&) {};
  struct Case {
    const char* what;
    EditorTrack a, b;
    // Whether both tracks must render to identical bytes. The cases expecting a difference show
    // that the setting reaches the picture at all, which keeps the matching cases from passing
    // trivially.
    bool same;
  };
  // Rules are checked by comparing two renders instead of reading parameters: vivid with
  // saturation 2 must equal custom with 2 * 1.4 = 2.8 and contrast 1.15.
  const Case cases[] = {
      {"none with a table: grading values make no difference",
       look(TrackStyle::none, [&](EditorTrack& t) { t.lutURL = QUrl::fromLocalFile(table); }),
       look(TrackStyle::none, [&](EditorTrack& t) {
         t.lutURL = QUrl::fromLocalFile(table);
         t.brightness = 0.3f, t.saturation = 2, t.temperature = 3000, t.vignette = 1;
       }),
       true},
      {"none with a table applies it", look(TrackStyle::none, [&](EditorTrack& t) { t.lutURL = QUrl::fromLocalFile(table); }),
       look(TrackStyle::none, nothing), false},
      {"vivid: saturation 0 counts as 1", look(TrackStyle::vivid, [](EditorTrack& t) { t.saturation = 0; }),
       look(TrackStyle::vivid, nothing), true},
      {"vivid: saturation 2 is 2.8 (and contrast 1.15)", look(TrackStyle::vivid, [](EditorTrack& t) { t.saturation = 2; }),
       look(TrackStyle::custom, [](EditorTrack& t) { t.saturation = 2.8f, t.contrast = 1.15f; }), true},
      {"custom with every grading value at its default changes nothing", look(TrackStyle::custom, nothing),
       look(TrackStyle::none, nothing), true},
      {"custom: temperature 0.5 and 8000 give the same target",
       look(TrackStyle::custom, [](EditorTrack& t) { t.temperature = 0.5f; }),
       look(TrackStyle::custom, [](EditorTrack& t) { t.temperature = 8000; }), true},
      {"custom: a temperature shift changes the picture", look(TrackStyle::custom, [](EditorTrack& t) { t.temperature = 8000; }),
       look(TrackStyle::custom, nothing), false},
      {"comic: vignette -2 and -5 both give the line threshold 0.01",
       look(TrackStyle::comic, [](EditorTrack& t) { t.vignette = -2; }),
       look(TrackStyle::comic, [](EditorTrack& t) { t.vignette = -5; }), true},
      {"comic: the vignette moves the line threshold", look(TrackStyle::comic, [](EditorTrack& t) { t.vignette = -2; }),
       look(TrackStyle::comic, nothing), false},
      {"manga: saturation -1 counts as 0", look(TrackStyle::manga, [](EditorTrack& t) { t.saturation = -1; }),
       look(TrackStyle::manga, [](EditorTrack& t) { t.saturation = 0; }), true},
      {"sketch ignores saturation and vignette", look(TrackStyle::sketch, [](EditorTrack& t) { t.saturation = 3, t.vignette = 2; }),
       look(TrackStyle::sketch, nothing), true},
      {"cinematic and vintage ignore the grading values",
       look(TrackStyle::vintage, [](EditorTrack& t) { t.brightness = 0.4f, t.contrast = 3, t.vignette = 1, t.tint = 40; }),
       look(TrackStyle::vintage, nothing), true},
  };
  // The varied source matters here: on a flat grey picture saturation would have no effect and a
  // change in line threshold would draw nothing different.
  const Frame source = colourful(kW, kH);
  const NoltVideoCompositor compositor;
  for (const Case& c : cases)
    EXPECT_EQ(sameFrames(renderClip(c.a, 1, source, compositor), renderClip(c.b, 1, source, compositor)), c.same) << c.what;

  // Every look but none changes the picture, and the custom temperature of 8000 warms it.
  const Frame plain = renderClip(look(TrackStyle::none, nothing), 1, source, compositor);
  for (TrackStyle s : {TrackStyle::noir, TrackStyle::chrome, TrackStyle::instant, TrackStyle::fade, TrackStyle::vivid,
                       TrackStyle::cinematic, TrackStyle::vintage, TrackStyle::comic, TrackStyle::sketch, TrackStyle::manga})
    EXPECT_FALSE(sameFrames(renderClip(look(s, nothing), 1, source, compositor), plain)) << int(s);
  // Neutral grey has equal channels, so a warmer result shows plainly as red rising above 128 and
  // blue falling below it.
  const Rgb grey{128, 128, 128};
  const Rgb warm = at(renderClip(look(TrackStyle::custom, [](EditorTrack& t) { t.temperature = 8000; }), 1, solid(kW, kH, grey)),
                      kW / 2, kH / 2);
  EXPECT_GT(warm[0], grey[0]);
  EXPECT_LT(warm[2], grey[2]);
}

TEST(LooksModelTest, AModelPictureIsMappedOntoTheLayerAndAFailedOneIsSkipped) {
  // A layer at (10, 20) of 40 x 30 flat grey pixels, so the comic look draws no lines.
  QImage grey(40, 30, QImage::Format_RGBA8888_Premultiplied);
  grey.fill(QColor(128, 128, 128));
  const image::Picture layer = image::Picture::fromImage(grey).transformed(QTransform::fromTranslate(10, 20));
  // The model's picture differs from the layer in both size and proportions, 7:5 against 4:3, so
  // it covers the layer exactly only if each axis is scaled on its own.
  QImage blue(7, 5, QImage::Format_RGBA8888_Premultiplied);
  blue.fill(QColor(0, 0, 255));
  const looks::Stylizer toBlue = [blue](const QImage&) -> std::optional<QImage> { return blue; };
  // The three ways a model can fail: an exception, no result, and a result holding a null image.
  // Each must end in the same picture as having no model.
  const looks::Stylizer throws = [](const QImage&) -> std::optional<QImage> { throw std::runtime_error("no"); };
  const looks::Stylizer nothing = [](const QImage&) -> std::optional<QImage> { return std::nullopt; };
  const looks::Stylizer nullImage = [](const QImage&) -> std::optional<QImage> { return QImage(); };

  EditorTrack t = lasting(EditorTrack{}, 5);
  t.style = TrackStyle::comic;
  // Draws onto a 60 x 60 canvas, larger than the layer on every side, so that anything spilling
  // past its edges would be visible.
  const auto finished = [&](const looks::Stylizer& model) {
    return looks::applyLook(layer, t, seconds(1), nullptr, {model, {}}).toImage(60, 60);
  };
  const QImage absent = finished({});
  for (const auto& [what, model] : {std::pair{"throws", throws}, {"gives nothing", nothing}, {"gives a null picture", nullImage}})
    EXPECT_EQ(finished(model), absent) << what;

  // The model's 7 x 5 picture covers the layer's 40 x 30 pixels exactly, and nothing else.
  const QImage stylized = finished(toBlue);
  // Picture coordinates count rows from the bottom while QImage counts from the top, so the row is
  // flipped: y = 20 reads image row 39.
  const auto rgb = [&](int x, int yFromBottom) {
    const QColor c = stylized.pixelColor(x, 59 - yFromBottom);
    return Rgb{c.red(), c.green(), c.blue()};
  };
  // The layer spans x from 10 to 10 + 40 - 1 = 49 and y from 20 to 20 + 30 - 1 = 49. These two
  // points are its opposite corners; the three after them lie one pixel outside.
  EXPECT_EQ(rgb(10, 20), (Rgb{0, 0, 255}));
  EXPECT_EQ(rgb(49, 49), (Rgb{0, 0, 255}));
  EXPECT_EQ(rgb(9, 20), (Rgb{0, 0, 0}));
  EXPECT_EQ(rgb(50, 49), (Rgb{0, 0, 0}));
  EXPECT_EQ(rgb(30, 50), (Rgb{0, 0, 0}));
  // Without a model the comic look is its colour controls over the source (no lines on flat grey).
  EXPECT_EQ(absent.pixelColor(30, 59 - 30), QColor(128, 128, 128));
}

TEST(LooksThreadTest, FramesDrawnAtOnceShareTheTablesAndGiveTheSamePixels) {
  LogCapture log;
  QTemporaryDir dir;
  const QString table = writeBentCube(dir.filePath(QStringLiteral("bent.cube")));
  EditorTrack graded = lasting(clip(0), 5);
  graded.style = TrackStyle::cinematic;  // a fixed table and a vignette
  graded.lutURL = QUrl::fromLocalFile(table);
  // The second clip names a file that does not exist, so both threads also go through the failing
  // path of the table lookup at the same time.
  EditorTrack bad = lasting(clip(1, LayoutPreference::pip), 5);
  bad.style = TrackStyle::custom;
  bad.vignette = 0.7f;
  bad.lutURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.cube")));
  const Frame source = colourful(kW, kH);
  const NoltVideoCompositor compositor;
  Frame first, second;
  // Each thread writes its own frame and shares only the compositor, the source and the log. The
  // join below must come before the first frame is read.
  std::thread other([&] { first = render({graded, bad}, {}, seconds(1), source, compositor); });
  second = render({graded, bad}, {}, seconds(1), source, compositor);
  other.join();
  EXPECT_TRUE(sameFrames(first, second));
  // Two threads could agree on the same wrong pixels, so a new compositor with an empty cache
  // draws the frame once more on a single thread. It also meets the missing table afresh, which
  // accounts for the second of the two warnings expected below.
  EXPECT_TRUE(sameFrames(first, render({graded, bad}, {}, seconds(1), source, NoltVideoCompositor())));
  // Only the readable table is kept. Even if both threads read it at once they store it under the
  // same URL, and the missing file leaves no entry.
  EXPECT_EQ(compositor.lutCache.count(), 1);
  // The missing table is reported once per compositor, however many frames ask for it.
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Compositor: ")).size(), 2);
}

}  // namespace looks_test
