// The masking of a clip's source picture: faces and text pixellated in 20 px blocks, subject
// removal, and the whole picture hidden when an analysis fails outside the live preview.
#include "render/nolt_video_compositor.h"

#include "platform/vision/vision_detectors.h"
#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstring>
#include <thread>
#include <vector>

using namespace tovalen;
using namespace tovalen::test;

namespace masking_test {

constexpr int kW = 1920, kH = 1080, kCell = 20;

// Analyses that answer what the test set, or fail.
struct FixedDetectors : vision::Detectors {
  std::vector<QRectF> faces, text;
  std::optional<MediaError> error;
  MediaResult<std::vector<QRectF>> faceRectangles(const QImage&) const override {
    if (error) return *error;
    return faces;
  }
  MediaResult<std::vector<QRectF>> textRectangles(const QImage&) const override {
    if (error) return *error;
    return text;
  }
  MediaResult<std::vector<vision::FaceObservation>> faceLandmarks(const QImage&) const override {
    return std::vector<vision::FaceObservation>{};
  }
  MediaResult<std::optional<QImage>> foregroundMask(const QImage&) const override { return std::optional<QImage>(); }
};

// A 1920 x 1080 frame (or one of WIDTH x HEIGHT, all drawn to its scale) of grey with
// "SAMPLE TEXT 123" drawn 80 px high, and a colour ramp so that every block has something to average.
Frame textFrame(int width = kW, int height = kH) {
  QImage img(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.setPixelColor(x, y, QColor(120 + x % 17, 128, 120 + y % 13));
  QPainter p(&img);
  p.scale(double(width) / kW, double(height) / kH);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(80);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(QRect(300, 400, 1400, 200), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SAMPLE TEXT 123"));
  p.end();
  return frameOf(img);
}

EditorTrack masked(bool faces, bool text, bool on = true) {
  EditorTrack t = clip(0);
  t.requiresAutoMasking = on;
  t.maskFaces = faces;
  t.maskText = text;
  return t;
}

uint32_t pixelOf(const Frame& f, int x, int y) {
  uint32_t v;
  std::memcpy(&v, f.constScanLine(y) + 4 * x, 4);
  return v;
}

// The pixels (rows top first) whose centres lie in the normalised BOX.
QRect rowsOf(const QRectF& box) {
  const auto first = [](double edge) { return int(std::ceil(edge - 0.5)); };
  const int x0 = first(box.left() * kW), x1 = first(box.right() * kW);
  const int y0 = first(box.top() * kH), y1 = first(box.bottom() * kH);
  return QRect(x0, kH - y1, x1 - x0, y1 - y0).intersected(QRect(0, 0, kW, kH));
}

// Checks that OUT equals SOURCE outside BOXES and is one colour per 20 px block (laid from the
// lower-left corner) inside them.
void expectPixellatedIn(const Frame& out, const Frame& source, const std::vector<QRect>& boxes) {
  const auto inside = [&](int x, int y) {
    for (const QRect& b : boxes)
      if (b.contains(x, y)) return true;
    return false;
  };
  int changed = 0, outsideChanged = 0, blockBreaks = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t v = pixelOf(out, x, y);
      if (!inside(x, y)) {
        outsideChanged += v != pixelOf(source, x, y);
        continue;
      }
      changed += v != pixelOf(source, x, y);
      // Every pixel equals the first pixel of its block that lies in the same box.
      const int bx = x / kCell * kCell, by = kH - 1 - (kH - 1 - y) / kCell * kCell;  // block's left column, bottom row
      for (const QRect& b : boxes)
        if (b.contains(x, y)) {
          const int fx = std::max(bx, b.left()), fy = std::min(by, b.bottom());
          blockBreaks += v != pixelOf(out, fx, fy);
          break;
        }
    }
  EXPECT_EQ(outsideChanged, 0);
  EXPECT_EQ(blockBreaks, 0);
  EXPECT_GT(changed, 0);
}

TEST(MaskingTest, TextBecomesBlocksAndNothingElseChanges) {
  const Frame source = textFrame();
  const NoltVideoCompositor compositor;
  const MediaResult<std::vector<QRectF>> found = compositor.detectors->textRectangles(source.toImage());
  ASSERT_TRUE(found);
  ASSERT_FALSE(found->empty());
  std::vector<QRect> boxes;
  for (const QRectF& b : found.value()) boxes.push_back(rowsOf(b));
  const QRect text(300, 400 + 60, 1000, 80);  // within what was drawn
  EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const QRect& b) { return b.intersects(text); }));

  const Frame out = renderSource(masked(false, true), source, false, compositor);
  expectPixellatedIn(out, source, boxes);
}

TEST(MaskingTest, MaskingOffLeavesThePictureIdentical) {
  const Frame source = textFrame();
  auto detectors = std::make_shared<FixedDetectors>();
  detectors->faces = {QRectF(0.1, 0.1, 0.3, 0.3)};
  detectors->text = {QRectF(0.5, 0.5, 0.2, 0.1)};
  NoltVideoCompositor compositor;
  compositor.detectors = detectors;
  const Frame plain = renderSource(clip(0), source, false, compositor);
  EditorTrack switchedOff = masked(true, true, false);  // the master switch off
  switchedOff.setRemoveBackground(true);
  for (const EditorTrack& t : {switchedOff, masked(false, false)}) {
    const Frame out = renderSource(t, source, false, compositor);
    EXPECT_EQ(std::memcmp(out.constData(0), plain.constData(0), size_t(out.stride(0)) * kH), 0);
  }
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 5) ASSERT_EQ(pixelOf(plain, x, y), pixelOf(source, x, y));
}

TEST(MaskingTest, FacesAndTextBoxesArePixellatedAndClippedToThePicture) {
  const Frame source = textFrame();
  auto detectors = std::make_shared<FixedDetectors>();
  detectors->faces = {QRectF(-0.05, 0.8, 0.2, 0.3)};  // partly outside
  detectors->text = {QRectF(0.5, 0.2, 0.2, 0.1), QRectF(0.55, 0.22, 0.2, 0.1)};  // overlapping
  NoltVideoCompositor compositor;
  compositor.detectors = detectors;
  std::vector<QRect> boxes;
  for (const QRectF& b : detectors->faces) boxes.push_back(rowsOf(b));
  for (const QRectF& b : detectors->text) boxes.push_back(rowsOf(b));
  expectPixellatedIn(renderSource(masked(true, true), source, false, compositor), source, boxes);
  // Faces alone leave the text boxes as they were.
  expectPixellatedIn(renderSource(masked(true, false), source, false, compositor), source, {boxes[0]});
}

TEST(MaskingTest, AFailedAnalysisHidesTheWholePictureOutsideThePreview) {
  LogCapture log;
  const Frame source = textFrame();
  auto detectors = std::make_shared<FixedDetectors>();
  detectors->error = MediaError::make(vision::kErrorDomain, -1, QStringLiteral("detector broke"));
  NoltVideoCompositor compositor;
  compositor.detectors = detectors;

  const Frame exported = renderSource(masked(true, true), source, false, compositor);
  expectPixellatedIn(exported, source, {QRect(0, 0, kW, kH)});
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().front().startsWith(QStringLiteral("⚠️ Compositor: AI Masking failed: detector broke")));

  log.clear();
  const Frame preview = renderSource(masked(true, false), source, true, compositor);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("⚠️ Compositor: AI Masking failed: detector broke")});
  // The preview fits the source into the frame unscaled here: the picture is shown as it is.
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 5) ASSERT_EQ(pixelOf(preview, x, y), pixelOf(source, x, y));
}

// Three threads at once mask the same frame with one compositor, its analyses and their models
// shared: each comes out as the frame masked alone does, its text found. A third of a 1080p frame
// in each direction, whose analyses work on it as it is, is enough to have them run side by side.
TEST(MaskingTest, FramesMaskedAtOnceOnSeveralThreadsComeOutAlike) {
  const Frame source = textFrame(kW / 3, kH / 3);
  const size_t bytes = size_t(source.stride(0)) * size_t(source.height());
  EditorTrack track = masked(true, true);
  track.beautyIntensity = 0.5f;
  const NoltVideoCompositor compositor;
  const Frame alone = renderSource(track, source, false, compositor);
  ASSERT_EQ(alone.stride(0), source.stride(0));
  EXPECT_NE(std::memcmp(alone.constData(0), source.constData(0), bytes), 0) << "nothing was masked";
  std::vector<Frame> outs(3);
  std::vector<std::thread> threads;
  for (Frame& out : outs) threads.emplace_back([&] { out = renderSource(track, source, false, compositor); });
  for (std::thread& t : threads) t.join();
  for (const Frame& out : outs) EXPECT_EQ(std::memcmp(out.constData(0), alone.constData(0), bytes), 0);
}

}  // namespace masking_test
