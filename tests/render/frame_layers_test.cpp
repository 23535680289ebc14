// The layers together through the compositor: overlays over and under video clips by lane, the
// spans that decide whether an overlay is on, what the live preview leaves to the editor canvas,
// animation at its start, mixed frames drawn by two threads at once, and drawings drawn once.
#include "render/nolt_video_compositor.h"

#include "platform/image/stroke_drawing.h"
#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

using namespace tovalen;
using namespace tovalen::test;

namespace {

constexpr int kW = 320, kH = 180;
const Rgb kRed{200, 0, 0};

// The tracks of one slice, by kind; clip I of VIDEO is carried by composition track I + 1.
struct Scene {
  QList<EditorTrack> video, text, shapes, drawings, effects, emoji;
  bool preview = false;
  MediaTime sliceStart = MediaTime::zero();
  QSize size{kW, kH};  // the render size, the project's too
};

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 10000); }

// TRACK lasting LENGTH seconds from START on LANE.
EditorTrack spanning(EditorTrack track, double start, double length, int64_t lane = 0) {
  track.startTimeInTimeline = seconds(start);
  track.timeRangeInAsset = {MediaTime::zero(), seconds(length)};
  track.layerIndex = lane;
  return track;
}

// A title with an opaque blue box of a third of the canvas at (X, Y) (fractions, y from the top).
EditorTrack title(double x = 0.5, double y = 0.5, TrackAnimation animation = TrackAnimation::none) {
  EditorTrack t;
  t.textPayload = QStringLiteral("Hello");
  t.fontName = QStringLiteral("DejaVuSans-Bold");
  t.fontSize = 20;
  t.boxSize = {0.3, 0.3};
  t.normalizedTextPosition = {x, y};
  t.backgroundColor = RGBColor{0, 0, 1, 1};
  t.overlayAnimation = animation;
  return spanning(t, 0, 10);
}

// A filled opaque red rectangle of a fifth of the canvas at (X, Y).
EditorTrack shape(double x, double y, TrackAnimation animation) {
  EditorTrack t;
  t.shapePayload = ShapePayload(ShapeType::rectangle, RGBColor{1, 0, 0, 1}, RGBColor{1, 0, 0, 1}, 1, 0, false);
  t.boxSize = {0.2, 0.2};
  t.normalizedTextPosition = {x, y};
  t.overlayAnimation = animation;
  return spanning(t, 0, 10);
}

// A thick green pen stroke across the canvas at height Y.
EditorTrack drawing(double y) {
  EditorTrack t;
  t.drawingPayload = DrawingPayload{{DrawingStroke(QUuid::createUuid(), DrawingTool::pen, RGBColor{0, 1, 0, 1}, 12,
                                                   {{0.05, y}, {0.3, y}})}};
  return spanning(t, 0, 10);
}

EditorTrack effect(EffectType type, double start, double length) {
  EditorTrack t;
  t.effectPayload = EffectPayload(type, 0.8f, 1, RGBColor::white, 7);
  return spanning(t, start, length);
}

EditorTrack emoji(TrackAnimation animation) {
  EditorTrack t;
  t.emojiPayload = EmojiPayload(QStringLiteral("😀"), animation, 1);
  t.boxSize = {0.2, 0.2};
  t.normalizedTextPosition = {0.8, 0.3};
  return spanning(t, 0, 10);
}

std::shared_ptr<const NoltVideoInstruction> instructionOf(const Scene& s) {
  QHash<QUuid, int32_t> map;
  for (int i = 0; i < s.video.size(); ++i) map.insert(s.video[i].id(), i + 1);
  return std::make_shared<NoltVideoInstruction>(MediaTimeRange{s.sliceStart, seconds(10)}, s.video, s.text,
                                                QList<EditorTrack>{}, s.shapes, s.drawings, s.effects, s.emoji, map,
                                                s.preview, MediaTime::zero(), QSizeF(s.size), QSizeF(s.size));
}

// The frame of SCENE at TIME, every video clip showing a solid red source.
Frame render(const Scene& s, const MediaTime& time, const NoltVideoCompositor& compositor = {}) {
  const Frame red = solid(64, 36, kRed);
  Frame out = Frame::allocate(s.size.width(), s.size.height());
  renderInto(compositor.renderFrame(*instructionOf(s), time, [&](int32_t) -> std::optional<Frame> { return red; }), out);
  return out;
}

// The pixel at (X, Y) in canvas fractions, y from the top.
Rgb atFraction(const Frame& f, double x, double y) { return at(f, int(x * kW), int(y * kH)); }

bool sameFrames(const Frame& a, const Frame& b) {
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

// The frame with nothing but the background.
bool isBackground(const Frame& f) {
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x)
      if (at(f, x, y) != kBackground) return false;
  return true;
}

}  // namespace

TEST(FrameLayersTest, ATextOnTheClipsLaneIsDrawnOverItAndOnALowerLaneHiddenUnderIt) {
  const Rgb kBlue{0, 0, 255};
  for (auto [textLane, expected] : {std::pair{1, kBlue}, {0, kRed}}) {
    EditorTrack video = clip(1);
    video.startTimeInTimeline = MediaTime::zero();
    Scene s;
    s.video = {video};
    EditorTrack text = title();
    text.layerIndex = textLane;
    s.text = {text};
    const Frame out = render(s, seconds(1));
    EXPECT_EQ(atFraction(out, 0.5, 0.5), expected) << "text on lane " << textLane;
    EXPECT_EQ(atFraction(out, 0.05, 0.05), kRed);
  }
}

TEST(FrameLayersTest, AnOverlayIsDrawnOnlyWhileItsSpanHoldsTheFrameTime) {
  // The slice starts before the overlays (slices are rounded): they are listed but not all on.
  struct Case {
    const char* what;
    double start, length, time;
    bool drawn;
  };
  const Case cases[] = {
      {"text before its start", 1.2345, 1, 1.2340, false},
      {"text at its start", 1.2345, 1, 1.2345, true},
      {"text at its end", 1.2345, 1, 2.2345, false},
      {"effect at its end", 1, 2, 3, true},
      {"effect after its end", 1, 2, 3.0001, false},
  };
  for (const Case& c : cases) {
    Scene s;
    s.sliceStart = seconds(1.2);
    if (std::string(c.what).starts_with("text"))
      s.text = {spanning(title(), c.start, c.length)};
    else
      s.effects = {effect(EffectType::paperTexture, c.start, c.length)};
    EXPECT_EQ(!isBackground(render(s, seconds(c.time))), c.drawn) << c.what;
  }
}

TEST(FrameLayersTest, TheLivePreviewLeavesDrawingsAndStaticShapesToTheCanvas) {
  Scene s;
  s.drawings = {drawing(0.1)};
  s.shapes = {shape(0.25, 0.6, TrackAnimation::none), shape(0.75, 0.6, TrackAnimation::bounce)};
  for (bool preview : {false, true}) {
    s.preview = preview;
    // Bounce moves its shape up by up to 0.3 of its height: look at its lower half's middle.
    const Frame out = render(s, seconds(0.5));
    EXPECT_EQ(atFraction(out, 0.15, 0.1) != kBackground, !preview) << "drawing, preview " << preview;
    EXPECT_EQ(atFraction(out, 0.25, 0.6) != kBackground, !preview) << "static shape, preview " << preview;
    EXPECT_NE(atFraction(out, 0.75, 0.62), kBackground) << "animated shape, preview " << preview;
  }
}

TEST(FrameLayersTest, AnAnimatedTextAtItsStartIsTheTextWithoutAnimation) {
  Scene still;
  still.text = {spanning(title(), 2, 5)};
  const Frame expected = render(still, seconds(2));
  for (TrackAnimation a : {TrackAnimation::bounce, TrackAnimation::pulse, TrackAnimation::float_, TrackAnimation::spin,
                           TrackAnimation::wiggle, TrackAnimation::shake}) {
    Scene s;
    s.text = {spanning(title(0.5, 0.5, a), 2, 5)};
    EXPECT_TRUE(sameFrames(render(s, seconds(2)), expected)) << "animation " << int(a);
    EXPECT_FALSE(sameFrames(render(s, seconds(2.3)), expected)) << "animation " << int(a) << " moves later";
  }
}

TEST(FrameLayersTest, MixedFramesDrawnByTwoThreadsAtOnceEqualTheSerialOnes) {
  Scene s;
  s.video = {clip(0)};
  s.text = {title(0.3, 0.2), title(0.7, 0.2), title(0.3, 0.8), title(0.7, 0.8)};
  s.emoji = {emoji(TrackAnimation::pulse)};
  s.effects = {effect(EffectType::snow, 0, 10), effect(EffectType::fog, 0, 10)};
  const NoltVideoCompositor compositor;
  std::vector<Frame> serial;
  for (int i = 0; i < 6; ++i) serial.push_back(render(s, seconds(0.25 * i), compositor));
  std::vector<Frame> parallel(serial.size());
  const auto work = [&](int first) {
    for (int i = first; i < int(serial.size()); i += 2) parallel[size_t(i)] = render(s, seconds(0.25 * i), compositor);
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (size_t i = 0; i < serial.size(); ++i) EXPECT_TRUE(sameFrames(parallel[i], serial[i])) << "frame " << i;
}

TEST(FrameLayersTest, ManyOverlaysAtOneMomentHoldABoundedNumberOfBytesAndShowTheSame) {
  // Sixteen titles whose boxes fill the frame, nearly clear, over a clip, on lanes 1 to 4 in an
  // order that is not the lanes'; opaque shapes on lane 1 (after every text in the kinds' order,
  // yet under the titles of lanes 2 to 4 and over those of lane 1) and an emoji on lane 2.
  Scene s;
  s.video = {clip(0)};
  for (int i = 0; i < 16; ++i) {
    EditorTrack t = title(0.5, 0.5);
    t.textPayload = QStringLiteral("Title %1").arg(i);
    t.boxSize = {1, 1};
    t.backgroundColor = RGBColor{0.1 * (i % 10), 0.5, 1 - 0.1 * (i % 10), 0.1};
    t.layerIndex = 1 + (i * 7) % 4;
    s.text.append(t);
  }
  for (double x : {0.2, 0.8}) {
    EditorTrack r = shape(x, 0.5, TrackAnimation::none);
    r.layerIndex = 1;
    s.shapes.append(r);
  }
  EditorTrack smile = emoji(TrackAnimation::none);
  smile.layerIndex = 2;
  s.emoji = {smile};

  NoltVideoCompositor bounded;
  bounded.drawnLayerBytes = 256 << 10;
  const Frame red = solid(64, 36, kRed);
  const auto sources = [&](int32_t) -> std::optional<Frame> { return red; };
  const image::Picture held = bounded.renderFrame(*instructionOf(s), seconds(1), sources);
  // Each title alone is a frame's worth of pixels (230 kB): 16 of them are 3.7 MB.
  const int64_t frameBytes = int64_t(kW) * kH * 4;
  EXPECT_LE(held.pixelBytes(), bounded.drawnLayerBytes + 2 * frameBytes);

  const NoltVideoCompositor unbounded;
  EXPECT_GT(unbounded.renderFrame(*instructionOf(s), seconds(1), sources).pixelBytes(), 16 * frameBytes);
  Frame flattened = Frame::allocate(kW, kH);
  renderInto(held, flattened);
  const Frame whole = render(s, seconds(1), unbounded);
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 4; ++x)
      worst = std::max(worst, std::abs(int(flattened.constScanLine(y)[x]) - int(whole.constScanLine(y)[x])));
  EXPECT_LE(worst, 3) << "the flattened frame shows what the layers show, but for the rounding of its 8-bit steps";
  EXPECT_NE(atFraction(whole, 0.2, 0.5), atFraction(whole, 0.5, 0.5)) << "the shapes show through the titles";
}

TEST(FrameLayersTest, ADrawingIsDrawnOnceForTheFramesThatShowItAndAgainWhenItChanges) {
  // A drawing has no animation and no motion: the thirty frames of a second show the layer its
  // strokes were laid into once. The same strokes on another track are that layer too; the
  // drawing edited, or drawn at another size, is laid again, once. Each run of the test draws a
  // drawing of its own (its pen a trace wider each time): drawn layers are kept by the process.
  static int runs = 0;
  QList<DrawingPointValues> scribble;
  for (int i = 0; i < 20; ++i) scribble.append({0.1 + 0.04 * i, i % 2 ? 0.3 : 0.6});
  Scene base;
  base.drawings = {spanning(EditorTrack(), 0, 10)};
  const double width = 6 + 1e-9 * ++runs;
  base.drawings[0].drawingPayload =
      DrawingPayload{{DrawingStroke(QUuid::createUuid(), DrawingTool::pen, RGBColor{1, 0.5, 0, 1}, width, scribble),
                      DrawingStroke(QUuid::createUuid(), DrawingTool::marker, RGBColor{0, 0, 1, 1}, 20,
                                    {{0.2, 0.8}, {0.9, 0.8}})}};
  const NoltVideoCompositor compositor;
  const auto segmentsLaid = [](const std::function<void()>& draw) {
    const int64_t before = image::strokeWork().segments;
    draw();
    return image::strokeWork().segments - before;
  };
  Frame first;
  EXPECT_EQ(segmentsLaid([&] {
              first = render(base, seconds(0), compositor);
              for (int i = 1; i < 30; ++i)
                EXPECT_TRUE(sameFrames(render(base, seconds(i / 30.0), compositor), first)) << "frame " << i;
            }),
            20);
  EXPECT_NE(atFraction(first, 0.5, 0.8), kBackground);

  const auto edited = [&](const std::function<void(QList<DrawingStroke>&)>& edit) {
    Scene s = base;
    edit(s.drawings[0].drawingPayload->strokes);
    return s;
  };
  Scene copied = base;
  copied.drawings[0] = spanning(EditorTrack(), 0.5, 5, 3);
  copied.drawings[0].drawingPayload = base.drawings[0].drawingPayload;
  Scene larger = base;
  larger.size = QSize(2 * kW, 2 * kH);
  struct Case {
    const char* what;
    Scene scene;
    int64_t segments;  // laid for it
  };
  const Case cases[] = {
      {"the same strokes on another track", copied, 0},
      {"a stroke added",
       edited([](auto& s) {
         s.append(DrawingStroke(QUuid::createUuid(), DrawingTool::pen, RGBColor::white, 4, {{0.1, 0.1}, {0.4, 0.2}}));
       }),
       21},
      {"a point moved", edited([](auto& s) { s[0].points[3] = {0.25, 0.9}; }), 20},
      {"another colour", edited([](auto& s) { s[1].color = RGBColor{1, 0, 1, 1}; }), 20},
      {"another width", edited([](auto& s) { s[1].lineWidth = 8; }), 20},
      {"another tool", edited([](auto& s) { s[1].tool = DrawingTool::pen; }), 20},
      {"another size", larger, 20},
  };
  for (const Case& c : cases) {
    Frame frame;
    EXPECT_EQ(segmentsLaid([&] {
                for (int i = 0; i < 3; ++i) frame = render(c.scene, seconds(1 + i / 30.0), compositor);
              }),
              c.segments)
        << c.what;
    if (c.segments == 0) {
      EXPECT_TRUE(sameFrames(frame, first)) << c.what;
    } else if (frame.size() == first.size()) {
      EXPECT_FALSE(sameFrames(frame, first)) << c.what;
    }
  }
}
