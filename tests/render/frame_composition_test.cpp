// The frame the compositor draws: placement of video clips, cells, stacking, the preview and
// the sharing of one compositor between threads.
#include "render/nolt_video_compositor.h"

#include "platform/av/composition_renderer.h"
#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <cmath>
#include <thread>

using namespace tovalen;
using namespace tovalen::test;

namespace frame_composition_test {

// The pixel at frame point (X, Y): origin at the lower left.
Rgb frameAt(const Frame& f, int x, int y) { return at(f, x, f.height() - 1 - y); }

struct Slice {
  QList<EditorTrack> video;
  QSizeF size{1920, 1080};
  QSizeF project{1920, 1080};
  bool preview = false;
};

// An instruction of SLICE whose clip I is carried by composition track I + 1.
std::shared_ptr<const NoltVideoInstruction> instructionOf(const Slice& s) {
  QHash<QUuid, int32_t> map;
  for (int i = 0; i < s.video.size(); ++i) map.insert(s.video[i].id(), i + 1);
  QList<EditorTrack> video = s.video;
  std::stable_sort(video.begin(), video.end(), [](const EditorTrack& a, const EditorTrack& b) { return a.layerIndex < b.layerIndex; });
  return std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, video,
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, map,
                                                s.preview, MediaTime::zero(), s.size, s.project);
}

// The frame of SLICE with clip I showing SOURCES[I].
Frame render(const Slice& s, const std::vector<Frame>& sources, const NoltVideoCompositor& compositor = {}) {
  const auto i = instructionOf(s);
  Frame out = Frame::allocate(int(s.size.width()), int(s.size.height()));
  renderInto(compositor.renderFrame(*i, MediaTime::make(1, 1),
                                    [&](int32_t id) -> std::optional<Frame> {
                                      if (id < 1 || id > int(sources.size())) return std::nullopt;
                                      return sources[size_t(id - 1)];
                                    }),
             out);
  return out;
}

bool sameFrames(const Frame& a, const Frame& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

// Writes FRAME as NAME.png into $TOVALEN_RENDER_TEST_OUTPUT when that is set, for a look.
void keepForALook(const Frame& frame, const QString& name) {
  const QString dir = qEnvironmentVariable("TOVALEN_RENDER_TEST_OUTPUT");
  if (!dir.isEmpty()) frame.toImage().save(QDir(dir).filePath(name + ".png"));
}

const Rgb kRed{200, 0, 0}, kGreen{0, 200, 0}, kBlue{0, 0, 200};

TEST(FrameCompositionTest, AnEmptySliceIsTheGreyBackground) {
  const Frame out = render(Slice{}, {});
  EXPECT_EQ(out.size(), QSize(1920, 1080));
  EXPECT_EQ(frameAt(out, 0, 0), kBackground);
  EXPECT_EQ(frameAt(out, 1919, 1079), kBackground);
}

TEST(FrameCompositionTest, FullScreenPreviewFitsTheWholeSourceAndOtherRendersCoverTheOutput) {
  const Frame source = solid(1440, 1080, kRed);
  // The live preview: pillarboxed, 1440 x 1080 in the middle.
  const Frame preview = render({{clip(0)}, {1920, 1080}, {1920, 1080}, true}, {source});
  EXPECT_EQ(frameAt(preview, 239, 540), kBackground);
  EXPECT_EQ(frameAt(preview, 240, 540), kRed);
  EXPECT_EQ(frameAt(preview, 1679, 0), kRed);
  EXPECT_EQ(frameAt(preview, 1680, 540), kBackground);
  // Every other render: the output is covered.
  const Frame cover = render({{clip(0)}}, {source});
  EXPECT_EQ(frameAt(cover, 0, 0), kRed);
  EXPECT_EQ(frameAt(cover, 1919, 1079), kRed);
}

TEST(FrameCompositionTest, InsetsAndTiledClipsFillTheirCells) {
  struct Case {
    const char* what;
    Slice slice;
    // Cells by their clip's colour: lower-left corner and size in frame coordinates.
    std::vector<std::pair<QRect, Rgb>> cells;
    std::vector<QPoint> background;
  };
  const std::vector<Case> cases = {
      {"two insets", {{clip(1, LayoutPreference::pip), clip(2, LayoutPreference::pip)}},
       // The second inset (lane 2) is in front of the first where they overlap.
       {{QRect(1056, 594, 672, 378), kGreen}, {QRect(1728, 648, 96, 378), kRed}, {QRect(1152, 972, 672, 54), kRed}},
       {{1055, 700}, {1824, 1000}, {1200, 1026}, {1000, 593}}},
      {"split, landscape", {{clip(0, LayoutPreference::split), clip(1, LayoutPreference::quad)}},
       {{QRect(0, 0, 960, 1080), kRed}, {QRect(960, 0, 960, 1080), kGreen}}, {}},
      {"split, portrait", {{clip(3, LayoutPreference::split), clip(5, LayoutPreference::split)}, {1080, 1920}, {1080, 1920}},
       {{QRect(0, 960, 1080, 960), kRed}, {QRect(0, 0, 1080, 960), kGreen}}, {}},
      {"a third tiled clip makes quarters",
       {{clip(0, LayoutPreference::split), clip(1, LayoutPreference::split), clip(2, LayoutPreference::quad)}},
       {{QRect(0, 540, 960, 540), kRed}, {QRect(960, 540, 960, 540), kGreen}, {QRect(0, 0, 960, 540), kBlue}},
       {{960, 0}, {1919, 539}}},
      {"a portrait project on a landscape output: cells in the content rectangle",
       {{clip(0, LayoutPreference::split), clip(1, LayoutPreference::split)}, {1920, 1080}, {1080, 1920}},
       {{QRect(656, 540, 607, 540), kRed}, {QRect(656, 0, 607, 540), kGreen}},
       {{655, 500}, {1264, 500}}},
  };
  const std::vector<Frame> sources = {solid(320, 180, kRed), solid(320, 180, kGreen), solid(320, 180, kBlue)};
  for (const Case& c : cases) {
    const Frame out = render(c.slice, sources);
    keepForALook(out, QString::fromUtf8(c.what).replace(' ', '_').remove(','));
    for (const auto& [cell, colour] : c.cells) {
      for (const QPoint p : {cell.topLeft(), QPoint(cell.right(), cell.top()), QPoint(cell.left(), cell.bottom()),
                             cell.bottomRight(), cell.center()})
        EXPECT_EQ(frameAt(out, p.x(), p.y()), colour) << c.what << " at " << p.x() << "," << p.y();
    }
    for (const QPoint p : c.background) EXPECT_EQ(frameAt(out, p.x(), p.y()), kBackground) << c.what << " at " << p.x() << "," << p.y();
  }
}

TEST(FrameCompositionTest, ACropScaleOfZeroBelowZeroOrNotANumberCountsAsOne) {
  // A picture with a left and a right half, so a mirrored or collapsed placement shows.
  Frame halves = solid(320, 180, kRed);
  for (int y = 0; y < 180; ++y)
    for (int x = 160; x < 320; ++x) halves.scanLine(y)[4 * x + 2] = 200;
  for (LayoutPreference layout : {LayoutPreference::fullScreen, LayoutPreference::pip, LayoutPreference::split}) {
    EditorTrack normal = clip(0, layout);
    const Frame expected = render({{normal}}, {halves});
    for (float cs : {0.0f, -1.0f, -0.5f, std::nanf(""), INFINITY}) {
      EditorTrack odd = normal;
      odd.cropScale = cs;
      EXPECT_TRUE(sameFrames(render({{odd}}, {halves}), expected)) << "crop scale " << cs << ", layout " << int(layout);
    }
  }
}

TEST(FrameCompositionTest, LanesStackInOrderAndStablyWithinALane) {
  // Two full-screen clips: the higher lane is in front whatever the list order.
  const Frame front = render({{clip(2), clip(1)}}, {solid(64, 36, kRed), solid(64, 36, kGreen)});
  EXPECT_EQ(frameAt(front, 960, 540), kRed);
  // Within a lane, the later entry is in front (a text appended after a clip on its lane covers
  // it); a lower lane stays under a higher one whatever the order of appending.
  const auto colour = [](Rgb c) { return image::Picture::color(QColor(c[0], c[1], c[2])); };
  LayerList layers;
  layers.append(1, colour(kRed).cropped(QRectF(0, 0, 4, 4)));    // a clip on lane 1
  layers.append(1, colour(kGreen).cropped(QRectF(0, 0, 2, 4)));  // a text on lane 1, left half
  layers.append(0, colour(kBlue).cropped(QRectF(0, 0, 4, 4)));   // a text on lane 0: hidden
  Frame out = Frame::allocate(4, 4);
  renderInto(layers.stacked(image::Picture::color(Qt::black).cropped(QRectF(0, 0, 4, 4))), out);
  EXPECT_EQ(frameAt(out, 0, 0), kGreen);
  EXPECT_EQ(frameAt(out, 3, 0), kRed);
}

TEST(FrameCompositionTest, FramesDrawnByTwoThreadsAtOnceEqualTheSerialOnes) {
  const Slice slice{{clip(0), clip(1, LayoutPreference::pip), clip(2, LayoutPreference::pip)}};
  std::vector<Frame> sources = {solid(640, 360, kRed), solid(320, 180, kGreen), solid(320, 180, kBlue)};
  for (int y = 0; y < 360; y += 7)
    for (int x = 0; x < 640; ++x) sources[0].scanLine(y)[4 * x + 1] = uint8_t(x);
  const NoltVideoCompositor shared;
  const Frame serial = render(slice, sources, shared);
  std::vector<Frame> results(2 * 4);
  const auto work = [&](int first) {
    for (int k = 0; k < 4; ++k) results[size_t(first + k)] = render(slice, sources, shared);
  };
  std::thread a(work, 0), b(work, 4);
  a.join();
  b.join();
  for (const Frame& f : results) EXPECT_TRUE(sameFrames(f, serial));
}

TEST(FrameCompositionTest, TheCachesAreSafeToShareBetweenThreads) {
  NoltVideoCompositor compositor;
  const auto work = [&](int seed) {
    for (int k = 0; k < 200; ++k) {
      const QUrl url = QUrl::fromLocalFile(QStringLiteral("/images/%1.png").arg((k * 7 + seed) % 60));
      const auto picture = compositor.imageCache.objectOrMake(url, [] { return std::make_shared<const image::Picture>(); });
      EXPECT_TRUE(picture);
      compositor.curlShadingCache.set(std::make_shared<const NoltVideoCompositor::CurlShading>(
          NoltVideoCompositor::CurlShading{QSizeF(k, seed), {}}));
      EXPECT_TRUE(compositor.curlShadingCache.get());
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  EXPECT_LE(compositor.imageCache.count(), 50);  // the count limit holds
}

class FrameCompositionMediaTest : public tovalen::test::MediaFileTest {};

// A 1440 x 1080 testsrc2 clip covering a 1920 x 1080 output, panned and zoomed, against FFmpeg's
// own scale and crop of the same decoded frame.
TEST_F(FrameCompositionMediaTest, ACoveredClipMatchesFfmpegsScaleAndCrop) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = tovalen::test::makeMedia(
      path("testsrc2.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=1440x1080:rate=10:duration=1", "-vf",
                             "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                             "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
  ASSERT_FALSE(file.isEmpty());
  const auto one = firstSecondOf(file);
  ASSERT_TRUE(one->lane);
  MutableComposition& composition = one->composition;
  MutableCompositionTrack* lane = one->lane;

  struct Case {
    double px, py;
    float cs;
    QString ffmpegScaleAndCrop;
  };
  const std::vector<Case> cases = {
      {0, -1, 1, "scale=1920:1440:%1,crop=1920:1080:0:0"},
      {0, 0, 1, "scale=1920:1440:%1,crop=1920:1080:0:180"},
      {0, 1, 1, "scale=1920:1440:%1,crop=1920:1080:0:360"},
      {0.5, 0, 1.5f, "scale=2880:2160:%1,crop=1920:1080:720:540"},
  };
  // The stream's matrix and range, full chroma interpolation, and chroma where H.264 puts it when
  // the stream does not say (co-sited with the even columns, half-way between rows), as the
  // compositor reads it; FFmpeg's own default puts it in the middle of each 2 x 2 block.
  const QString kScaleOptions = "in_color_matrix=bt709:in_range=tv:flags=bicubic+full_chroma_int+accurate_rnd:"
                                "in_h_chr_pos=0:in_v_chr_pos=128";
  for (const Case& c : cases) {
    EditorTrack t = clip(0);
    t.cropScale = c.cs;
    t.setPositionKeyframes({PositionKeyframe(MediaTime::zero(), QPointF(c.px, c.py))});
    auto vc = std::make_shared<VideoComposition>();
    vc->customVideoCompositorClass = [] { return std::make_shared<NoltVideoCompositor>(); };
    vc->renderSize = QSize(1920, 1080);
    vc->frameDuration = MediaTime::make(1, 10);
    vc->instructions = {std::make_shared<NoltVideoInstruction>(
        MediaTimeRange{MediaTime::zero(), MediaTime::make(1, 1)}, QList<EditorTrack>{t}, QList<EditorTrack>{},
        QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
        QHash<QUuid, int32_t>{{t.id(), lane->trackID()}}, false, MediaTime::zero(), QSizeF(1920, 1080), QSizeF(1920, 1080))};
    CompositionRenderer renderer(std::make_shared<Composition>(composition), vc, nullptr);
    const MediaResult<Frame> ours = renderer.frameAtTime(MediaTime::make(5, 10));
    ASSERT_TRUE(ours.ok()) << c.ffmpegScaleAndCrop.toStdString();
    keepForALook(*ours, QStringLiteral("cover_py%1_cs%2").arg(c.py).arg(double(c.cs)));
    const QByteArray reference = tovalen::test::ffmpegOutput(
        {"-ss", "0.5", "-i", file, "-vf", c.ffmpegScaleAndCrop.arg(kScaleOptions), "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "rgb24"});
    ASSERT_EQ(reference.size(), 1920 * 1080 * 3);
    double squares = 0;
    for (int y = 0; y < 1080; ++y) {
      const uint8_t* p = ours->constScanLine(y);
      const auto* r = reinterpret_cast<const uint8_t*>(reference.constData()) + size_t(y) * 1920 * 3;
      for (int x = 0; x < 1920; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const double d = double(p[4 * x + ch]) - r[3 * x + ch];
          squares += d * d;
        }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (1920.0 * 1080 * 3)));
    EXPECT_GE(psnr, 35.0) << c.ffmpegScaleAndCrop.toStdString();
  }
}

}  // namespace frame_composition_test
