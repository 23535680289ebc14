// Files becoming clips: the dispatch by extension, the still-image import, the probe of a media
// file (with the conform of an empty project's frame rate) and the placing of its new clips.
//
// Every import that reaches the timeline is one undoable step, recorded before its first change;
// the switch to 9:16 and the conformed frame rate lie outside that step and survive an undo. New
// clips go on lanes above all existing ones. Only local regular files are imported: anything else
// is refused with one line and changes nothing, as is a video whose pictures are larger than the
// pixel limit, a sound file that holds no sample and a picture that cannot be drawn
// (checkPictures, shared by every way of placing a picture). A file refused, or one that is no
// media the probe can read, is named with the reason in the window's error banner.
//
// A probe or a picture's check runs on a worker and the import goes on on the main thread when
// it is back, so other work, another import included, may run in between; each import reads the
// tracks, lanes and timeline length when its own steps run.
#include "engine/nolt_editor_engine.h"

#include "engine/import_file_kinds.h"
#include "engine/media_check.h"
#include "model/json_coding.h"
#include "platform/av/asset.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/regular_file.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovalen {

namespace {

const QString kImportImageAction = QStringLiteral("Import Image");
const QString kImportMediaAction = QStringLiteral("Import Media");
constexpr double kImageSeconds = 5.0;
constexpr int32_t kImportTimescale = 600;
constexpr int32_t kForcedNormalizationTimescale = 100000;

QString displayPath(const QUrl& url) { return ConsoleLog::outside(url.isLocalFile() ? url.toLocalFile() : url.toString()); }

bool isStillImageName(const QUrl& url) { return importFileKind(url) == ImportFileKind::picture; }

// The box that shows a picture of SIZE at 40 % of the canvas width with its proportions kept,
// at most 80 % of the canvas height; (0.6, 0.2) when the picture has no size.
QSizeF imageBoxSize(const QSize& size, bool portrait) {
  if (size.width() <= 0 || size.height() <= 0) return QSizeF(0.6, 0.2);
  const double aspect = double(size.width()) / double(size.height());
  const double canvas = portrait ? 1080.0 / 1920.0 : 1920.0 / 1080.0;
  const double height = 0.4 * canvas / aspect;
  if (height > 0.8) return QSizeF(0.8 * aspect / canvas, 0.8);
  return QSizeF(0.4, height);
}

// REASON for the banner: the file's path written as its quoted name, no closing full stop.
QString bannerReason(const QUrl& url, QString reason) {
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
  QString fileName = url.fileName();
  if (fileName.isEmpty()) fileName = QFileInfo(QDir::cleanPath(path)).fileName();
  if (fileName.isEmpty()) fileName = path;
  const QString name = QLatin1Char('"') + fileName + QLatin1Char('"');
  if (!path.isEmpty()) reason.replace(path, name);
  reason = reason.trimmed();
  while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  if (!reason.contains(name)) reason = name + QStringLiteral(": ") + reason;
  return reason;
}

}  // namespace

void NoltEditorEngine::reportImportFailure(const QUrl& url, const QString& reason) {
  QStringList failures = std::move(importFailures_);
  failures.append(bannerReason(url, reason));
  setCompositionError(QStringLiteral("Could not import media: ") + failures.join(QStringLiteral("; ")) + QLatin1Char('.'));
  importFailures_ = std::move(failures);
}

void NoltEditorEngine::loadMedia(const QUrl& url, std::optional<MediaTime> start, Completion done) {
  ConsoleLog::line(QStringLiteral("🎬 Engine: Attempting to load: ") + displayPath(url));
  // Files named from outside (links, drops) are opened only as local regular files: a device, a
  // FIFO or a folder must neither block an import nor end up as a clip.
  std::optional<QString> refusal;
  if (!url.isLocalFile()) {
    refusal = displayPath(url) + QStringLiteral(" is not a local file");
  } else {
    refusal = RegularFile::checkReadable(url.toLocalFile());
  }
  if (refusal) {
    refuseImport(url, *refusal);
    if (done) startTask([done](Completion finished) { done(); finished(); });
    return;
  }
  const bool image = isStillImageName(url);
  startTask([this, url, start, done, image](Completion finished) {
    auto both = [done, finished] {
      if (done) done();
      finished();
    };
    if (image) {
      importImage(url, start, both);
    } else {
      importMedia(url, start, both);
    }
  });
}

void NoltEditorEngine::checkPictures(const QList<QUrl>& urls,
                                     std::function<void(const QList<CheckedPicture>& checked)> then) {
  beginWork();
  Worker::run(
      this,
      [urls](const CancelToken& token) {
        // One picture decoded at a time: the memory of a check is that of the largest picture.
        QHash<QUrl, CheckedPicture> seen;
        QList<CheckedPicture> checked;
        for (const QUrl& url : urls) {
          if (token.isCancelled()) break;
          auto found = seen.constFind(url);
          if (found == seen.cend()) found = seen.insert(url, checkPicture(url));
          checked.append(*found);
        }
        return checked;
      },
      [this, then = std::move(then)](const QList<CheckedPicture>& checked) {
        then(checked);
        endWork();
      },
      nullptr, pictureChecks_);
}

void NoltEditorEngine::refuseImport(const QUrl& url, const QString& reason) {
  ConsoleLog::line(QStringLiteral("⚠️ Engine: Media not imported: ") + ConsoleLog::outside(reason));
  reportImportFailure(url, reason);
}

void NoltEditorEngine::importImage(const QUrl& url, std::optional<MediaTime> start, Completion done) {
  // The picture is looked at as the compositor will draw it: decoded, its size in pixels turned
  // upright by its EXIF orientation (a phone's portrait photo is often stored sideways).
  checkPictures({url}, [this, url, start, done](const QList<CheckedPicture>& checked) {
    if (checked.at(0).refusal) {
      refuseImport(url, *checked.at(0).refusal);
      if (done) done();
      return;
    }
    placeImage(url, checked.at(0).size, start, done);
  });
}

void NoltEditorEngine::placeImage(const QUrl& url, const QSize& size, std::optional<MediaTime> start, Completion done) {
  pushUndo(kImportImageAction);
  const MediaTime duration = MediaTime::fromSeconds(kImageSeconds, kImportTimescale);
  const MediaTime at = start.value_or(masterDuration_);
  if (tracks_.isEmpty() && size.width() < size.height()) {
    setIsPortraitMode(true);
    ConsoleLog::line(QStringLiteral("🎬 Engine: Detected Portrait Image, switching to 9:16 mode."));
  }

  EditorTrack clip;
  clip.imageURL = url;
  clip.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), duration};
  clip.startTimeInTimeline = at;
  clip.layerIndex = nextLayerIndex();
  clip.isAudioOnly = false;
  clip.boxSize = imageBoxSize(size, isPortraitMode_);
  editTracks([&clip](QList<EditorTrack>& list) { list.append(clip); });
  updateMasterDuration();
  setSelectedTrackID(clip.id());
  const QString name = ConsoleLog::outside(url.fileName());
  rebuildComposition([name, done] {
    ConsoleLog::line(QStringLiteral("🖼️ Engine: Integrated static image: ") + name);
    if (done) done();
  });
}

void NoltEditorEngine::importMedia(const QUrl& url, std::optional<MediaTime> start, Completion done) {
  const std::shared_ptr<Asset> asset = Asset::create(url);
  asset->load(this, [this, url, start, done](const MediaResult<std::shared_ptr<const AssetInfo>>& probed) {
    if (!probed) {
      ConsoleLog::line(QStringLiteral("❌ Engine: Failed to load media at ") + displayPath(url) +
                       QStringLiteral(". Error: ") + ConsoleLog::outside(probed.error().description));
      reportImportFailure(url, probed.error().description);
      if (done) done();
      return;
    }
    const AssetInfo& info = *probed.value();
    const std::vector<AssetTrack> video = info.tracksOfType(MediaType::Video);
    const std::vector<AssetTrack> audio = info.tracksOfType(MediaType::Audio);
    // A sound file none of whose tracks holds a sample (a WAV file of its header alone, or bytes
    // that only look like MP3 frames) would be clips of no length that play nothing.
    if (video.empty() && !audio.empty() && std::none_of(audio.cbegin(), audio.cend(), holdsSamples)) {
      refuseImport(url, holdsNoMediaText(url.toLocalFile(), MediaType::Audio));
      if (done) done();
      return;
    }

    ImportedMedia media;
    media.sourceURL = url;
    media.start = start;
    media.timeRange = MediaTimeRange{MediaTime::zero(), info.duration};
    media.videoTrackCount = static_cast<int>(video.size());
    media.audioTrackCount = static_cast<int>(audio.size());
    if (!video.empty()) {
      const AssetTrack& first = video.front();
      // Phones store portrait video as a landscape frame with a quarter turn: the picture as it
      // is shown decides.
      const QSize shown = first.displaySize();
      media.isPortrait = shown.width() < shown.height();
      const MediaTime& length = first.timeRange.duration;
      if (length.isNumeric() && length.timescale() > kForcedNormalizationTimescale) {
        media.forceNormalization = true;
        ConsoleLog::line(QStringLiteral("⚠️ Engine: Dangerous AI timescale detected (") + QString::number(length.timescale()) +
                         QStringLiteral("). Forcing background CFR normalization."));
      }
      conformProjectFPS(first.nominalFrameRate);
    }
    integrateImportedMedia(media);
    if (done) done();
  });
}

void NoltEditorEngine::conformProjectFPS(float nominalFrameRate) {
  if (!tracks_.isEmpty()) return;
  const float rate = nominalFrameRate > 0 ? nominalFrameRate : 30.0f;  // NaN is not > 0
  static constexpr int32_t kStandardRates[] = {24, 25, 30, 48, 50, 60, 120, 240};
  int32_t best = 30;
  float smallest = std::numeric_limits<float>::max();
  for (const int32_t standard : kStandardRates) {
    const float distance = std::fabs(rate - static_cast<float>(standard));
    if (distance < smallest) {  // strictly nearer: of two equally near rates the lower stays
      best = standard;
      smallest = distance;
    }
  }
  setProjectFPS(best);
  ConsoleLog::line(QStringLiteral("🎬 Engine: Conformed Project FPS from ") + formatFloat(rate) + QStringLiteral(" to standard ") +
                   QString::number(projectFPS_) + QStringLiteral(" to prevent timeline timescale overflow."));
}

void NoltEditorEngine::integrateImportedMedia(const ImportedMedia& media) {
  pushUndo(kImportMediaAction);
  if (media.isPortrait && tracks_.isEmpty()) {
    setIsPortraitMode(true);
    ConsoleLog::line(QStringLiteral("🎬 Engine: Detected Portrait Media, switching to 9:16 mode."));
  }
  const MediaTime start = media.start.value_or(masterDuration_);
  const int64_t lane = nextLayerIndex();
  auto makeClip = [&](int64_t layer, bool audioOnly, std::optional<int64_t> audioTrackIndex) {
    EditorTrack clip;
    clip.assetURL = media.sourceURL;
    clip.timeRangeInAsset = media.timeRange;
    clip.startTimeInTimeline = start;
    clip.layerIndex = layer;
    clip.isAudioOnly = audioOnly;
    clip.audioTrackIndex = audioTrackIndex;
    return clip;
  };
  auto append = [this](const EditorTrack& clip) { editTracks([&clip](QList<EditorTrack>& list) { list.append(clip); }); };

  QList<QUuid> newIDs;
  const int n = media.audioTrackCount;
  if (media.videoTrackCount > 0 && n > 0) {
    EditorTrack video = makeClip(lane, false, std::nullopt);
    EditorTrack sound = makeClip(lane + 1, true, 0);
    video.linkedTrackID = sound.id();
    sound.linkedTrackID = video.id();
    append(video);
    append(sound);
    setSelectedTrackID(video.id());
    newIDs = {video.id(), sound.id()};
    for (int i = 1; i < n; ++i) {
      const EditorTrack more = makeClip(lane + 1 + i, true, i);
      append(more);
      newIDs.append(more.id());
    }
    ConsoleLog::line(QStringLiteral("✅ Engine: Integrated linked Video + ") +
                     (n == 1 ? QStringLiteral("audio track") : QString::number(n) + QStringLiteral(" audio tracks")) +
                     QStringLiteral("."));
  } else if (media.videoTrackCount == 0 && n > 0) {
    for (int i = 0; i < n; ++i) {
      const EditorTrack clip = makeClip(lane + i, true, i == 0 ? std::nullopt : std::optional<int64_t>(i));
      append(clip);
      if (i == 0) setSelectedTrackID(clip.id());
      newIDs.append(clip.id());
    }
    ConsoleLog::line(QStringLiteral("✅ Engine: Integrated ") + QString::number(n) + QStringLiteral(" audio-only track(s)."));
    importTranscriptSidecar(media.sourceURL, start);
  } else {
    const EditorTrack clip = makeClip(lane, false, std::nullopt);
    append(clip);
    setSelectedTrackID(clip.id());
    newIDs = {clip.id()};
    ConsoleLog::line(QStringLiteral("✅ Engine: Integrated single track (AudioOnly: false)"));
  }
  updateMasterDuration();

  if (media.videoTrackCount > 0) generateProResProxy(media.sourceURL, newIDs);
  startRebuild();
  const AppConfigManager& config = *services_.appConfig;
  if (!config.enableMediaOptimization() || !services_.mediaOptimizer) return;
  const int64_t limit = config.maxAutoTranscodeSizeBytes();
  for (const QUuid& id : std::as_const(newIDs)) {
    const auto clip = std::find_if(tracks_.cbegin(), tracks_.cend(), [&id](const EditorTrack& t) { return t.id() == id; });
    if (clip == tracks_.cend() || clip->isAudioOnly || !clip->assetURL) continue;
    optimizeProblematicMedia(Asset::create(*clip->assetURL), media.forceNormalization, limit, id, media.sourceURL);
  }
}

}  // namespace tovalen
