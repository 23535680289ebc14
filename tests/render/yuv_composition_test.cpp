// Frames drawn in their main clip's YUV: titles, shapes and insets over a clip, at odd sizes and
// positions, look like the RGBA render of the same frame taken to YUV, inside each layer's bounds
// as well as over the whole frame; frames that need the whole picture in RGBA are left to it.
#include "render/nolt_video_compositor.h"

#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tovalen;
using namespace tovalen::test;

namespace {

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

}  // namespace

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
