// The beauty filter: its skin-tone table, faces retouched only inside their masks, and pictures
// without faces left exactly as they were.
#include "render/nolt_video_compositor.h"

#include "platform/vision/vision_detectors.h"
#include "render/frame_picture.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <iostream>

using namespace tovalen;
using namespace tovalen::test;

namespace beauty_filter_test {

constexpr int kW = 1280, kH = 720;

// Analyses that find the faces the test set (and nothing else).
struct FixedFaces : vision::Detectors {
  std::vector<vision::FaceObservation> faces;
  MediaResult<std::vector<QRectF>> faceRectangles(const QImage&) const override { return std::vector<QRectF>{}; }
  MediaResult<std::vector<QRectF>> textRectangles(const QImage&) const override { return std::vector<QRectF>{}; }
  MediaResult<std::vector<vision::FaceObservation>> faceLandmarks(const QImage&) const override { return faces; }
  MediaResult<std::optional<QImage>> foregroundMask(const QImage&) const override { return std::optional<QImage>(); }
};

// A picture with texture and a skin-coloured patch: noise-like stripes over skin on the left
// half, over blue on the right half.
Frame skinAndBlue() {
  QImage img(kW, kH, QImage::Format_RGBA8888);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int n = ((x * 7 + y * 13) % 23) - 11;
      img.setPixelColor(x, y, x < kW / 2 ? QColor(220 + n / 2, 170 + n, 140 + n) : QColor(40, 60 + n, 200 + n));
    }
  return frameOf(img);
}

EditorTrack beautified(float intensity) {
  EditorTrack t = clip(0);
  t.beautyIntensity = intensity;
  return t;
}

bool samePixel(const Frame& a, const Frame& b, int x, int y) {
  return std::memcmp(a.constScanLine(y) + 4 * x, b.constScanLine(y) + 4 * x, 4) == 0;
}

// A portrait photograph shipped with Debian's imageio (and scikit-image) sample data; empty when
// neither package is installed.
QString portraitPath() {
  for (const char* path : {"/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png",
                           "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"}) {
    if (QFileInfo(QLatin1String(path)).isFile()) return QLatin1String(path);
  }
  return {};
}

// The bounding box of a face's landmark REGION in pixel rows of a W x H picture (top row first),
// grown by GROW of its height on every side.
QRect landmarkBox(const vision::FaceObservation& face, const std::vector<QPointF>& region, int w, int h, double grow) {
  double x0 = 1, x1 = 0, y0 = 1, y1 = 0;
  for (const QPointF& p : region) {
    const double x = face.boundingBox.x() + p.x() * face.boundingBox.width();
    const double y = face.boundingBox.y() + p.y() * face.boundingBox.height();
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  const double g = grow * (y1 - y0) * h;
  return QRect(QPoint(int(x0 * w - g), int((1 - y1) * h - g)), QPoint(int(x1 * w + g), int((1 - y0) * h + g)))
      .intersected(QRect(0, 0, w, h));
}

// The edge energy of the picture's brightness inside BOX: the sum of the Sobel gradients' magnitudes.
double edgeEnergy(const Frame& f, const QRect& box) {
  const auto luma = [&f](int x, int y) {
    const uint8_t* p = f.constScanLine(y) + 4 * x;
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  };
  double sum = 0;
  for (int y = std::max(1, box.top()); y <= std::min(f.height() - 2, box.bottom()); ++y)
    for (int x = std::max(1, box.left()); x <= std::min(f.width() - 2, box.right()); ++x) {
      const double gx = luma(x + 1, y - 1) + 2 * luma(x + 1, y) + luma(x + 1, y + 1) - luma(x - 1, y - 1) -
                        2 * luma(x - 1, y) - luma(x - 1, y + 1);
      const double gy = luma(x - 1, y + 1) + 2 * luma(x, y + 1) + luma(x + 1, y + 1) - luma(x - 1, y - 1) -
                        2 * luma(x, y - 1) - luma(x + 1, y - 1);
      sum += std::hypot(gx, gy);
    }
  return sum;
}

TEST(BeautyFilterTest, TheSkinToneTableIsTheYCbCrBox) {
  const std::vector<float>& table = NoltVideoCompositor::skinToneCubeData();
  ASSERT_EQ(table.size() * sizeof(float), 524288u);
  EXPECT_EQ(table.data(), NoltVideoCompositor::skinToneCubeData().data());  // built once
  // Entries by grid index (red fastest), worked out by hand from Y, Cb and Cr.
  struct Entry {
    int r, g, b;
    bool skin;
  };
  const Entry entries[] = {
      {0, 0, 0, false},    // Y 0
      {31, 31, 31, true},  // every grey above Y 0.18 has Cb = Cr = 0.5
      {28, 20, 16, true},  // Y 0.708, Cb 0.392, Cr 0.640
      {24, 18, 15, true},  // Y 0.628, Cb 0.419, Cr 0.604
      {31, 0, 0, false},   // Cr 1.0
      {0, 0, 31, false},   // Cb 1.0
      {5, 3, 2, false},    // Y 0.112
  };
  for (const Entry& e : entries) {
    const size_t k = 4 * (size_t(e.b) * 32 * 32 + size_t(e.g) * 32 + size_t(e.r));
    const float v = e.skin ? 1.0f : 0.0f;
    EXPECT_EQ(table[k], v) << e.r << "," << e.g << "," << e.b;
    EXPECT_EQ(table[k + 1], v);
    EXPECT_EQ(table[k + 2], v);
    EXPECT_EQ(table[k + 3], 1.0f);
  }
  // Every entry, from the definition in single precision.
  size_t k = 0, mismatches = 0;
  for (int ib = 0; ib < 32; ++ib)
    for (int ig = 0; ig < 32; ++ig)
      for (int ir = 0; ir < 32; ++ir, k += 4) {
        const float r = float(ir) / 31.0f, g = float(ig) / 31.0f, b = float(ib) / 31.0f;
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        const float cb = -0.169f * r - 0.331f * g + 0.5f * b + 0.5f;
        const float cr = 0.5f * r - 0.419f * g - 0.081f * b + 0.5f;
        const float v = (0.27f < cb && cb < 0.53f && y > 0.18f && 0.48f < cr && cr < 0.7f) ? 1.0f : 0.0f;
        mismatches += table[k] != v || table[k + 1] != v || table[k + 2] != v || table[k + 3] != 1.0f;
      }
  EXPECT_EQ(mismatches, 0u);
}

TEST(BeautyFilterTest, APictureWithoutFacesIsLeftIdentical) {
  // The platform's detector on a picture with shapes but no face.
  QImage img(kW, kH, QImage::Format_RGBA8888);
  img.fill(QColor(200, 160, 130));
  {
    QPainter p(&img);
    p.setBrush(QColor(60, 90, 200));
    p.drawEllipse(QRect(400, 200, 300, 300));
    p.drawRect(QRect(900, 100, 200, 500));
  }
  const Frame source = frameOf(img);
  const NoltVideoCompositor compositor;
  const Frame plain = renderSource(beautified(0), source, false, compositor);
  const Frame out = renderSource(beautified(1), source, false, compositor);
  EXPECT_EQ(std::memcmp(out.constData(0), plain.constData(0), size_t(out.stride(0)) * kH), 0);
}

TEST(BeautyFilterTest, AFaceIsRetouchedInsideItsMaskOnly) {
  const Frame source = skinAndBlue();
  auto faces = std::make_shared<FixedFaces>();
  // One face across the skin/blue border, with both eyes; one face without landmarks on the skin.
  vision::FaceObservation withEyes;
  withEyes.boundingBox = QRectF(0.35, 0.3, 0.3, 0.5);
  withEyes.leftEye = {{0.25, 0.65}, {0.4, 0.7}, {0.4, 0.6}};
  withEyes.rightEye = {{0.6, 0.65}, {0.75, 0.7}, {0.75, 0.6}};
  vision::FaceObservation bare;
  bare.boundingBox = QRectF(0.02, 0.05, 0.2, 0.3);
  faces->faces = {withEyes, bare};
  NoltVideoCompositor compositor;
  compositor.detectors = faces;
  const Frame out = renderSource(beautified(1), source, false, compositor);

  // Rows top first: the first face spans x 448..832, rows 144..504.
  const auto row = [](double y) { return int(kH - y * kH); };
  EXPECT_FALSE(samePixel(out, source, 560, row(0.55)));  // skin inside the ellipse: smoothed, toned, brightened
  EXPECT_FALSE(samePixel(out, source, 760, row(0.45)));  // blue inside: brightened
  EXPECT_FALSE(samePixel(out, source, 128, row(0.2)));   // inside the face without landmarks
  for (const QPoint far : {QPoint(300, 20), QPoint(1200, 700), QPoint(20, 700), QPoint(1000, row(0.55))})
    EXPECT_TRUE(samePixel(out, source, far.x(), far.y())) << far.x() << "," << far.y();
}

// On a real portrait, the face is smoothed but keeps its features: the edge energy inside the
// mouth and eye boxes the detector finds stays (at least 70 % at intensity 0.3), while the skin of
// the cheeks is evened.
TEST(BeautyFilterTest, APortraitKeepsItsEyesAndMouth) {
  const QString path = portraitPath();
  if (path.isEmpty()) GTEST_SKIP() << "no portrait photograph: python3-imageio's sample data is not installed";
  const QImage portrait = QImage(path).convertToFormat(QImage::Format_RGBA8888);
  ASSERT_FALSE(portrait.isNull());
  const auto found = vision::platformDetectors()->faceLandmarks(portrait);
  ASSERT_TRUE(found.ok()) << found.error().description.toStdString();
  ASSERT_EQ(found->size(), 1u);
  const vision::FaceObservation& face = found->front();
  ASSERT_FALSE(face.outerLips.empty() || face.leftEye.empty() || face.rightEye.empty() || face.nose.empty());
  const int w = portrait.width(), h = portrait.height();
  const std::pair<const char*, QRect> boxes[] = {{"mouth", landmarkBox(face, face.outerLips, w, h, 0.1)},
                                                 {"left eye", landmarkBox(face, face.leftEye, w, h, 0.5)},
                                                 {"right eye", landmarkBox(face, face.rightEye, w, h, 0.5)}};
  // The cheek on the picture's left: below the eye, beside the nose, above the mouth.
  const QRect eye = boxes[1].second, mouth = boxes[0].second, nose = landmarkBox(face, face.nose, w, h, 0);
  const QRect cheek(QPoint(eye.left(), eye.bottom() + 4), QPoint(nose.left() - 4, mouth.top() - 4));
  ASSERT_FALSE(cheek.isEmpty());

  const Frame source = frameOf(portrait);
  const NoltVideoCompositor compositor;
  const Frame plain = renderSource(beautified(0), source, false, compositor);
  for (const float intensity : {0.3f, 1.0f}) {
    const Frame out = renderSource(beautified(intensity), source, false, compositor);
    for (const auto& [name, box] : boxes) {
      const double kept = edgeEnergy(out, box) / edgeEnergy(plain, box);
      std::cout << "intensity " << intensity << ", " << name << ": " << kept * 100 << " % of the edge energy kept\n";
      EXPECT_GE(kept, intensity < 0.5f ? 0.7 : 0.6) << name << " at " << intensity;
    }
    const double cheekKept = edgeEnergy(out, cheek) / edgeEnergy(plain, cheek);
    std::cout << "intensity " << intensity << ", cheek: " << cheekKept * 100 << " % of the edge energy kept\n";
    EXPECT_LT(cheekKept, 0.95) << "the skin is smoothed at " << intensity;
    if (qEnvironmentVariableIsSet("TOVALEN_BEAUTY_PNG"))
      out.toImage().save(qEnvironmentVariable("TOVALEN_BEAUTY_PNG") + QString::number(intensity) + QStringLiteral(".png"));
  }
}

TEST(BeautyFilterTest, ATinyPictureGetsAWhiteMask) {
  const QImage mask = NoltVideoCompositor::makeFaceMask({}, QRectF(0, 0, 0.5, 0.5), 0, QRectF(0, 0, 0.5, 0.5), QRect(0, 0, 1, 1));
  ASSERT_FALSE(mask.isNull());
  EXPECT_EQ(qRed(mask.pixel(0, 0)), 255);
}

}  // namespace beauty_filter_test
