#include "engine/track_manifest_conversion.h"

#include "engine/proxy_generator.h"
#include "model/json_coding.h"
#include "platform/system/bookmark.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/process_memory.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tovalen {

namespace {

constexpr int32_t kLoadTimescale = 600000;
constexpr double kDriftEpsilon = 0.000001;

// The bookmark of a local file, or the failure's text.
std::optional<QByteArray> bookmarkFor(const QUrl& url, QString* error) {
  if (!url.isLocalFile()) {
    if (error) *error = url.toString() + QStringLiteral(": not a local file");
    return std::nullopt;
  }
  return Bookmark::create(url.toLocalFile(), error);
}

std::optional<QByteArray> cachedBookmark(const QUrl& url, BookmarkCache& cache, const QString& failurePrefix) {
  const auto it = cache.constFind(url);
  if (it != cache.constEnd()) return it.value();
  QString error;
  if (auto bytes = bookmarkFor(url, &error)) {
    cache.insert(url, *bytes);
    return bytes;
  }
  ConsoleLog::line(failurePrefix + ConsoleLog::outside(error));
  return std::nullopt;
}

QString lastPathComponent(const QUrl& url) {
  return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
}

}  // namespace

TrackManifest makeTrackManifest(const EditorTrack& track, BookmarkCache& cache) {
  TrackManifest m;
  m.id = track.id();
  if (track.assetURL) {
    m.sourceURL = track.assetURL;
    m.sourceBookmark = cachedBookmark(*track.assetURL, cache,
                                      QStringLiteral("⚠️ Engine: Failed to create source bookmark: "));
  }
  if (track.imageURL) {
    m.imageURL = track.imageURL;
    m.imageBookmark = cachedBookmark(*track.imageURL, cache,
                                     QStringLiteral("⚠️ Engine: Failed to create image bookmark: "));
  }
  m.proxyURL = track.proxyURL;
  if (track.assetURL) {
    m.originalFileName = track.originalFileName;
    // The user's file beside its constant-frame-rate copy: a document opened where the copy is
    // gone, or no longer stands for the file, plays the file.
    if (track.originalSourceURL) {
      m.originalSourceURL = track.originalSourceURL;
      m.originalSourceBookmark = cachedBookmark(*track.originalSourceURL, cache,
                                                QStringLiteral("⚠️ Engine: Failed to create source bookmark: "));
    }
  }
  m.timeRangeStart = track.timeRangeInAsset.start.seconds();
  m.timeRangeDuration = track.timeRangeInAsset.duration.seconds();
  m.startTimeInTimeline = track.startTimeInTimeline.seconds();
  m.layerIndex = track.layerIndex;
  m.volume = track.volume;
  m.textPayload = track.textPayload;
  m.isAudioOnly = track.isAudioOnly;
  m.styleRawValue = rawValue(track.style);
  m.linkedTrackID = track.linkedTrackID;
  m.fadeInDuration = track.fadeInDuration;
  m.fadeOutDuration = track.fadeOutDuration;
  m.playbackRate = track.playbackRate;
  if (track.lutURL) m.lutBookmark = bookmarkFor(*track.lutURL, nullptr);  // silent on failure
  m.beautyIntensity = track.beautyIntensity;
  m.normalizedPositionX = track.normalizedTextPosition.x();
  m.normalizedPositionY = track.normalizedTextPosition.y();
  m.boxSizeWidth = track.boxSize.width();
  m.boxSizeHeight = track.boxSize.height();
  m.shapePayload = track.shapePayload;
  m.drawingPayload = track.drawingPayload;
  m.effectPayload = track.effectPayload;
  m.emojiPayload = track.emojiPayload;
  if (track.overlayAnimation != TrackAnimation::none) m.overlayAnimation = track.overlayAnimation;
  if (track.cropScale != 1.0f) m.cropScale = track.cropScale;
  if (!track.cropScaleKeyframes().isEmpty()) m.cropScaleKeyframes = track.cropScaleKeyframes();
  if (!track.positionKeyframes().isEmpty()) m.positionKeyframes = track.positionKeyframes();
  m.imageFitMode = track.imageFitMode;
  m.fontName = track.fontName;
  m.fontSize = track.fontSize;
  m.textColor = track.textColor;
  m.backgroundColor = track.backgroundColor;
  m.isTypewriter = track.isTypewriter;
  m.imageTransition = track.imageTransition;
  if (track.imageTransitionDuration > 0) m.imageTransitionDuration = track.imageTransitionDuration;
  // A look's grading, the lane's visibility, the layout and the masking switches; the writer
  // leaves out those at a new track's values.
  m.brightness = track.brightness;
  m.contrast = track.contrast;
  m.saturation = track.saturation;
  m.temperature = track.temperature;
  m.tint = track.tint;
  m.vignette = track.vignette;
  m.isVisible = track.isVisible;
  m.layoutPreference = track.layoutPreference;
  m.requiresAutoMasking = track.requiresAutoMasking;
  m.removeBackground = track.removeBackground();
  m.removeForeground = track.removeForeground();
  m.maskFaces = track.maskFaces;
  m.maskText = track.maskText;
  return m;
}

int32_t conformedFrameRate(float fps) {
  static constexpr int32_t kStandard[] = {24, 25, 30, 48, 50, 60, 120, 240};
  const float v = fps;
  int32_t best = kStandard[0];
  float bestDistance = std::fabs(static_cast<float>(best) - v);
  for (const int32_t rate : kStandard) {
    const float distance = std::fabs(static_cast<float>(rate) - v);
    if (distance < bestDistance) {  // strictly smaller: a tie keeps the lower rate
      best = rate;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<QUrl> ProjectLoader::resolveFile(const std::optional<QUrl>& stored,
                                               const std::optional<QByteArray>& bookmark,
                                               bool isImage) {
  if (!stored) return std::nullopt;
  const auto cached = resolvedURLCache_.constFind(*stored);
  if (cached != resolvedURLCache_.constEnd()) return cached.value();
  if (!bookmark) return stored;
  const auto resolved = Bookmark::resolve(*bookmark);
  if (!resolved) return stored;
  if (!Bookmark::startAccessing(resolved->path)) return stored;
  const QUrl url = QUrl::fromLocalFile(resolved->path);
  if (onAccessStarted) onAccessStarted(url);
  resolvedURLCache_.insert(*stored, url);
  if (resolved->isStale) {
    ConsoleLog::line((isImage ? QStringLiteral("🔄 Engine: Stale image bookmark detected for ")
                              : QStringLiteral("🔄 Engine: Stale source bookmark detected for ")) +
                     ConsoleLog::outside(lastPathComponent(url)) +
                     QStringLiteral(" — will re-save after load."));
    needsResave_ = true;
  }
  return url;
}

bool ProjectLoader::isOwnProxy(const QUrl& url) {
  const auto known = ownProxies_.constFind(url);
  if (known != ownProxies_.cend()) return *known;
  return *ownProxies_.insert(url, ProxyGenerator::isOwnProxy(url));
}

void ProjectLoader::reserve(qsizetype count) {
  tracks_.reserve(count);
  // Tens of thousands of tracks fill megabytes at once: on few pages, where the system has them.
  adviseHugePages(tracks_.data(), size_t(tracks_.capacity()) * sizeof(EditorTrack));
}

void ProjectLoader::read(TrackManifest&& r) {
  EditorTrack& t = tracks_.emplace_back(r.id);
  const qsizetype index = tracks_.size() - 1;
  if (r.sourceBookmark || r.imageBookmark || r.lutBookmark || r.originalSourceBookmark) {
    bookmarks_.push_back(Bookmarks{index, std::move(r.sourceBookmark), std::move(r.imageBookmark), std::move(r.lutBookmark),
                                   std::move(r.originalSourceBookmark)});
  }
  t.assetURL = std::move(r.sourceURL);
  t.imageURL = std::move(r.imageURL);
  // A name and the user's file matter only beside a source; an empty name would show a clip
  // without a name.
  if (t.assetURL && r.originalFileName && !r.originalFileName->isEmpty()) t.originalFileName = std::move(r.originalFileName);
  if (t.assetURL) t.originalSourceURL = std::move(r.originalSourceURL);
  // A document comes from anywhere: an entry that names anything but a proxy this program made
  // (the user's footage, the clip's own file, a folder, a link out of the temporary folder) is
  // no proxy, and the file it names is left alone. It counts as a proxy that cannot be found.
  if (r.proxyURL && isOwnProxy(*r.proxyURL)) {
    t.proxyURL = std::move(r.proxyURL);
  } else if (r.proxyURL && t.assetURL) {
    lostProxies_.insert(index);  // made anew once the file is known
  }
  t.timeRangeInAsset = MediaTimeRange{MediaTime::fromSeconds(r.timeRangeStart, kLoadTimescale),
                                      MediaTime::fromSeconds(r.timeRangeDuration, kLoadTimescale)};
  t.startTimeInTimeline = MediaTime::fromSeconds(r.startTimeInTimeline, kLoadTimescale);
  t.layerIndex = r.layerIndex;
  t.volume = r.volume;
  t.textPayload = std::move(r.textPayload);
  t.isAudioOnly = r.isAudioOnly;
  t.style = enumFromRawValue<TrackStyle>(r.styleRawValue).value_or(TrackStyle::none);
  t.linkedTrackID = r.linkedTrackID;
  t.fadeInDuration = r.fadeInDuration;
  t.fadeOutDuration = r.fadeOutDuration;
  t.playbackRate = r.playbackRate;
  t.beautyIntensity = r.beautyIntensity;
  t.normalizedTextPosition = QPointF(r.normalizedPositionX.value_or(0.5), r.normalizedPositionY.value_or(0.5));
  const bool isShape = r.shapePayload.has_value();
  t.boxSize = QSizeF(r.boxSizeWidth.value_or(isShape ? 0.3 : 1.0), r.boxSizeHeight.value_or(isShape ? 0.15 : 1.0));
  t.shapePayload = std::move(r.shapePayload);
  t.drawingPayload = std::move(r.drawingPayload);
  t.effectPayload = std::move(r.effectPayload);
  t.emojiPayload = std::move(r.emojiPayload);
  t.overlayAnimation = r.overlayAnimation.value_or(TrackAnimation::none);
  t.cropScale = r.cropScale.value_or(1.0f);
  t.setCropScaleKeyframes(std::move(r.cropScaleKeyframes).value_or(QList<CropScaleKeyframe>{}));
  t.setPositionKeyframes(std::move(r.positionKeyframes).value_or(QList<PositionKeyframe>{}));
  t.imageFitMode = r.imageFitMode;
  t.fontName = std::move(r.fontName).value_or(QStringLiteral("Helvetica-Bold"));
  t.fontSize = r.fontSize.value_or(72.0);
  t.textColor = r.textColor.value_or(RGBColor::white);
  t.backgroundColor = r.backgroundColor.value_or(RGBColor::clear);
  t.isTypewriter = r.isTypewriter.value_or(false);
  t.imageTransition = r.imageTransition;
  t.imageTransitionDuration = r.imageTransitionDuration.value_or(0.0);

  // Settings a document may leave out (older documents never carry them) open at a new track's
  // values.
  t.layoutPreference = r.layoutPreference.value_or(LayoutPreference::fullScreen);
  t.brightness = r.brightness.value_or(0.0f);
  t.contrast = r.contrast.value_or(1.0f);
  t.saturation = r.saturation.value_or(1.0f);
  t.temperature = r.temperature.value_or(6500.0f);
  t.tint = r.tint.value_or(0.0f);
  t.vignette = r.vignette.value_or(0.0f);
  t.isVisible = r.isVisible.value_or(true);
  t.requiresAutoMasking = r.requiresAutoMasking.value_or(false);
  // One subject removal at a time, as the switches keep it: a document that asks for both keeps
  // the background removal.
  const bool removeBackground = r.removeBackground.value_or(false);
  t.initSubjectRemoval(removeBackground, !removeBackground && r.removeForeground.value_or(false));
  t.maskFaces = r.maskFaces.value_or(false);
  t.maskText = r.maskText.value_or(false);
  // Fields a document never carries open at fixed values, whatever a new track starts with.
  t.audioTrackIndex.reset();
  t.isHandDrawn = false;
  t.handImageURL.reset();
}

QList<EditorTrack> ProjectLoader::finish() {
  // Track by track in document order, as if each were built whole in turn: its files resolved
  // (through the cache of earlier tracks' files too), then dropped if it is empty, then its lookup
  // table found. Kept tracks move up over dropped ones.
  auto marks = bookmarks_.cbegin();
  qsizetype kept = 0;
  for (qsizetype i = 0; i < tracks_.size(); ++i) {
    EditorTrack& t = tracks_[i];
    const Bookmarks* own = marks != bookmarks_.cend() && marks->index == i ? &*marks++ : nullptr;
    if (own || !resolvedURLCache_.isEmpty()) {
      t.assetURL = resolveFile(t.assetURL, own ? own->source : std::nullopt, false);
      t.originalSourceURL = resolveFile(t.originalSourceURL, own ? own->originalSource : std::nullopt, false);
      t.imageURL = resolveFile(t.imageURL, own ? own->image : std::nullopt, true);
    }
    if (t.assetURL && lostProxies_.contains(i) && !withoutProxy_.contains(*t.assetURL)) {
      withoutProxy_.insert(*t.assetURL);
      sourcesWithoutProxy_.append(*t.assetURL);
    }
    const MediaTime duration = t.timeRangeInAsset.duration;
    if (!(duration.seconds() > kDriftEpsilon)) {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Sanitizer excised corrupted ghost track ") + uuidText(t.id()) +
                       QStringLiteral(" with duration: ") + formatDouble(duration.seconds()) + QStringLiteral("s"));
      continue;
    }
    if (own && own->lut) {
      // No cache, no access and no stale check for lookup tables; no stored URL to fall back on.
      if (const auto lut = Bookmark::resolve(*own->lut)) t.lutURL = QUrl::fromLocalFile(lut->path);
    }
    if (kept != i) tracks_[kept] = std::move(t);
    ++kept;
  }
  tracks_.resize(kept);
  bookmarks_.clear();
  lostProxies_.clear();
  return std::exchange(tracks_, {});
}

void repairTracks(QList<EditorTrack>& tracks) {
  // Every track answers to an id of its own, as every edit finds tracks by id. A link of a track
  // to its own id goes; a track with the id of one before it gets a new id, and links to that id
  // stay with the first.
  QSet<QUuid> ids;
  ids.reserve(tracks.size());
  for (EditorTrack& t : tracks) {
    if (t.linkedTrackID == t.id()) {
      t.linkedTrackID.reset();
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Sanitizer severed self link for track ") + uuidText(t.id()));
    }
    if (!ids.contains(t.id())) {
      ids.insert(t.id());
      continue;
    }
    const QUuid shared = t.id();
    t = EditorTrack(QUuid::createUuid(), std::as_const(t));
    ids.insert(t.id());
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Sanitizer renumbered duplicate track ") + uuidText(shared) +
                     QStringLiteral(" as ") + uuidText(t.id()));
  }
  for (EditorTrack& t : tracks) {
    if (t.linkedTrackID && !ids.contains(*t.linkedTrackID)) {
      t.linkedTrackID.reset();
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Sanitizer severed broken link for track ") + uuidText(t.id()));
    }
  }

  // A clip and its sound link to each other; links that go round three tracks or more lose the
  // one that closes the loop: following the links from each track in order, the link that leads
  // back into the tracks just followed.
  QHash<QUuid, qsizetype> indexOf;
  indexOf.reserve(tracks.size());
  for (qsizetype i = 0; i < tracks.size(); ++i) indexOf.insert(tracks[i].id(), i);
  std::vector<qsizetype> reachedFrom(size_t(tracks.size()), -1);  // the track whose walk came first
  std::vector<qsizetype> stepOf(size_t(tracks.size()), 0);
  for (qsizetype from = 0; from < tracks.size(); ++from) {
    qsizetype i = from, last = -1, steps = 0;
    while (i >= 0 && reachedFrom[size_t(i)] < 0) {
      reachedFrom[size_t(i)] = from;
      stepOf[size_t(i)] = steps++;
      last = i;
      const std::optional<QUuid>& link = std::as_const(tracks)[i].linkedTrackID;
      i = link ? indexOf.value(*link, -1) : -1;
    }
    if (i < 0 || reachedFrom[size_t(i)] != from || steps - stepOf[size_t(i)] < 3) continue;
    tracks[last].linkedTrackID.reset();
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Sanitizer severed looping link for track ") + uuidText(tracks[last].id()));
  }

  // Compare each track with the next one on its lane, using the times as loaded: the tracks in
  // order of start (stable), each one's successor on its lane found in one pass from the end.
  std::vector<qsizetype> order(size_t(tracks.size()));
  for (qsizetype i = 0; i < tracks.size(); ++i) order[size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&tracks](qsizetype a, qsizetype b) {
    return tracks[a].startTimeInTimeline < tracks[b].startTimeInTimeline;
  });
  std::vector<qsizetype> nextOnLane(order.size(), -1);
  QHash<int64_t, qsizetype> laterOnLane;
  for (size_t k = order.size(); k-- > 0;) {
    const int64_t lane = tracks[order[k]].layerIndex;
    nextOnLane[k] = laterOnLane.value(lane, -1);
    laterOnLane.insert(lane, qsizetype(k));
  }
  const QList<EditorTrack> loaded = tracks;  // shares the list until the first heal writes
  for (size_t k = 0; k < order.size(); ++k) {
    if (nextOnLane[k] < 0) continue;
    const EditorTrack& a = loaded[order[k]];
    const EditorTrack& b = loaded[order[size_t(nextOnLane[k])]];
    const MediaTime aEnd = a.endTimeInTimeline();
    const double gap = b.startTimeInTimeline.seconds() - aEnd.seconds();
    if (gap == 0.0 || std::isnan(gap) || std::fabs(gap) > kDriftEpsilon) continue;
    tracks[order[size_t(nextOnLane[k])]].startTimeInTimeline = aEnd;
    ConsoleLog::line(QStringLiteral("🩹 Engine: Healed timeline float drift gap of ") + formatFixed(gap, 8) +
                     QStringLiteral("s using global epsilon"));
  }
}

}  // namespace tovalen
