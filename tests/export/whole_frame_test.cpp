// Frames that are one clip alone reach the encoder in the clip's decoded YUV planes instead of
// being drawn: the renderer hands them out only where nothing would change them, and they look
// like the drawn frames; titles and insets over one clip are drawn into its planes and look like
// the RGBA render; an export that mixes such frames with drawn ones matches the renderer.
#include "export_support.h"

#include "platform/av/composition_renderer.h"
#include "render/frame_picture.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <QFile>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
  // Plain loops over plain pointers, as psnr's.
  const auto* rgba = reinterpret_cast<const uint8_t*>(reference.constData());
  const auto* planes = reinterpret_cast<const uint8_t*>(yuv.constData());
  double sum = 0;
  for (qsizetype i = 0; i < luma; ++i) {
    const uint8_t* p = rgba + i * 4;
    const double ly = 16 + (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) * 219 / 255;
    sum += (ly - planes[i]) * (ly - planes[i]);
  }
  const int cw = width / 2, ch = height / 2;
  const qsizetype row = qsizetype(width) * 4;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const uint8_t* p = rgba + 2 * y * row + qsizetype(x) * 8;
      const double r = (p[0] + p[4] + p[row] + p[row + 4]) / 4.0;
      const double g = (p[1] + p[5] + p[row + 1] + p[row + 5]) / 4.0;
      const double b = (p[2] + p[6] + p[row + 2] + p[row + 6]) / 4.0;
      const double u = 128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224 / 255;
      const double v = 128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224 / 255;
      const qsizetype at = qsizetype(y) * cw + x;
      sum += (u - planes[luma + at]) * (u - planes[luma + at]) + (v - planes[luma * 5 / 4 + at]) * (v - planes[luma * 5 / 4 + at]);
    }
  const double mse = sum / (double(luma) * 3 / 2);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The planes of the 4:2:0 frame FRAME one after another, as yuvPsnr reads them.
QByteArray planeBytes(const Frame& frame) {
  QByteArray out;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2, h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
    for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(frame.constData(p)) + qsizetype(y) * frame.stride(p), w);
  }
  return out;
}

class WholeFrameTest : public ExportTest {
 protected:
  // A clip of a second of moving test picture at SIZE without sound, coded and tagged BT.709 (or
  // BT.601, "smpte170m", when BT601). The picture is drawn at a quarter of the size and enlarged:
  // sharp, saturated detail at the full size would measure how two YUV-to-RGB converters round
  // their chroma, not what this tests. A second is enough: every frame compared is drawn or
  // decoded at up to 1920 x 1080, which is what these tests spend their time on.
  QString clipOfSize(const QSize& size, bool bt601 = false) {
    const int w = size.width(), h = size.height();
    const QString matrix = bt601 ? QStringLiteral("smpte170m") : QStringLiteral("bt709");
    return makeMedia(workDir.filePath(QStringLiteral("clip_%1x%2_%3.mp4").arg(w).arg(h).arg(matrix)),
                     {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=1").arg(w / 4).arg(h / 4),
                      "-vf", QStringLiteral("scale=%1:%2:flags=bicubic:out_color_matrix=%3:out_range=tv").arg(w).arg(h).arg(bt601 ? "bt601" : "bt709"),
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", matrix, "-color_primaries", bt601 ? "smpte170m" : "bt709",
                      "-color_trc", matrix});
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

// How a frame reaches the consumer: a source frame as it is, drawn in that source's YUV planes,
// or drawn in RGBA.
enum class Path { undrawn, yuv, rgba };

TEST_F(WholeFrameTest, FramesAreHandedOutUndrawnOrDrawnInYuvWhereTheyCanAndLookDrawn) {
  TOVALEN_REQUIRE_FFMPEG();
  const auto inset = [](QList<EditorTrack>& t) {
    EditorTrack clip = test::makeClip(0, 1, 1, *t[0].assetURL);
    clip.layoutPreference = LayoutPreference::pip;
    t.append(clip);
  };
  const auto title = [](double x, double y) {
    return [x, y](QList<EditorTrack>& t) {
      EditorTrack text = makeText(0, 1, QStringLiteral("Over the edge"));
      text.fontSize = 96;
      text.normalizedTextPosition = QPointF(x, y);
      t.append(text);
    };
  };
  const struct Case {
    const char* name;
    QSize source;
    std::function<void(QList<EditorTrack>&)> change;
    Path path;
  } cases[] = {
      {"the output size", kOut, {}, Path::undrawn},
      {"smaller, same shape", QSize(640, 360), {}, Path::undrawn},
      {"larger, same shape", QSize(1920, 1080), {}, Path::undrawn},
      {"another shape", QSize(320, 240), {}, Path::rgba},
      {"zoomed", kOut, [](QList<EditorTrack>& t) { t[0].cropScale = 1.5f; }, Path::rgba},
      {"a look", kOut, [](QList<EditorTrack>& t) { t[0].style = TrackStyle::noir; }, Path::rgba},
      {"a lookup table (applied in YUV)", kOut, [this](QList<EditorTrack>& t) { t[0].lutURL = warmTable(); }, Path::undrawn},
      {"a lookup table and a look", kOut,
       [this](QList<EditorTrack>& t) {
         t[0].lutURL = warmTable();
         t[0].style = TrackStyle::vivid;
       },
       Path::rgba},
      {"fading in", kOut, [](QList<EditorTrack>& t) { t[0].fadeInDuration = 1; }, Path::rgba},
      {"a title over it", kOut, [](QList<EditorTrack>& t) { t.append(makeText(0, 1, QStringLiteral("Over"))); }, Path::yuv},
      {"a title crossing the left and top edges", kOut, title(0.05, 0.02), Path::yuv},
      {"a title crossing the right and bottom edges, scaled", QSize(1920, 1080), title(0.93, 0.97), Path::yuv},
      {"an inset", kOut, inset, Path::yuv},
      {"an inset, scaled, under a title", QSize(640, 360),
       [&](QList<EditorTrack>& t) {
         inset(t);
         title(0.75, 0.75)(t);
       },
       Path::yuv},
      {"an inset with a look", kOut,
       [&](QList<EditorTrack>& t) {
         inset(t);
         t.back().style = TrackStyle::noir;
       },
       Path::yuv},
      {"an inset cropped to its cell", kOut,
       [&](QList<EditorTrack>& t) {
         inset(t);
         t.back().cropScale = 1.3f;
       },
       Path::yuv},
      {"a title over a clip with a lookup table", kOut,
       [this](QList<EditorTrack>& t) {
         t[0].lutURL = warmTable();
         t.append(makeText(0, 1, QStringLiteral("Over")));
       },
       Path::yuv},
      {"a title over a look", kOut,
       [](QList<EditorTrack>& t) {
         t[0].style = TrackStyle::noir;
         t.append(makeText(0, 1, QStringLiteral("Over")));
       },
       Path::rgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = clipOfSize(c.source);
    ASSERT_FALSE(file.isEmpty());
    QList<EditorTrack> tracks{test::makeClip(0, 1, 0, QUrl::fromLocalFile(file))};
    if (c.change) c.change(tracks);
    ASSERT_TRUE(build(tracks));
    const auto passing = renderer(true);
    const auto drawing = renderer(false);
    // Near the start, in the middle and near the end.
    for (int n : {3, 15, 27}) {
      const MediaTime t = MediaTime::make(n, 30);
      MediaResult<Frame> handed = passing->frameAtTime(t);
      MediaResult<Frame> drawn = drawing->frameAtTime(t);
      ASSERT_TRUE(handed.ok() && drawn.ok());
      EXPECT_EQ(handed->format(), c.path == Path::rgba ? PixelFormat::RGBA8 : PixelFormat::YUV420P) << "frame " << n;
      EXPECT_EQ(handed->size(), kOut);
      EXPECT_EQ(handed->pts(), t);
      if (c.path == Path::yuv) {
        // Compared as YUV: the frame as the encoder takes it against the RGBA render taken there.
        EXPECT_GE(yuvPsnr(planeBytes(*handed), rgbaBytes(drawn->toImage()), kOut.width(), kOut.height()), 40.0)
            << "frame " << n;
        continue;
      }
      // Both through the compositor's own conversion to RGB.
      const QImage undrawn = pictureOfFrame(*handed).toImage(kOut.width(), kOut.height());
      EXPECT_GE(psnr(rgbaBytes(undrawn), rgbaBytes(drawn->toImage())), 40.0) << "frame " << n;
    }
  }
}

TEST_F(WholeFrameTest, AnExportMixingUndrawnAndDrawnFramesMatchesTheRenderer) {
  TOVALEN_REQUIRE_FFMPEG();
  // Without and with a lookup table on the clip (applied to the undrawn frames in YUV), from a
  // BT.709 source and from a BT.601 one (the export is BT.709: its samples are converted).
  for (const auto& [bt601, table] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(std::string(bt601 ? "BT.601 source, " : "BT.709 source, ") + (table ? "with a table" : "plain"));
    const QString file = clipOfSize(kOut, bt601);
    ASSERT_FALSE(file.isEmpty());
    // The title shows from frame 6 to frame 23 only (0.2 s to 0.8 s, both on the frame grid): the
    // frames before and after it go undrawn.
    EditorTrack title = makeText(0.2, 0.6, QStringLiteral("Middle"));
    title.fontSize = 96;
    EditorTrack clip = test::makeClip(0, 1, 0, QUrl::fromLocalFile(file));
    if (table) clip.lutURL = warmTable();
    ASSERT_TRUE(build({clip, title}));
    ExportSettings settings;
    settings.resolution = ExportSettings::Resolution::r720;
    settings.framerate = ExportSettings::Framerate::fps30;
    settings.bitrateMbps = 20;
    const QString movie = outPath(QStringLiteral("mixed_%1_%2.mp4").arg(bt601 ? "601" : "709").arg(table ? "table" : "plain"));
    const ExportOutcome outcome = run(exportTimeline(*engine, settings, 0, 1, movie));
    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames"), QStringLiteral("30"));
    // The first and last frames, those on either side of the title's start and of its end and
    // one in its middle, decoded by the ffmpeg CLI in one pass.
    const std::vector<int> numbers{0, 5, 6, 15, 23, 24, 29};
    QStringList picked;
    for (int n : numbers) picked << QStringLiteral("eq(n\\,%1)").arg(n);
    const QByteArray decoded = ffmpegOutput({"-i", movie, "-vf", QStringLiteral("select=%1").arg(picked.join('+')), "-fps_mode",
                                             "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p"});
    const qsizetype frameBytes = qsizetype(kOut.width()) * kOut.height() * 3 / 2;
    ASSERT_EQ(decoded.size(), frameBytes * qsizetype(numbers.size()));
    const auto reference = renderer(false);
    for (size_t i = 0; i < numbers.size(); ++i) {
      const int n = numbers[i];
      MediaResult<Frame> drawn = reference->frameAtTime(MediaTime::make(n, 30));
      ASSERT_TRUE(drawn.ok());
      const QByteArray exported = decoded.mid(qsizetype(i) * frameBytes, frameBytes);
      EXPECT_GE(yuvPsnr(exported, rgbaBytes(drawn->toImage()), kOut.width(), kOut.height()), 40.0) << "frame " << n;
    }
  }
}

}  // namespace
}  // namespace tovalen::test
