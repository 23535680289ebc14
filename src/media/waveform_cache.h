// The waveforms and filmstrip thumbnails the timeline draws on its media clips, each computed
// once per file and stretch and kept while it is among the most recently used within the cache's
// byte budget (see MemoCache).
//
// - A result is keyed by the file's URL and the stretch in whole milliseconds, truncated toward
//   zero (1.2349 s is 1234 ms), so requests that differ by less share one result, computed from
//   the exact stretch of the request that started it. Waveforms are also keyed by the audio track.
//   A result stands for its file only while the file holds the bytes it was made from: a file
//   written again (another file copied over it, a shorter one, one re-rendered in place) is read
//   again at the next request.
// - Computations run as strip work of the background job scheduler (BackgroundJobs::shared()),
//   ahead of proxies and copies, each stating the memory it holds while it runs.
// - Waveforms come from AudioWaveformAnalyzer, one per computation, so several run in parallel.
// - Thumbnails: one frame per second of the stretch (rounded up), between 1 and 100, each standing
//   for one of as many equal parts of the stretch, at the part's middle; each the picture a frame
//   at its time shows (ImageGenerator: the one that starts within half a frame after the time,
//   else the one showing at it; where none shows there, as before the first picture or past the
//   last, the nearest within 1 s), turned upright and fitted inside 160 x 90. Every frame keeps
//   its place in the row, so that each stands at its time: one
//   with no picture within 1 s (before a video track that starts well after the file's sound,
//   past one that ends well before it) is an empty (null) image, and so is one that cannot be
//   made, the others made all the same, with one "⚠️ Media: No thumbnail of ..." line per reason
//   naming the times of those within the video track; a row without any picture is an empty
//   result, stored too.
// - A stretch whose start or length has no finite number of milliseconds is refused with
//   ("Tovalen", 400, "invalidTimeRange").
#pragma once

#include "media/cache_future.h"
#include "media/memo_cache.h"
#include "core/media_time.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QRectF>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class Asset;

/// Start and length of RANGE in whole milliseconds, truncated toward zero; nothing when either
/// has no finite value in the 64-bit range.
std::optional<std::pair<int64_t, int64_t>> millisecondSpan(const MediaTimeRange& range);

class WaveformCache {
 public:
  /// The key of one waveform.
  struct CacheKey {
    QUrl url;             ///< the media file
    int64_t trackIndex;   ///< the audio track, as the caller gave it
    int64_t startMs;      ///< start of the stretch, truncated to milliseconds
    int64_t durationMs;   ///< length of the stretch, truncated to milliseconds
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
  };
  using Done = std::function<void(const MediaResult<std::vector<float>>&)>;

  /// The process's one cache, created on first use.
  static WaveformCache& shared();

  /// The levels of audio track AUDIOTRACKINDEX of ASSET over TIMERANGE; DONE runs on the main
  /// thread (while CONTEXT lives) with them or with the analysis's error.
  void waveform(const std::shared_ptr<Asset>& asset, const MediaTimeRange& timeRange, int64_t audioTrackIndex,
                QObject* context, Done done);
  /// The same request as a future the asker may cancel.
  CacheFuture<std::vector<float>> waveform(const std::shared_ptr<Asset>& asset, const MediaTimeRange& timeRange,
                                           int64_t audioTrackIndex);
  /// True when KEY's waveform is stored.
  bool contains(const CacheKey& key) const { return memo_.contains(key); }
  /// The bytes the stored waveforms hold.
  int64_t storedBytes() const { return memo_.storedBytes(); }

  /// The bytes of waveforms a cache keeps by default.
  static constexpr int64_t defaultBudget = int64_t(32) << 20;
  /// A cache that keeps the most recently used waveforms within BUDGET bytes.
  explicit WaveformCache(int64_t budget = defaultBudget);

 private:
  MemoCache<CacheKey, std::vector<float>> memo_;
};

class ThumbnailCache {
 public:
  /// The key of one row of thumbnails.
  struct CacheKey {
    QUrl url;            ///< the media file
    int64_t startMs;     ///< start of the stretch, truncated to milliseconds
    int64_t durationMs;  ///< length of the stretch, truncated to milliseconds
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
  };
  using Done = std::function<void(const MediaResult<std::vector<QImage>>&)>;

  /// The process's one cache, created on first use.
  static ThumbnailCache& shared();

  /// The thumbnails of ASSET over TIMERANGE; DONE runs on the main thread (while CONTEXT lives).
  void thumbnails(const std::shared_ptr<Asset>& asset, const MediaTimeRange& timeRange, QObject* context, Done done);
  /// The same request as a future the asker may cancel.
  CacheFuture<std::vector<QImage>> thumbnails(const std::shared_ptr<Asset>& asset, const MediaTimeRange& timeRange);
  /// True when KEY's row is stored.
  bool contains(const CacheKey& key) const { return memo_.contains(key); }
  /// The bytes the stored rows hold.
  int64_t storedBytes() const { return memo_.storedBytes(); }

  /// The bytes of thumbnails a cache keeps by default.
  static constexpr int64_t defaultBudget = int64_t(192) << 20;
  /// A cache that keeps the most recently used rows within BUDGET bytes.
  explicit ThumbnailCache(int64_t budget = defaultBudget);

  /// The times a row of TIMERANGE shows: one per second of it (rounded up), 1 to 100, each at the
  /// middle of its equal part of the range (the start itself for a range without length).
  static std::vector<MediaTime> thumbnailTimes(const MediaTimeRange& timeRange);
  /// Makes the thumbnails of the file at URL over TIMERANGE (blocking; for workers).
  static std::vector<QImage> generateThumbnails(const QUrl& url, const MediaTimeRange& timeRange);

 private:
  MemoCache<CacheKey, std::vector<QImage>> memo_;
};

inline size_t qHash(const WaveformCache::CacheKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.url, k.trackIndex, k.startMs, k.durationMs);
}
inline size_t qHash(const ThumbnailCache::CacheKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.url, k.startMs, k.durationMs);
}

/// A row of thumbnails as the timeline lays it over a clip: tiles in the frames' shape, as tall as
/// the row, side by side from its left edge to its right one (the last cut short there), each
/// showing the frame that stands for the middle of its span. Frame i of n stands for the i-th of n
/// equal parts of the row (as ThumbnailCache's times do of the clip's stretch), so a tile shows the
/// frame whose time lies nearest the time at its middle, and every tile along the clip shows a
/// picture of its time however wide the row is. Frames are drawn whole, never trimmed or
/// stretched; an empty frame (no picture near its time) leaves its tiles empty.
struct FilmstripView {
  /// Where one frame goes.
  struct Tile {
    QRectF target;     ///< the tile in the row
    QRectF source;     ///< the part of the frame that fills it: all of it, but in a tile cut short
    size_t frame = 0;  ///< the frame it shows
  };

  std::vector<QImage> frames;  ///< the thumbnails, left to right

  /// The width of a tile in a row HEIGHT tall: the frames' width over their height, times HEIGHT
  /// (at least 1); 0 when no frame holds a picture.
  double tileWidth(double height) const;
  /// The tiles of a row WIDTH wide and HEIGHT tall that reach into [FROM, TO) (in the row's
  /// coordinates), left to right, without the tiles of empty frames.
  std::vector<Tile> tiles(double width, double height, double from = 0,
                          double to = std::numeric_limits<double>::infinity()) const;
};

/// The part of a picture of size FRAME that fills a box of size BOX with its proportions kept: the
/// larger scale wins and the rest of the picture is trimmed evenly on both sides.
QRectF fillingPart(const QSizeF& frame, const QSizeF& box);

}  // namespace tovalen
