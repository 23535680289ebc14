#include "media/waveform_cache.h"

#include "media/audio_waveform_analyzer.h"
#include "platform/av/asset.h"
#include "platform/av/image_generator.h"
#include "platform/av/picture_budget.h"

#include "platform/system/background_jobs.h"
#include "platform/system/console_log.h"
#include "platform/system/worker.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace tovalen {

namespace {

constexpr int32_t kThumbnailTimescale = 600;
constexpr double kSecondsPerThumbnail = 1.0;
constexpr int kMaxThumbnails = 100;
// What the decoders of one row of thumbnails may hold in pictures, about.
constexpr int64_t kThumbnailRowBytes = int64_t(512) << 20;

// Workers that make thumbnails, shared by all rows so that rows made at once do not open more
// decoders than there are cores. It lives as long as the process; its tasks never wait.
QThreadPool& thumbnailWorkers() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    return p;
  }();
  return *pool;
}

// A computation of the caches as strip work of the scheduler, holding about BYTES.
std::function<void(std::function<void()>)> stripJob(int64_t bytes) {
  return [bytes](std::function<void()> computation) {
    BackgroundJobs::shared().submit(BackgroundJobs::Kind::Strip, bytes,
                                    [computation = std::move(computation)](const CancelToken&) { computation(); });
  };
}

// What a waveform's analysis holds: the samples of its span (taken as 48 kHz stereo, 16-bit, up
// to the analyser's limit) and the decoder.
int64_t waveformJobBytes(const MediaTimeRange& range) {
  const double seconds = range.duration.seconds();
  const double samples = std::isfinite(seconds) && seconds > 0 ? seconds * 48000.0 * 2.0 : 0.0;
  const double held = std::min(samples, double(AudioWaveformAnalyzer::maxHeldSamples));
  return int64_t(held) * 2 + (int64_t(8) << 20);
}

// What a row of thumbnails holds: each of its workers' decoder, with its reference and threaded
// pictures, taken at full HD.
int64_t thumbnailJobBytes(const MediaTimeRange& range) {
  const int workers = std::clamp(int(ThumbnailCache::thumbnailTimes(range).size()), 1, std::max(1, QThread::idealThreadCount()));
  return BackgroundJobs::pictureBytes(QSize(), 1.5, workers * 8);
}

int64_t waveformBytes(const std::vector<float>& levels) { return int64_t(levels.size() * sizeof(float)) + 64; }

int64_t rowBytes(const std::vector<QImage>& row) {
  int64_t bytes = 64;
  for (const QImage& image : row) bytes += int64_t(image.sizeInBytes()) + 64;
  return bytes;
}

MediaError invalidTimeRange() { return MediaError::make(QStringLiteral("Tovalen"), 400, QStringLiteral("invalidTimeRange")); }

std::optional<int64_t> truncatedMilliseconds(const MediaTime& t) {
  const double ms = std::trunc(t.seconds() * 1000.0);
  // Doubles in [-2^63, 2^63) convert; 2^63 itself does not.
  if (!std::isfinite(ms) || ms < -9223372036854775808.0 || ms >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(ms);
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> millisecondSpan(const MediaTimeRange& range) {
  const std::optional<int64_t> start = truncatedMilliseconds(range.start);
  const std::optional<int64_t> duration = truncatedMilliseconds(range.duration);
  if (!start || !duration) return std::nullopt;
  return std::make_pair(*start, *duration);
}

WaveformCache::WaveformCache(int64_t budget) : memo_(budget, waveformBytes) {}

WaveformCache& WaveformCache::shared() {
  static WaveformCache* cache = new WaveformCache();  // lives as long as the process
  return *cache;
}

void WaveformCache::waveform(const std::shared_ptr<Asset>& asset, const MediaTimeRange& timeRange, int64_t audioTrackIndex,
                             QObject* context, Done done) {
  const auto span = millisecondSpan(timeRange);
  const QUrl url = asset->url();
  if (!span) {
    detail::deliverToMainThread(context != nullptr, context, CancelToken(), [done] { done(invalidTimeRange()); });
    return;
  }
  // An index outside int's range means no track of any file: the analyzer then plays the first.
  const int index = static_cast<int>(std::clamp<int64_t>(audioTrackIndex, -1, std::numeric_limits<int>::max()));
  memo_.request(CacheKey{url, audioTrackIndex, span->first, span->second}, context, std::move(done),
                [url, timeRange, index]() -> MediaResult<std::vector<float>> {
                  return AudioWaveformAnalyzer().generateWaveform(Asset::create(url), timeRange, index);
                },
                stripJob(waveformJobBytes(timeRange)), asset->localPath());
}

CacheFuture<std::vector<float>> WaveformCache::waveform(const std::shared_ptr<Asset>& asset,
                                                        const MediaTimeRange& timeRange, int64_t audioTrackIndex) {
  auto [future, complete] = CacheFuture<std::vector<float>>::create();
  waveform(asset, timeRange, audioTrackIndex, nullptr, std::move(complete));
  return future;
}

ThumbnailCache::ThumbnailCache(int64_t budget) : memo_(budget, rowBytes) {}

ThumbnailCache& ThumbnailCache::shared() {
  static ThumbnailCache* cache = new ThumbnailCache();  // lives as long as the process
  return *cache;
}

void ThumbnailCache::thumbnails(const std::shared_ptr<Asset>& asset, const MediaTimeRange& timeRange, QObject* context,
                                Done done) {
  const auto span = millisecondSpan(timeRange);
  const QUrl url = asset->url();
  if (!span) {
    detail::deliverToMainThread(context != nullptr, context, CancelToken(), [done] { done(invalidTimeRange()); });
    return;
  }
  memo_.request(CacheKey{url, span->first, span->second}, context, std::move(done),
                [url, timeRange]() -> MediaResult<std::vector<QImage>> { return generateThumbnails(url, timeRange); },
                stripJob(thumbnailJobBytes(timeRange)), asset->localPath());
}

CacheFuture<std::vector<QImage>> ThumbnailCache::thumbnails(const std::shared_ptr<Asset>& asset,
                                                            const MediaTimeRange& timeRange) {
  auto [future, complete] = CacheFuture<std::vector<QImage>>::create();
  thumbnails(asset, timeRange, nullptr, std::move(complete));
  return future;
}

std::vector<MediaTime> ThumbnailCache::thumbnailTimes(const MediaTimeRange& timeRange) {
  const double d = timeRange.duration.seconds();
  if (!std::isfinite(d)) return {};
  const double parts = std::ceil(d / kSecondsPerThumbnail);
  const int count = parts < 1 ? 1 : parts > kMaxThumbnails ? kMaxThumbnails : static_cast<int>(parts);
  std::vector<MediaTime> times;
  times.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double offset = d > 0 ? d * (i + 0.5) / count : 0.0;
    times.push_back(timeRange.start + MediaTime::fromSeconds(offset, kThumbnailTimescale));
  }
  return times;
}

std::vector<QImage> ThumbnailCache::generateThumbnails(const QUrl& url, const MediaTimeRange& timeRange) {
  // A row is shared out among several workers, each with a generator of its own (one demuxer and
  // one decoder, kept for all its frames); each takes the next time nobody has taken yet, and
  // its image lands in that time's place. The calling thread is one of the workers.
  struct Row {
    std::shared_ptr<Asset> asset;
    std::vector<MediaTime> times;
    std::vector<bool> outside;      // whether each time lies outside the video track
    std::vector<QImage> images;
    std::vector<QString> failures;  // why each time without an image has none
    std::atomic<size_t> next{0};
    int threadsPerWorker = 1;
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;  // helpers still working, under the mutex

    void work() {
      ImageGenerator generator(asset);
      generator.appliesPreferredTrackTransform = true;
      generator.maximumSize = QSize(160, 90);
      generator.requestedTimeToleranceBefore = MediaTime::make(600, 600);
      generator.requestedTimeToleranceAfter = MediaTime::make(600, 600);
      generator.threadCount = threadsPerWorker;
      generator.refusesDamagedPictures = true;  // no tile rather than the decoder's guess
      for (size_t i = next++; i < times.size(); i = next++) {
        ImageGenerator::Result result = generator.copyImage(times[i]);
        images[i] = std::move(result.image);
        if (images[i].isNull())
          failures[i] = result.error ? result.error->description : QStringLiteral("The picture could not be made.");
      }
    }
  };
  auto row = std::make_shared<Row>();
  row->asset = Asset::create(url);
  row->times = thumbnailTimes(timeRange);
  row->outside.assign(row->times.size(), false);
  row->images.resize(row->times.size());
  row->failures.resize(row->times.size());
  const int cores = std::max(1, QThread::idealThreadCount());
  // Each worker's decoder holds about four pictures at the track's full size: huge media gets
  // fewer workers, so that a row holds a bounded number of bytes.
  int64_t picture = 0;
  if (const auto video = row->asset->tracks(MediaType::Video); video.ok() && !video->empty()) {
    const AssetTrack& track = video->front();
    picture = yuv420Bytes(track.naturalSize.width(), track.naturalSize.height());
    // Before the video track starts (a file whose picture starts after its sound) or after it
    // ends, a tile without a picture near it is no fault of the file.
    if (track.timeRange.start.isNumeric() && track.timeRange.duration.isNumeric()) {
      for (size_t i = 0; i < row->times.size(); ++i)
        row->outside[i] = row->times[i] < track.timeRange.start || !(row->times[i] < track.timeRange.end());
    }
  }
  const int64_t fit = kThumbnailRowBytes / std::max<int64_t>(1, 4 * picture);
  const int workers = std::clamp(static_cast<int>(row->times.size()), 1, int(std::clamp<int64_t>(fit, 1, cores)));
  row->threadsPerWorker = std::max(1, cores / workers);
  row->running = workers - 1;
  for (int w = 1; w < workers; ++w) {
    startInPool(&thumbnailWorkers(), [row] {
      row->work();
      std::lock_guard lock(row->mutex);
      if (--row->running == 0) row->finished.notify_all();
    });
  }
  row->work();
  {
    std::unique_lock lock(row->mutex);
    row->finished.wait(lock, [&] { return row->running == 0; });
  }
  // Every tile keeps its place, so that each stands at its time: one without a picture is empty,
  // the others are made all the same, and one line names the times of those that could not be
  // made within the video track for each reason.
  std::vector<std::pair<QString, QStringList>> missing;  // reason, times
  bool any = false;
  for (size_t i = 0; i < row->images.size(); ++i) {
    if (!row->images[i].isNull() || row->outside[i]) {
      any = any || !row->images[i].isNull();
      continue;
    }
    auto reason = std::find_if(missing.begin(), missing.end(), [&](const auto& m) { return m.first == row->failures[i]; });
    if (reason == missing.end()) reason = missing.insert(missing.end(), {row->failures[i], {}});
    reason->second.append(QString::number(row->times[i].seconds(), 'f', 3) + QStringLiteral(" s"));
  }
  const QString name = ConsoleLog::outside(QFileInfo(url.toLocalFile()).fileName());
  for (const auto& [reason, times] : missing) {
    ConsoleLog::line(QStringLiteral("⚠️ Media: No thumbnail of \"") + name + QStringLiteral("\" at ") +
                     times.join(QStringLiteral(", ")) + QStringLiteral(": ") + ConsoleLog::outside(reason));
  }
  // A row without any picture is no row.
  if (!any) return {};
  return std::move(row->images);
}

double FilmstripView::tileWidth(double height) const {
  const auto shaped = std::find_if(frames.begin(), frames.end(), [](const QImage& f) { return !f.size().isEmpty(); });
  if (shaped == frames.end() || !(height > 0)) return 0;
  return std::max(1.0, height * shaped->width() / shaped->height());
}

std::vector<FilmstripView::Tile> FilmstripView::tiles(double width, double height, double from, double to) const {
  const double tile = tileWidth(height);
  if (!(tile > 0) || !(width > 0) || frames.empty()) return {};
  std::vector<Tile> out;
  const double n = static_cast<double>(frames.size());
  const double first = std::max(0.0, std::floor(std::max(from, 0.0) / tile));
  for (double i = first; i * tile < width && i * tile < to; ++i) {
    const double left = i * tile;
    const double right = std::min(left + tile, width);
    // The frame whose part of the row holds the middle of the tile.
    const auto frame = static_cast<size_t>(std::clamp(std::floor((left + right) / 2 / width * n), 0.0, n - 1));
    const QImage& image = frames[frame];
    if (image.size().isEmpty()) continue;
    // A frame of another shape than the first (a stream whose size changes) fills its tile trimmed.
    QRectF source = fillingPart(image.size(), QSizeF(tile, height));
    source.setWidth(source.width() * (right - left) / tile);
    out.push_back(Tile{QRectF(left, 0, right - left, height), source, frame});
  }
  return out;
}

QRectF fillingPart(const QSizeF& frame, const QSizeF& box) {
  if (frame.isEmpty() || box.isEmpty()) return QRectF(QPointF(0, 0), frame);
  const double scale = std::max(box.width() / frame.width(), box.height() / frame.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  return QRectF((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2, shown.width(), shown.height());
}

}  // namespace tovalen
