// The background work an import starts: the ProRes proxy of its file and the constant-frame-rate
// copy of problematic media, each swapped in on the main thread when it is ready.
//
// Neither is an edit: no undo step is recorded and the project is not marked as changed. Both
// look at the tracks as they are when their work ends, so clips that were deleted meanwhile are
// left alone, and a proxy made from a file that a clip no longer plays is not attached to it.
// The proxy task waits on the engine's clock; the analyses, copies and exports run on workers.
// Media whose frames are larger than H.264 allows at its highest level gets neither: a proxy or a
// copy of it would hold gigabytes of pictures for minutes; its clips play the original file.
#include "engine/nolt_editor_engine.h"

#include "engine/media_optimizer.h"
#include "engine/proxy_generator.h"
#include "model/json_coding.h"
#include "platform/av/asset.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/worker.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovalen {

using namespace std::chrono_literals;

namespace {

constexpr auto kProxyDelay = 2000ms;
constexpr double kFullHDPixels = 1920.0 * 1080.0;
constexpr double kProResBitsPerSecondAtFullHD = 147'000'000.0;

// Bytes of a ProRes 422 proxy of SECONDS at SIZE; nothing when that is no 64-bit number.
std::optional<int64_t> proxySizeEstimate(double seconds, const QSize& size) {
  const double bytes = seconds * (double(size.width()) * double(size.height()) / kFullHDPixels) *
                       kProResBitsPerSecondAtFullHD * 0.125;
  if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0 || bytes < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(bytes);
}

QString megabytes(int64_t bytes) { return QString::number(bytes / 1'000'000); }

// The largest frame of H.264's highest level (6.2): 139,264 macroblocks of 16 x 16 pixels. 8K UHD
// (7680 x 4320) and DCI 8K (8192 x 4320) lie within it; an 8192 x 8192 frame is nearly twice as large.
constexpr int64_t kMaxBackgroundWorkPixels = int64_t(139'264) * 256;

// Why no proxy or copy is made of frames of SIZE ("its W x H frames exceed ..."), or nothing.
std::optional<QString> tooLargeForBackgroundWork(const QSize& size) {
  if (size.isEmpty() || int64_t(size.width()) * size.height() <= kMaxBackgroundWorkPixels) return std::nullopt;
  return QStringLiteral("its %1x%2 frames exceed the %3-megapixel limit of background work")
      .arg(size.width())
      .arg(size.height())
      .arg(formatFixed(double(kMaxBackgroundWorkPixels) / 1e6, 1));
}

}  // namespace

MediaOptimizer::~MediaOptimizer() = default;

void NoltEditorEngine::generateProResProxy(const QUrl& sourceURL, const QList<QUuid>& clipIDs) {
  ++runningMediaTasks_;
  QPointer<NoltEditorEngine> self(this);
  // A reset or another project's opening takes the clips away: their proxy is not made then.
  const int64_t project = projectsOpened_;
  clock().startTimer(kProxyDelay, [self, sourceURL, clipIDs, project] {
    if (!self) return;
    if (self->projectsOpened_ != project) return self->finishProxyTask(sourceURL, project);
    self->makeProxy(sourceURL, clipIDs, project);
  });
}

void NoltEditorEngine::finishProxyTask(const QUrl& sourceURL, int64_t project) {
  finishMediaTask();
  if (proxiesUnderWay_.value(sourceURL, -1) == project) proxiesUnderWay_.remove(sourceURL);
}

void NoltEditorEngine::cancelProxyJobs() {
  // Each ends cancelled and reports back, and is forgotten then.
  for (const std::shared_ptr<ProxyGenerator::Job>& job : proxyJobs_) job->cancel();
}

void NoltEditorEngine::makeProxy(const QUrl& sourceURL, const QList<QUuid>& clipIDs, int64_t project) {
  const std::shared_ptr<Asset> asset = Asset::create(sourceURL);
  asset->load(this, [this, sourceURL, clipIDs, project](const MediaResult<std::shared_ptr<const AssetInfo>>& probed) {
    if (projectsOpened_ != project) return finishProxyTask(sourceURL, project);
    const QString name = ConsoleLog::outside(sourceURL.fileName());
    const std::vector<AssetTrack> video = probed ? probed.value()->tracksOfType(MediaType::Video) : std::vector<AssetTrack>{};
    if (!video.empty()) {
      const QSize stored = video.front().naturalSize;
      if (const std::optional<QString> why = tooLargeForBackgroundWork(stored)) {
        ConsoleLog::line(QStringLiteral("⚠️ Engine: Skipping ProRes proxy for ") + name + QStringLiteral(" — ") + *why +
                         QStringLiteral("; the clip plays the original file."));
        finishProxyTask(sourceURL, project);
        return;
      }
      const QSize size = stored.isValid() && !stored.isEmpty() ? stored : QSize(1920, 1080);
      const MediaTime duration = probed.value()->duration;
      const double seconds = duration.isNumeric() ? duration.seconds() : 0.0;
      const int64_t limit = services_.appConfig->maxProxySizeBytes();
      // An estimate that is no number (an endless stream) counts as too large.
      const std::optional<int64_t> estimate = proxySizeEstimate(seconds, size);
      if (!estimate || *estimate > limit) {
        ConsoleLog::line(QStringLiteral("⚠️ Engine: Skipping ProRes proxy for ") + name + QStringLiteral(" — estimated size ") +
                         (estimate ? megabytes(*estimate) : QStringLiteral("unknown")) + QStringLiteral(" MB exceeds ") +
                         megabytes(limit) + QStringLiteral(" MB limit."));
        finishProxyTask(sourceURL, project);
        return;
      }
    }
    auto job = std::make_shared<std::shared_ptr<ProxyGenerator::Job>>();
    *job = ProxyGenerator::generateProxy(sourceURL, this, [this, sourceURL, clipIDs, name, project, job](const ProxyGenerator::Result& result) {
      finishProxyTask(sourceURL, project);
      std::erase(proxyJobs_, *job);
      if (projectsOpened_ != project) {
        // Its clips went with the project: a proxy that was complete before the cancel reached it
        // goes too.
        if (const QUrl* made = std::get_if<QUrl>(&result)) {
          startInPool(nullptr, [url = *made] { ProxyGenerator::removeProxy(url); });
        }
        return;
      }
      if (const auto* failure = std::get_if<ProxyGenerator::ProxyError>(&result)) {
        ConsoleLog::line(QStringLiteral("⚠️ Engine: Proxy generation failed for ") + name + QStringLiteral(": ") +
                         ConsoleLog::outside(failure->localizedDescription()));
        return;
      }
      applyGeneratedProxy(std::get<QUrl>(result), clipIDs, sourceURL);
    });
    proxyJobs_.push_back(*job);
  });
}

void NoltEditorEngine::applyGeneratedProxy(const QUrl& proxyURL, const QList<QUuid>& clipIDs, const QUrl& sourceURL) {
  // Recorded whatever happens next, so that a reset removes the file.
  QSet<QUrl> proxies = activeProxyURLs_;
  proxies.insert(proxyURL);
  setActiveProxyURLs(std::move(proxies));
  for (const QUuid& id : clipIDs) {
    const auto clip = std::find_if(tracks_.cbegin(), tracks_.cend(), [&id](const EditorTrack& t) { return t.id() == id; });
    if (clip == tracks_.cend()) continue;
    if (clip->assetURL && *clip->assetURL == sourceURL) {
      const qsizetype index = clip - tracks_.cbegin();
      editTracks([index, &proxyURL](QList<EditorTrack>& list) { list[index].proxyURL = proxyURL; });
    } else {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Discarding poisoned proxy because asset was already optimized."));
    }
  }
  startRebuild();
}

void NoltEditorEngine::optimizeProblematicMedia(const std::shared_ptr<Asset>& asset, bool forceNormalization, int64_t limit,
                                                const QUuid& clipID, const QUrl& sourceURL) {
  CopyTask task;
  task.clipID = clipID;
  task.sourceURL = sourceURL;
  task.forceNormalization = forceNormalization;
  task.limit = limit;
  task.project = projectsOpened_;
  analyzeForCopy(asset, std::move(task));
}

void NoltEditorEngine::analyzeForCopy(const std::shared_ptr<Asset>& asset, CopyTask task) {
  const std::shared_ptr<MediaOptimizer> optimizer = services_.mediaOptimizer;
  if (!optimizer) return;
  ++runningMediaTasks_;
  optimizer->analyze(asset, this, [this, asset, optimizer, task](MediaOptimizer::Profile profile) {
    if (!profile.requiresOptimization && !task.forceNormalization) {
      finishCopyTask(task);
      return;
    }
    // The probe is cached since the import: this is quick.
    asset->loadTracks(MediaType::Video, this, [this, optimizer, task, profile](const MediaResult<std::vector<AssetTrack>>& video) {
      if (video && !video->empty()) {
        // The copy is written at the size its pictures are shown.
        if (const std::optional<QString> why = tooLargeForBackgroundWork(video->front().displaySize())) {
          ConsoleLog::line(QStringLiteral("⚠️ Engine: Problematic media detected for ") + uuidText(task.clipID) +
                           QStringLiteral(", but ") + *why + QStringLiteral("; the clip keeps its original file."));
          finishCopyTask(task);
          return;
        }
      }
      copyProblematicMedia(optimizer, task, profile.projectedSizeBytes);
    });
  });
}

void NoltEditorEngine::finishCopyTask(const CopyTask& task) {
  finishMediaTask();
  if (copiesUnderWay_.value(task.sourceURL, -1) == task.project) copiesUnderWay_.remove(task.sourceURL);
}

void NoltEditorEngine::copyProblematicMedia(const std::shared_ptr<MediaOptimizer>& optimizer, const CopyTask& task,
                                            int64_t projectedSizeBytes) {
  const QString id = uuidText(task.clipID);
  const QString mb = megabytes(projectedSizeBytes);
  if (!(task.limit >= projectedSizeBytes || task.forceNormalization)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Problematic media detected for ") + id + QStringLiteral(", but projected size (") +
                     mb + QStringLiteral(" MB) exceeds auto-transcode limit."));
    finishCopyTask(task);
    return;
  }
  ConsoleLog::line(QStringLiteral("⚠️ Engine: Problematic media detected (VFR/Drift/NanoTimescale) for ") + id +
                   QStringLiteral(". Projected cache size: ") + mb +
                   QStringLiteral(" MB. Initiating background CFR optimization..."));
  const QUrl destination = optimizer->newCopyURL();
  optimizer->transcode(task.sourceURL, destination, this, [this, id, task, destination](std::optional<MediaError> error) {
    if (error) {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Optimization failed for ") + id + QStringLiteral(" - ") +
                       ConsoleLog::outside(error->description));
      finishCopyTask(task);
      return;
    }
    // Whether the linked sound can follow depends on the copy having sound of its own.
    Asset::create(destination)->loadTracks(MediaType::Audio, this,
                                           [this, task, destination](const MediaResult<std::vector<AssetTrack>>& audio) {
                                             finishCopyTask(task);
                                             // Another project's clips, which went with it.
                                             if (task.project != projectsOpened_) return;
                                             swapProblematicClip(task.clipID, destination, audio && !audio->empty(), task.sourceURL,
                                                                 task.others);
                                           });
  });
}

void NoltEditorEngine::swapProblematicClip(const QUuid& clipID, const QUrl& copyURL, bool copyHasAudio, const QUrl& sourceURL,
                                           const QList<QUuid>& others) {
  auto indexOf = [this](const QUuid& id) -> qsizetype {
    const auto it = std::find_if(tracks_.cbegin(), tracks_.cend(), [&id](const EditorTrack& t) { return t.id() == id; });
    return it == tracks_.cend() ? -1 : it - tracks_.cbegin();
  };
  const qsizetype clip = indexOf(clipID);
  if (clip < 0) return;  // deleted meanwhile: the copy stays in the cache folder
  auto pointAtCopy = [this, &copyURL, &sourceURL](qsizetype index) {
    editTracks([index, &copyURL, &sourceURL](QList<EditorTrack>& list) {
      EditorTrack& t = list[index];
      // The clip goes on showing the user's file, not the copy's name in the cache folder, and the
      // project keeps that file: the copy stands for it only while it is unchanged.
      if (!t.originalFileName) t.originalFileName = sourceURL.fileName();
      t.originalSourceURL = sourceURL;
      t.assetURL = copyURL;
      t.proxyURL.reset();
    });
  };
  pointAtCopy(clip);
  QSet<qsizetype> swapped{clip};
  if (const std::optional<QUuid> linked = tracks_.at(clip).linkedTrackID) {
    const qsizetype partner = indexOf(*linked);
    if (partner >= 0 && copyHasAudio) {
      pointAtCopy(partner);
      swapped.insert(partner);
    } else if (partner >= 0) {
      // Its sound would be gone: the linked clip keeps playing the original file.
      ConsoleLog::line(QStringLiteral("⚠️ Engine: The optimized copy of ") + uuidText(clipID) +
                       QStringLiteral(" has no sound; its linked audio clip keeps the original file."));
    }
  }
  for (const QUuid& id : others) {
    const qsizetype other = indexOf(id);
    if (other < 0 || swapped.contains(other) || tracks_.at(other).assetURL != sourceURL) continue;
    if (tracks_.at(other).isAudioOnly && !copyHasAudio) continue;
    pointAtCopy(other);
    swapped.insert(other);
  }
  startRebuild();
  ConsoleLog::line(QStringLiteral("✅ Engine: Seamlessly swapped problematic clip ") + uuidText(clipID) +
                   QStringLiteral(" with stable CFR media."));
}

}  // namespace tovalen
