// The memo caches of waveforms and thumbnails, the times a thumbnail row shows, and the filmstrip's
// tiles.
#include "media/waveform_cache.h"

#include "platform/av/asset.h"
#include "platform/av/image_generator.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tovalen::test {
namespace {

MediaTimeRange seconds(double start, double duration) {
  return {MediaTime::fromSeconds(start, 1'000'000), MediaTime::fromSeconds(duration, 1'000'000)};
}

// A gate that holds a computation until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

TEST(MemoCacheTest, OneComputationPerKeyEveryWaiterTheSameAnswerAndErrorsForgotten) {
  MemoCache<int, int> cache;
  std::atomic<int> computed{0};
  Gate gate;
  auto compute = [&](int value) {
    return [&, value]() -> MediaResult<int> {
      ++computed;
      gate.pass();
      if (value < 0) return MediaError::make(7, QStringLiteral("no"));
      return value;
    };
  };
  std::vector<int> answers;
  QObject context;
  cache.request(1, &context, [&](const MediaResult<int>& r) { answers.push_back(r.value()); }, compute(10));
  cache.request(1, &context, [&](const MediaResult<int>& r) { answers.push_back(r.value()); }, compute(20));
  EXPECT_TRUE(cache.isComputing(1));
  gate.release();
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<int>{10, 10}));
  EXPECT_EQ(computed, 1);
  // Answered from memory.
  cache.request(1, &context, [&](const MediaResult<int>& r) { answers.push_back(r.value()); }, compute(30));
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers.back(), 10);
  EXPECT_EQ(computed, 1);

  // A failure reaches every waiter and is not kept; a caller that went away is not called.
  std::vector<QString> errors;
  auto gone = std::make_unique<QObject>();
  bool goneCalled = false;
  {
    std::lock_guard lock(gate.mutex);
    gate.open = false;
  }
  cache.request(2, &context, [&](const MediaResult<int>& r) { errors.push_back(r.error().description); }, compute(-1));
  cache.request(2, gone.get(), [&](const MediaResult<int>&) { goneCalled = true; }, compute(-1));
  gone.reset();
  gate.release();
  ASSERT_TRUE(processEventsUntil([&] { return errors.size() == 1 && !cache.isComputing(2); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(goneCalled);
  EXPECT_FALSE(cache.contains(2));
  cache.request(2, &context, [&](const MediaResult<int>& r) { answers.push_back(r.value()); }, compute(5));
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers.back(), 5);
  EXPECT_EQ(computed, 3);
}

// Results beyond the budget go least recently used first; an answer from memory is a use, and a
// result larger than the whole budget reaches its waiters without being kept.
TEST(MemoCacheTest, EvictsTheLeastRecentlyUsedBeyondItsByteBudget) {
  MemoCache<int, int> cache(10, [](const int& v) { return int64_t(v); });
  const auto inline_ = [](std::function<void()> computation) { computation(); };
  QObject context;
  std::vector<int> answers;
  auto ask = [&](int key, int value) {
    cache.request(key, &context, [&](const MediaResult<int>& r) { answers.push_back(r.value()); },
                  [value]() -> MediaResult<int> { return value; }, inline_);
  };
  ask(1, 4);
  ask(2, 4);
  EXPECT_EQ(cache.storedBytes(), 8);
  ask(1, 99);  // from memory: 1 is now the most recently used
  ask(3, 4);   // 12 > 10: 2 goes
  EXPECT_TRUE(cache.contains(1));
  EXPECT_FALSE(cache.contains(2));
  EXPECT_TRUE(cache.contains(3));
  EXPECT_EQ(cache.storedBytes(), 8);
  ask(4, 11);  // larger than the budget: answered, not kept, nothing evicted for it
  EXPECT_FALSE(cache.contains(4));
  EXPECT_EQ(cache.storedBytes(), 8);
  ask(5, 10);  // takes the whole budget
  EXPECT_FALSE(cache.contains(1) || cache.contains(3));
  EXPECT_TRUE(cache.contains(5));
  EXPECT_EQ(cache.storedBytes(), 10);
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 6; }));
  EXPECT_EQ(answers, (std::vector<int>{4, 4, 4, 4, 11, 10}));
}

// Puts the file at FROM in TO's place, as a program saving over TO does (a new inode).
void saveOver(const QString& to, const QString& from) { ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0); }

// A result made from a file stands for it only while it is unchanged: a file saved again under
// its name is computed anew, also when a computation of the file as it was still runs (that one
// answers its own waiters, and only the newest is kept).
TEST(MemoCacheTest, AResultOfAFileStandsForItOnlyWhileTheFileIsUnchanged) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("clip.wav"));
  const auto write = [&](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  };
  write(file, "first");
  MemoCache<int, QByteArray> cache;
  QObject context;
  Gate gate;
  std::vector<QByteArray> answers;
  const auto ask = [&] {
    // Reads the file as the computation runs.
    cache.request(1, &context, [&](const MediaResult<QByteArray>& r) { answers.push_back(r.value()); },
                  [&, file]() -> MediaResult<QByteArray> {
                    gate.pass();
                    QFile f(file);
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                  },
                  {}, file);
  };
  gate.release();
  ask();
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 1 && !cache.isComputing(1); }));
  ask();  // unchanged: from memory
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }));
  write(dir.filePath(QStringLiteral("new.wav")), "second!");
  saveOver(file, dir.filePath(QStringLiteral("new.wav")));
  ask();
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 3 && !cache.isComputing(1); }));
  EXPECT_EQ(answers, (std::vector<QByteArray>{"first", "first", "second!"}));

  // Changed while its computation waits: the next request does not join it.
  {
    std::lock_guard lock(gate.mutex);
    gate.open = false;
  }
  write(dir.filePath(QStringLiteral("new.wav")), "third");
  saveOver(file, dir.filePath(QStringLiteral("new.wav")));
  ask();
  write(dir.filePath(QStringLiteral("new.wav")), "fourth, longer");
  saveOver(file, dir.filePath(QStringLiteral("new.wav")));
  ask();
  gate.release();
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 5 && !cache.isComputing(1); }));
  EXPECT_EQ(answers[3], answers[4]) << "both read the file as it is when they ran";
  EXPECT_EQ(answers[4], "fourth, longer");
  ask();
  ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 6; }));
  EXPECT_EQ(answers.back(), "fourth, longer");
}

TEST(WaveformCacheTest, KeysTruncateToMillisecondsAndRefuseEndlessSpans) {
  struct Case {
    MediaTimeRange range;
    std::optional<std::pair<int64_t, int64_t>> span;
  };
  const Case cases[] = {
      {seconds(1.2345, 10.0009), std::make_pair(int64_t(1234), int64_t(10000))},
      {seconds(1.2349, 10.0001), std::make_pair(int64_t(1234), int64_t(10000))},
      {seconds(0.9999, 0), std::make_pair(int64_t(999), int64_t(0))},
      {seconds(-0.0015, 1), std::make_pair(int64_t(-1), int64_t(1000))},
      {{MediaTime::zero(), MediaTime::positiveInfinity()}, std::nullopt},
      {{MediaTime::invalid(), MediaTime::zero()}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(millisecondSpan(c.range), c.span) << c.range.start.seconds();
}

TEST(WaveformCacheTest, LevelsAreKeptPerFileTrackAndSpanAndFailuresAreNot) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString sound = makeSineClip(dir.filePath("sine.wav"), 2, 0.5);
  const QString silent = makeCountingClip(dir.filePath("picture.mp4"), 1, 10);
  ASSERT_FALSE(sound.isEmpty() || silent.isEmpty());
  WaveformCache cache;
  QObject context;
  std::vector<MediaResult<std::vector<float>>> results;
  auto keep = [&](const MediaResult<std::vector<float>>& r) { results.push_back(r); };
  cache.waveform(Asset::createForPath(sound), seconds(0.0001, 1.0009), 0, &context, keep);
  cache.waveform(Asset::createForPath(sound), seconds(0.0009, 1.0001), 0, &context, keep);
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 2; }));
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_FALSE(results[0].value().empty());
  EXPECT_EQ(results[0].value(), results[1].value());
  EXPECT_TRUE(cache.contains({QUrl::fromLocalFile(sound), 0, 0, 1000}));
  EXPECT_FALSE(cache.contains({QUrl::fromLocalFile(sound), 1, 0, 1000}));

  cache.waveform(Asset::createForPath(silent), seconds(0, 1), 0, &context, keep);
  ASSERT_TRUE(processEventsUntil([&] { return results.size() == 3; }));
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().description, "noAudioTrack");
  EXPECT_FALSE(cache.contains({QUrl::fromLocalFile(silent), 0, 0, 1000}));
}

// In one process, a sound file saved again under its name shows its new levels, and a movie
// its new pictures, not those made of the file before: each as a cache of its own computes them
// from a copy of the new file.
TEST(WaveformCacheTest, TheLevelsAndThumbnailsOfAFileSavedAgainAreTheNewFilesOwn) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString sound = makeSineClip(dir.filePath("sound.wav"), 2, 0.5);
  const QString quiet = makeSineClip(dir.filePath("quiet.wav"), 2, 0.05);
  const QString movie = makeFlatColourClip(dir.filePath("movie.mp4"), QSize(64, 36), 0xff0000, false, 2);
  const QString blue = makeFlatColourClip(dir.filePath("blue.mp4"), QSize(64, 36), 0x0000ff, false, 2);
  ASSERT_FALSE(sound.isEmpty() || quiet.isEmpty() || movie.isEmpty() || blue.isEmpty());
  ASSERT_TRUE(QFile::copy(quiet, dir.filePath("quiet copy.wav")));
  WaveformCache levels;
  ThumbnailCache rows;
  QObject context;
  const auto levelsOf = [&](WaveformCache& cache, const QString& file) {
    std::optional<MediaResult<std::vector<float>>> got;
    cache.waveform(Asset::createForPath(file), seconds(0, 2), 0, &context, [&](const auto& r) { got = r; });
    EXPECT_TRUE(processEventsUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got && *got);
    return got && *got ? got->value() : std::vector<float>{};
  };
  const auto rowOf = [&](const QString& file) {
    std::optional<MediaResult<std::vector<QImage>>> got;
    rows.thumbnails(Asset::createForPath(file), seconds(0, 2), &context, [&](const auto& r) { got = r; });
    EXPECT_TRUE(processEventsUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got && *got && !got->value().empty());
    return got && *got && !got->value().empty() ? got->value().front() : QImage();
  };
  const std::vector<float> loud = levelsOf(levels, sound);
  const QImage red = rowOf(movie);
  ASSERT_FALSE(loud.empty() || red.isNull());
  EXPECT_GT(red.pixelColor(10, 10).red(), 200);

  saveOver(sound, quiet);
  saveOver(movie, blue);
  WaveformCache fresh;
  const std::vector<float> expected = levelsOf(fresh, dir.filePath("quiet copy.wav"));
  const std::vector<float> now = levelsOf(levels, sound);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(now, expected);
  EXPECT_LT(*std::max_element(now.begin(), now.end()), 0.2f * *std::max_element(loud.begin(), loud.end()));
  const QImage shown = rowOf(movie);
  ASSERT_FALSE(shown.isNull());
  EXPECT_LT(shown.pixelColor(10, 10).red(), 40);
  EXPECT_GT(shown.pixelColor(10, 10).blue(), 200);
}

TEST(ThumbnailCacheTest, ARowShowsOneFramePerSecondAtTheMiddlesOfItsParts) {
  struct Case {
    double duration;
    size_t count;
    double first;  // seconds after the start
  };
  for (const Case& c : {Case{0, 1, 0}, Case{0.4, 1, 0.2}, Case{1, 1, 0.5}, Case{1.2, 2, 0.3}, Case{11.26, 12, 11.26 / 24},
                        Case{99.5, 100, 99.5 / 200}, Case{1000, 100, 5}}) {
    SCOPED_TRACE(c.duration);
    const std::vector<MediaTime> times = ThumbnailCache::thumbnailTimes(seconds(3, c.duration));
    ASSERT_EQ(times.size(), c.count);
    // On the grid of 1/600 s.
    EXPECT_NEAR(times.front().seconds(), 3 + c.first, 1.0 / 1000);
    EXPECT_NEAR(times.back().seconds(), 3 + c.duration - c.first, 1.0 / 1000);
  }
  EXPECT_NEAR(ThumbnailCache::thumbnailTimes(seconds(0, 1000))[1].seconds(), 15, 1.0 / 1000);
}

TEST(ThumbnailCacheTest, ThumbnailsAreUprightSmallAndKeptEmptyRowsIncluded) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString wide = makeMedia(dir.filePath("wide.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=12",
                                                            "-c:v", "libx264", "-preset", "ultrafast"});
  const QString turned = makeQuarterTurnCopy(wide, dir.filePath("turned.mp4"));
  const QString sound = makeSineClip(dir.filePath("sine.wav"), 1, 0.5);
  ASSERT_FALSE(wide.isEmpty() || turned.isEmpty() || sound.isEmpty());
  ThumbnailCache cache;
  QObject context;
  // Rows by file, in the order asked for; they are made in parallel and come back in any order.
  std::vector<std::optional<MediaResult<std::vector<QImage>>>> rows(3);
  const QString files[] = {wide, turned, sound};
  for (size_t i = 0; i < 3; ++i) {
    cache.thumbnails(Asset::createForPath(files[i]), seconds(0, i < 2 ? 12 : 1), &context,
                     [&rows, i](const MediaResult<std::vector<QImage>>& r) { rows[i] = r; });
  }
  ASSERT_TRUE(processEventsUntil([&] { return rows[0] && rows[1] && rows[2]; }));
  for (const auto& row : rows) ASSERT_TRUE(*row);
  ASSERT_EQ(rows[0]->value().size(), 12u);
  EXPECT_EQ(rows[0]->value()[0].size(), QSize(120, 90));
  ASSERT_EQ(rows[1]->value().size(), 12u);
  EXPECT_EQ(rows[1]->value()[1].size(), QSize(67, 90));  // turned upright, then fitted
  EXPECT_TRUE(rows[2]->value().empty());
  EXPECT_TRUE(cache.contains({QUrl::fromLocalFile(sound), 0, 1000}));
}

// Each trim asks for a row of a new stretch: rows of stretches no longer shown leave the cache
// once it holds more than its budget.
TEST(ThumbnailCacheTest, RowsOfOldStretchesAreEvictedBeyondTheBudget) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString file = makeCountingClip(dir.filePath("count.mp4"), 12, 10);
  ASSERT_FALSE(file.isEmpty());
  // A row holds one frame per second, all of one size: a budget of the rows of 10 and 11 s and
  // half of that of 12 s.
  const std::vector<QImage> sample = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(file), seconds(0, 1));
  ASSERT_EQ(sample.size(), 1u);
  const auto row = [&](int frames) { return frames * (int64_t(sample[0].sizeInBytes()) + 64) + 64; };
  const int64_t budget = row(10) + row(11) + row(12) / 2;
  ThumbnailCache cache(budget);
  QObject context;
  int answered = 0;
  auto trim = [&](double length) {
    cache.thumbnails(Asset::createForPath(file), seconds(0, length), &context,
                     [&](const MediaResult<std::vector<QImage>>& r) {
                       ASSERT_TRUE(r);
                       EXPECT_EQ(r.value().size(), size_t(length));
                       ++answered;
                     });
    const int expected = answered + 1;
    ASSERT_TRUE(processEventsUntil([&] { return answered == expected; }));
  };
  trim(12);
  trim(11);
  trim(10);
  const QUrl url = QUrl::fromLocalFile(file);
  EXPECT_FALSE(cache.contains({url, 0, 12000}));
  EXPECT_TRUE(cache.contains({url, 0, 11000}));
  EXPECT_TRUE(cache.contains({url, 0, 10000}));
  EXPECT_LE(cache.storedBytes(), budget);
}

// A row is made by several workers at once; each frame still lands in its time's place and is
// the picture a generator of its own would give for that time.
TEST(ThumbnailCacheTest, WorkersPutEachFrameInItsPlace) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  // A keyframe every 10 s: most frames are decoded forward from the keyframe before them.
  const QString file = makeMedia(dir.filePath("long.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=60",
                                                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "100"});
  ASSERT_FALSE(file.isEmpty());
  const MediaTimeRange range = seconds(0.5, 59);
  const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(file), range);
  const std::vector<MediaTime> times = ThumbnailCache::thumbnailTimes(range);
  ASSERT_EQ(row.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    ImageGenerator alone(Asset::createForPath(file));
    alone.maximumSize = QSize(160, 90);
    alone.requestedTimeToleranceBefore = MediaTime::make(600, 600);
    alone.requestedTimeToleranceAfter = MediaTime::make(600, 600);
    const ImageGenerator::Result r = alone.copyImage(times[i]);
    ASSERT_FALSE(r.error.has_value()) << i;
    EXPECT_LE(std::abs(r.actualTime.seconds() - times[i].seconds()), 1.0) << i;
    EXPECT_TRUE(row[i] == r.image) << "frame " << i << " is not the one for its time";
  }
}

// The share of PICTURE's pixels that are a saturated green: what an H.264 decoder shows for
// pictures it has no references for.
double greenShare(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  int64_t green = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      green += qGreen(p) > qRed(p) + 50 && qGreen(p) > qBlue(p) + 50;
    }
  return double(green) / double(std::max<int64_t>(1, int64_t(rgb.width()) * rgb.height()));
}

// The mean difference per channel of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  if (x.size() != y.size()) return 255;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * x.width() * x.height());
}

// A real H.264 clip whose packets carry key-frame flags on pictures that need earlier ones
// (imageio's cockatoo.mp4, flagged at 3.8 s and 7.25 s): every tile of its filmstrip is the clean
// picture of its time, decoded from a real key frame, never the decoder's green guess.
TEST(ThumbnailCacheTest, FalseKeyFramesGiveCleanTiles) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = QStringLiteral("/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4");
  if (!QFileInfo(clip).isFile()) GTEST_SKIP() << "no cockatoo.mp4: python3-imageio's sample data is not installed";
  QTemporaryDir dir;
  for (const double start : {4.5, 6.0, 7.5, 9.0, 12.0}) {
    SCOPED_TRACE(start);
    // A row of one tile, at START.
    const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(clip), seconds(start - 0.5, 1));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_LT(greenShare(row[0]), 0.02);
    // The tile is the picture a decoder going from the start of the file gives for its time.
    ImageGenerator alone(Asset::createForPath(clip));
    alone.maximumSize = QSize(160, 90);
    alone.requestedTimeToleranceBefore = MediaTime::make(600, 600);
    alone.requestedTimeToleranceAfter = MediaTime::make(600, 600);
    alone.refusesDamagedPictures = true;
    const ImageGenerator::Result tile = alone.copyImage(MediaTime::fromSeconds(start, 600));
    ASSERT_FALSE(tile.error.has_value());
    EXPECT_TRUE(tile.image == row[0]);
    const QString reference =
        makeMedia(dir.filePath(QStringLiteral("at-%1.png").arg(start)),
                  {"-i", clip, "-vf", QStringLiteral("select='gte(t\\,%1)',scale=160:90").arg(tile.actualTime.seconds() - 0.001),
                   "-frames:v", "1"});
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_LT(meanDifference(row[0], QImage(reference)), 8.0) << "at " << tile.actualTime.seconds() << " s";
  }
}

// The mean of PICTURE's red, green and blue values.
double meanLevel(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) sum += qRed(rgb.pixel(x, y)) + qGreen(rgb.pixel(x, y)) + qBlue(rgb.pixel(x, y));
  return sum / (3.0 * std::max(1, rgb.width() * rgb.height()));
}

// Every tile of a row is the picture a frame at the tile's time shows, black ones included, never
// a picture up to a second away (a scene's black first picture, or the scene before).
// Clips that start from black: H.264 whose first half second is black, and a trailer-like MPEG-4 Part 2 AVI
// ("xvid") with B-frames, AC-3 sound and four dark scenes that each fade in from black; its row's
// last time lies past its last picture (the sound runs longer), whose packet holds no time. A copy
// with a damaged picture has every tile too, and so has a copy whose index flags every picture as
// a key frame (each tile decodes from the I-VOP before it, not over the decoder's grey).
TEST(ThumbnailCacheTest, TilesAreThePicturesOfFramesAtTheirTimes) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString blackStart = makeMedia(
      dir.filePath("blackstart.mp4"),
      {"-f", "lavfi", "-i", "color=black:s=720x528:r=24000/1001:d=0.5", "-f", "lavfi", "-i",
       "testsrc2=size=720x528:rate=24000/1001:d=10", "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-c:v",
       "libx264", "-pix_fmt", "yuv420p"});
  QString scenes;
  for (int i = 0; i < 4; ++i) {
    scenes += QStringLiteral("[0:v]trim=start=%1:duration=4,setpts=PTS-STARTPTS,colorlevels=romax=0.4:gomax=0.4:bomax=0.4,"
                             "fade=in:st=0:d=0.4,fade=out:st=3.7:d=0.3[s%2];")
                  .arg(i * 4)
                  .arg(i);
  }
  scenes += QStringLiteral("[s0][s1][s2][s3]concat=n=4:v=1[v]");
  // A key frame every 300 pictures, as Xvid's encoder writes them, and at every scene's start.
  const QString xvid = makeMedia(dir.filePath("dark.avi"),
                                 {"-f", "lavfi", "-i", "testsrc2=size=360x264:rate=24000/1001:d=16", "-f", "lavfi", "-i",
                                  "sine=frequency=330:sample_rate=48000:duration=16.2", "-filter_complex", scenes, "-map", "[v]",
                                  "-map", "1:a", "-c:v", "mpeg4", "-vtag", "xvid", "-q:v", "4", "-bf", "2", "-g", "300", "-c:a",
                                  "ac3"});
  ASSERT_FALSE(blackStart.isEmpty() || xvid.isEmpty());
  const QString damaged = makeDamagedCopy(xvid, dir.filePath("damaged.avi"), "v:0", 8.4, 200, 64, 0x5a);
  const QString flagged = makeAviFlaggedEverywhere(xvid, dir.filePath("flagged.avi"));
  ASSERT_FALSE(damaged.isEmpty() || flagged.isEmpty());
  const auto whole = [](const QString& file) {
    const MediaResult<MediaTime> length = Asset::createForPath(file)->duration();
    return length ? MediaTimeRange{MediaTime::zero(), *length} : MediaTimeRange{};
  };
  struct Case {
    QString label, file;
    MediaTimeRange range;
    bool damaged = false;
  };
  const Case cases[] = {
      {"black start, whole clip", blackStart, whole(blackStart)},
      {"black start, cut after the black", blackStart, seconds(0.6, 5)},
      {"dark scenes", xvid, whole(xvid)},
      {"dark scenes, a cut", xvid, seconds(4.6, 10)},
      {"dark scenes, damaged", damaged, whole(damaged), true},
      {"dark scenes, every picture flagged as a key frame", flagged, whole(flagged)},
      {"dark scenes, every picture flagged as a key frame, a cut", flagged, seconds(4.6, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    const std::vector<MediaTime> times = ThumbnailCache::thumbnailTimes(c.range);
    const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(c.file), c.range);
    EXPECT_EQ(row.size(), times.size());
    if (row.size() != times.size() || row.empty()) continue;
    const ShownPictures player(c.file, row.front().size());
    for (size_t i = 0; i < row.size(); ++i) {
      SCOPED_TRACE(times[i].seconds());
      const QImage shown = player.onFrameAt(times[i].seconds(), 24000.0 / 1001);
      ASSERT_FALSE(shown.isNull());
      // A damaged tile may be the clean picture after it, which differs from the concealed one.
      EXPECT_LT(meanDifference(row[i], shown), c.damaged ? 16.0 : 6.0);
    }
  }
  // A black picture is a picture: the tile of the clip's first half second.
  const std::vector<QImage> first = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(blackStart), seconds(0, 0.8));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_LT(meanLevel(first[0]), 2.0);
}

// Every tile keeps its place in the row, so that each stands at its time: where no picture lies
// within 1 s (before pictures that start 2 s after the file's sound, more than a second past the
// end of pictures that stop 9 s before the sound does) the tile is empty, without a warning; the
// others are the pictures shown at their times.
TEST(ThumbnailCacheTest, TilesKeepTheirPlacesEmptyWhereTheClipShowsNoPicture) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString late = makeMedia(dir.filePath("late.mp4"), {"-itsoffset", "2", "-f", "lavfi", "-i",
                                                             "testsrc2=size=320x240:rate=25:duration=13", "-f", "lavfi", "-i",
                                                             "sine=duration=15", "-fps_mode", "passthrough", "-c:v", "libx264",
                                                             "-preset", "ultrafast", "-c:a", "aac"});
  const QString early = makeMedia(dir.filePath("short.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                                                              "-f", "lavfi", "-i", "sine=duration=12", "-c:v", "libx264",
                                                              "-preset", "ultrafast", "-c:a", "aac"});
  ASSERT_FALSE(late.isEmpty() || early.isEmpty());
  struct Case {
    QString file;
    MediaTimeRange range;
    size_t from, to;  // the tiles that show a picture, at 0.5, 1.5, ... s
  } cases[] = {{late, seconds(0, 15), 1, 15}, {early, seconds(0, 12), 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    LogCapture log;
    const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(c.file), c.range);
    const std::vector<MediaTime> times = ThumbnailCache::thumbnailTimes(c.range);
    ASSERT_EQ(row.size(), times.size());
    const ShownPictures player(c.file, QSize(120, 90));
    for (size_t i = 0; i < row.size(); ++i) {
      SCOPED_TRACE(times[i].seconds());
      EXPECT_EQ(!row[i].isNull(), i >= c.from && i < c.to);
      if (!row[i].isNull()) {
        EXPECT_LT(meanDifference(row[i], player.onFrameAt(times[i].seconds(), 25)), 6.0);
      }
    }
    EXPECT_TRUE(log.startingWith(QStringLiteral("⚠️ Media: No thumbnail of ")).isEmpty());
  }
}

// A tile that cannot be made is one warning line naming its time; a row without any picture is
// an empty one.
TEST(ThumbnailCacheTest, ATileThatCannotBeMadeIsAWarningLine) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  LogCapture log;
  const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(dir.filePath("gone.mp4")), seconds(0, 2));
  EXPECT_TRUE(row.empty());
  const QStringList lines = log.startingWith(QStringLiteral("⚠️ Media: No thumbnail of "));
  ASSERT_EQ(lines.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("⚠️ Media: No thumbnail of \"gone.mp4\" at 0.500 s, 1.500 s: "))) << lines[0].toStdString();
}

// A row of tiles in the frames' shape along the whole clip, each the frame that stands for the
// time at its middle, whatever the row's width: the last tile cut short, empty frames left out,
// only the tiles of a part of the row when asked.
TEST(FilmstripViewTest, TilesOfTheFramesShapeEachTheFrameOfItsMiddle) {
  const QImage frame(160, 90, QImage::Format_RGBA8888);
  FilmstripView strip;
  EXPECT_TRUE(strip.tiles(200, 30).empty());
  EXPECT_EQ(strip.tileWidth(30), 0);
  strip.frames = {frame, frame, QImage(), frame};  // for the quarters of the row
  EXPECT_DOUBLE_EQ(strip.tileWidth(30), 160.0 / 3);
  struct Case {
    double width;
    std::vector<size_t> frames;  // of the tiles, left to right
  };
  // Tiles 53.3 wide: their middles at 26.7, 80, 133.3, ... of the row.
  for (const Case& c : {Case{200, {0, 1, 3}}, Case{100, {1, 3}}, Case{60, {1, 3}}, Case{20, {}},
                        Case{640, {0, 0, 0, 1, 1, 1, 3, 3, 3}}}) {
    SCOPED_TRACE(c.width);
    const std::vector<FilmstripView::Tile> tiles = strip.tiles(c.width, 30);
    std::vector<size_t> frames;
    for (const FilmstripView::Tile& t : tiles) frames.push_back(t.frame);
    EXPECT_EQ(frames, c.frames);
  }
  // At 200 wide: 53.3, 53.3, (empty), the last tile 40; the frame whole, in the last tile its left 3/4.
  const std::vector<FilmstripView::Tile> tiles = strip.tiles(200, 30);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].target, QRectF(0, 0, 160.0 / 3, 30));
  EXPECT_EQ(tiles[0].source, QRectF(0, 0, 160, 90));
  EXPECT_EQ(tiles[2].target, QRectF(160, 0, 40, 30));
  EXPECT_EQ(tiles[2].source, QRectF(0, 0, 120, 90));
  // Only the tiles that reach into [100, 150).
  const std::vector<FilmstripView::Tile> part = strip.tiles(200, 30, 100, 150);
  ASSERT_EQ(part.size(), 1u);  // the tile from 53.3 shows frame 1; the one from 106.7 is empty
  EXPECT_EQ(part[0].frame, 1u);
  // A very low row: tiles at least 1 wide.
  EXPECT_DOUBLE_EQ(strip.tileWidth(0.1), 1);
}

// A picture fills a box with its proportions kept: a 160 x 90 picture in a 40 x 30 box is scaled to
// about 53.3 x 30 and trimmed by about 6.7 on the left and on the right.
TEST(FilmstripViewTest, APictureFillsABoxTrimmedEvenly) {
  EXPECT_EQ(fillingPart(QSizeF(160, 90), QSizeF(40, 30)), QRectF(20, 0, 120, 90));
  EXPECT_EQ(fillingPart(QSizeF(90, 160), QSizeF(40, 30)), QRectF(0, 46.25, 90, 67.5));
  EXPECT_EQ(fillingPart(QSizeF(160, 90), QSizeF(0, 30)), QRectF(0, 0, 160, 90));
}

}  // namespace
}  // namespace tovalen::test
