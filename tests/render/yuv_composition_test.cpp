// Frames drawn in their main clip's YUV: titles, shapes and insets over a clip, at odd sizes and
// positions, look like the RGBA render of the same frame taken to YUV, inside each layer's bounds
// as well as over the whole frame; frames that need the whole picture in RGBA are left to it.
// Frames a player shows, drawn so for display and converted once to RGBA, look like the RGBA
// drawing's, for the live preview as for the output.
#include "render/nolt_video_compositor.h"

#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tovalen;
using namespace tovalen::test;

namespace yuv_composition_test {

// A W x H 4:2:0 picture (BT.709, video range) of smooth gradients and colour waves, different
// for each SEED, all inside the RGB gamut (no conversion clips it).
Frame gradient(int w, int h, int seed) {
  Frame f = Frame::allocate(w, h, PixelFormat::YUV420P);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.data(0)[ptrdiff_t(y) * f.stride(0) + x] = uint8_t(60 + 120 * ((seed % 2 ? w - x : x) + y) / (w + h));
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      f.data(1)[ptrdiff_t(y) * f.stride(1) + x] = uint8_t(128 + 20 * std::sin((x + 11 * seed) / 29.0));
      f.data(2)[ptrdiff_t(y) * f.stride(2) + x] = uint8_t(128 + 20 * std::cos((y + 7 * seed) / 17.0));
    }
  f.setColor({ColorDescription::Matrix::BT709, false});
  return f;
}

// PSNR in dB of the 4:2:0 frame YUV against the RGBA frame REFERENCE taken to BT.709 video range
// (chroma from the mean of each block's pixels), over the pixels of AREA (rows from the top) and
// the chroma blocks they touch.
double yuvPsnrIn(const Frame& yuv, const Frame& reference, const QRect& area) {
  const QRect r = area & QRect(QPoint(0, 0), yuv.size());
  if (r.isEmpty()) return 0;
  const auto rgb = [&](int x, int y) {
    const uint8_t* p = reference.constScanLine(y) + 4 * x;
    return std::array<double, 3>{double(p[0]), double(p[1]), double(p[2])};
  };
  double sum = 0;
  int64_t count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const auto c = rgb(x, y);
      const double want = 16 + (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) * 219 / 255;
      const double d = want - yuv.constData(0)[ptrdiff_t(y) * yuv.stride(0) + x];
      sum += d * d;
      ++count;
    }
  for (int by = r.top() / 2; by <= r.bottom() / 2; ++by)
    for (int bx = r.left() / 2; bx <= r.right() / 2; ++bx) {
      std::array<double, 3> mean{};
      int n = 0;
      for (int y = 2 * by; y < std::min(2 * by + 2, yuv.height()); ++y)
        for (int x = 2 * bx; x < std::min(2 * bx + 2, yuv.width()); ++x, ++n) {
          const auto c = rgb(x, y);
          for (int k = 0; k < 3; ++k) mean[k] += c[k];
        }
      for (double& m : mean) m /= n;
      const double u = 128 + (-0.1146 * mean[0] - 0.3854 * mean[1] + 0.5 * mean[2]) * 224 / 255;
      const double v = 128 + (0.5 * mean[0] - 0.4542 * mean[1] - 0.0458 * mean[2]) * 224 / 255;
      const double du = u - yuv.constData(1)[ptrdiff_t(by) * yuv.stride(1) + bx];
      const double dv = v - yuv.constData(2)[ptrdiff_t(by) * yuv.stride(2) + bx];
      sum += du * du + dv * dv;
      count += 2;
    }
  const double mse = sum / double(count);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

EditorTrack title(const QString& text, QPointF at, double size, int64_t lane) {
  EditorTrack t;
  t.textPayload = text;
  t.fontSize = size;
  t.normalizedTextPosition = at;
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)};
  t.layerIndex = lane;
  return t;
}

EditorTrack shape(QPointF at, int64_t lane) {
  EditorTrack t = title(QString(), at, 40, lane);
  t.textPayload.reset();
  t.shapePayload = ShapePayload(ShapeType::ellipse);
  return t;
}

struct Scene {
  QSize size;                     // render and project size
  std::vector<QSize> sources;     // the source frame of each video clip, in order
  QList<EditorTrack> video;       // clip I is carried by composition track I + 1
  QList<EditorTrack> text = {}, shapes = {};
};

// The instruction of SCENE.
NoltVideoInstruction instructionOf(const Scene& s) {
  QHash<QUuid, int32_t> map;
  for (int i = 0; i < s.video.size(); ++i) map.insert(s.video[i].id(), i + 1);
  const QSizeF size(s.size);
  return NoltVideoInstruction(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, s.video, s.text, {}, s.shapes, {},
                              {}, {}, map, false, MediaTime::zero(), size, size);
}

// The layers of SCENE the frame is expected to show, each as a rectangle of rows from the top.
struct Drawn {
  std::optional<Frame> yuv;
  Frame rgba;
};
Drawn draw(const Scene& s) {
  std::vector<Frame> frames;
  for (size_t i = 0; i < s.sources.size(); ++i) frames.push_back(gradient(s.sources[i].width(), s.sources[i].height(), int(i)));
  const auto sources = [&](int32_t id) -> std::optional<Frame> {
    if (id < 1 || id > int(frames.size())) return std::nullopt;
    return frames[size_t(id - 1)];
  };
  const NoltVideoInstruction instruction = instructionOf(s);
  const NoltVideoCompositor compositor;
  Drawn d;
  d.yuv = compositor.renderYuvFrame(instruction, MediaTime::make(1, 1), sources, s.size);
  d.rgba = Frame::allocate(s.size.width(), s.size.height());
  renderInto(compositor.renderFrame(instruction, MediaTime::make(1, 1), sources), d.rgba);
  return d;
}

EditorTrack inset(int64_t lane) { return clip(lane, LayoutPreference::pip); }

// PSNR in dB of the RGB channels of A against B (RGBA8 frames of one size) over AREA.
double rgbPsnr(const Frame& a, const Frame& b, const QRect& area) {
  const QRect r = area & QRect(QPoint(0, 0), a.size());
  double sum = 0;
  int64_t count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.constScanLine(y)[4 * x + c]) - b.constScanLine(y)[4 * x + c];
        sum += d * d;
        ++count;
      }
  if (count == 0) return 0;
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / sum);
}

struct DisplayScene {
  QSize size;                  // render and project size
  std::vector<QSize> sources;  // the source frame of each clip, carried by track I + 1
  QList<EditorTrack> video;
  QList<EditorTrack> text = {};
  bool preview = true;
};

// S's frame at 1 s as the compositor gives it to a consumer of RGBA frames, drawn in YUV for
// display or not.
Frame compose(const DisplayScene& s, bool inYuv) {
  std::map<int32_t, Frame> sources;
  QHash<QUuid, int32_t> map;
  for (int i = 0; i < s.video.size(); ++i) {
    map.insert(s.video[i].id(), i + 1);
    sources.emplace(i + 1, gradient(s.sources[size_t(i)].width(), s.sources[size_t(i)].height(), i));
  }
  const QSizeF size(s.size);
  auto instruction = std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, s.video,
                                                            s.text, QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                            QList<EditorTrack>{}, QList<EditorTrack>{}, map, s.preview,
                                                            MediaTime::zero(), size, size);
  auto context = std::make_shared<VideoCompositionRenderContext>(s.size, 4);
  context->setDrawsInYuvForDisplay(inYuv);
  auto request = std::make_shared<VideoCompositionRequest>(MediaTime::make(1, 1), instruction, std::move(sources), context);
  NoltVideoCompositor().startVideoCompositionRequest(request);
  EXPECT_EQ(request->outcome(), VideoCompositionRequest::Outcome::Composed);
  return request->composedFrame();
}

TEST(YuvCompositionTest, LayersOverOneClipDrawnInItsPlanesLookLikeTheRgbaRender) {
  const struct Case {
    const char* name;
    Scene scene;
    std::vector<QRect> areas;  // where the layers over the clip are, rows from the top
  } cases[] = {
      {"a title crossing the left and top edges", {QSize(1280, 720), {QSize(1280, 720)}, {clip(0)},
                                                   {title(QStringLiteral("Crossing the edge"), {0.02, 0.03}, 90, 1)}},
       {QRect(0, 0, 400, 80)}},
      {"a title crossing the right and bottom edges, odd size", {QSize(1001, 563), {QSize(1001, 563)}, {clip(0)},
                                                                  {title(QStringLiteral("Odd"), {0.97, 0.96}, 120, 1)}},
       {QRect(850, 470, 151, 93)}},
      {"a translucent shape at odd coordinates", {QSize(1001, 563), {QSize(1001, 563)}, {clip(0)}, {},
                                                  {shape({0.333, 0.517}, 2)}},
       {QRect(200, 150, 300, 250)}},
      {"a scaled clip under a title", {QSize(1280, 720), {QSize(1920, 1080)}, {clip(0)},
                                       {title(QStringLiteral("Scaled"), {0.5, 0.5}, 100, 1)}},
       {QRect(400, 300, 480, 120)}},
      {"insets at odd offsets and odd sizes", {QSize(1300, 740), {QSize(1300, 740), QSize(650, 370), QSize(1300, 740)},
                                               {clip(0), inset(1), inset(2)}},
       // The first inset is 455 x 259 at (780, 37), the second at (715, 74), over it.
       {QRect(780, 37, 455, 259), QRect(715, 74, 455, 259)}},
      {"an inset whose cell is not on whole pixels", {QSize(1001, 563), {QSize(1001, 563), QSize(1001, 563)},
                                                      {clip(0), inset(1)}},
       {QRect(600, 28, 351, 198)}},
      {"an inset, a shape and a title stacked", {QSize(1280, 720), {QSize(1280, 720), QSize(1280, 720)},
                                                 {clip(0), inset(1)},
                                                 {title(QStringLiteral("Top"), {0.8, 0.2}, 80, 3)},
                                                 {shape({0.75, 0.25}, 2)}},
       {QRect(768, 36, 448, 252)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn d = draw(c.scene);
    ASSERT_TRUE(d.yuv.has_value());
    ASSERT_EQ(d.yuv->format(), PixelFormat::YUV420P);
    EXPECT_EQ(d.yuv->size(), c.scene.size);
    EXPECT_GE(yuvPsnrIn(*d.yuv, d.rgba, QRect(QPoint(0, 0), c.scene.size)), 40.0) << "whole frame";
    for (const QRect& area : c.areas) EXPECT_GE(yuvPsnrIn(*d.yuv, d.rgba, area), 40.0) << "in " << area.x() << "," << area.y();
  }
}

TEST(YuvCompositionTest, FramesThatNeedTheWholePictureInRgbaAreLeftToIt) {
  EditorTrack looked = clip(0);
  looked.style = TrackStyle::noir;
  EditorTrack zoomed = clip(0);
  zoomed.cropScale = 1.2f;
  const struct Case {
    const char* name;
    Scene scene;
  } cases[] = {
      {"no clip, a title alone", {QSize(640, 360), {}, {}, {title(QStringLiteral("Alone"), {0.5, 0.5}, 40, 1)}}},
      {"a clip with a look", {QSize(640, 360), {QSize(640, 360)}, {looked}, {title(QStringLiteral("Look"), {0.5, 0.5}, 40, 1)}}},
      {"a zoomed clip", {QSize(640, 360), {QSize(640, 360)}, {zoomed}}},
      {"a clip of another shape", {QSize(640, 360), {QSize(480, 360)}, {clip(0)}}},
      {"only insets", {QSize(640, 360), {QSize(640, 360)}, {inset(0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(draw(c.scene).yuv.has_value());
  }
}

TEST(YuvCompositionTest, WhatTheTopmostWholeClipHidesIsNotDrawn) {
  // A full-screen clip over an inset and a title: the frame is that clip alone.
  const Scene s{QSize(640, 360), {QSize(640, 360), QSize(640, 360)}, {inset(0), clip(2)},
                {title(QStringLiteral("Hidden"), {0.5, 0.5}, 60, 1)}};
  const Drawn d = draw(s);
  ASSERT_TRUE(d.yuv.has_value());
  const Frame top = gradient(640, 360, 1);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 180 : 360); ++y)
      ASSERT_EQ(std::memcmp(d.yuv->constData(p) + ptrdiff_t(y) * d.yuv->stride(p), top.constData(p) + ptrdiff_t(y) * top.stride(p),
                            size_t(p ? 320 : 640)),
                0)
          << "plane " << p << " row " << y;
  EXPECT_GE(yuvPsnrIn(*d.yuv, d.rgba, QRect(0, 0, 640, 360)), 40.0);
}

TEST(DisplayCompositionTest, FramesDrawnInYuvForDisplayLookLikeTheRgbaDrawing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EditorTrack graded = clip(0);
  graded.lutURL = QUrl::fromLocalFile(writeBentCube(dir.filePath(QStringLiteral("bent.cube"))));
  const EditorTrack inset = clip(1, LayoutPreference::pip);
  const struct Case {
    const char* name;
    DisplayScene scene;
    std::vector<QRect> areas;  // where the layers over the clip are, rows from the top
  } cases[] = {
      {"the live preview: a graded clip, an inset and a title",
       {QSize(1920, 1080), {QSize(1920, 1080), QSize(1920, 1080)}, {graded, inset},
        {title(QStringLiteral("Tovalen playback"), {0.5, 0.5}, 96, 2)}},
       {QRect(1152, 54, 672, 378), QRect(500, 440, 920, 100)}},
      {"the output preview of the same", {QSize(1920, 1080), {QSize(1920, 1080), QSize(1920, 1080)}, {graded, inset},
                                          {title(QStringLiteral("Tovalen playback"), {0.5, 0.5}, 96, 2)}, false},
       {QRect(1152, 54, 672, 378)}},
      {"a title crossing the right and bottom edges, odd size",
       {QSize(1001, 563), {QSize(1001, 563)}, {clip(0)}, {title(QStringLiteral("Odd edge"), {0.96, 0.97}, 120, 1)}},
       {QRect(850, 470, 151, 93)}},
      {"a clip scaled to a smaller preview under a title",
       {QSize(1280, 720), {QSize(1920, 1080)}, {graded}, {title(QStringLiteral("Scaled"), {0.3, 0.7}, 80, 1)}},
       {QRect(200, 150, 400, 120)}},
      {"insets at an odd size", {QSize(1300, 740), {QSize(1300, 740), QSize(650, 370)}, {clip(0), inset}},
       {QRect(780, 37, 455, 259)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame rgba = compose(c.scene, false);
    const Frame shown = compose(c.scene, true);
    ASSERT_EQ(shown.format(), PixelFormat::RGBA8);
    ASSERT_EQ(shown.size(), c.scene.size);
    // A graded clip shows that the drawing in YUV was taken: its table is applied in YUV, whose
    // rounding differs somewhere from the RGBA drawing's (without a table the two may agree to
    // the bit, as the clip's conversion and the blends are the same).
    bool differs = false;
    for (int y = 0; y < shown.height() && !differs; ++y)
      differs = std::memcmp(shown.constScanLine(y), rgba.constScanLine(y), size_t(shown.width()) * 4) != 0;
    if (c.scene.video.front().lutURL) {
      EXPECT_TRUE(differs) << "drawn in RGBA both times";
    }
    for (int y = 0; y < shown.height(); y += 97)
      for (int x = 0; x < shown.width(); x += 89) ASSERT_EQ(shown.constScanLine(y)[4 * x + 3], 255) << "opaque at " << x << "," << y;
    EXPECT_GE(rgbPsnr(shown, rgba, QRect(QPoint(0, 0), c.scene.size)), 40.0) << "whole frame";
    for (const QRect& area : c.areas) EXPECT_GE(rgbPsnr(shown, rgba, area), 40.0) << "in " << area.x() << "," << area.y();
  }
}

TEST(DisplayCompositionTest, FramesThatNeedTheWholePictureInRgbaAreDrawnAsBefore) {
  // A clip of another shape is fitted with bars in the live preview, and a clip with a look
  // needs its whole picture in RGBA: the frames are the RGBA drawing's to the bit.
  EditorTrack looked = clip(0);
  looked.style = TrackStyle::noir;
  const DisplayScene cases[] = {
      {QSize(640, 360), {QSize(480, 360)}, {clip(0)}, {title(QStringLiteral("Bars"), {0.5, 0.5}, 40, 1)}},
      {QSize(640, 360), {QSize(640, 360)}, {looked}, {title(QStringLiteral("Look"), {0.5, 0.5}, 40, 1)}},
  };
  for (const DisplayScene& s : cases) {
    const Frame rgba = compose(s, false);
    const Frame shown = compose(s, true);
    for (int y = 0; y < s.size.height(); ++y)
      ASSERT_EQ(std::memcmp(shown.constScanLine(y), rgba.constScanLine(y), size_t(s.size.width()) * 4), 0) << "row " << y;
  }
}

}  // namespace yuv_composition_test
