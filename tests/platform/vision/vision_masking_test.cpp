// The subject of a picture (cut out, cut away, boxed) and the text lines found in it, on pictures
// drawn here.
#include "platform/vision/vision_masking.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <thread>

using namespace tovalen;
using namespace tovalen::vision;
using tovalen::test::LogCapture;

namespace {

QImage flat(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  img.fill(c);
  return img;
}

// A W x H picture of BACKGROUND with a filled disc of COLOR inscribed in BOX (rows top first).
QImage disc(int w, int h, QColor background, QColor color, const QRect& box) {
  QImage img = flat(w, h, background);
  QPainter p(&img);
  // Smoothing blends the rim pixels of the two colours, so the disc has no hard edge.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(box);
  return img;
}

// Analyses that answer what the test set.
struct FixedDetectors : Detectors {
  // Takes precedence over the mask: once set, the foreground analysis fails whatever the mask
  // holds.
  std::optional<MediaError> error;
  // Left empty, it makes the analysis succeed with no subject found, which is a different answer
  // from an error.
  std::optional<QImage> mask;
  MediaResult<std::vector<QRectF>> faceRectangles(const QImage&) const override { return std::vector<QRectF>{}; }
  MediaResult<std::vector<QRectF>> textRectangles(const QImage&) const override { return std::vector<QRectF>{}; }
  MediaResult<std::vector<FaceObservation>> faceLandmarks(const QImage&) const override {
    return std::vector<FaceObservation>{};
  }
  MediaResult<std::optional<QImage>> foregroundMask(const QImage&) const override {
    if (error) return *error;
    return mask;
  }
};

// The boxes are normalized with y growing upwards, so top() of a QRectF, its smaller y, is the
// lower edge in the picture. That is why the labels of top and bottom are swapped.
void expectNear(const QRectF& got, const QRectF& want, double tolerance) {
  EXPECT_NEAR(got.left(), want.left(), tolerance) << "left";
  EXPECT_NEAR(got.top(), want.top(), tolerance) << "bottom";
  EXPECT_NEAR(got.right(), want.right(), tolerance) << "right";
  EXPECT_NEAR(got.bottom(), want.bottom(), tolerance) << "top";
}

}  // namespace

TEST(VisionMaskingTest, TheSubjectBoxOfADiscIsTheDiscsBox) {
  struct Case {
    QSize size;
    QRect box;  // rows top first
    QColor background, color;
  };
  // The first disc covers columns 700 to 1200 of 1920, or x 0.365 to 0.625, and rows 300 to 800 of
  // 1080, or y 0.259 to 0.722 counted from the bottom. The tolerance of 0.03 allows about 58
  // columns or 32 rows there.
  const Case cases[] = {
      {{1920, 1080}, {700, 300, 500, 500}, QColor(128, 128, 128), QColor(220, 40, 40)},
      {{1280, 720}, {100, 80, 300, 300}, QColor(30, 90, 160), QColor(250, 230, 90)},
      {{800, 800}, {250, 0, 300, 300}, QColor(240, 240, 240), QColor(20, 20, 20)},  // touches the top edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box.x());
    const QImage picture = disc(c.size.width(), c.size.height(), c.background, c.color, c.box);
    const std::optional<QRectF> box = VisionMasking().subjectBoundingBox(picture);
    ASSERT_TRUE(box);
    expectNear(*box, normalizedFromRows(c.box, c.size.width(), c.size.height()), 0.03);
  }
}

// The same picture gives the same subject whatever its thread ran before: a bright square on a
// dark field, boxed first on fresh threads, then after other pictures, then again and again.
TEST(VisionMaskingTest, TheSubjectDoesNotDependOnWhatTheThreadRanBefore) {
  QImage square = flat(640, 360, QColor(0x30, 0x30, 0x30));
  {
    QPainter p(&square);
    p.fillRect(QRect(60, 125, 110, 110), QColor(0xF0, 0xE0, 0x60));
  }
  const QImage other = disc(640, 360, QColor(30, 90, 160), QColor(250, 230, 90), QRect(300, 40, 200, 200));
  // Each call starts a new thread, so nothing kept per thread carries over from an earlier call.
  // The warm-ups alternate, beginning with the other picture: three of them run other, square,
  // other. The join comes before the box is read, since the worker writes it by reference.
  const auto boxOn = [&](int warmUps) {
    std::optional<QRectF> box;
    std::thread worker([&] {
      VisionMasking masking;
      for (int i = 0; i < warmUps; ++i) masking.subjectBoundingBox(i % 2 ? square : other);
      box = masking.subjectBoundingBox(square);
    });
    worker.join();
    return box;
  };
  const std::optional<QRectF> first = boxOn(0);
  ASSERT_TRUE(first);
  expectNear(*first, normalizedFromRows(QRect(60, 125, 110, 110), 640, 360), 0.03);
  for (int warmUps : {1, 2, 3, 5}) {
    const std::optional<QRectF> again = boxOn(warmUps);
    ASSERT_TRUE(again) << warmUps;
    // Compared with QRectF's own equality and not the 0.03 used above: a repeated run must give
    // the same box, not merely a close one.
    EXPECT_EQ(*again, *first) << warmUps;
  }
}

TEST(VisionMaskingTest, AFlatPictureHasNoSubjectAndKeepsItsPixels) {
  LogCapture log;
  const QImage picture = flat(640, 360, QColor(90, 120, 60));
  const VisionMasking masking;
  EXPECT_FALSE(masking.subjectBoundingBox(picture));
  EXPECT_EQ(masking.removeBackground(picture), picture);  // not made transparent
  EXPECT_EQ(masking.removeForeground(picture), picture);
  // Finding no subject is a normal answer, so it must not be logged as a failure.
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST(VisionMaskingTest, RemovalsKeepTheSubjectOrTheRest) {
  const QRect box(200, 100, 240, 240);
  const QImage picture = disc(640, 480, QColor(128, 128, 128), QColor(30, 160, 60), box);
  const VisionMasking masking;
  const QImage cut = masking.removeBackground(picture);
  const QImage away = masking.removeForeground(picture);
  // Both points lie well away from the disc's rim, where a soft mask could leave partial alpha.
  const QPoint centre = box.center(), corner(5, 5);
  EXPECT_EQ(qAlpha(cut.pixel(centre)), 255);
  EXPECT_EQ(qAlpha(cut.pixel(corner)), 0);
  EXPECT_EQ(qAlpha(away.pixel(centre)), 0);
  EXPECT_EQ(away.pixel(corner), picture.pixel(corner));
}

TEST(VisionMaskingTest, TheMaskScanFindsEveryNonZeroPixel) {
  QImage mask(100, 50, QImage::Format_Grayscale8);
  mask.fill(0);
  EXPECT_FALSE(VisionMasking::boundingBoxOfMask(mask));
  // The value 1 is the smallest that is not zero, so a scan with a higher threshold would miss
  // this pixel and lose the top edge.
  mask.setPixel(10, 0, qRgb(1, 1, 1));   // top row
  mask.setPixel(59, 24, qRgb(255, 255, 255));
  const std::optional<QRectF> box = VisionMasking::boundingBoxOfMask(mask);
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->x(), 0.10);
  EXPECT_DOUBLE_EQ(box->width(), 0.50);
  EXPECT_DOUBLE_EQ(box->y() + box->height(), 1.0);  // touches the top
  EXPECT_DOUBLE_EQ(box->y(), 1.0 - 25.0 / 50);
}

TEST(VisionMaskingTest, AFailedAnalysisLeavesThePictureAndSaysSo) {
  LogCapture log;
  auto failing = std::make_shared<FixedDetectors>();
  failing->error = MediaError::make(kErrorDomain, -1, QStringLiteral("no model"));
  const VisionMasking masking(failing);
  const QImage picture = disc(320, 240, Qt::white, Qt::black, QRect(100, 60, 120, 120));
  EXPECT_EQ(masking.removeBackground(picture), picture);
  EXPECT_EQ(masking.removeForeground(picture), picture);
  EXPECT_FALSE(masking.subjectBoundingBox(picture));
  // One line per call, in the order of the calls above, each ending with the description carried
  // by the error.
  EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("⚠️ Background removal failed for frame: no model"),
                                      QStringLiteral("⚠️ Foreground removal failed for frame: no model"),
                                      QStringLiteral("⚠️ Subject bounding box detection failed: no model")}));
}

TEST(VisionMaskingTest, TextLinesAreFoundWhereTheTextIs) {
  QImage picture = flat(1920, 1080, QColor(128, 128, 128));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(80);
  QRect drawn;
  {
    QPainter p(&picture);
    p.setFont(font);
    p.setPen(Qt::black);
    // The last argument receives the bounds of the text as laid out, which are much smaller than
    // the 1400 x 200 layout area and stay right if another font is substituted.
    p.drawText(QRect(300, 400, 1400, 200), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SAMPLE TEXT 123"), &drawn);
  }
  const MediaResult<std::vector<QRectF>> lines = platformDetectors()->textRectangles(picture);
  ASSERT_TRUE(lines) << lines.error().description.toStdString();
  // The three words must come back as one line, not as a box for each word.
  ASSERT_EQ(lines->size(), 1u);
  const QRectF text = normalizedFromRows(drawn, 1920, 1080);
  // Overlap is enough here, because the detector's box need not match the font's layout bounds.
  EXPECT_TRUE(lines->front().intersects(text));
  // A picture without text succeeds with an empty list, while a null picture is an error.
  EXPECT_TRUE(platformDetectors()->textRectangles(flat(640, 360, Qt::gray))->empty());
  EXPECT_FALSE(platformDetectors()->textRectangles(QImage()));
}
