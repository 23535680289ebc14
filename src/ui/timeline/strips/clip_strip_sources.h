// Where the timeline's media strips come from: waveforms and filmstrip frames from the process's
// analysis caches, still images decoded at the size they are drawn.
//
// Every request answers through a CacheFuture on the main thread; the asker cancels it when it
// loses interest. CacheStripSources is the real source; tests put a fake in its place.
#pragma once

#include "core/media_time.h"
#include "media/cache_future.h"

#include <QImage>
#include <QSize>
#include <QThreadPool>
#include <QUrl>

#include <vector>

namespace tovalen {

class StripSources {
 public:
  virtual ~StripSources();

  /// The waveform levels of audio track AUDIOTRACK of the file at ASSET over RANGE.
  virtual CacheFuture<std::vector<float>> waveform(const QUrl& asset, const MediaTimeRange& range,
                                                   int64_t audioTrack) = 0;
  /// The filmstrip frames of the file at ASSET over RANGE.
  virtual CacheFuture<std::vector<QImage>> thumbnails(const QUrl& asset, const MediaTimeRange& range) = 0;
  /// The still image at URL, decoded off the main thread no larger than it takes to fill
  /// PIXELS (keeping its proportions; never enlarged).
  virtual CacheFuture<QImage> image(const QUrl& url, const QSize& pixels) = 0;
};

class CacheStripSources : public StripSources {
 public:
  CacheStripSources();
  ~CacheStripSources() override;

  CacheFuture<std::vector<float>> waveform(const QUrl& asset, const MediaTimeRange& range,
                                           int64_t audioTrack) override;
  CacheFuture<std::vector<QImage>> thumbnails(const QUrl& asset, const MediaTimeRange& range) override;
  CacheFuture<QImage> image(const QUrl& url, const QSize& pixels) override;

  /// Decodes the image file at PATH to fill PIXELS (blocking; for workers). A null image when the
  /// file cannot be read.
  static QImage decodeToFill(const QString& path, const QSize& pixels);

 private:
  QThreadPool decoders_;  // two threads: images are small work next to the media caches
};

}  // namespace tovalen
