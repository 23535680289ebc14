// A media check called off (the export it was made for cancelled) stops before its next file and
// lets go of the pictures it read anew for their drawing, so that nothing it read stays in
// memory; a check that runs to its end keeps them for the drawing that follows, and a check
// called off never lets go of a picture that was kept before it.
#include "engine/media_check.h"

#include "platform/image/image_file.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

namespace tovalen::test {
namespace media_check_cancel_test {

EditorTrack picture(const QString& path, double start) {
  EditorTrack t;
  t.imageURL = QUrl::fromLocalFile(path);
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(5, 1)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  return t;
}

// Whether the picture at PATH is kept for drawing; looking leaves it as it was.
bool kept(const QString& path) {
  QImage image;
  bool readAnew = false;
  EXPECT_EQ(image::readImageFileToDraw(QUrl::fromLocalFile(path), &image, &readAnew), std::nullopt);
  if (readAnew) image::forgetPictureKeptForDrawing(QUrl::fromLocalFile(path));
  return !readAnew;
}

TEST(MediaCheckCancelTest, ACheckCalledOffStopsAtItsNextFileAndKeepsNothingItRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage pixels(64, 36, QImage::Format_RGB32);
  pixels.fill(Qt::darkCyan);
  const QString first = dir.filePath(QStringLiteral("first.png")), whole = dir.filePath(QStringLiteral("whole.png"));
  const QString third = dir.filePath(QStringLiteral("third.png"));
  ASSERT_TRUE(pixels.save(first) && pixels.save(whole) && pixels.save(third));
  const QString broken = makeFirstHalf(whole, dir.filePath(QStringLiteral("broken.png")));
  ASSERT_FALSE(broken.isEmpty());
  const QList<EditorTrack> tracks = {picture(first, 0), picture(broken, 5), picture(third, 10)};
  MediaCheckScope everything;
  everything.everyTrack = true;

  // Called off once the first picture was read: the broken one after it is never looked at.
  int asked = 0;
  const auto offAfterFirst = [&asked] { return ++asked > 1; };
  EXPECT_TRUE(findUnreadableMedia(tracks, everything, offAfterFirst).isEmpty());
  EXPECT_FALSE(kept(first));
  EXPECT_FALSE(kept(third));

  // Run to its end: the broken picture is named, the others kept for their drawing.
  const QList<UnreadableMedia> found = findUnreadableMedia(tracks, everything, [] { return false; });
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].path, broken);
  EXPECT_TRUE(kept(first));
  EXPECT_TRUE(kept(third));

  // What was kept before a check called off stays kept.
  asked = 0;
  EXPECT_TRUE(findUnreadableMedia(tracks, everything, offAfterFirst).isEmpty());
  EXPECT_TRUE(kept(first));
}

}  // namespace media_check_cancel_test
}  // namespace tovalen::test
