#include "platform/av/media_pump.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tovalen {

namespace {

std::mutex& hooksMutex() {
  static std::mutex m;
  return m;
}

MediaPump::Hooks& processHooks() {
  static MediaPump::Hooks hooks;
  return hooks;
}

PcmFormat pcmFormat(const AudioBuffer& b) {
  if (b.format == AudioSampleFormat::Int16) return b.interleaved ? PcmFormat::int16Interleaved : PcmFormat::int16Planar;
  return b.interleaved ? PcmFormat::float32Interleaved : PcmFormat::float32Planar;
}

bool appendBuffer(AssetWriterInput& input, const AudioBuffer& b) {
  std::vector<const void*> planes;
  planes.reserve(b.planes.size());
  for (const QByteArray& plane : b.planes) planes.push_back(plane.constData());
  // A planar block names one plane per channel; one that does not is refused, not over-read.
  if (!b.interleaved && static_cast<int>(planes.size()) < b.channelCount) return false;
  return input.appendPcm(planes.data(), b.frameCount, pcmFormat(b), b.channelCount, b.sampleRate, b.presentationTime);
}

}  // namespace

std::optional<MediaError> readingFailure(const AssetReader& reader) {
  switch (reader.status()) {
    case AssetReader::Status::Failed:
      return reader.error().value_or(MediaError::make(MediaError::CorruptData, QStringLiteral("Reading the source failed.")));
    case AssetReader::Status::Cancelled:
      // Outputs of a cancelled reader run dry early: that is no end of the media.
      return MediaError::make(MediaError::Cancelled, QStringLiteral("The reading was cancelled."));
    default:
      return std::nullopt;
  }
}

MediaSource readerSource(AssetReader& reader, VideoTrackOutput* output, const MediaTimeRange& span,
                         std::function<void(const Frame&)> seen) {
  struct Shown {
    AssetReader* reader;
    VideoTrackOutput* output;
    MediaTime start, end;  // numeric, or invalid where the span sets no bound
    std::optional<Frame> current, next;
    bool primed = false;
    std::function<void(const Frame&)> seen;

    std::optional<Frame> take() {
      std::optional<Frame> f = output->copyNextFrame();
      if (f && seen) seen(*f);
      return f;
    }
    // The next picture that shows before the end, or nothing.
    std::optional<Frame> read() {
      std::optional<Frame> f = take();
      if (f && end.isNumeric() && f->pts().isNumeric() && f->pts() >= end) return std::nullopt;  // never shows
      return f;
    }

    MediaPull operator()() {
      if (!primed) {
        primed = true;
        // The picture showing at the start: the latest at or before it, else the first after it,
        // which shows from the start too.
        current = take();
        next = current ? read() : std::nullopt;
        while (next && start.isNumeric() && next->pts().isNumeric() && next->pts() <= start) {
          current = std::move(next);
          next = read();
        }
        if (current && start.isNumeric()) current->setPts(start);
      }
      if (!current) {
        if (auto failure = readingFailure(*reader)) return *failure;
        return MediaSourceEnd{};
      }
      Frame out = std::move(*current);
      current = std::move(next);
      next = current ? read() : std::nullopt;
      // A picture lasts until the next one shows, the last until the end.
      const MediaTime until = current ? current->pts() : end;
      if (until.isNumeric() && out.pts().isNumeric() && until > out.pts()) out.setDuration(until - out.pts());
      return out;
    }
  };
  Shown shown{&reader, output, MediaTime::invalid(), MediaTime::invalid(), {}, {}, false, std::move(seen)};
  if (span.start.isNumeric()) shown.start = span.start;
  if (span.start.isNumeric() && span.duration.isNumeric()) shown.end = span.end();
  return shown;
}

MediaSource readerSource(AssetReader& reader, AudioTrackOutput* output) {
  return [&reader, output]() -> MediaPull {
    if (auto buffer = output->copyNextBuffer()) return std::move(*buffer);
    if (auto failure = readingFailure(reader)) return *failure;
    return MediaSourceEnd{};
  };
}

struct MediaPump::Lane {
  AssetWriterInput* input = nullptr;
  MediaSource source;
  QString label;
  int64_t appended = 0;  // on the lane's thread only
};

struct MediaPump::State {
  enum class Phase { idle, running, finishing, stopping, done };

  MediaError cancelledError;
  MediaError writingFailed;
  std::vector<Lane> lanes;  // fixed once run() starts
  Hooks hooks;              // copied when run() starts

  std::atomic<bool> cancelled{false};  // raised under the mutex, so run() cannot miss it
  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::idle;
  size_t ended = 0;                    // lanes whose source ended and whose input is finished
  bool stopped = false;                // a lane found the writer no longer writing
  std::optional<MediaError> failure;   // the first source failure
  std::shared_ptr<AssetWriter> writer;  // while run() runs

  // A lane ended: cleanly (its input is finished), with ERROR, or finding the writer stopped.
  void laneEnded(std::optional<MediaError> error, bool writerStopped) {
    {
      std::lock_guard lock(mutex);
      if (error) {
        if (!failure) failure = std::move(error);
      } else if (writerStopped) {
        stopped = true;
      } else {
        ++ended;
      }
    }
    changed.notify_all();
  }
};

MediaPump::MediaPump(MediaError cancelled, MediaError writingFailed) : s_(std::make_unique<State>()) {
  s_->cancelledError = std::move(cancelled);
  s_->writingFailed = std::move(writingFailed);
}

MediaPump::~MediaPump() = default;

void MediaPump::setHooks(Hooks hooks) {
  std::lock_guard lock(hooksMutex());
  processHooks() = std::move(hooks);
}

void MediaPump::addLane(AssetWriterInput* input, MediaSource source, const QString& label) {
  std::lock_guard lock(s_->mutex);
  if (s_->phase != State::Phase::idle || !input || !source) return;
  s_->lanes.push_back(Lane{input, std::move(source), label, 0});
}

bool MediaPump::isCancelled() const { return s_->cancelled.load(); }

void MediaPump::cancel() {
  std::shared_ptr<AssetWriter> finishing;
  {
    std::lock_guard lock(s_->mutex);
    s_->cancelled = true;
    if (s_->phase == State::Phase::finishing) finishing = s_->writer;
  }
  s_->changed.notify_all();
  // While the file is finished no source runs any more, so stopping the writer here waits only
  // for the writer's own work; before that, run() stops it once woken.
  if (finishing) finishing->cancelWriting();
}

void MediaPump::pumpLane(size_t index) {
  State& s = *s_;
  Lane& lane = s.lanes[index];
  AssetWriterInput& input = *lane.input;
  // A lane that stops for good stops the writer from its own thread (which waits only for running
  // appends): while the writer writes, its worker would call this lane again at once.
  auto stop = [&](std::optional<MediaError> failure) {
    s.laneEnded(std::move(failure), true);
    s.writer->cancelWriting();
  };
  while (input.isReadyForMoreMediaData()) {
    // A cancelled pump pulls and appends nothing more; run() reports the cancel.
    if (isCancelled()) return stop(std::nullopt);
    MediaPull pull = lane.source();
    if (isCancelled()) return stop(std::nullopt);
    bool appended;
    if (const auto* frame = std::get_if<Frame>(&pull)) {
      appended = input.append(*frame);
    } else if (const auto* pcm = std::get_if<AudioBuffer>(&pull)) {
      if (pcm->frameCount <= 0 || pcm->planes.empty()) continue;
      appended = appendBuffer(input, *pcm);
    } else if (std::holds_alternative<MediaSourceEnd>(pull)) {
      input.markAsFinished();
      return s.laneEnded(std::nullopt, s.writer->status() != AssetWriterStatus::writing);
    } else {
      return stop(std::get<MediaError>(std::move(pull)));
    }
    if (!appended) return stop(std::nullopt);  // the writer failed or refused the media
    ++lane.appended;
    if (s.hooks.appended) s.hooks.appended(*this, static_cast<int>(index), lane.appended);
  }
  // Not ready: the writer holds this lane back (it calls again later) or has stopped.
  if (s.writer->status() != AssetWriterStatus::writing) s.laneEnded(std::nullopt, true);
}

std::optional<MediaError> MediaPump::run(const std::shared_ptr<AssetWriter>& writer) {
  State& s = *s_;
  {
    std::lock_guard lock(s.mutex);
    if (s.phase != State::Phase::idle || !writer) return s.writingFailed;
    s.phase = State::Phase::running;
    s.writer = writer;
    std::lock_guard hooksLock(hooksMutex());
    s.hooks = processHooks();
  }
  const bool started = writer->status() == AssetWriterStatus::writing;
  if (started && !isCancelled()) {
    for (size_t i = 0; i < s.lanes.size(); ++i)
      s.lanes[i].input->requestMediaDataWhenReady(s.lanes[i].label, [this, i] { pumpLane(i); });
  }
  bool finish;
  {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] {
      return !started || s.cancelled || s.failure || s.stopped || s.ended == s.lanes.size();
    });
    finish = started && !s.cancelled && !s.failure && !s.stopped;
    s.phase = finish ? State::Phase::finishing : State::Phase::stopping;
  }
  bool whole = false;
  if (finish) {
    if (s.hooks.finishing) s.hooks.finishing(*this);
    whole = writer->finishWriting();
  } else {
    writer->cancelWriting();
  }
  // Both calls joined every lane's thread: no source runs any more.
  std::lock_guard lock(s.mutex);
  s.phase = State::Phase::done;
  s.writer.reset();
  if (whole) return std::nullopt;
  if (s.cancelled) return s.cancelledError;
  if (s.failure) return s.failure;
  if (writer->status() == AssetWriterStatus::failed && writer->error()) return writer->error();
  return s.writingFailed;
}

}  // namespace tovalen
