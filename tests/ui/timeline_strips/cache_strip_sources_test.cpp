// The strips on the real caches and decoder: real files, answers on the main thread, a file
// without sound passed over silently, a cancelled request dropped while the cache keeps its result,
// and still images decoded upright at about the size they are drawn.
#include "ui/timeline/strips/clip_strip_sources.h"
#include "ui/timeline/strips/clip_strips.h"

#include "media/waveform_cache.h"
#include "platform/av/asset.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tovalen::test {
namespace {

class CacheStripSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE(dir.isValid());
  }
  QTemporaryDir dir;
  LogCapture log;
};

TEST_F(CacheStripSourcesTest, RealFilesFillTheStripsAndASilentFileLogsNothing) {
  const QString withSound = makeClipWithSound(dir.filePath(QStringLiteral("sound.mp4")));
  const QString silent = makeCountingClip(dir.filePath(QStringLiteral("silent.mp4")), 2, 15);
  ASSERT_FALSE(withSound.isEmpty());
  ASSERT_FALSE(silent.isEmpty());
  EditorTrack a;
  a.assetURL = QUrl::fromLocalFile(withSound);
  a.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(1, 1)};
  EditorTrack b;
  b.assetURL = QUrl::fromLocalFile(silent);
  b.timeRangeInAsset = MediaTimeRange{MediaTime::make(1, 2), MediaTime::make(1, 1)};
  b.layerIndex = 1;

  ClipStrips strips(std::make_shared<CacheStripSources>(), SystemClock::create());
  strips.setTracks({a, b});
  ASSERT_TRUE(processEventsUntil([&] { return strips.loadsRunning() + strips.loadsWaiting() == 0; }));
  ASSERT_TRUE(strips.waveforms().contains(a.id()));
  EXPECT_FALSE(strips.waveforms().value(a.id())->empty());
  EXPECT_FALSE(strips.waveforms().contains(b.id()));  // no audio track: no entry, no line
  ASSERT_TRUE(strips.thumbnails().contains(a.id()));
  ASSERT_TRUE(strips.thumbnails().contains(b.id()));
  EXPECT_EQ(strips.thumbnails().value(b.id())->size(), 1u);
  EXPECT_TRUE(log.startingWith(QStringLiteral("⚠️ Timeline:")).isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();

  // A missing file: one line for the waveform.
  EditorTrack gone;
  gone.timeRangeInAsset = a.timeRangeInAsset;
  gone.assetURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.mp4")));
  strips.setTracks({gone});
  ASSERT_TRUE(processEventsUntil([&] { return strips.loadsRunning() + strips.loadsWaiting() == 0; }));
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Timeline: Failed to generate waveform for ")).size(), 1)
      << log.lines().join(QLatin1Char('\n')).toStdString();
  // The thumbnail cache leaves out frames it cannot make: an empty row, drawn as the placeholder.
  ASSERT_TRUE(strips.thumbnails().contains(gone.id()));
  EXPECT_TRUE(strips.thumbnails().value(gone.id())->empty());
}

TEST_F(CacheStripSourcesTest, ACancelledRequestIsNeverAnsweredButItsResultIsKept) {
  const QString file = makeClipWithSound(dir.filePath(QStringLiteral("sound.mp4")));
  ASSERT_FALSE(file.isEmpty());
  const MediaTimeRange range{MediaTime::zero(), MediaTime::make(1, 2)};
  CacheStripSources sources;
  CacheFuture<std::vector<float>> cancelled = sources.waveform(QUrl::fromLocalFile(file), range, 0);
  bool ran = false;
  cancelled.then([&](const auto&) { ran = true; });
  cancelled.cancel();
  const WaveformCache::CacheKey key{QUrl::fromLocalFile(file), 0, 0, 500};
  ASSERT_TRUE(processEventsUntil([&] { return WaveformCache::shared().contains(key); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);

  CacheFuture<std::vector<float>> again = sources.waveform(QUrl::fromLocalFile(file), range, 0);
  std::optional<size_t> levels;
  again.then([&](const MediaResult<std::vector<float>>& r) { levels = r ? r->size() : 0; });
  EXPECT_FALSE(levels);  // answered later, on the main thread, never inside the request
  ASSERT_TRUE(processEventsUntil([&] { return levels.has_value(); }));
  EXPECT_GT(*levels, 0u);
}

TEST_F(CacheStripSourcesTest, StillImagesAreDecodedUprightNoLargerThanTheStripNeeds) {
  const QString jpeg = makeQuarterTurnedJpeg(dir.filePath(QStringLiteral("turned.jpg")), 400, 200);
  ASSERT_FALSE(jpeg.isEmpty());
  // Shown upright it is 200 x 400, red on top; filling 100 x 48 needs a scale of 1/2.
  const QImage image = CacheStripSources::decodeToFill(jpeg, QSize(100, 48));
  EXPECT_EQ(image.size(), QSize(100, 200));
  EXPECT_GT(image.pixelColor(50, 20).red(), 200);
  EXPECT_GT(image.pixelColor(50, 180).blue(), 200);
  EXPECT_EQ(CacheStripSources::decodeToFill(jpeg, QSize(4000, 48)).size(), QSize(200, 400));  // never enlarged
  // A WebP, which Qt reads only with a plugin, is read as the compositor reads it.
  const QString webp = makeMedia(dir.filePath(QStringLiteral("tall.webp")),
                                 {"-f", "lavfi", "-i", "color=red:size=200x200,pad=200:400:0:0:blue", "-frames:v", "1", "-c:v", "libwebp"});
  ASSERT_FALSE(webp.isEmpty());
  const QImage fromWebP = CacheStripSources::decodeToFill(webp, QSize(100, 48));
  EXPECT_EQ(fromWebP.size(), QSize(100, 200));
  EXPECT_GT(fromWebP.pixelColor(50, 20).red(), 200);
  EXPECT_GT(fromWebP.pixelColor(50, 180).blue(), 200);
  EXPECT_TRUE(CacheStripSources::decodeToFill(dir.filePath(QStringLiteral("none.png")), QSize(10, 10)).isNull());
  // What a project names is read only from a regular file under the picture cap: a FIFO would
  // block the decoder, /dev/zero never ends, a sparse file over the cap is refused unread.
  const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zeros = dir.filePath(QStringLiteral("zeros.png"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeros));
  const QString huge = dir.filePath(QStringLiteral("huge.jpg"));
  ASSERT_TRUE(QFile::copy(jpeg, huge));
  ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), (qint64(256) << 20) + 1), 0);
  for (const QString& refused : {fifo, zeros, huge}) {
    EXPECT_TRUE(CacheStripSources::decodeToFill(refused, QSize(100, 48)).isNull()) << refused.toStdString();
  }

  CacheStripSources sources;
  std::optional<QSize> got;
  sources.image(QUrl::fromLocalFile(jpeg), QSize(100, 48)).then([&](const MediaResult<QImage>& r) {
    got = r ? r->size() : QSize();
  });
  ASSERT_TRUE(processEventsUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, QSize(100, 200));
}

}  // namespace
}  // namespace tovalen::test
