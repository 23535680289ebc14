// Reading still pictures from files named by a project: upright by their EXIF orientation, WebP
// whatever Qt's plugins read, the same size measured as drawn, and only regular files of bounded
// size and picture size.
#include "platform/image/image_file.h"

#include "platform/system/worker.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>

#include <thread>

using namespace tovalen;

namespace {

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.filePath(name); }
  // The picture at FILE as read, once its size from the header and as read were checked to be SIZE.
  static QImage readAsMeasured(const QString& file, const QSize& size) {
    QSize measured;
    EXPECT_EQ(image::readImageFileSize(file, &measured), std::nullopt);
    EXPECT_EQ(measured, size);
    QImage picture;
    EXPECT_EQ(image::readImageFile(file, &picture), std::nullopt);
    EXPECT_EQ(picture.size(), size);
    return picture;
  }
  QTemporaryDir dir;
};

}  // namespace

// A landscape JPEG (red left, blue right) stored with "turn a quarter clockwise": read upright it
// is portrait, red on top, and the size measured from its header says portrait too.
TEST_F(ImageFileTest, AnExifTurnedJpegIsMeasuredAndReadUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = test::makeQuarterTurnedJpeg(path("turned.jpg"), 64, 32);
  ASSERT_FALSE(file.isEmpty());

  const QImage picture = readAsMeasured(file, QSize(32, 64));
  ASSERT_EQ(picture.size(), QSize(32, 64));
  EXPECT_EQ(picture.format(), QImage::Format_RGBX8888);  // a JPEG has no transparency
  const QColor top = picture.pixelColor(16, 8), bottom = picture.pixelColor(16, 56);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.blue(), 60);
  EXPECT_GT(bottom.blue(), 200);
  EXPECT_LT(bottom.red(), 60);
}

// Every refusal names the file and says why; nothing is decoded and nothing blocks.
TEST_F(ImageFileTest, WhatIsNotAReadablePictureOfBoundedSizeIsRefused) {
  const QString fifo = path("pipe.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString huge = test::makeBmpHeaderOnly(path("huge.bmp"), 16000, 16000);  // 1 GB of pixels
  ASSERT_FALSE(huge.isEmpty());
  const QString hugeWebP = test::makeWebPHeaderOnly(path("huge.webp"), 16384, 16384);
  const QString animated = test::makeWebPHeaderOnly(path("moving.webp"), 320, 240, true);
  ASSERT_FALSE(hugeWebP.isEmpty() || animated.isEmpty());
  const QString text = path("notes.png");
  QFile t(text);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly) && t.write("just some words") > 0);
  t.close();

  const struct {
    QString path;
    QString reason;
  } cases[] = {
      {dir.path(), "is not a regular file"},
      {fifo, "is not a regular file"},
      {path("missing.png"), "No such file"},
      {text, "is not a picture that can be read"},
      {huge, "is too large a picture (16000x16000 pixels)"},
      {hugeWebP, "is too large a picture (16384x16384 pixels)"},
      {animated, "is an animated WebP picture, which cannot be read"},
  };
  for (const auto& c : cases) {
    QImage picture(4, 4, QImage::Format_RGBA8888_Premultiplied);
    const std::optional<QString> refused = image::readImageFile(c.path, &picture);
    ASSERT_TRUE(refused) << c.path.toStdString();
    EXPECT_TRUE(refused->startsWith(c.path)) << refused->toStdString();
    EXPECT_TRUE(refused->contains(c.reason)) << refused->toStdString();
    EXPECT_TRUE(picture.isNull());
    QSize size(4, 4);
    EXPECT_EQ(image::readImageFileSize(c.path, &size), refused);
    EXPECT_FALSE(size.isValid());
    EXPECT_EQ(image::checkImageFile(c.path), refused);
  }
}

// Still WebP pictures are read whatever image plugins Qt has: lossy, lossless, and lossy with
// transparency (an extended file) are each measured from their header alone as they are read,
// and read with their colours, red on the left and on the right blue or nothing.
TEST_F(ImageFileTest, WebPPicturesAreMeasuredAndReadLikeAnyOther) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString opaque = QStringLiteral("color=red:size=16x16,pad=32:16:0:0:blue");
  const QString clear = QStringLiteral("color=red:size=16x16,format=rgba,pad=32:16:0:0:blue@0");
  const struct {
    const char* name;
    QString source;
    QStringList coding;
    bool transparent;
  } cases[] = {
      {"lossy.webp", opaque, {"-c:v", "libwebp", "-quality", "90"}, false},
      {"lossless.webp", clear, {"-c:v", "libwebp", "-lossless", "1"}, true},
      {"transparent.webp", clear, {"-c:v", "libwebp", "-pix_fmt", "yuva420p"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = test::makeMedia(path(c.name), QStringList{"-f", "lavfi", "-i", c.source, "-frames:v", "1"} + c.coding);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(image::readImageHeaderSize(file), QSize(32, 16));
    EXPECT_EQ(image::checkImageFile(file), std::nullopt);
    const QImage picture = readAsMeasured(file, QSize(32, 16));
    ASSERT_EQ(picture.size(), QSize(32, 16));
    EXPECT_EQ(picture.format(), c.transparent ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888);
    const QColor left = picture.pixelColor(6, 8), right = picture.pixelColor(26, 8);
    EXPECT_GT(left.red(), 230);
    EXPECT_LT(left.green() + left.blue(), 40);
    EXPECT_EQ(left.alpha(), 255);
    if (c.transparent) {
      EXPECT_EQ(right.alpha(), 0);
    } else {
      EXPECT_GT(right.blue(), 230);
      EXPECT_LT(right.red() + right.green(), 40);
    }
  }
}

// A dropped preview pipeline is joined on a background thread while its render threads still
// read pictures. Qt cuts the conversion of a large picture into pieces run on its own pool and
// waits for them: background work waiting there would hold the pieces back for ever once it
// holds every thread of that pool (two retiring pipelines on a two-core machine froze the editor).
// A picture read for drawing is the one read before while its file is unchanged (the same pixels,
// not decoded again), and is read anew once the file changes: a picture cut in half since is
// refused, as a picture read for the first time would be.
TEST_F(ImageFileTest, APictureReadForDrawingIsReadAgainOnceItsFileChanges) {
  QImage noise(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 37 % 256, y * 91 % 256, (x * y) % 256));
  const QString file = path("photo.png");
  ASSERT_TRUE(noise.save(file));
  QImage first, again;
  ASSERT_EQ(image::readImageFileToDraw(QUrl::fromLocalFile(file), &first), std::nullopt);
  ASSERT_EQ(image::readImageFileToDraw(QUrl::fromLocalFile(file), &again), std::nullopt);
  EXPECT_EQ(again.constBits(), first.constBits());  // the pixels kept, shared
  EXPECT_EQ(again.pixel(5, 7), noise.pixel(5, 7));

  ASSERT_TRUE(QFile::resize(file, QFileInfo(file).size() / 2));
  QImage cut;
  const std::optional<QString> refused = image::readImageFileToDraw(QUrl::fromLocalFile(file), &cut);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->startsWith(file + " could not be decoded: ")) << refused->toStdString();
  EXPECT_TRUE(cut.isNull());
}

TEST_F(ImageFileTest, APictureIsReadOnAThreadThatBackgroundWorkWaitsFor) {
  QImage large(2400, 1600, QImage::Format_RGB32);  // 58 pieces
  large.fill(QColor(40, 90, 160));
  const QString file = path("large.png");
  ASSERT_TRUE(large.save(file));
  QThreadPool* qtPool = QThreadPool::globalInstance();
  const int threads = qtPool->maxThreadCount();
  qtPool->setMaxThreadCount(1);  // as full as two retiring pipelines leave it on two cores
  QSemaphore done;
  QImage picture;
  std::optional<QString> refused;
  // On a hang the pool gets its threads back, so that what is stuck can end before the test does.
  const auto restore = qScopeGuard([&] {
    qtPool->setMaxThreadCount(threads);
    done.acquire();
  });
  startInPool(nullptr, [&] {
    std::thread reader([&] { refused = image::readImageFile(file, &picture); });
    reader.join();
    done.release();
  });
  ASSERT_TRUE(done.tryAcquire(1, 60000)) << "the read waits for pieces no thread runs";
  done.release();  // for the guard
  EXPECT_EQ(refused, std::nullopt);
  ASSERT_EQ(picture.size(), QSize(2400, 1600));
  EXPECT_EQ(picture.pixelColor(1200, 800), QColor(40, 90, 160));
}
