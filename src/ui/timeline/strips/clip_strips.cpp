#include "clip_strips.h"

#include "engine/nolt_editor_engine.h"
#include "media/waveform_cache.h"
#include "platform/system/console_log.h"
#include "ui/kit/theme.h"
#include "clip_strip_keys.h"

#include <QFileInfo>
#include <QPainter>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr double kImageStripHeight = 48;
constexpr double kWaveformInset = 4;
constexpr double kLargestDrawnWaveform = 4096;  // pixels; longer waveforms are drawn bar by bar
constexpr double kLargestRow = 4096;  // pixels; longer filmstrips are drawn tile by tile, in view only

QString imageKey(const QUrl& url, const QSize& pixels) {
  return url.toString(QUrl::FullyEncoded) + QLatin1Char('@') + QString::number(pixels.width()) + QLatin1Char('x') +
         QString::number(pixels.height());
}

constexpr double kWaitingRingSize = 16;

// The waiting ring of an audio clip whose waveform has not come, drawn once per pixel ratio: eight
// antialiased strokes per clip and paint cost far more than a copy.
const QPixmap& waitingRing(double dpr) {
  static QPixmap ring;
  if (!ring.isNull() && ring.devicePixelRatio() == dpr) return ring;
  const int side = static_cast<int>(std::ceil(kWaitingRingSize * dpr));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre(kWaitingRingSize / 2, kWaitingRingSize / 2);
  for (int i = 0; i < 8; ++i) {
    const double angle = i * M_PI / 4;
    const QPointF dir(std::cos(angle), std::sin(angle));
    p.setPen(QPen(NamedColor::withOpacity(Qt::white, 0.25 + 0.09 * i), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + dir * (kWaitingRingSize * 0.22), centre + dir * (kWaitingRingSize * 0.45));
  }
  p.end();
  ring = QPixmap::fromImage(std::move(image));
  return ring;
}

double pixelRatio(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

}  // namespace

ClipStrips::ClipStrips(std::shared_ptr<StripSources> sources, std::shared_ptr<Clock> clock, Options options,
                       QObject* parent)
    : QObject(parent), sources_(std::move(sources)), clock_(std::move(clock)), options_(options) {
  options_.maxConcurrentLoads = std::max(1, options_.maxConcurrentLoads);
}

ClipStrips::~ClipStrips() {
  if (syncTimer_) clock_->cancelTimer(syncTimer_);
  for (Loader& loader : loaders_) {
    stop(loader.waveform);
    stop(loader.thumbnails);
  }
}

void ClipStrips::attach(NoltEditorEngine* engine) {
  if (engine_) disconnect(engine_, nullptr, this, nullptr);
  engine_ = engine;
  if (!engine) return;
  connect(engine, &NoltEditorEngine::tracksChanged, this, &ClipStrips::scheduleSync);
  connect(engine, &NoltEditorEngine::sourceFilesChanged, this, &ClipStrips::reloadFiles);
  setTracks(engine->tracks());
}

void ClipStrips::reloadFiles(const QList<QUrl>& urls) {
  const QSet<QUrl> changed(urls.cbegin(), urls.cend());
  bool any = false;
  for (auto it = loaders_.begin(); it != loaders_.end(); ++it) {
    Loader& loader = *it;
    if (!loader.track.assetURL || !changed.contains(*loader.track.assetURL)) continue;
    // Made again at the next look, from the file as it is now (the caches read it again); what
    // was made of the file before is not shown meanwhile. A constant-frame-rate copy that is gone
    // (its cache folder deleted) is not read: the engine moves its clips back to their own file,
    // which changes their keys.
    const bool goneCopy = loader.track.originalSourceURL && loader.track.assetURL->isLocalFile() &&
                          !QFileInfo::exists(loader.track.assetURL->toLocalFile());
    if (!goneCopy) {
      stop(loader.waveform);
      stop(loader.thumbnails);
      loader.waveform.key.clear();
      loader.thumbnails.key.clear();
      loader.seen = 0;
    }
    waveforms_.remove(it.key());
    thumbnails_.remove(it.key());
    any = true;
  }
  for (const QUrl& url : changed) {
    const QString text = url.toString(QUrl::FullyEncoded);
    any = unreadableImages_.remove(text) || any;
    for (auto it = images_.begin(); it != images_.end();) {
      if (!it.key().startsWith(text + QLatin1Char('@'))) {
        ++it;
        continue;
      }
      imageBytes_ -= it->image.sizeInBytes();
      it = images_.erase(it);
      any = true;
    }
  }
  if (!any) return;
  for (const EditorTrack& track : std::as_const(tracks_)) {
    if ((track.imageURL && changed.contains(*track.imageURL)) || (track.assetURL && changed.contains(*track.assetURL)))
      emit stripsChanged(track.id());
  }
  scheduleSync();
}

void ClipStrips::scheduleSync() {
  if (syncTimer_) return;
  syncTimer_ = clock_->startTimer(Clock::Duration::zero(), [this] {
    syncTimer_ = 0;
    syncFromEngine();
  });
}

void ClipStrips::syncFromEngine() {
  if (engine_) setTracks(engine_->tracks());
}

void ClipStrips::setTracks(const QList<EditorTrack>& tracks) {
  tracks_ = tracks;
  ++tracksSeen_;
  // Where each id is first found (the first of two tracks with one id counts).
  positions_.clear();
  positions_.reserve(tracks.size());
  for (qsizetype i = tracks.size() - 1; i >= 0; --i) positions_.insert(tracks[i].id(), i);
  if (!inView_) {
    for (qsizetype i = 0; i < tracks.size(); ++i) {
      if (positions_.value(tracks[i].id()) == i) lookAt(tracks[i]);
    }
  } else {
    // Only the clips in view, and those with a load out (whose answer would no longer fit), are
    // looked at now; any other when it comes into view. A long timeline then costs what is on
    // screen, not every clip, at each change.
    QList<QUuid> now = *inView_;
    for (auto it = loaders_.cbegin(); it != loaders_.cend(); ++it) {
      if (it->waveform.running || it->thumbnails.running) now.append(it.key());
    }
    for (const QUuid& id : std::as_const(now)) lookAt(id);
  }
  // Tracks that are gone: their loads stop and their entries go.
  for (auto it = loaders_.begin(); it != loaders_.end();) {
    if (positions_.contains(it.key())) {
      ++it;
      continue;
    }
    stop(it->waveform);
    stop(it->thumbnails);
    it = loaders_.erase(it);
  }
  const auto prune = [this](auto& map) {
    for (auto it = map.begin(); it != map.end();) it = positions_.contains(it.key()) ? std::next(it) : map.erase(it);
  };
  prune(waveforms_);
  prune(thumbnails_);
  prune(scaled_);
  prune(drawnWaveforms_);
  prune(drawnImages_);
  prune(holds_);
  pump();
}

void ClipStrips::lookAt(const QUuid& id) {
  const auto position = positions_.constFind(id);
  if (position != positions_.cend()) lookAt(std::as_const(tracks_)[*position]);
}

void ClipStrips::lookAt(const EditorTrack& track) {
  const bool wave = loadsWaveform(track);
  const bool thumbs = loadsThumbnails(track);
  auto found = loaders_.find(track.id());
  if (found == loaders_.end()) {
    if (!wave && !thumbs) return;
    found = loaders_.insert(track.id(), Loader{track, {}, {}, 0});
  }
  Loader& loader = *found;
  if (loader.seen == tracksSeen_) return;  // already looked at since the tracks last changed
  loader.seen = tracksSeen_;
  ++clipsLookedAt_;
  loader.track = track;
  if (holds_.contains(track.id())) return;  // looked at again when the hold ends
  update(loader, Kind::Waveform, wave, wave ? waveformTaskKey(track) : QString());
  update(loader, Kind::Thumbnails, thumbs, thumbs ? thumbnailTaskKey(track) : QString());
}

void ClipStrips::update(Loader& loader, Kind kind, bool wanted, const QString& key) {
  Load& load = kind == Kind::Waveform ? loader.waveform : loader.thumbnails;
  if (!wanted) {
    stop(load);
    load.key.clear();
    return;
  }
  if (load.key == key && load.serial != 0) return;  // same key: the load stands (running, waiting or done)
  stop(load);
  enqueue(loader.track.id(), kind, load, key);
}

void ClipStrips::stop(Load& load) {
  if (load.running) {
    if (load.cancel) load.cancel();
    --running_;
  }
  load.running = false;
  load.waiting = false;
  load.failed = false;
  load.cancel = nullptr;
  load.serial = 0;  // a queued job of this load is stale now
}

void ClipStrips::enqueue(const QUuid& id, Kind kind, Load& load, const QString& key) {
  load.key = key;
  load.serial = nextSerial_++;
  load.waiting = true;
  if (!inView_) queue_.push_back(Job{id, kind, load.serial});
}

int ClipStrips::loadsWaiting() const {
  int n = 0;
  const auto count = [&n](const Loader& loader) { n += int(loader.waveform.waiting) + int(loader.thumbnails.waiting); };
  if (!inView_) {
    for (const Loader& loader : loaders_) count(loader);
    return n;
  }
  for (const QUuid& id : *inView_) {
    const auto found = loaders_.constFind(id);
    if (found != loaders_.cend()) count(*found);
  }
  return n;
}

ClipStrips::Load* ClipStrips::loadFor(const QUuid& id, Kind kind, quint64 serial) {
  const auto found = loaders_.find(id);
  if (found == loaders_.end()) return nullptr;
  Load& load = kind == Kind::Waveform ? found->waveform : found->thumbnails;
  return load.serial == serial ? &load : nullptr;
}

void ClipStrips::setVisibleTrackIDs(const QList<QUuid>& ids) {
  if (inView_ == ids) return;
  inView_ = ids;
  queue_.clear();  // the view says what loads from now on
  for (const QUuid& id : ids) lookAt(id);  // a clip coming into view is looked at if the tracks changed meanwhile
  pump();
}

void ClipStrips::pump() {
  if (pumping_) return;  // an answer that came at once, inside start(): the running loop goes on
  pumping_ = true;
  while (running_ < options_.maxConcurrentLoads && startNext()) {
  }
  pumping_ = false;
}

bool ClipStrips::startNext() {
  if (inView_) {
    // The first waiting load of a clip in view, in the view's order.
    for (const QUuid& id : std::as_const(*inView_)) {
      const auto found = loaders_.find(id);
      if (found == loaders_.end()) continue;
      if (found->waveform.waiting) {
        start(id, Kind::Waveform, found->waveform);
        return true;
      }
      if (found->thumbnails.waiting) {
        start(id, Kind::Thumbnails, found->thumbnails);
        return true;
      }
    }
    return false;
  }
  // Every clip counts as in view: the loads go in the order they were asked for; stale jobs (their
  // load restarted or went) are dropped on the way.
  while (!queue_.empty()) {
    const Job job = queue_.front();
    queue_.pop_front();
    if (Load* load = loadFor(job.id, job.kind, job.serial); load && load->waiting) {
      start(job.id, job.kind, *load);
      return true;
    }
  }
  return false;
}

void ClipStrips::start(const QUuid& id, Kind kind, Load& load) {
  const EditorTrack& track = loaders_[id].track;
  const quint64 serial = load.serial;
  load.waiting = false;
  load.running = true;
  ++running_;
  const QUrl asset = *track.assetURL;
  if (kind == Kind::Waveform) {
    CacheFuture<std::vector<float>> future =
        sources_->waveform(asset, track.timeRangeInAsset, track.audioTrackIndex.value_or(0));
    load.cancel = [future]() mutable { future.cancel(); };
    future.then([this, id, serial](const MediaResult<std::vector<float>>& result) {
      if (result) {
        if (loadFor(id, Kind::Waveform, serial)) {
          waveforms_.insert(id, std::make_shared<const std::vector<float>>(result.value()));
        }
        finished(id, Kind::Waveform, serial, std::nullopt);
      } else {
        finished(id, Kind::Waveform, serial, result.error());
      }
    });
  } else {
    CacheFuture<std::vector<QImage>> future = sources_->thumbnails(asset, track.timeRangeInAsset);
    load.cancel = [future]() mutable { future.cancel(); };
    future.then([this, id, serial](const MediaResult<std::vector<QImage>>& result) {
      if (result) {
        if (loadFor(id, Kind::Thumbnails, serial)) {
          thumbnails_.insert(id, std::make_shared<const std::vector<QImage>>(result.value()));
          scaled_.remove(id);
        }
        finished(id, Kind::Thumbnails, serial, std::nullopt);
      } else {
        finished(id, Kind::Thumbnails, serial, result.error());
      }
    });
  }
}

void ClipStrips::finished(const QUuid& id, Kind kind, quint64 serial, const std::optional<MediaError>& error) {
  Load* load = loadFor(id, kind, serial);
  if (!load || !load->running) return;  // a late answer: its load was restarted or stopped
  load->running = false;
  load->failed = error.has_value();
  load->cancel = nullptr;
  --running_;
  if (error && kind == Kind::Thumbnails) {
    ConsoleLog::line(QStringLiteral("⚠️ Timeline: Failed to generate thumbnails for ") + trackIdText(loaders_[id].track) +
                     QStringLiteral(": ") + ConsoleLog::outside(error->description));
  } else if (error && error->description != QLatin1String("noAudioTrack")) {
    ConsoleLog::line(QStringLiteral("⚠️ Timeline: Failed to generate waveform for ") + trackIdText(loaders_[id].track) +
                     QStringLiteral(": ") + ConsoleLog::outside(error->description));
  }
  // A failed waveform is drawn again too: its clip no longer shows that it waits for one.
  if (!error || kind == Kind::Waveform) emit stripsChanged(id);
  pump();
}

void ClipStrips::holdReloads(const QUuid& id) {
  holds_[id] += 1;
  for (const EditorTrack& track : std::as_const(tracks_)) {
    if (track.id() == id && track.linkedTrackID && *track.linkedTrackID != id) {
      holds_[*track.linkedTrackID] += 1;
      break;
    }
  }
}

void ClipStrips::releaseReloads(const QUuid& id) {
  const auto release = [this](const QUuid& which) {
    const auto found = holds_.find(which);
    if (found == holds_.end()) return;
    if (--*found <= 0) holds_.erase(found);
  };
  release(id);
  for (const EditorTrack& track : std::as_const(tracks_)) {
    if (track.id() == id && track.linkedTrackID && *track.linkedTrackID != id) {
      release(*track.linkedTrackID);
      break;
    }
  }
  if (engine_) {
    setTracks(engine_->tracks());
  } else {
    setTracks(QList<EditorTrack>(tracks_));
  }
}

// --- Drawing ---------------------------------------------------------------------------------

bool ClipStrips::drawsStrip(const EditorTrack& track) {
  return loadsThumbnails(track) || (track.isAudioOnly && track.assetURL) || track.imageURL.has_value();
}

void ClipStrips::paint(QPainter& p, const EditorTrack& track, const QRectF& clipRect, const QRectF& exposed) {
  if (clipRect.isEmpty()) return;
  const QRectF shown = exposed.isNull() ? clipRect : clipRect.intersected(exposed);
  if (shown.isEmpty()) return;
  if (loadsThumbnails(track)) paintFilmstrip(p, track, clipRect, shown);
  if (track.isAudioOnly) paintWaveform(p, track, clipRect, shown);
  if (track.imageURL) paintImage(p, track, clipRect, shown);
}

void ClipStrips::paintFilmstrip(QPainter& p, const EditorTrack& track, const QRectF& rect, const QRectF& shown) {
  const Frames frames = thumbnails_.value(track.id());
  const FilmstripView view{frames ? *frames : std::vector<QImage>{}};
  const double height = rect.height();
  const double tileWidth = view.tileWidth(height);
  if (!(tileWidth > 0)) {
    // Filled where it shows, on whole device pixels, as a stretched pixel: a translucent fill
    // under the lanes' exposed region costs many times a copy at pixel ratio 2.
    static const QPixmap tint = [] {
      QPixmap one(1, 1);
      one.fill(NamedColor::withOpacity(Qt::white, 0.04));
      return one;
    }();
    const double dpr = pixelRatio(p);
    const auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
    p.drawPixmap(QRectF(QPointF(snap(shown.left()), snap(shown.top())), QPointF(snap(shown.right()), snap(shown.bottom()))),
                 tint, QRectF(0, 0, 1, 1));
    return;
  }
  p.save();
  p.setClipRect(shown, Qt::IntersectClip);
  const double dpr = pixelRatio(p);
  ScaledRow& row = scaled_[track.id()];
  if (row.frames != frames.get() || row.height != height || row.dpr != dpr) {
    row = ScaledRow{frames.get(), height, dpr, std::vector<QPixmap>(frames->size()), QPixmap(), 0};
  }
  p.setOpacity(p.opacity() * 0.75);

  // The tiles of the row that reach into [FROM, TO) (points from the clip's left edge), with the
  // clip's left edge at X and its top at Y (points, on PAINTER's device pixels).
  const auto drawTiles = [&](QPainter& painter, double x, double y, double from, double to) {
    for (const FilmstripView::Tile& tile : view.tiles(rect.width(), height, from, to)) {
      // Each frame is scaled to a whole tile once, then copied in whole device pixels from its left
      // edge, so that nothing is filtered; a tile cut short by the clip's end takes its left part.
      QPixmap& scaled = row.tiles[tile.frame];
      if (scaled.isNull()) {
        const QImage& frame = (*frames)[tile.frame];
        const QRectF whole = fillingPart(frame.size(), QSizeF(tileWidth, height));
        const QSize pixels(std::max(1, static_cast<int>(std::ceil(tileWidth * dpr))),
                           std::max(1, static_cast<int>(std::ceil(height * dpr))));
        scaled = QPixmap::fromImage(
            frame.copy(whole.toAlignedRect()).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled.setDevicePixelRatio(dpr);
        ++tilesScaled_;
      }
      const double left = std::round((x + tile.target.left()) * dpr);
      const double right = std::round((x + tile.target.right()) * dpr);
      const double top = std::round(y * dpr);
      const double width = std::min(right - left, double(scaled.width()));
      if (width <= 0) continue;
      painter.drawPixmap(QRectF(left / dpr, top / dpr, width / dpr, scaled.height() / dpr), scaled,
                         QRectF(0, 0, width, scaled.height()));
    }
  };

  const double rowPixels = rect.width() * dpr;
  if (rowPixels <= kLargestRow) {
    // The whole row laid out once per width, then copied on every paint.
    if (row.row.isNull() || row.rowWidth != rect.width()) {
      QImage image(static_cast<int>(std::ceil(rowPixels)), static_cast<int>(std::ceil(height * dpr)),
                   QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      image.fill(Qt::transparent);
      QPainter rowPainter(&image);
      drawTiles(rowPainter, 0, 0, 0, rect.width());
      rowPainter.end();
      row.row = QPixmap::fromImage(std::move(image));
      row.rowWidth = rect.width();
    }
    p.drawPixmap(QPointF(std::round(rect.left() * dpr) / dpr, std::round(rect.top() * dpr) / dpr), row.row);
  } else {
    // A long row zoomed in: only the tiles in view.
    drawTiles(p, rect.left(), rect.top(), shown.left() - rect.left(), shown.right() - rect.left());
  }
  p.restore();
}

void ClipStrips::paintWaveform(QPainter& p, const EditorTrack& track, const QRectF& rect, const QRectF& shown) {
  const auto found = waveforms_.constFind(track.id());
  if (found != waveforms_.cend()) {
    const QRectF area = rect.adjusted(0, kWaveformInset, 0, -kWaveformInset);
    const WaveformView view{*found, NamedColor::withOpacity(Qt::white, 0.5)};
    const double dpr = pixelRatio(p);
    if (area.width() * dpr > kLargestDrawnWaveform || area.height() <= 0) {
      view.paint(p, area, shown);  // a very long clip zoomed in: only the bars in view
      return;
    }
    // Drawn once per size, then copied: a row of rounded bars costs far more than a copy.
    DrawnWaveform& drawn = drawnWaveforms_[track.id()];
    if (drawn.samples != found->get() || drawn.size != area.size() || drawn.dpr != dpr) {
      QImage image(static_cast<int>(std::ceil(area.width() * dpr)), static_cast<int>(std::ceil(area.height() * dpr)),
                   QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      image.fill(Qt::transparent);
      QPainter ip(&image);
      view.paint(ip, QRectF(QPointF(0, 0), area.size()));
      ip.end();
      drawn = DrawnWaveform{found->get(), area.size(), dpr, QPixmap::fromImage(std::move(image))};
    }
    p.drawPixmap(area.topLeft(), drawn.pixmap);
    return;
  }
  if (!track.assetURL) return;
  const auto loader = loaders_.constFind(track.id());
  if (loader != loaders_.cend() && loader->waveform.failed) return;  // no waveform will come
  // An indeterminate progress ring at half its size, centred, on whole device pixels.
  const QPixmap& ring = waitingRing(pixelRatio(p));
  const double dpr = ring.devicePixelRatio();
  const QPointF at(std::round((rect.center().x() - kWaitingRingSize / 2) * dpr) / dpr,
                   std::round((rect.center().y() - kWaitingRingSize / 2) * dpr) / dpr);
  if (!QRectF(at, QSizeF(kWaitingRingSize, kWaitingRingSize)).intersects(shown)) return;
  p.drawPixmap(at, ring);
}

void ClipStrips::paintImage(QPainter& p, const EditorTrack& track, const QRectF& rect, const QRectF& shown) {
  const QRectF strip(rect.left(), rect.top(), rect.width(), kImageStripHeight);
  const QRectF visible = strip.intersected(shown);
  if (visible.isEmpty()) return;
  const double dpr = pixelRatio(p);
  // Decoded for the smallest power-of-two width (64 to 2048 points) that covers the clip.
  const double coverWidth = std::clamp(std::exp2(std::ceil(std::log2(std::max(strip.width(), 1.0)))), 64.0, 2048.0);
  const QSize pixels(static_cast<int>(std::ceil(coverWidth * dpr)), static_cast<int>(std::ceil(kImageStripHeight * dpr)));
  const QImage image = stillImage(*track.imageURL, pixels);
  p.save();
  p.setClipRect(visible, Qt::IntersectClip);
  p.setOpacity(p.opacity() * 0.6);
  if (image.isNull()) {
    p.fillRect(strip, NamedColor::withOpacity(NamedColor::gray(), 0.3));
  } else if (strip.width() * dpr > kLargestRow) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(strip, image, fillingPart(image.size(), strip.size()));
  } else {
    // Scaled to the strip once per size, then copied.
    DrawnImage& drawn = drawnImages_[track.id()];
    if (drawn.image != image.cacheKey() || drawn.size != strip.size() || drawn.dpr != dpr) {
      const QSize target(std::max(1, static_cast<int>(std::ceil(strip.width() * dpr))),
                         static_cast<int>(std::ceil(strip.height() * dpr)));
      QPixmap scaled = QPixmap::fromImage(image.copy(fillingPart(image.size(), strip.size()).toAlignedRect())
                                              .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      scaled.setDevicePixelRatio(dpr);
      drawn = DrawnImage{image.cacheKey(), strip.size(), dpr, std::move(scaled)};
    }
    p.drawPixmap(QPointF(std::round(strip.left() * dpr) / dpr, std::round(strip.top() * dpr) / dpr), drawn.pixmap);
  }
  p.restore();
}

QImage ClipStrips::stillImage(const QUrl& url, const QSize& pixels) {
  const QString key = imageKey(url, pixels);
  auto found = images_.find(key);
  if (found != images_.end()) {
    found->lastUse = ++useCounter_;
    return found->image;
  }
  if (unreadableImages_.contains(url.toString(QUrl::FullyEncoded))) return {};
  StillImage& entry = images_[key];
  entry.loading = true;
  entry.lastUse = ++useCounter_;
  CacheFuture<QImage> future = sources_->image(url, pixels);
  future.then([this, self = QPointer<ClipStrips>(this), key, url](const MediaResult<QImage>& result) {
    if (!self) return;
    auto slot = images_.find(key);
    if (slot == images_.end()) return;
    if (!result) {
      images_.erase(slot);
      unreadableImages_.insert(url.toString(QUrl::FullyEncoded));
    } else {
      slot->image = result.value();
      slot->loading = false;
      imageBytes_ += slot->image.sizeInBytes();
      trimImages(key);
    }
    for (const EditorTrack& track : std::as_const(tracks_)) {
      if (track.imageURL == url) emit stripsChanged(track.id());
    }
  });
  found = images_.find(key);
  return found == images_.end() ? QImage() : found->image;
}

void ClipStrips::trimImages(const QString& keep) {
  while (imageBytes_ > options_.imageByteBudget) {
    auto oldest = images_.end();
    for (auto it = images_.begin(); it != images_.end(); ++it) {
      if (it.key() == keep || it->loading) continue;
      if (oldest == images_.end() || it->lastUse < oldest->lastUse) oldest = it;
    }
    if (oldest == images_.end()) return;
    imageBytes_ -= oldest->image.sizeInBytes();
    images_.erase(oldest);
  }
}

}  // namespace tovalen
