// Reading still pictures from files named by a project: upright by their EXIF orientation, the
// same size measured as drawn, and only regular files of bounded size and picture size.
#include "platform/image/image_file.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tovalen;

namespace {

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

}  // namespace

// A landscape JPEG (red left, blue right) stored with "turn a quarter clockwise": read upright it
// is portrait, red on top, and the size measured from its header says portrait too.
TEST_F(ImageFileTest, AnExifTurnedJpegIsMeasuredAndReadUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = test::makeQuarterTurnedJpeg(path("turned.jpg"), 64, 32);
  ASSERT_FALSE(file.isEmpty());

  QSize size;
  EXPECT_EQ(image::readImageFileSize(file, &size), std::nullopt);
  EXPECT_EQ(size, QSize(32, 64));
  QImage picture;
  ASSERT_EQ(image::readImageFile(file, &picture), std::nullopt);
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
  }
}
