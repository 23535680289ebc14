#include "clip_strip_sources.h"

#include "media/waveform_cache.h"
#include "platform/av/asset.h"
#include "platform/image/image_file.h"
#include "platform/system/regular_file.h"
#include "platform/system/worker.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace tovalen {

StripSources::~StripSources() = default;

CacheStripSources::CacheStripSources() { decoders_.setMaxThreadCount(2); }

CacheStripSources::~CacheStripSources() { decoders_.waitForDone(); }

CacheFuture<std::vector<float>> CacheStripSources::waveform(const QUrl& asset, const MediaTimeRange& range,
                                                            int64_t audioTrack) {
  return WaveformCache::shared().waveform(Asset::create(asset), range, audioTrack);
}

CacheFuture<std::vector<QImage>> CacheStripSources::thumbnails(const QUrl& asset, const MediaTimeRange& range) {
  return ThumbnailCache::shared().thumbnails(Asset::create(asset), range);
}

CacheFuture<QImage> CacheStripSources::image(const QUrl& url, const QSize& pixels) {
  auto [future, complete] = CacheFuture<QImage>::create();
  if (!url.isLocalFile()) {
    complete(MediaError::make(MediaError::UnsupportedURL, QStringLiteral("unsupported URL scheme")));
    return future;
  }
  Worker::run(
      nullptr, [path = url.toLocalFile(), pixels](const CancelToken&) { return decodeToFill(path, pixels); },
      [complete](QImage image) {
        if (image.isNull()) {
          complete(MediaError::make(MediaError::CannotOpen, QStringLiteral("The image could not be read.")));
        } else {
          complete(std::move(image));
        }
      },
      &decoders_);
  return future;
}

namespace {

// The size at which a picture of SIZE fills PIXELS, its proportions kept: SIZE itself when it
// is no larger than needed.
QSize sizeToFill(const QSize& size, const QSize& pixels) {
  if (!size.isValid() || size.isEmpty() || pixels.width() <= 0 || pixels.height() <= 0) return size;
  const double scale = std::min(1.0, std::max(static_cast<double>(pixels.width()) / size.width(),
                                              static_cast<double>(pixels.height()) / size.height()));
  if (scale >= 1.0) return size;
  return QSize(std::max(1, static_cast<int>(std::ceil(size.width() * scale))),
               std::max(1, static_cast<int>(std::ceil(size.height() * scale))));
}

}  // namespace

QImage CacheStripSources::decodeToFill(const QString& path, const QSize& pixels) {
  // The picture a project names is read only from a regular file under the picture cap, and
  // from the opened descriptor, so a FIFO or a device never reaches the decoder.
  QFile file;
  if (RegularFile::open(path, &file, image::kMaxImageFileBytes)) return QImage();
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  if (!reader.canRead()) {
    // A format Qt has no reader for here (WebP) is read whole, as the compositor reads it.
    file.close();
    QImage whole;
    if (image::readImageFile(path, &whole)) return QImage();
    const QSize filled = sizeToFill(whole.size(), pixels);
    if (filled != whole.size()) whole = whole.scaled(filled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return whole.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const QSize stored = reader.size();
  // An upright picture turned by its orientation tag is decoded before it is turned.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize upright = turned ? stored.transposed() : stored;
  const QSize filled = sizeToFill(upright, pixels);
  if (filled != upright) reader.setScaledSize(turned ? filled.transposed() : filled);
  QImage image = reader.read();
  if (image.isNull()) return image;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace tovalen
