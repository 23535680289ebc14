#include "export/export_job.h"

#include "engine/media_check.h"
#include "engine/nolt_editor_engine.h"
#include "export/export_error.h"
#include "platform/av/asset_writer.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/media_pump.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/av/read_ahead_source.h"
#include "platform/system/clock.h"
#include "platform/system/quit_sequence.h"
#include "platform/system/worker.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

namespace tovalen {

namespace {

// Times of the range are exact to a few microseconds at this scale.
constexpr int32_t kRangeTimescale = 600000;
constexpr int kPollIntervalMs = 80;
constexpr double kMaxRunningProgress = 0.99;
constexpr double kMaxMbps = 500;
constexpr int64_t kStillOnlyMaxBitRate = 5'000'000;
// libx264's speed preset: fast enough to export faster than real time on two cores at 1080p.
const QString kX264Preset = QStringLiteral("veryfast");
constexpr int kAudioSampleRate = 44100;
constexpr int kAudioChannels = 2;
constexpr int64_t kAudioBitRate = 192000;
// Pulls read ahead of the encoder: enough to keep it fed while the next frame is composed.
constexpr int kVideoReadAhead = 3;
constexpr int kAudioReadAhead = 16;

bool hasMedia(const CompositionTrack& track) {
  return std::any_of(track.segments().begin(), track.segments().end(),
                     [](const CompositionTrackSegment& s) { return !s.isEmpty; });
}

}  // namespace

// The frames of a timeline without video clips, drawn by a compositor of the export's own from
// the instructions alone: at start, start + 1/fps, ... (accumulated in seconds) before the end;
// a time no instruction covers gives no frame, and a frame that cannot be drawn (a picture that
// can no longer be read) ends the frames with its error.
class ExportStillFrames {
 public:
  ExportStillFrames(std::vector<std::shared_ptr<const NoltVideoInstruction>> instructions, const MediaTime& start,
              const MediaTime& end, int32_t fps, const std::atomic<bool>& stop)
      : instructions_(std::move(instructions)), end_(end), fps_(fps), t_(start.seconds()), stop_(stop) {}

  MediaPull next() {
    for (;;) {
      if (stop_.load()) return exportError::cancelled();
      const MediaTime time = MediaTime::fromSeconds(t_, kRangeTimescale);
      if (time >= end_) return MediaSourceEnd{};
      t_ += 1.0 / fps_;
      const auto covering = std::find_if(instructions_.begin(), instructions_.end(),
                                         [&](const auto& i) { return i->timeRange.containsTime(time); });
      if (covering == instructions_.end()) continue;
      MediaResult<Frame> frame = compositor_.renderPixelBuffer(**covering, time);
      if (!frame) return frame.error();
      frame.value().setPts(time);
      frame.value().setDuration(MediaTime::make(1, fps_));
      return std::move(frame.value());
    }
  }

 private:
  NoltVideoCompositor compositor_;
  std::vector<std::shared_ptr<const NoltVideoInstruction>> instructions_;
  MediaTime end_;
  int32_t fps_;
  double t_;
  const std::atomic<bool>& stop_;
};

int64_t exportVideoBitRate(double mbps, bool compositionHasVideo) {
  if (!(mbps > 0)) return 0;
  auto bits = static_cast<int64_t>(std::min(mbps, kMaxMbps) * 1'000'000.0);
  if (!compositionHasVideo) bits = std::min(bits, kStillOnlyMaxBitRate);
  return bits;
}

std::vector<std::shared_ptr<const NoltVideoInstruction>> exportInstructions(
    const std::vector<std::shared_ptr<const NoltVideoInstruction>>& source, const QSize& renderSize,
    const MediaTime& exportStart) {
  std::vector<std::shared_ptr<const NoltVideoInstruction>> out;
  out.reserve(source.size());
  for (const auto& i : source) out.push_back(forOutput(*i, QSizeF(renderSize), exportStart));
  return out;
}

struct ExportJob::Inputs {
  QPointer<NoltEditorEngine> engine;
  ExportSettings settings;
  double start = 0;
  double duration = 0;
  std::shared_ptr<Clock> clock;
};

// What the pump's threads share with the main thread. Members are declared so that what a
// thread uses outlives the thread: the read-ahead threads pull from the renderer and the stills.
struct ExportJob::Run {
  std::shared_ptr<AssetWriter> writer;
  MediaPump pump{exportError::cancelled(), exportError::writeError()};
  std::unique_ptr<CompositionRenderer> renderer;
  std::unique_ptr<ExportStillFrames> stills;
  std::atomic<bool> stopped{false};
  std::unique_ptr<ReadAheadSource> videoAhead;
  std::unique_ptr<ReadAheadSource> audioAhead;
  std::atomic<double> videoTime{0};
  std::atomic<double> audioTime{0};

  std::mutex mutex;
  bool ended = false;                 // the pump returned
  std::optional<MediaError> result;   // its failure
  std::function<void()> onEnded;      // tells the main thread, without waiting for the next poll
  std::thread thread;

  // Stops every stage (any thread); what runs returns soon.
  void stop() {
    stopped = true;
    pump.cancel();
    if (renderer) renderer->cancel();
  }

  void pumpAll() {
    std::optional<MediaError> failure = pump.run(writer);
    // Nothing pulls any more: end the read-ahead threads, whatever they wait for.
    stopped = true;
    if (renderer) renderer->cancel();
    videoAhead.reset();
    audioAhead.reset();
    {
      std::lock_guard lock(mutex);
      result = std::move(failure);
      ended = true;
    }
    onEnded();
  }

  // Stops the pump and waits for its thread; the owner's thread only, never the pump's own.
  void stopAndJoin() {
    if (!thread.joinable()) return;
    stop();
    thread.join();
  }

  ~Run() { stopAndJoin(); }
};

ExportJob::ExportJob(NoltEditorEngine& engine, const ExportSettings& settings, double start, double duration,
                     QString outputPath)
    : in_(std::make_unique<Inputs>(Inputs{&engine, settings, start, duration, engine.services().clock})),
      outputPath_(std::move(outputPath)) {
  // Quitting stops the export and waits for its thread: no partial file stays behind.
  QuitSequence::add(QuitSequence::Step::cancel, this, [this] { cancel(); });
  QuitSequence::add(QuitSequence::Step::wait, this, [this] {
    if (run_) run_->stopAndJoin();
  });
}

ExportJob::~ExportJob() {
  if (timer_) in_->clock->cancelTimer(timer_);
  // A job dropped while it runs stops here: the pump ends (its writer discards the partial file)
  // and its thread is joined from this one, which owns the run.
  if (run_) run_->stopAndJoin();
  run_.reset();
}

std::shared_ptr<ExportJob> exportTimeline(NoltEditorEngine& engine, const ExportSettings& settings, double start,
                                          double duration, const QString& outputPath) {
  std::shared_ptr<ExportJob> job(new ExportJob(engine, settings, start, duration, outputPath));
  job->schedule(0, &ExportJob::begin);
  return job;
}

void ExportJob::schedule(int delayMs, void (ExportJob::*step)()) {
  std::weak_ptr<ExportJob> weak = weak_from_this();
  timer_ = in_->clock->startTimer(std::chrono::milliseconds(delayMs), [weak, step] {
    if (auto self = weak.lock()) {
      self->timer_ = 0;
      ((*self).*step)();
    }
  });
}

void ExportJob::cancel() {
  if (state_ != State::preparing && state_ != State::running) return;
  cancelRequested_ = true;
  if (run_) run_->stop();
  if (!rebuildWatch_.empty()) {
    for (const auto& c : std::exchange(rebuildWatch_, {})) disconnect(c);
    schedule(0, &ExportJob::begin);
  }
  // A check under way stops at its next file and lets go of the pictures it read; its answer is
  // dropped.
  if (mediaCheck_) {
    std::exchange(mediaCheck_, std::nullopt)->cancel();
    schedule(0, &ExportJob::begin);
  }
}

bool ExportJob::awaitRebuild() {
  NoltEditorEngine* engine = in_->engine;
  if (!engine || !engine->isRebuildPending()) return false;
  // Every change of the pending state comes with one of these: a rebuild starts a generation (so
  // does a reset, which makes the pending one give up), a text edit (re)starts its debounce, the
  // newest rebuild hands over. Each looks again; the job begins on a later turn of the loop.
  const auto recheck = [this] {
    NoltEditorEngine* e = in_->engine;
    if (e && e->isRebuildPending()) return;
    for (const auto& c : std::exchange(rebuildWatch_, {})) disconnect(c);
    schedule(0, &ExportJob::begin);
  };
  rebuildWatch_ = {
      connect(engine, &NoltEditorEngine::rebuildReentrancyCounterChanged, this, recheck),
      connect(engine, &NoltEditorEngine::textUpdateTaskChanged, this, recheck),
      connect(engine, &NoltEditorEngine::rebuildHandedOver, this, recheck),
      connect(engine, &QObject::destroyed, this, recheck),
  };
  return true;
}

void ExportJob::begin() {
  if (cancelRequested_) return end(exportError::cancelled());
  if (awaitRebuild()) return;
  NoltEditorEngine* engine = in_->engine;
  if (engine && checkedGeneration_ != engine->rebuildReentrancyCounter()) return checkMedia();
  if (std::optional<MediaError> e = prepare()) {
    run_.reset();
    return end(std::move(e));
  }
  state_ = State::running;
  std::weak_ptr<ExportJob> weak = weak_from_this();
  run_->onEnded = [weak] {
    postToMainThread([weak] {
      if (auto self = weak.lock()) self->poll();
    });
  };
  // The thread borrows the run: the job owns it and joins the thread before letting it go, so
  // the run is never released (and its thread never joined) on the thread itself.
  run_->thread = std::thread([run = run_.get()] { run->pumpAll(); });
  schedule(kPollIntervalMs, &ExportJob::poll);
}

std::optional<MediaError> ExportJob::checkRange() {
  NoltEditorEngine* engine = in_->engine;
  const std::shared_ptr<PlayerItem> item = engine && engine->player() ? engine->player()->currentItem() : nullptr;
  if (!item || !item->composition()) return exportError::timelineEmpty();
  const double length = engine->masterDuration().seconds();
  if (!(length > 0)) return exportError::timelineEmpty();
  // A range that is not on the timeline would make a file without frames; the end is cut to the
  // timeline's end.
  const double start = in_->start;
  const double duration = in_->duration;
  if (!std::isfinite(start) || start < 0 || start >= length || !std::isfinite(duration) || !(duration > 0))
    return exportError::rangeOutsideTimeline();
  in_->duration = std::min(duration, length - start);
  return std::nullopt;
}

void ExportJob::checkMedia() {
  if (std::optional<MediaError> e = checkRange()) return end(std::move(e));
  NoltEditorEngine* engine = in_->engine;
  // A clip whose media cannot be read would leave grey frames or silence in a file that looks
  // finished: such an export fails, naming the files, before the destination is touched. The
  // files are read on a worker (a picture is decoded whole), and the timeline they were read for
  // is the one rendered: a rebuild since then (an edit) has them read again.
  MediaCheckScope needed;
  needed.range = MediaTimeRange{MediaTime::fromSeconds(in_->start, kRangeTimescale),
                                MediaTime::fromSeconds(in_->duration, kRangeTimescale)};
  needed.pictures = in_->settings.fileType == ExportSettings::FileType::video;
  const int64_t generation = engine->rebuildReentrancyCounter();
  names_ = MediaNames(engine->tracks());
  // The item to render was built from files as they were then: one changed since (replaced,
  // written again) is read again by a new rebuild before anything is rendered.
  struct Answer {
    QList<UnreadableMedia> unreadable;
    QStringList changed;
  };
  mediaCheck_ = Worker::run(
      this,
      [tracks = engine->tracks(), needed, files = engine->itemSources()](const CancelToken& token) {
        Answer answer;
        answer.unreadable = findUnreadableMedia(tracks, needed, [&token] { return token.isCancelled(); });
        if (answer.unreadable.isEmpty() && !token.isCancelled()) answer.changed = NoltEditorEngine::changedFiles(files);
        return answer;
      },
      [this, generation](const Answer& answer) {
        mediaCheck_.reset();
        if (cancelRequested_) return end(exportError::cancelled());
        if (!answer.unreadable.isEmpty()) return end(exportError::unreadableMedia(unreadableMediaText(answer.unreadable)));
        if (!answer.changed.isEmpty()) {
          // A file that changes again and again (still being written) is not exported half-made.
          if (++sourceRebuilds_ > kMaxSourceRebuilds)
            return end(exportError::unreadableMedia(QStringLiteral("Missing or unreadable media: ") + answer.changed.join(QStringLiteral(", ")) +
                                                    QStringLiteral(" kept changing while the export was prepared")));
          NoltEditorEngine* e = in_->engine;
          if (e) e->noteChangedSources(answer.changed);
          return begin();  // after that rebuild, the media are checked again
        }
        checkedGeneration_ = generation;
        begin();
      });
}

std::optional<MediaError> ExportJob::prepare() {
  if (std::optional<MediaError> e = checkRange()) return e;
  NoltEditorEngine* engine = in_->engine;
  const std::shared_ptr<PlayerItem> item = engine->player()->currentItem();
  names_ = MediaNames(engine->tracks());
  const double start = in_->start;
  const double duration = in_->duration;

  const ExportSettings& settings = in_->settings;
  const bool video = settings.fileType == ExportSettings::FileType::video;
  renderSize_ = tovalen::renderSize(settings.resolution, *engine).toSize();
  fps_ = tovalen::framesPerSecond(settings.framerate, *engine);
  const MediaTime startTime = MediaTime::fromSeconds(start, kRangeTimescale);
  const MediaTime durationTime = MediaTime::fromSeconds(duration, kRangeTimescale);

  // The item's own instructions when they are all the editor's, else the engine's cached ones.
  const std::shared_ptr<const VideoComposition> played = item->videoComposition();
  std::vector<std::shared_ptr<const NoltVideoInstruction>> source;
  if (auto cast = played ? NoltVideoInstruction::castInstructions(played->instructions) : std::nullopt) {
    source = std::move(*cast);
  } else {
    for (const CachedInstruction& c : engine->cachedInstructions())
      if (c.instruction) source.push_back(c.instruction);
  }
  std::vector<std::shared_ptr<const NoltVideoInstruction>> instructions =
      exportInstructions(source, renderSize_, startTime);

  const std::shared_ptr<const Composition> composition = item->composition();
  const bool hasVideoTracks = !composition->tracksWithMediaType(MediaType::Video).empty();
  const auto audioTracks = composition->tracksWithMediaType(MediaType::Audio);
  const bool usableAudio = std::any_of(audioTracks.begin(), audioTracks.end(), [](auto* t) { return hasMedia(*t); });
  if (!video && !usableAudio) return exportError::noAudioTracks();

  auto created = AssetWriter::create(outputPath_, video ? MediaFileType::mp4 : MediaFileType::m4a);
  if (!created) return created.error();
  run_ = std::make_shared<Run>();
  Run& run = *run_;
  run.writer = created.value();
  run.videoTime = start;
  run.audioTime = start;

  AssetWriterInput* videoInput = nullptr;
  if (video) {
    VideoWriterSettings vs;
    vs.width = renderSize_.width();
    vs.height = renderSize_.height();
    vs.averageBitRate = exportVideoBitRate(settings.bitrateMbps, hasVideoTracks);
    vs.expectedSourceFrameRate = fps_;
    vs.x264Preset = kX264Preset;
    vs.h264Profile = QStringLiteral("high");
    vs.maxKeyFrameInterval = fps_;
    QString why;
    if (!run.writer->canAddVideoInput(vs, &why)) return MediaError::make(MediaError::InvalidArgument, why);
    videoInput = run.writer->addVideoInput(vs);
  }
  if ((video && hasVideoTracks) || usableAudio) {
    VideoComposition output;
    output.customVideoCompositorClass = played && played->customVideoCompositorClass
                                            ? played->customVideoCompositorClass
                                            : [] { return std::make_shared<NoltVideoCompositor>(); };
    output.renderSize = renderSize_;
    output.frameDuration = MediaTime::make(1, fps_);
    output.instructions.assign(instructions.begin(), instructions.end());
    run.renderer = std::make_unique<CompositionRenderer>(
        composition, std::make_shared<const VideoComposition>(std::move(output)), item->audioMix());
    // A frame that is one clip alone goes to the encoder in the clip's own YUV planes.
    run.renderer->setPassesWholeSourceFrames(true);
    run.renderer->setTimeRange(MediaTimeRange{startTime, durationTime});
    run.renderer->setAudioSettings({kAudioSampleRate, kAudioChannels, 1024});
  }
  if (videoInput) {
    MediaSource frames;
    if (hasVideoTracks) {
      frames = run.renderer->videoSource();
    } else {
      run.stills = std::make_unique<ExportStillFrames>(std::move(instructions), startTime, startTime + durationTime, fps_,
                                                 run.stopped);
      frames = [stills = run.stills.get()] { return stills->next(); };
    }
    run.videoAhead = std::make_unique<ReadAheadSource>(std::move(frames), kVideoReadAhead, exportError::cancelled());
    run.pump.addLane(videoInput, [&run]() -> MediaPull {
      MediaPull pull = run.videoAhead->next();
      if (const auto* frame = std::get_if<Frame>(&pull)) run.videoTime = frame->pts().seconds();
      return pull;
    }, QStringLiteral("com.tovalen.export.video"));
  }
  if (usableAudio) {
    AudioWriterSettings as;
    as.codec = AudioWriterSettings::Codec::aac;
    as.channels = kAudioChannels;
    as.sampleRate = kAudioSampleRate;
    as.bitRate = kAudioBitRate;
    QString why;
    if (!run.writer->canAddAudioInput(as, &why)) return MediaError::make(MediaError::InvalidArgument, why);
    AssetWriterInput* audioInput = run.writer->addAudioInput(as);
    run.audioAhead =
        std::make_unique<ReadAheadSource>(run.renderer->audioSource(), kAudioReadAhead, exportError::cancelled());
    run.pump.addLane(audioInput, [&run]() -> MediaPull {
      MediaPull pull = run.audioAhead->next();
      if (const auto* pcm = std::get_if<AudioBuffer>(&pull)) run.audioTime = pcm->presentationTime.seconds();
      return pull;
    }, QStringLiteral("com.tovalen.export.audio"));
  }
  // A writer that cannot start is reported by the pump, which then writes nothing.
  run.writer->startWriting();
  run.writer->startSession(startTime);
  return std::nullopt;
}

void ExportJob::poll() {
  if (!run_) return;  // ended by an earlier call
  Run& run = *run_;
  bool ended;
  std::optional<MediaError> failure;
  {
    std::lock_guard lock(run.mutex);
    ended = run.ended;
    failure = run.result;
  }
  if (ended) {
    if (timer_) in_->clock->cancelTimer(std::exchange(timer_, 0));
    if (run.thread.joinable()) run.thread.join();
    run_.reset();
    if (!failure) emit progress(1.0);
    return end(std::move(failure));
  }
  const double latest = std::max(run.videoTime.load(), run.audioTime.load());
  const double elapsed = std::max(0.0, latest - in_->start);
  const double fraction = in_->duration > 0 ? elapsed / in_->duration : 0.0;
  schedule(kPollIntervalMs, &ExportJob::poll);
  emit progress(std::min(fraction, kMaxRunningProgress));
}

void ExportJob::end(std::optional<MediaError> error) {
  // Hold on to ourselves: a receiver of the signals may drop the last reference.
  const std::shared_ptr<ExportJob> keep = shared_from_this();
  if (!error) {
    state_ = State::completed;
    emit finished();
    return;
  }
  state_ = cancelRequested_ || error->code == MediaError::Cancelled ? State::cancelled : State::failed;
  if (cancelRequested_) error = exportError::cancelled();
  // The user knows the files they placed, not the copies and proxies clips play in their place.
  error->description = names_.named(error->description);
  error_ = error;
  emit failed(*error);
}

}  // namespace tovalen
