// Recording sessions: a ".noltmeta" manifest of the companion recorder opened as a new timeline.
//
// The assembly replaces the whole timeline in one undoable step ("Open Session"): it empties the
// tracks and markers, then places the session's clips back to back from zero ("standard" clips
// first), each as a video track on lane 0 linked to its sound on lane 1, plus the microphone on
// lane 2 for clips recorded with two audio tracks, with the clip's markers; the project frame
// rate follows the first placed clip, and the composition is rebuilt once at the end.
//
// Media is probed through the asynchronous asset loads, so the main thread stays free while a
// clip is read. Everything here runs on the main thread, one clip after another. Openings queue:
// one that arrives while another is being assembled starts when that one is done, so two
// sessions never interleave on one track list.
//
// A session names its media from outside: the manifest itself must be a readable regular file
// of bounded size, clip paths that are not absolute resolve against the manifest's own folder
// (a desktop program's working directory means nothing), and a clip without a usable length is
// left out rather than placed as a track of no length or one that runs backwards.
#include "engine/nolt_editor_engine.h"

#include "engine/track_manifest_conversion.h"
#include "model/json_coding.h"
#include "model/session_manifest.h"
#include "platform/av/asset.h"
#include "platform/system/console_log.h"
#include "platform/system/percent_decoding.h"
#include "platform/system/regular_file.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace tovalen {

namespace {

constexpr qint64 kMaxManifestBytes = qint64(16) * 1024 * 1024;
constexpr int32_t kFallbackTimescale = 600;
const QString kOpenSessionAction = QStringLiteral("Open Session");
const QString kStandardCapture = QStringLiteral("standard");
const QString kHighlightCapture = QStringLiteral("nolt");

// The media file a clip's "url" names: a "file://" URL (the only form that can fail), an
// absolute path taken literally, or a percent-encoded path (used as written when it does not
// decode) that resolves against the manifest's folder when relative. Nothing when the path
// holds a control character: the file opened would not be the one named.
std::optional<QUrl> resolveClipURL(const QString& text, const QString& manifestFolder) {
  QUrl url;
  if (text.startsWith(QStringLiteral("file://"))) {
    url = QUrl(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
  } else if (text.startsWith(QLatin1Char('/'))) {
    url = QUrl::fromLocalFile(text);
  } else {
    const QString path = percentDecoded(text).value_or(text);
    url = QUrl::fromLocalFile(QDir(manifestFolder).absoluteFilePath(path));
  }
  if (hasControlCharacter(url.toLocalFile())) return std::nullopt;
  return url;
}

// One of a clip's tracks: everything at its construction value except what places it.
EditorTrack sessionTrack(const QUrl& url, const MediaTime& length, const MediaTime& start, int64_t lane,
                         bool isAudioOnly, std::optional<int64_t> audioTrackIndex) {
  EditorTrack track;
  track.assetURL = url;
  track.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), length};
  track.startTimeInTimeline = start;
  track.layerIndex = lane;
  track.isAudioOnly = isAudioOnly;
  track.audioTrackIndex = audioTrackIndex;
  return track;
}

TimelineMarker sessionMarker(const MediaTime& time, TimelineMarkerType type, std::optional<QString> label) {
  TimelineMarker marker;
  marker.id = QUuid::createUuid();
  marker.time = time;
  marker.type = type;
  marker.label = std::move(label);
  return marker;
}

QString clipCount(qsizetype n) { return QString::number(n) + QStringLiteral(" clip(s)"); }

}  // namespace

struct NoltEditorEngine::SessionAssembly {
  qsizetype manifestClipCount = 0;
  QString manifestFolder;
  QList<NoltMetaClip> clips;  // "standard" clips first, each group in manifest order
  qsizetype next = 0;         // the next clip of `clips` to place
  qsizetype placedClips = 0;
  MediaTime placement = MediaTime::zero();
  Completion done;
};

void NoltEditorEngine::openSession(const QUrl& url, Completion done) {
  enqueueSessionWork([this, url, done](Completion finished) {
    readAndAssembleSession(url, [done, finished] {
      if (done) done();
      finished();
    });
  });
}

void NoltEditorEngine::assembleSession(const NoltMeta& meta, const QString& manifestFolder, Completion done) {
  enqueueSessionWork([this, meta, manifestFolder, done](Completion finished) {
    runSessionAssembly(meta, manifestFolder, [done, finished] {
      if (done) done();
      finished();
    });
  });
}

void NoltEditorEngine::enqueueSessionWork(std::function<void(Completion done)> work) {
  beginWork();  // counted from the request until the work has finished
  sessionQueue_.push_back(std::move(work));
  if (!sessionRunning_) runNextSessionWork();
}

void NoltEditorEngine::runNextSessionWork() {
  if (sessionQueue_.empty()) {
    sessionRunning_ = false;
    return;
  }
  sessionRunning_ = true;
  std::function<void(Completion)> work = std::move(sessionQueue_.front());
  sessionQueue_.pop_front();
  QPointer<NoltEditorEngine> self(this);
  // Started on a later turn of the event loop: the caller returns before anything changes.
  QMetaObject::invokeMethod(this, [self, work = std::move(work)] {
    if (!self) return;
    work([self] {
      if (!self) return;
      self->endWork();
      self->runNextSessionWork();
    });
  }, Qt::QueuedConnection);
}

void NoltEditorEngine::readAndAssembleSession(const QUrl& url, Completion done) {
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
  NoltMeta meta;
  std::optional<QString> failure;
  if (!url.isLocalFile()) {
    failure = path + QStringLiteral(" is not a local file");
  } else {
    QByteArray bytes;
    failure = RegularFile::read(path, kMaxManifestBytes, &bytes);
    if (!failure) {
      try {
        JsonLimits limits;
        limits.maxBytes = kMaxManifestBytes;
        meta = NoltMeta::decode(bytes, limits);
      } catch (const JsonCodingError& e) {
        failure = e.description();
      }
    }
  }
  if (failure) {
    ConsoleLog::line(QStringLiteral("❌ Assembler: Failed to load .noltmeta — ") + ConsoleLog::outside(*failure));
    setCompositionError(QStringLiteral("Could not read session manifest: ") + *failure);
    if (done) done();
    return;
  }
  ConsoleLog::line(QStringLiteral("📋 Assembler: Loaded manifest ") + ConsoleLog::outside(meta.id) + QStringLiteral(" — ") +
                   clipCount(meta.clips.size()));
  runSessionAssembly(meta, QFileInfo(path).absolutePath(), std::move(done));
}

void NoltEditorEngine::runSessionAssembly(const NoltMeta& meta, const QString& manifestFolder, Completion done) {
  pushUndo(kOpenSessionAction);
  // The session is a new, unsaved timeline: a save must ask for a file rather than overwrite the
  // project that was open before.
  setCurrentProjectURL(std::nullopt);

  setTracks({});
  setMarkers({});
  setCurrentTime(MediaTime::zero());
  setMasterDuration(MediaTime::zero());
  setSelectedTrackID(std::nullopt);
  setCompositionError(std::nullopt);

  auto assembly = std::make_shared<SessionAssembly>();
  assembly->manifestClipCount = meta.clips.size();
  assembly->manifestFolder = manifestFolder;
  assembly->done = std::move(done);
  for (const NoltMetaClip& clip : meta.clips) {
    if (clip.captureMode == kStandardCapture) assembly->clips.append(clip);
  }
  for (const NoltMetaClip& clip : meta.clips) {
    if (clip.captureMode != kStandardCapture) assembly->clips.append(clip);
  }
  placeSessionClips(assembly);
}

void NoltEditorEngine::placeSessionClips(const std::shared_ptr<SessionAssembly>& assembly) {
  // Clips that do not resolve are passed over here, in a loop; each other clip goes on once its
  // media has been read.
  while (assembly->next < assembly->clips.size()) {
    const NoltMetaClip& clip = assembly->clips[assembly->next++];
    const std::optional<QUrl> url = resolveClipURL(clip.url, assembly->manifestFolder);
    if (!url) {
      ConsoleLog::line(QStringLiteral("⚠️ Assembler: Skipping clip with invalid URL: ") + ConsoleLog::outside(clip.url));
      continue;
    }
    const std::shared_ptr<Asset> asset = Asset::create(*url);
    loadClipDuration(asset, clip.durationSeconds, [this, assembly, asset, url = *url](const MediaTime& length) {
      const NoltMetaClip& current = assembly->clips[assembly->next - 1];
      if (!length.isNumeric() || length <= MediaTime::zero()) {
        ConsoleLog::line(QStringLiteral("⚠️ Assembler: Skipping clip with invalid duration: ") +
                         ConsoleLog::outside(current.url));
        placeSessionClips(assembly);
        return;
      }
      if (assembly->placedClips > 0) {
        appendSessionClip(*assembly, url, length);
        placeSessionClips(assembly);
        return;
      }
      conformProjectFPS(asset, [this, assembly, url, length] {
        appendSessionClip(*assembly, url, length);
        placeSessionClips(assembly);
      });
    });
    return;
  }
  finishSessionAssembly(assembly);
}

void NoltEditorEngine::appendSessionClip(SessionAssembly& assembly, const QUrl& url, const MediaTime& length) {
  const NoltMetaClip& clip = assembly.clips[assembly.next - 1];
  const MediaTime start = assembly.placement;
  EditorTrack video = sessionTrack(url, length, start, 0, false, std::nullopt);
  EditorTrack appAudio = sessionTrack(url, length, start, 1, true, clip.appAudioTrackIndex);
  video.linkedTrackID = appAudio.id();
  appAudio.linkedTrackID = video.id();
  editTracks([&video](QList<EditorTrack>& list) { list.append(video); });
  editTracks([&appAudio](QList<EditorTrack>& list) { list.append(appAudio); });
  if (clip.hasDualTrackAudio) {
    const EditorTrack mic = sessionTrack(url, length, start, 2, true, clip.micAudioTrackIndex);
    editTracks([&mic](QList<EditorTrack>& list) { list.append(mic); });
  }

  for (const NoltMetaMarker& m : clip.markers) {
    const TimelineMarkerType type = enumFromRawValue<TimelineMarkerType>(m.type).value_or(TimelineMarkerType::highlight);
    markers_.append(sessionMarker(start + MediaTime::fromSeconds(m.time, kFallbackTimescale), type, m.label));
    emit markersChanged();
  }
  if (clip.captureMode == kHighlightCapture) {
    markers_.append(sessionMarker(start, TimelineMarkerType::nolt, QStringLiteral("Highlight")));
    emit markersChanged();
  }

  ++assembly.placedClips;
  assembly.placement = assembly.placement + length;
}

void NoltEditorEngine::finishSessionAssembly(const std::shared_ptr<SessionAssembly>& assembly) {
  updateMasterDuration();
  // The recovery copy must show the whole session: when the assembly outlasted the auto-save
  // countdown its undo step started, that auto-save wrote a part of the timeline.
  if (!autoSaveTask_.isPending()) scheduleAutoSave();
  QPointer<NoltEditorEngine> self(this);
  rebuildComposition([self, assembly] {
    if (!self) return;
    ConsoleLog::line(QStringLiteral("✅ Assembler: Session ready — ") + clipCount(assembly->manifestClipCount) +
                     QStringLiteral(", ") + QString::number(self->markers_.size()) + QStringLiteral(" marker(s)"));
    if (assembly->done) assembly->done();
  });
}

void NoltEditorEngine::loadClipDuration(const std::shared_ptr<Asset>& asset, double fallbackSeconds,
                                        std::function<void(const MediaTime& length)> done) {
  asset->loadDuration(this, [fallbackSeconds, done = std::move(done)](const MediaResult<MediaTime>& duration) {
    if (duration && duration.value().isNumeric() && duration.value().seconds() > 0) {
      done(duration.value());
    } else {
      done(MediaTime::fromSeconds(fallbackSeconds, kFallbackTimescale));
    }
  });
}

void NoltEditorEngine::conformProjectFPS(const std::shared_ptr<Asset>& asset, Completion done) {
  asset->loadTracks(MediaType::Video, this, [this, done = std::move(done)](const MediaResult<std::vector<AssetTrack>>& videoTracks) {
    if (videoTracks && !videoTracks.value().empty()) {
      const float rate = videoTracks.value().front().nominalFrameRate;
      if (rate > 0) setProjectFPS(conformedFrameRate(rate));
    }
    if (done) done();
  });
}

}  // namespace tovalen
