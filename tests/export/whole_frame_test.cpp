// Frames that are one clip alone reach the encoder in the clip's decoded YUV planes instead of
// being drawn: the renderer hands them out only where nothing would change them, and they look
// like the drawn frames; an export that mixes such frames with drawn ones matches the renderer.
#include "export_support.h"

#include "platform/av/composition_renderer.h"
#include "render/frame_picture.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <QFile>

#include <cmath>
#include <functional>

namespace tovalen::test {
namespace {

const QSize kOut(1280, 720);

// PSNR in dB of the 4:2:0 picture YUV (planes one after another, as the ffmpeg CLI writes
// "yuv420p") against the RGBA picture REFERENCE of the same size taken to BT.709 video range,
// chroma from each 2 x 2 block's mean. Compared as YUV, so it measures the pictures and not how
// two converters to RGB round saturated chroma.
double yuvPsnr(const QByteArray& yuv, const QByteArray& reference, int width, int height) {
  const qsizetype luma = qsizetype(width) * height;
  if (yuv.size() != luma * 3 / 2 || reference.size() != luma * 4) return 0;
  const auto rgb = [&](int x, int y, int c) { return double(uint8_t(reference[(qsizetype(y) * width + x) * 4 + c])); };
  const auto sample = [&](qsizetype i) { return double(uint8_t(yuv[i])); };
  double sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double ly = 16 + (0.2126 * rgb(x, y, 0) + 0.7152 * rgb(x, y, 1) + 0.0722 * rgb(x, y, 2)) * 219 / 255;
      sum += (ly - sample(qsizetype(y) * width + x)) * (ly - sample(qsizetype(y) * width + x));
    }
  const int cw = width / 2, ch = height / 2;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        r += rgb(2 * x + k % 2, 2 * y + k / 2, 0) / 4;
        g += rgb(2 * x + k % 2, 2 * y + k / 2, 1) / 4;
        b += rgb(2 * x + k % 2, 2 * y + k / 2, 2) / 4;
      }
      const double u = 128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224 / 255;
      const double v = 128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224 / 255;
      const qsizetype at = qsizetype(y) * cw + x;
      sum += (u - sample(luma + at)) * (u - sample(luma + at)) + (v - sample(luma * 5 / 4 + at)) * (v - sample(luma * 5 / 4 + at));
    }
  const double mse = sum / (double(luma) * 3 / 2);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class WholeFrameTest : public ExportTest {
 protected:
  // A clip of 2 s of moving test picture at SIZE without sound, BT.709 as tagged. The picture is
  // drawn at a quarter of the size and enlarged: sharp, saturated detail at the full size would
  // measure how two YUV-to-RGB converters round their chroma, not what this tests.
  QString clipOfSize(const QSize& size) {
    const int w = size.width(), h = size.height();
    return makeMedia(workDir.filePath(QStringLiteral("clip_%1x%2.mp4").arg(w).arg(h)),
                     {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=2").arg(w / 4).arg(h / 4),
                      "-vf", QStringLiteral("scale=%1:%2:flags=bicubic:out_color_matrix=bt709:out_range=tv").arg(w).arg(h),
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                      "-color_trc", "bt709"});
  }
  // A table that warms the picture.
  QUrl warmTable() {
    const QString path = workDir.filePath(QStringLiteral("warm.cube"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 0.8\n1 0 0.8\n0 1 0.8\n1 1 0.8\n");
    return QUrl::fromLocalFile(path);
  }
  // A renderer of the engine's item at the export size, handing whole source frames out or not.
  std::unique_ptr<CompositionRenderer> renderer(bool passes) {
    const std::shared_ptr<PlayerItem> item = player()->currentItem();
    auto video = std::make_shared<VideoComposition>(*item->videoComposition());
    video->renderSize = kOut;
    video->frameDuration = MediaTime::make(1, 30);
    std::vector<std::shared_ptr<const NoltVideoInstruction>> source;
    if (auto cast = NoltVideoInstruction::castInstructions(video->instructions)) source = *cast;
    const auto instructions = exportInstructions(source, kOut, MediaTime::zero());
    video->instructions.assign(instructions.begin(), instructions.end());
    auto r = std::make_unique<CompositionRenderer>(item->composition(), video, nullptr);
    r->setPassesWholeSourceFrames(passes);
    return r;
  }
};

TEST_F(WholeFrameTest, OnlyAClipShownWholeAndUnchangedIsHandedOutUndrawnAndItLooksDrawn) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct Case {
    const char* name;
    QSize source;
    std::function<void(QList<EditorTrack>&)> change;
    bool undrawn;
  } cases[] = {
      {"the output size", kOut, {}, true},
      {"smaller, same shape", QSize(640, 360), {}, true},
      {"larger, same shape", QSize(1920, 1080), {}, true},
      {"another shape", QSize(320, 240), {}, false},
      {"zoomed", kOut, [](QList<EditorTrack>& t) { t[0].cropScale = 1.5f; }, false},
      {"a look", kOut, [](QList<EditorTrack>& t) { t[0].style = TrackStyle::noir; }, false},
      {"a lookup table (applied in YUV)", kOut, [this](QList<EditorTrack>& t) { t[0].lutURL = warmTable(); }, true},
      {"a lookup table and a look", kOut,
       [this](QList<EditorTrack>& t) {
         t[0].lutURL = warmTable();
         t[0].style = TrackStyle::vivid;
       },
       false},
      {"fading in", kOut, [](QList<EditorTrack>& t) { t[0].fadeInDuration = 2; }, false},
      {"a title over it", kOut, [](QList<EditorTrack>& t) { t.append(makeText(0, 2, QStringLiteral("Over"))); }, false},
      {"an inset", kOut,
       [](QList<EditorTrack>& t) {
         EditorTrack inset = test::makeClip(0, 2, 1, *t[0].assetURL);
         inset.layoutPreference = LayoutPreference::pip;
         t.append(inset);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = clipOfSize(c.source);
    ASSERT_FALSE(file.isEmpty());
    QList<EditorTrack> tracks{test::makeClip(0, 2, 0, QUrl::fromLocalFile(file))};
    if (c.change) c.change(tracks);
    ASSERT_TRUE(build(tracks));
    const auto passing = renderer(true);
    const auto drawing = renderer(false);
    for (int n : {3, 30, 57}) {
      const MediaTime t = MediaTime::make(n, 30);
      MediaResult<Frame> handed = passing->frameAtTime(t);
      MediaResult<Frame> drawn = drawing->frameAtTime(t);
      ASSERT_TRUE(handed.ok() && drawn.ok());
      EXPECT_EQ(handed->format(), c.undrawn ? PixelFormat::YUV420P : PixelFormat::RGBA8) << "frame " << n;
      EXPECT_EQ(handed->size(), kOut);
      EXPECT_EQ(handed->pts(), t);
      // Both through the compositor's own conversion to RGB.
      const QImage undrawn = pictureOfFrame(*handed).toImage(kOut.width(), kOut.height());
      EXPECT_GE(psnr(rgbaBytes(undrawn), rgbaBytes(drawn->toImage())), 40.0) << "frame " << n;
    }
  }
}

TEST_F(WholeFrameTest, AnExportMixingUndrawnAndDrawnFramesMatchesTheRenderer) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = clipOfSize(kOut);
  ASSERT_FALSE(file.isEmpty());
  // Without and with a lookup table on the clip (applied to the undrawn frames in YUV).
  for (const bool table : {false, true}) {
    SCOPED_TRACE(table ? "with a table" : "plain");
    // The title shows for the middle second only: the frames before and after it go undrawn.
    EditorTrack title = makeText(0.5, 1, QStringLiteral("Middle"));
    title.fontSize = 96;
    EditorTrack clip = test::makeClip(0, 2, 0, QUrl::fromLocalFile(file));
    if (table) clip.lutURL = warmTable();
    ASSERT_TRUE(build({clip, title}));
    ExportSettings settings;
    settings.resolution = ExportSettings::Resolution::r720;
    settings.framerate = ExportSettings::Framerate::fps30;
    settings.bitrateMbps = 20;
    const QString movie = outPath(table ? QStringLiteral("mixed_table.mp4") : QStringLiteral("mixed.mp4"));
    const ExportOutcome outcome = run(exportTimeline(*engine, settings, 0, 2, movie));
    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames"), QStringLiteral("60"));
    const auto reference = renderer(false);
    for (int n : {0, 14, 15, 30, 44, 45, 59}) {
      MediaResult<Frame> drawn = reference->frameAtTime(MediaTime::make(n, 30));
      ASSERT_TRUE(drawn.ok());
      const QByteArray exported = ffmpegOutput({"-i", movie, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n), "-frames:v",
                                                "1", "-f", "rawvideo", "-pix_fmt", "yuv420p"});
      EXPECT_GE(yuvPsnr(exported, rgbaBytes(drawn->toImage()), kOut.width(), kOut.height()), 40.0) << "frame " << n;
    }
  }
}

}  // namespace
}  // namespace tovalen::test
