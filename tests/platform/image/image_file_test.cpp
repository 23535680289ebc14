// Reading still pictures from files named by a project: upright by their EXIF orientation, WebP
// whatever Qt's plugins read, the same size measured as drawn, and only regular files of bounded
// size and picture size.
#include "platform/image/image_file.h"

#include "platform/system/tsan_annotations.h"
#include "platform/system/worker.h"
#include "support/media_fixtures.h"
#include "support/resident_memory.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <QImageWriter>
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
    // The semaphore is Qt's own, which the thread sanitizer cannot see: the picture's hand-off
    // to the test's thread is stated to it.
    TOVALEN_TSAN_RELEASE(&done);
    done.release();
  });
  ASSERT_TRUE(done.tryAcquire(1, 60000)) << "the read waits for pieces no thread runs";
  TOVALEN_TSAN_ACQUIRE(&done);
  done.release();  // for the guard
  EXPECT_EQ(refused, std::nullopt);
  ASSERT_EQ(picture.size(), QSize(2400, 1600));
  EXPECT_EQ(picture.pixelColor(1200, 800), QColor(40, 90, 160));
}

namespace image_file_test {

// The picture of FILE as ffmpeg reads it, RGB888 of SIZE; null when ffmpeg read no such picture.
QImage ffmpegPicture(const QString& file, const QSize& size) {
  const QByteArray raw = test::ffmpegOutput({"-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
  if (raw.size() != qsizetype(size.width()) * size.height() * 3) return {};
  return QImage(reinterpret_cast<const uchar*>(raw.constData()), size.width(), size.height(), size.width() * 3,
                QImage::Format_RGB888)
      .copy();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void putLittle(QByteArray& b, qsizetype at, uint32_t v, int count) {
  for (int i = 0; i < count; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// A BMP of SIZE whose pixels are CODES, run-length coded at DEPTH 8 or 4 bits, over a table of 16
// colours (colour I: red 16 I, green 255 - 16 I, blue 128).
QByteArray runLengthBmp(QSize size, int depth, const QByteArray& codes) {
  QByteArray b(14 + 40 + 16 * 4, '\0');
  b[0] = 'B', b[1] = 'M';
  putLittle(b, 2, uint32_t(b.size() + codes.size()), 4);
  putLittle(b, 10, uint32_t(b.size()), 4);
  putLittle(b, 14, 40, 4);
  putLittle(b, 18, uint32_t(size.width()), 4);
  putLittle(b, 22, uint32_t(size.height()), 4);
  putLittle(b, 26, 1, 2);
  putLittle(b, 28, uint32_t(depth), 2);
  putLittle(b, 30, depth == 8 ? 1 : 2, 4);
  putLittle(b, 34, uint32_t(codes.size()), 4);
  putLittle(b, 46, 16, 4);
  // The table holds blue, green, red and an unused byte.
  for (int i = 0; i < 16; ++i) {
    b[54 + 4 * i] = char(128);
    b[54 + 4 * i + 1] = char(255 - 16 * i);
    b[54 + 4 * i + 2] = char(16 * i);
  }
  return b + codes;
}

// The run-length codes of a SIZE picture of bands (colour ((x / 10 + y / 15) % 16) at (x, y),
// top row first), bottom row first as stored: runs of at most 255 pixels, each row ended, then
// the picture's end.
QByteArray bandCodes(QSize size, int depth) {
  QByteArray codes;
  for (int y = size.height() - 1; y >= 0; --y) {
    int x = 0;
    while (x < size.width()) {
      const int colour = (x / 10 + y / 15) % 16;
      int run = 0;
      while (x + run < size.width() && run < 255 && ((x + run) / 10 + y / 15) % 16 == colour) ++run;
      codes += char(run);
      codes += char(depth == 8 ? colour : colour << 4 | colour);
      x += run;
    }
    codes += QByteArray("\0\0", 2);
  }
  return codes + QByteArray("\0\1", 2);
}

}  // namespace image_file_test

// Every picture format read here, whole and with bytes after its end, is read as ffmpeg reads it
// (the lossless ones pixel for pixel); cut short anywhere, it is refused, naming the file: a
// JPEG, whose decoder draws grey below the cut, a BMP, whose decoder left the rows after the cut
// as whatever memory held, a GIF and an XBM, whose decoders draw what they have, and the formats
// whose decoders fail.
TEST_F(ImageFileTest, APictureWhoseDataEndsBeforeItsLastRowIsRefusedInEveryFormat) {
  TOVALEN_REQUIRE_FFMPEG();
  using namespace image_file_test;
  const QSize size(160, 120);
  const QString png = test::makeMedia(path("photo.png"), {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"});
  ASSERT_FALSE(png.isEmpty());
  const QImage photo(png);
  const auto ffmpeg = [&](const char* name, QStringList coding) {
    return test::makeMedia(path(QLatin1String(name)), QStringList{"-i", png} + coding);
  };
  const auto qt = [&](const char* name, const char* format, bool progressive = false) {
    QImageWriter writer(path(QLatin1String(name)), format);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(photo) ? writer.fileName() : QString();
  };
  const auto crafted = [&](const char* name, const QByteArray& bytes) {
    return writeBytes(path(QLatin1String(name)), bytes) ? path(QLatin1String(name)) : QString();
  };
  const struct {
    QString file;
    double psnr;  // at least, against ffmpeg's reading (99: the same pixels; 0: ffmpeg reads none)
  } cases[] = {
      // libjpeg widens the colours of a JPEG otherwise than ffmpeg at their sharp edges.
      {ffmpeg("baseline.jpg", {"-q:v", "3"}), 22},
      {qt("progressive.jpg", "jpeg", true), 22},
      {ffmpeg("rgb24.bmp", {}), 99},
      {ffmpeg("pal8.bmp", {"-pix_fmt", "pal8"}), 99},
      {ffmpeg("mono.bmp", {"-pix_fmt", "monob"}), 99},
      {crafted("rle8.bmp", runLengthBmp(size, 8, bandCodes(size, 8))), 99},
      {crafted("rle4.bmp", runLengthBmp(size, 4, bandCodes(size, 4))), 99},
      {ffmpeg("photo.gif", {}), 99},
      {ffmpeg("photo.ppm", {}), 99},
      {ffmpeg("photo.pgm", {"-pix_fmt", "gray"}), 99},
      {qt("photo.xbm", "xbm"), 99},
      {qt("photo.ico", "ico"), 0},
      {ffmpeg("lossless.webp", {"-c:v", "libwebp", "-lossless", "1"}), 99},
      {png, 99},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.file.isEmpty());
    SCOPED_TRACE(QFileInfo(c.file).fileName().toStdString());
    QFile f(c.file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    QImage whole;
    ASSERT_EQ(image::readImageFile(c.file, &whole), std::nullopt);
    if (c.psnr > 0) {
      const QImage read = ffmpegPicture(c.file, whole.size());
      ASSERT_FALSE(read.isNull());
      EXPECT_GE(test::psnr(whole.convertToFormat(QImage::Format_RGB888), read), c.psnr);
    }
    // Bytes after the picture's end are not the picture's.
    const QString trailing = path(QStringLiteral("trailing.") + QFileInfo(c.file).suffix());
    ASSERT_TRUE(writeBytes(trailing, bytes + QByteArray(100, '\x5a')));
    QImage withTrailing;
    ASSERT_EQ(image::readImageFile(trailing, &withTrailing), std::nullopt);
    EXPECT_EQ(withTrailing, whole);

    for (const double kept : {0.3, 0.6, 0.95}) {
      SCOPED_TRACE(kept);
      const QString cut = path(QStringLiteral("cut.") + QFileInfo(c.file).suffix());
      ASSERT_TRUE(writeBytes(cut, bytes.left(qsizetype(double(bytes.size()) * kept))));
      QImage picture;
      const std::optional<QString> refused = image::readImageFile(cut, &picture);
      ASSERT_TRUE(refused);
      EXPECT_TRUE(refused->startsWith(cut + " ends before the last row of its picture: the file is incomplete") ||
                  refused->startsWith(cut + " could not be decoded: "))
          << refused->toStdString();
      EXPECT_TRUE(picture.isNull());
    }
  }
}

// Run-length codes may skip pixels (a jump, a row or the picture ended early): they are drawn in
// the table's first colour, as ffmpeg draws them, never in what memory held before.
TEST_F(ImageFileTest, PixelsRunLengthCodesSkipAreDrawnInTheFirstColour) {
  TOVALEN_REQUIRE_FFMPEG();
  using namespace image_file_test;
  const QSize size(48, 8);
  // Bottom row: 48 pixels of colour 5; the next: 4 of colour 9, then a jump 20 right and 2 up,
  // 8 of colour 7, then the picture's end: everything else is skipped.
  const QByteArray codes("\x30\x05\0\0\x04\x09\0\x02\x14\x02\x08\x07\0\x01", 14);
  const QString file = path("skips.bmp");
  ASSERT_TRUE(writeBytes(file, runLengthBmp(size, 8, codes)));
  QImage picture;
  ASSERT_EQ(image::readImageFile(file, &picture), std::nullopt);
  const QImage read = ffmpegPicture(file, size);
  ASSERT_FALSE(read.isNull());
  EXPECT_EQ(test::psnr(picture.convertToFormat(QImage::Format_RGB888), read), 99);
  EXPECT_EQ(picture.pixelColor(0, 0), QColor(0, 255, 128));    // skipped: the first colour
  EXPECT_EQ(picture.pixelColor(30, 4), QColor(112, 143, 128));  // colour 7 after the jump
  EXPECT_EQ(picture.pixelColor(47, 7), QColor(80, 175, 128));   // colour 5
}

// A BMP whose header states more rows than its file holds is refused from its header, by every
// reader of pictures, before its pixels are allocated: a 64-byte file of a 200 x 200 picture, once
// drawn as noise that changed from run to run, and a 154-byte file of an 8192 x 8192 one, once a
// black square that cost about 750 MB.
TEST_F(ImageFileTest, ABmpWhosePixelsTheFileCannotHoldIsRefusedFromItsHeader) {
  using namespace image_file_test;
  const struct {
    QSize size;
    int bytes;
  } cases[] = {{QSize(200, 200), 64}, {QSize(8192, 8192), 154}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const QString file = test::makeBmpHeaderOnly(path(QStringLiteral("short.bmp")), c.size.width(), c.size.height());
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(QFile::resize(file, c.bytes));
    const bool peakKnown = test::resetPeakResident();
    const int64_t before = test::residentBytes();
    QImage picture;
    const std::optional<QString> refused = image::readImageFile(file, &picture);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, file + " ends before the last row of its picture: the file is incomplete");
    EXPECT_TRUE(picture.isNull());
    if (peakKnown) {
      EXPECT_LT(test::peakResidentBytes() - before, int64_t(32) << 20);
    }
    QSize measured;
    EXPECT_EQ(image::readImageFileSize(file, &measured), refused);
    EXPECT_EQ(image::checkImageFile(file), refused);
    EXPECT_EQ(image::readImageHeaderSize(file), c.size);
  }
}
