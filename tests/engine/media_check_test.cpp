// The media check over files shortened after their clips were made: sound files and movies whose
// length is read from what they hold (PCM WAV by its bytes, Ogg by its last page, MP3 without a
// header by its frames, MPEG-TS by its last packets, AVI without its index), cut to 60 % at a
// packet's start. A clip that plays past what its file now holds is named with both lengths; one
// that plays only what the file still holds, or a range checked within that, is not, nor is any
// clip of a file before it was cut. Whichever file a clip plays (its own, the constant-frame-rate
// copy made of it, its proxy), what is found names the user's file.
#include "editing/track_makers.h"
#include "engine/media_check.h"
#include "engine/media_names.h"
#include "engine_test_support.h"
#include "platform/av/asset.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace tovalen::test {
namespace media_check_test {

// A clip on LANE of the whole of FILE as its import makes it (its pictures, or its sound).
EditorTrack wholeClip(const QString& file, const MediaTime& length, bool sound, int64_t lane) {
  EditorTrack t = makeClip(0, 1, lane, QUrl::fromLocalFile(file));
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), length};
  t.isAudioOnly = sound;
  return t;
}

MediaCheckScope within(double from, double seconds) {
  MediaCheckScope scope;
  scope.range = MediaTimeRange{timeAt(from), timeAt(seconds)};
  return scope;
}

using ShortenedMediaTest = MediaFileTest;

TEST_F(ShortenedMediaTest, ClipsPlayingPastWhatTheirFilesNowHoldAreNamed) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<QString> files = makeMediaToShorten(path(QStringLiteral("media")));
  ASSERT_FALSE(files.empty());
  for (const QString& file : files) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    const bool movie = file.endsWith(QLatin1String(".ts")) || file.endsWith(QLatin1String(".avi"));
    const auto whole = Asset::createForPath(file)->duration();
    ASSERT_TRUE(whole.ok() && whole->seconds() > 9.9 && whole->seconds() < 10.1);
    // The whole file's clips, its sound's too for a movie, and a clip of its first half.
    QList<EditorTrack> clips{wholeClip(file, *whole, !movie, 0)};
    if (movie) clips << wholeClip(file, *whole, true, 1);
    EditorTrack half = wholeClip(file, timeAt(5), !movie, 2);
    half.startTimeInTimeline = timeAt(20);
    clips << half;
    MediaCheckScope everything;
    everything.everyTrack = true;
    EXPECT_TRUE(findUnreadableMedia(clips, everything).isEmpty());

    ASSERT_TRUE(cutAtPacket(file, 60));
    const auto held = Asset::createForPath(file)->duration();
    ASSERT_TRUE(held.ok());
    EXPECT_GT(held->seconds(), 5.5);
    EXPECT_LT(held->seconds(), 7.5);
    const QString reason = file + QStringLiteral(" holds %1 s of media, but a clip plays it up to %2 s")
                                      .arg(QString::number(held->seconds(), 'f', 3), QString::number(whole->seconds(), 'f', 3));
    const QList<UnreadableMedia> named = findUnreadableMedia(clips, everything);
    ASSERT_EQ(named.size(), movie ? 2 : 1);
    for (qsizetype i = 0; i < named.size(); ++i) {
      EXPECT_EQ(named[i].trackID, clips[i].id());
      EXPECT_EQ(named[i].path, file);
      EXPECT_EQ(named[i].reason, reason);
    }
    EXPECT_EQ(unreadableMediaText(named), QStringLiteral("Missing or unreadable media: ") + reason);
    // What the file still holds can be exported, and a frame of it drawn; past it, neither.
    EXPECT_TRUE(findUnreadableMedia(clips, within(0, 5)).isEmpty());
    EXPECT_TRUE(findUnreadableMedia(clips, within(4, 0)).isEmpty());
    EXPECT_EQ(findUnreadableMedia(clips, within(0, 9)).size(), named.size());
    EXPECT_EQ(findUnreadableMedia(clips, within(9, 0)).size(), named.size());
    EXPECT_TRUE(findUnreadableMedia(clips, within(20, 5)).isEmpty());
  }
}

// A clip at twice the speed plays its file twice as far as the timeline runs.
TEST_F(ShortenedMediaTest, AFasterClipPlaysItsFileFurther) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<QString> files = makeMediaToShorten(path(QStringLiteral("media")));
  ASSERT_FALSE(files.empty());
  const QString& file = files.front();
  const auto whole = Asset::createForPath(file)->duration();
  ASSERT_TRUE(whole.ok());
  EditorTrack fast = wholeClip(file, *whole, true, 0);
  fast.playbackRate = 2;
  ASSERT_TRUE(cutAtPacket(file, 60));
  EXPECT_TRUE(findUnreadableMedia({fast}, within(0, 2.5)).isEmpty());
  EXPECT_EQ(findUnreadableMedia({fast}, within(0, 3.5)).size(), 1);
}

// The case: a 20 fps file saved over by one of 3 s, of which a new copy was made, under
// clips that play 6 s of it. The check names the user's file, not the copy in the cache folder,
// whichever file the clip plays; so does a text of the media layer about a copy or proxy that
// cannot be opened (gone since), which says it is the copy played in the file's place.
TEST_F(ShortenedMediaTest, WhicheverFileAClipPlaysTheUsersFileIsNamed) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = makeMedia(path(QStringLiteral("v.mp4")), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=20:duration=3",
                                                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(file.isEmpty());
  const QString copy = makeRecordedCopy(file, path(QStringLiteral("4FE7A2C9-5B1D-4E8A-9F3C-2D6B7E8A1C40_optimized.mp4")));
  const QString proxy = makeRecordedCopy(file, path(QStringLiteral("v_proxy.mov")));
  ASSERT_FALSE(copy.isEmpty() || proxy.isEmpty());
  const EditorTrack own = wholeClip(file, timeAt(6), false, 0);
  EditorTrack copied = own;
  copied.assetURL = QUrl::fromLocalFile(copy);
  copied.originalSourceURL = QUrl::fromLocalFile(file);
  EditorTrack proxied = own;
  proxied.proxyURL = QUrl::fromLocalFile(proxy);
  MediaCheckScope everything;
  everything.everyTrack = true;
  for (const auto& [label, clip, played] : {std::tuple("its own", own, file), std::tuple("its copy", copied, copy),
                                            std::tuple("its proxy", proxied, file)}) {
    SCOPED_TRACE(label);
    const auto held = Asset::createForPath(played)->duration();
    ASSERT_TRUE(held.ok());
    const QList<UnreadableMedia> named = findUnreadableMedia({clip}, everything);
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0].path, file);
    EXPECT_EQ(named[0].reason, file + QStringLiteral(" holds %1 s of media, but a clip plays it up to 6.000 s")
                                          .arg(QString::number(held->seconds(), 'f', 3)));
  }

  const MediaNames names({copied, proxied});
  for (const QString& gone : {copy, proxy}) {
    SCOPED_TRACE(gone.toStdString());
    ASSERT_TRUE(Asset::createForPath(gone)->probe().ok());
    ASSERT_TRUE(QFile::remove(gone));
    const auto failed = Asset::createForPath(gone)->probe();
    ASSERT_FALSE(failed.ok());
    const QString text = names.named(failed.error().description);
    EXPECT_TRUE(text.contains(QStringLiteral("\"v.mp4\" (the copy played in its place)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QFileInfo(gone).fileName())) << text.toStdString();
  }
  // A text naming a played file by its path names the user's; the user's own file is left as it is.
  EXPECT_EQ(names.named(copy + QStringLiteral(" and ") + file + QStringLiteral(" and ") + proxy),
            file + QStringLiteral(" and ") + file + QStringLiteral(" and ") + file);
  EXPECT_EQ(MediaNames({own}).named(file + QStringLiteral(" \"v.mp4\"")), file + QStringLiteral(" \"v.mp4\""));
}

}  // namespace media_check_test
}  // namespace tovalen::test
