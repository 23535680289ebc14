// The composition rebuild: its 50 ms wait and generation rule, the loading of each clip's source
// track, the hand-over of the new item to the player, the watch over that item's status, the
// 300 ms debounce of text and style edits, and the live audio mix.
//
// A rebuild runs on the main thread as a chain of continuations: the wait is a timer of the
// engine's clock, and each source track that is not in the rebuild's own caches is loaded by the
// media layer on a worker, the chain going on when the result is back on the main thread. A long
// timeline's clips are placed, and its slices made, a bounded amount per turn of the event loop.
// A rebuild gives up, silently, at the first check that finds a newer generation (after the wait,
// after every lookup of a source track and between two turns); once its last slice is made it
// always completes.
#include "engine/nolt_editor_engine.h"

#include "editing/composition_layout.h"
#include "engine/composition_builder.h"
#include "engine/media_names.h"
#include "engine/optimized_copy.h"
#include "model/json_coding.h"
#include "platform/av/asset.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/system/console_log.h"
#include "platform/system/worker.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace tovalen {

using namespace std::chrono_literals;

namespace {

constexpr auto kRebuildWait = 50ms;
constexpr auto kTextRebuildWait = 300ms;
constexpr auto kStatusLookInterval = 100ms;
constexpr int kStatusLooks = 50;
constexpr int32_t kMixTimescale = 600;
// Clips placed in one turn of the event loop; a longer timeline goes on in the next turns, so the
// window keeps answering while thousands of clips are placed.
constexpr int kClipsPerTurn = 1000;
// The instructions made in one turn, counted in tracks (a slice costs one and one more per track
// it shows): a long timeline's tens of thousands of slices are made over several turns too.
constexpr int kSliceWorkPerTurn = 1000;

// Looks at ITEM's status LOOKSLEFT more times, 100 ms apart on CLOCK; a failure is logged and,
// while the player still plays ITEM, shown in ENGINE's banner, naming the user's files of the
// copies and proxies the clips of the item (NAMES) play.
void watchStatus(const std::weak_ptr<Clock>& clock, std::shared_ptr<PlayerItem> item, MediaNames names,
                 QPointer<NoltEditorEngine> engine, int looksLeft) {
  const std::shared_ptr<Clock> running = clock.lock();
  if (!running) return;
  running->startTimer(kStatusLookInterval, [clock, item = std::move(item), names = std::move(names), engine, looksLeft] {
    switch (item->status()) {
      case PlayerItemStatus::ReadyToPlay:
        return;
      case PlayerItemStatus::Failed: {
        const QString message = names.named(item->error().value_or(QStringLiteral("Unknown composition error")));
        ConsoleLog::line(QStringLiteral("❌ Engine: PlayerItem failed — ") + ConsoleLog::outside(message));
        // The banner speaks of what plays: an item a newer rebuild replaced no longer does.
        if (engine && engine->player() && engine->player()->currentItem() == item) engine->setCompositionError(message);
        return;
      }
      case PlayerItemStatus::Unknown:
        if (looksLeft > 1) watchStatus(clock, item, names, engine, looksLeft - 1);
        return;
    }
  });
}

// What the rebuild learns of one file it places a clip from, read on a worker: the clip's source
// track in it, the file as it was read, and for a proxy whether it still stands for the clip's
// own file.
struct SourceLoad {
  enum class Proxy { none, stands, sourceChanged, sourceMissing };
  std::optional<AssetTrack> track;       // none where the file holds no such track or cannot be read
  std::optional<FileIdentity> identity;  // of the file read
  Proxy proxy = Proxy::none;
  std::optional<FileIdentity> source;    // the file a standing proxy stands for, as it was made from
  bool recorded = false;                 // a proxy that records the file it was made from
  MediaTime soundPacket;                 // of the clip's own file, for a video clip (invalid: unknown)

  // Reads ASSET's tracks of the kind the clip plays (audio: the one at INDEX, the first past the
  // file's tracks or below zero); a proxy is checked against SOURCEPATH, the clip's own file.
  static SourceLoad of(const Asset& asset, bool audio, int64_t index, const std::optional<QString>& sourcePath) {
    SourceLoad load;
    const auto probed = asset.probe();
    if (!probed) return load;
    const AssetInfo& info = *probed.value();
    load.identity = info.identity;
    if (sourcePath) {
      load.recorded = info.madeFrom.has_value();
      // The proxy records the file it was made from; it plays for the clip only while that file
      // holds those bytes. A file that is not there cannot be checked, and neither plays.
      switch (madeFromStanding(info.madeFrom, *sourcePath)) {
        case MadeFromStanding::sourceMissing: load.proxy = Proxy::sourceMissing; return load;
        case MadeFromStanding::sourceChanged: load.proxy = Proxy::sourceChanged; return load;
        case MadeFromStanding::stands: load.proxy = Proxy::stands; load.source = info.madeFrom; break;
      }
    }
    const std::vector<AssetTrack> tracks = info.tracksOfType(audio ? MediaType::Audio : MediaType::Video);
    if (tracks.empty()) return load;
    // How far a video clip's pictures may fall short of its sound is the clip's own file's: a
    // proxy's sound is PCM in packets of its writer's choosing.
    if (!audio) {
      if (!sourcePath) {
        load.soundPacket = tovalen::soundPacket(info.tracks);
      } else if (const auto own = Asset::createForPath(*sourcePath)->probe()) {
        load.soundPacket = tovalen::soundPacket(own.value()->tracks);
      }
    }
    const bool indexed = audio && index >= 0 && index < static_cast<int64_t>(tracks.size());
    load.track = tracks[indexed ? static_cast<size_t>(index) : 0];
    return load;
  }
};

// Whether the hand-over would read the same from A as from B: the same track list (shared, so
// unchanged), length, orientation, preview and frame rate.
bool sameHandOver(const CompositionBuilder::HandOver& a, const CompositionBuilder::HandOver& b) {
  return a.tracks.isSharedWith(b.tracks) && a.timelineLength.strictlyEqual(b.timelineLength) &&
         a.portrait == b.portrait && a.outputPreview == b.outputPreview && a.fps == b.fps;
}

}  // namespace

struct NoltEditorEngine::CompositionRebuild {
  CompositionRebuild(int64_t generation_, bool portrait, Completion done_)
      : generation(generation_), builder(portrait), done(std::move(done_)) {}

  int64_t generation;
  CompositionBuilder builder;
  QList<EditorTrack> tracks;      // the timeline as the rebuild read it (shared, not copied)
  std::vector<qsizetype> order;   // its visible tracks in placing order
  size_t next = 0;                // the clip being placed, in that order
  bool slicesRestarted = false;   // the slices were made again from a changed timeline
  const EditorTrack& clip() const { return tracks.at(order[next]); }
  // What the hand-over reads of ENGINE now.
  static CompositionBuilder::HandOver handOverState(const NoltEditorEngine& engine) {
    CompositionBuilder::HandOver state;
    state.tracks = engine.tracks_;
    state.timelineLength = engine.masterDuration_;
    state.portrait = engine.isPortraitMode_;
    state.outputPreview = engine.isOutputPreview_;
    state.fps = engine.projectFPS_;
    return state;
  }
  bool proxyRefused = false;  // the clip being placed plays its own file: its proxy cannot be read
  // The proxies found not to stand for their clips' files: their clips play their own.
  QSet<QUrl> refusedProxies;
  // The proxies found to stand for their clips' files: their records of those files' pictures are
  // read.
  QSet<QUrl> standingProxies;
  // The constant-frame-rate copies looked at, by copy and the user's file it was made from, each
  // with whether it still stands for that file: the clips of one that does not play the file.
  QHash<std::pair<QUrl, QUrl>, bool> copies;
  // The media files read, as they were then (itemSources() once handed over).
  QHash<QString, FileIdentity> files;
  // The files of this rebuild and the source tracks found in them, video tracks by file and
  // audio tracks by file and track index. A source track carries its time range, so one lookup
  // gives both. Only found tracks are kept: a file that failed is tried again by its next clip.
  QHash<QUrl, std::shared_ptr<Asset>> assets;
  QHash<QString, AssetTrack> videoTracks;
  QHash<QString, AssetTrack> audioTracks;
  QHash<QString, MediaTime> soundPackets;  // of each video track's file, by the same key
  // The result of the load made for the clip being placed, under its cache key.
  std::optional<std::pair<QString, std::optional<AssetTrack>>> loaded;
  Completion done;
};

void NoltEditorEngine::setAudioTrackMap(QHash<QUuid, int32_t> v) { store(audioTrackMap_, std::move(v), &NoltEditorEngine::audioTrackMapChanged); }
void NoltEditorEngine::setCachedInstructions(std::vector<CachedInstruction> v) { store(cachedInstructions_, std::move(v), &NoltEditorEngine::cachedInstructionsChanged); }
void NoltEditorEngine::setCompositionError(std::optional<QString> v) {
  importFailures_.clear();  // another text, or none, takes the banner's place
  store(compositionError_, std::move(v), &NoltEditorEngine::compositionErrorChanged);
}

bool NoltEditorEngine::isRebuildPending() const {
  // An edit's rebuild first waits for its turn of the event loop, a text edit's for its debounce.
  if (queuedRebuilds_ > 0 || textUpdateTask_.isPending()) return true;
  return newestRebuild_ == rebuildReentrancyCounter_ && handedOverRebuild_ < newestRebuild_;
}

void NoltEditorEngine::rebuildComposition(Completion done) {
  // A failed import stays in the banner: the rebuild does not retry it.
  if (importFailures_.isEmpty()) setCompositionError(std::nullopt);
  ++rebuildReentrancyCounter_;
  const int64_t generation = rebuildReentrancyCounter_;
  newestRebuild_ = generation;
  // Announced once the new generation counts as pending: whoever waits for it sees it so.
  emit rebuildReentrancyCounterChanged();
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  // Each request waits on its own; only the newest generation goes on after the wait.
  clock().startTimer(kRebuildWait, [self, generation, done] {
    if (!self) return;
    auto run = std::make_shared<CompositionRebuild>(generation, self->isPortraitMode_, done);
    if (!self->passesCheckpoint(*run)) return;
    self->audioTrackMap_.clear();
    emit self->audioTrackMapChanged();
    run->tracks = self->tracks_;
    run->order = placingOrder(run->tracks);
    self->placeClips(run);
  });
}

bool NoltEditorEngine::passesCheckpoint(CompositionRebuild& run) {
  if (run.generation == rebuildReentrancyCounter_) return true;
  endWork();
  if (run.done) run.done();
  return false;
}

void NoltEditorEngine::placeClips(const std::shared_ptr<CompositionRebuild>& run) {
  for (int placed = 0; run->next < run->order.size();) {
    if (placed == kClipsPerTurn) {
      goOnNextTurn(run, &NoltEditorEngine::placeClips);
      return;
    }
    switch (placeCurrentClip(run)) {
      case ClipStep::Done:
        ++run->next;
        ++placed;
        run->proxyRefused = false;
        run->loaded.reset();
        break;
      case ClipStep::Waiting:
      case ClipStep::GaveUp:
        return;
    }
  }
  run->builder.beginFinish(CompositionRebuild::handOverState(*this));
  // A timeline placed over several turns makes its first slices in a turn of their own too.
  if (run->order.size() > size_t(kClipsPerTurn)) {
    goOnNextTurn(run, &NoltEditorEngine::finishSlices);
  } else {
    finishSlices(run);
  }
}

void NoltEditorEngine::goOnNextTurn(const std::shared_ptr<CompositionRebuild>& run,
                                    void (NoltEditorEngine::*step)(const std::shared_ptr<CompositionRebuild>&)) {
  QPointer<NoltEditorEngine> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, run, step] {
        if (self && self->passesCheckpoint(*run)) (self->*step)(run);
      },
      Qt::QueuedConnection);
}

NoltEditorEngine::ClipStep NoltEditorEngine::placeCurrentClip(const std::shared_ptr<CompositionRebuild>& run) {
  const EditorTrack& clip = run->clip();
  const bool audio = clip.isAudioOnly;
  const int64_t index = clip.audioTrackIndex.value_or(0);
  // A copy is looked at once per rebuild, before any of its clips is placed.
  const bool isCopy = clip.assetURL && clip.originalSourceURL;
  const std::pair<QUrl, QUrl> copy = isCopy ? std::pair(*clip.assetURL, *clip.originalSourceURL) : std::pair<QUrl, QUrl>();
  if (isCopy && !run->copies.contains(copy)) {
    checkCopy(run);
    return ClipStep::Waiting;
  }
  const bool copyStands = !isCopy || run->copies.value(copy);
  const std::optional<QUrl> source = copyStands ? clip.assetURL : clip.originalSourceURL;
  if (clip.proxyURL && run->refusedProxies.contains(*clip.proxyURL)) run->proxyRefused = true;
  for (;;) {
    // A proxy stands in for the copy, never for the file a copy no longer stands for.
    const bool useProxy = clip.proxyURL && !run->proxyRefused && copyStands;
    const std::optional<QUrl> url = useProxy ? clip.proxyURL : source;
    if (!url) return ClipStep::Done;  // stills and overlays carry no media
    QString key = url->toString(QUrl::FullyEncoded);
    if (audio) key += QLatin1Char('#') + QString::number(index);
    QHash<QString, AssetTrack>& cache = audio ? run->audioTracks : run->videoTracks;
    std::optional<AssetTrack> track;
    if (const auto cached = cache.constFind(key); cached != cache.cend()) {
      track = *cached;
    } else if (run->loaded && run->loaded->first == key) {
      track = std::exchange(run->loaded, std::nullopt)->second;
    } else {
      loadSourceTrack(run, *url, key);
      return ClipStep::Waiting;
    }
    if (!passesCheckpoint(*run)) return ClipStep::GaveUp;

    const bool readable = track && track->timeRange.start.isNumeric() && track->timeRange.duration.isNumeric();
    if (useProxy && run->refusedProxies.contains(*url)) {
      // Found not to stand for the clip's file as the track was loaded: the file plays.
      run->proxyRefused = true;
      continue;
    }
    if (!readable && useProxy && clip.assetURL) {
      // A proxy only stands in for the file; when it cannot be read the file itself plays.
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Cannot read the proxy ") +
                       ConsoleLog::outside(url->isLocalFile() ? url->toLocalFile() : url->toString()) +
                       QStringLiteral(" of track ") + uuidText(clip.id()) + QStringLiteral(" — playing its own file."));
      run->proxyRefused = true;
      continue;
    }
    if (!readable) return ClipStep::Done;
    // A proxy or copy found to stand for the clip's file is read with the records it keeps of that
    // file's pictures; whatever else a clip plays is read as it is.
    const bool standsIn = useProxy ? run->standingProxies.contains(*url) : isCopy && copyStands;
    const std::optional<int32_t> lane = run->builder.placeClip(clip, *run->assets.value(*url), *track,
                                                               run->soundPackets.value(key, MediaTime::invalid()), standsIn);
    if (lane && audio) {
      audioTrackMap_.insert(clip.id(), *lane);
      emit audioTrackMapChanged();
    }
    return ClipStep::Done;
  }
}

void NoltEditorEngine::loadSourceTrack(const std::shared_ptr<CompositionRebuild>& run, const QUrl& url, const QString& key) {
  std::shared_ptr<Asset>& asset = run->assets[url];
  if (!asset) asset = Asset::create(url);
  const EditorTrack& clip = run->clip();
  const bool audio = clip.isAudioOnly;
  const int64_t index = clip.audioTrackIndex.value_or(0);
  // A proxy is checked against the clip's own file as it is loaded.
  const bool proxy = clip.proxyURL && *clip.proxyURL == url && clip.assetURL;
  const std::optional<QString> sourcePath = proxy ? localPathForURL(*clip.assetURL) : std::nullopt;
  const std::optional<QUrl> sourceURL = proxy ? clip.assetURL : std::nullopt;
  Worker::run(
      this,
      [asset, audio, index, sourcePath, proxy](const CancelToken&) {
        // A proxy of a clip whose file is not local stands for nothing that can be checked.
        if (proxy && !sourcePath) {
          SourceLoad refused;
          refused.proxy = SourceLoad::Proxy::sourceMissing;
          return refused;
        }
        return SourceLoad::of(*asset, audio, index, sourcePath);
      },
      [this, run, key, audio, url, sourceURL, sourcePath](SourceLoad load) {
        // What the clip plays, as it was read, and for a proxy the file it stands for.
        const bool plays = load.proxy == SourceLoad::Proxy::none || load.proxy == SourceLoad::Proxy::stands;
        if (const std::optional<QString> path = localPathForURL(url); plays && load.identity && path)
          run->files.insert(*path, *load.identity);
        if (load.proxy == SourceLoad::Proxy::stands && sourcePath && load.source) {
          run->files.insert(*sourcePath, *load.source);
          run->standingProxies.insert(url);
        }
        if (load.proxy == SourceLoad::Proxy::sourceChanged || load.proxy == SourceLoad::Proxy::sourceMissing) {
          run->refusedProxies.insert(url);
          if (load.proxy == SourceLoad::Proxy::sourceChanged) {
            dropStaleProxy(url, *sourceURL, load.recorded);
          } else {
            ConsoleLog::line(QStringLiteral("⚠️ Engine: The proxy ") + ConsoleLog::outside(url.fileName()) +
                             QStringLiteral(" is not used: its file ") +
                             ConsoleLog::outside(sourcePath ? *sourcePath : sourceURL->toString()) +
                             QStringLiteral(" cannot be found to check that it still stands for it."));
          }
        }
        if (load.track) (audio ? run->audioTracks : run->videoTracks).insert(key, *load.track);
        if (load.track && !audio) run->soundPackets.insert(key, load.soundPacket);
        run->loaded = std::make_pair(key, load.track);
        placeClips(run);
      });
}

void NoltEditorEngine::checkCopy(const std::shared_ptr<CompositionRebuild>& run) {
  const QUrl copyURL = *run->clip().assetURL;
  const QUrl sourceURL = *run->clip().originalSourceURL;
  Worker::run(
      this, [copyURL, sourceURL](const CancelToken&) { return CopyStanding::of(copyURL, sourceURL); },
      [this, run, copyURL, sourceURL](const CopyStanding& found) {
        using State = CopyStanding::State;
        run->copies.insert(std::pair(copyURL, sourceURL), found.state == State::stands);
        const std::optional<QString> sourcePath = localPathForURL(sourceURL);
        switch (found.state) {
          case State::stands:
            // The user's file, as the copy records it, is one the item is built from: a change of
            // it is noticed as a change of any clip's file is.
            if (sourcePath && found.source) run->files.insert(*sourcePath, *found.source);
            break;
          case State::sourceChanged:
          case State::copyUnreadable:
            dropStaleCopy(copyURL, sourceURL, found.state == State::copyUnreadable);
            break;
          case State::sourceMissing:
            ConsoleLog::line(QStringLiteral("⚠️ Engine: The constant-frame-rate copy ") + ConsoleLog::outside(copyURL.fileName()) +
                             QStringLiteral(" is not used: its file ") +
                             ConsoleLog::outside(sourcePath ? *sourcePath : sourceURL.toString()) +
                             QStringLiteral(" cannot be found to check that it still stands for it."));
            break;
        }
        placeClips(run);
      });
}

void NoltEditorEngine::finishSlices(const std::shared_ptr<CompositionRebuild>& run) {
  // What the hand-over reads may have changed since the last turn (an edit that waits for a
  // rebuild of its own, such as a text being typed): the slices then start again from it, so the
  // item handed over is made from the timeline as it stands. Only the first time over several
  // turns: edits made faster than the slices would otherwise keep the item from ever coming.
  const CompositionBuilder::HandOver now = CompositionRebuild::handOverState(*this);
  int budget = kSliceWorkPerTurn;
  if (!sameHandOver(run->builder.finishingState(), now)) {
    run->builder.beginFinish(now);
    if (run->slicesRestarted) budget = std::numeric_limits<int>::max();
    run->slicesRestarted = true;
  }
  if (!run->builder.finishSome(budget)) {
    goOnNextTurn(run, &NoltEditorEngine::finishSlices);
    return;
  }
  handOver(run);
}

void NoltEditorEngine::handOver(const std::shared_ptr<CompositionRebuild>& run) {
  // From the last slices to the seek nothing else runs on the main thread, so no one sees a
  // half-built item.
  CompositionBuilder::Result result = run->builder.endFinish(services_.makePlayerItem);
  setCachedInstructions(std::move(result.instructions));
  QStringList images;
  for (const EditorTrack& t : std::as_const(run->tracks)) {
    if (!t.imageURL || !t.isVisible) continue;
    if (const std::optional<QString> path = localPathForURL(*t.imageURL)) images.append(*path);
  }
  recordItemSources(std::move(run->files), images);

  const bool wasPlaying = isPlaying_;
  const MediaTime playhead = currentTime_;
  const std::shared_ptr<PlayerItem> item = result.item;
  QPointer<Player> handedTo(player_);
  player_->replaceCurrentItem(item);
  QPointer<NoltEditorEngine> self(this);
  seek(playhead, [self, run, item, wasPlaying, handedTo] {
    if (!self) return;
    // Playback that ran before the rebuild runs on, at normal speed. A reset during the seek
    // has put a new, empty player in place: starting that one would make its next item play
    // while the engine shows itself stopped.
    if (wasPlaying && handedTo && handedTo == self->player_) self->player_->play();
    watchStatus(self->services_.clock, item, MediaNames(run->tracks), self, kStatusLooks);
    self->handedOverRebuild_ = std::max(self->handedOverRebuild_, run->generation);
    emit self->rebuildHandedOver();
    if (self) self->endWork();
    if (run->done) run->done();
  });
}

void NoltEditorEngine::startRebuild() {
  ++queuedRebuilds_;
  startTask([this](Completion done) {
    --queuedRebuilds_;
    rebuildComposition(std::move(done));
  });
}

void NoltEditorEngine::scheduleDebouncedRebuild() {
  QPointer<NoltEditorEngine> self(this);
  textUpdateTask_.start(kTextRebuildWait, [self] {
    if (!self) return;
    self->beginWork();
    self->rebuildComposition([self] { if (self) self->endWork(); });
  });
  emit textUpdateTaskChanged();
}

void NoltEditorEngine::refreshAudioMix() {
  const std::shared_ptr<PlayerItem> item = player_->currentItem();
  if (!item || !item->composition()) return;
  const Composition& composition = *item->composition();
  std::map<int32_t, AudioMixInputParameters> parameters;
  for (const qsizetype index : placingOrder(tracks_)) {
    const EditorTrack& clip = tracks_[index];
    if (!clip.isAudioOnly) continue;
    const auto lane = audioTrackMap_.constFind(clip.id());
    if (lane == audioTrackMap_.cend() || !composition.trackWithTrackID(*lane)) continue;
    AudioMixInputParameters& params = parameters.try_emplace(*lane, *lane).first->second;
    // The envelope as the rebuild makes it, from the clip's own start rounded to 1/600 s.
    const MediaTime length = clip.timeRangeInAsset.duration.scaledBySpeed(clip.playbackRate);
    const MediaTime start = clip.startTimeInTimeline.convertScale(kMixTimescale);
    const MediaTime end = (clip.startTimeInTimeline + length).convertScale(kMixTimescale);
    addClipEnvelope(params, clip, start, end, length, kMixTimescale);
  }
  std::vector<AudioMixInputParameters> inputs;
  for (const auto& [laneID, params] : parameters) inputs.push_back(params);
  AudioMix mix;
  mix.setInputParameters(std::move(inputs));
  // Also an empty mix: every lane then plays at its full level.
  item->setAudioMix(std::move(mix));
}

}  // namespace tovalen
