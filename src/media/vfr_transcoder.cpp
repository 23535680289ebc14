#include "media/vfr_transcoder.h"

#include "core/frame_grid.h"
#include "platform/av/asset_reader.h"
#include "platform/av/asset_writer.h"
#include "platform/av/media_pump.h"
#include "platform/system/background_jobs.h"
#include "platform/system/file_identity.h"
#include "platform/system/quit_sequence.h"
#include "platform/system/worker.h"

#include <QFile>

#include <array>
#include <deque>
#include <cmath>
#include <limits>

namespace tovalen {

namespace {

// Frame rates a clip may have without counting as odd, in frames per second.
constexpr std::array<double, 11> kStandardFrameRates = {23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 120, 240};

bool isStandardRate(double fps) {
  for (double r : kStandardFrameRates)
    if (std::abs(r - fps) < 0.1) return true;  // NaN matches none
  return false;
}

double secondsOf(const MediaTime& t) { return t.isNumeric() ? t.seconds() : 0.0; }

// Smallest k with k / rate >= END (END numeric, >= 0), computed exactly.
int64_t framesUntil(const MediaTime& end, int rate) {
  if (!end.isNumeric() || end.value() <= 0) return 0;
  const __int128 num = static_cast<__int128>(end.value()) * rate;
  const __int128 den = end.timescale();
  return static_cast<int64_t>((num + den - 1) / den);
}

// Whether the copy's sound lasts as long as SOURCE's (both measured from the start of the file):
// a copy that lost sound is no copy. A tenth of a second is allowed: stated lengths are rounded
// (Matroska keeps milliseconds, AAC pads its last frame), lost sound is more.
bool soundReachesSourceEnd(const Asset& copy, const AssetTrack& source) {
  if (!source.timeRange.isValid() || !source.timeRange.end().isNumeric()) return true;  // nothing to hold it to
  const auto tracks = copy.tracks(MediaType::Audio);
  return tracks.ok() && !tracks->empty() && tracks->front().timeRange.isValid() &&
         secondsOf(tracks->front().timeRange.end()) >= secondsOf(source.timeRange.end()) - 0.1;
}

// What a copy holds while it runs: decoded pictures, the encoder's look-ahead and threads, at the
// source's upright size (measured: about 270 MB for 1280 x 720, 190 4:2:0 pictures).
int64_t copyJobBytes(const QUrl& sourceURL) {
  QSize size;
  if (const auto tracks = Asset::create(sourceURL)->tracks(MediaType::Video); tracks.ok() && !tracks->empty())
    size = tracks->front().displaySize();
  return BackgroundJobs::pictureBytes(size, 1.5, 192);
}

MediaError copyCancelled() { return MediaError::make(MediaError::Cancelled, QStringLiteral("The copy was cancelled.")); }

// The video lane's source: for k = FIRST .. COUNT - 1, the source picture the rule every reader
// follows puts on frame k of 60 fps from the file's start (core/frame_grid.h: the picture
// ffmpeg's conversion to 60 fps shows there, the nearest where the source has more pictures),
// read upright and stamped k / 60 s for 1/60 s; then the end. The last picture stays on the frames
// after it. Repeats of one source frame share its pixels, so the writer converts them once.
struct ConstantRateSampler {
  AssetReader* reader = nullptr;
  VideoTrackOutput* output = nullptr;
  int64_t count = 0;
  int64_t k = 0;  // the next frame; FIRST to begin with
  PictureChoice choice{MediaTime::make(1, VFRTranscoder::outputFrameRate), MediaTime::invalid()};
  std::deque<std::pair<int64_t, Frame>> pictures;  // those a frame from k on may show
  int64_t read = 0;                                // pictures read
  MediaTime ownFrame;                              // the source's own frame duration

  MediaPull operator()() {
    if (k >= count) return MediaSourceEnd{};
    while (!choice.decides(k)) {
      std::optional<Frame> picture = output->copyNextFrame();
      if (!picture) {
        if (auto failure = readingFailure(*reader)) return *failure;
        if (read == 0) return MediaError::make(MediaError::DecodeFailed, QStringLiteral("The source has no video frames."));
        choice.endPictures();
        break;
      }
      choice.offer(read, picture->pts(), picture->duration());
      pictures.emplace_back(read++, std::move(*picture));
    }
    const int64_t shown = choice.shown(k);
    choice.forgetBefore(k);
    while (pictures.size() > 1 && pictures.front().first < choice.oldestKept()) pictures.pop_front();
    Frame out = pictures.front().second;
    for (const auto& [n, picture] : pictures)
      if (n == shown) out = picture;
    // The frame records the source's picture it repeats, which readers of the copy take.
    out.setCopied(CopiedPicture{out.pts(), out.duration(), ownFrame});
    out.setPts(MediaTime::make(k, VFRTranscoder::outputFrameRate));
    out.setDuration(MediaTime::make(1, VFRTranscoder::outputFrameRate));
    ++k;
    return out;
  }
};

}  // namespace

VFRTranscoder& VFRTranscoder::shared() {
  // Never released: work still running on a worker at exit may hold it.
  static VFRTranscoder* instance = new VFRTranscoder();
  return *instance;
}

void VFRTranscoder::cancelRunning() {
  std::vector<std::shared_ptr<MediaPump>> pumps;
  {
    std::lock_guard lock(runningMutex_);
    for (const auto& weak : running_)
      if (auto pump = weak.lock()) pumps.push_back(std::move(pump));
  }
  for (const auto& pump : pumps) pump->cancel();
}

std::shared_ptr<MediaPump> VFRTranscoder::enlist() const {
  auto pump = std::make_shared<MediaPump>(copyCancelled(), makeError(WriterDidNotStart));
  std::lock_guard lock(runningMutex_);
  std::erase_if(running_, [](const std::weak_ptr<MediaPump>& weak) { return weak.expired(); });
  running_.push_back(pump);
  return pump;
}

void VFRTranscoder::discharge(const std::shared_ptr<MediaPump>& pump) const {
  std::lock_guard lock(runningMutex_);
  std::erase_if(running_, [&](const std::weak_ptr<MediaPump>& weak) {
    const auto held = weak.lock();
    return !held || held == pump;
  });
}

MediaError VFRTranscoder::makeError(int code) {
  MediaError e;
  e.domain = errorDomain;
  e.code = code;
  switch (code) {
    case NoVideoTrack: e.description = QStringLiteral("No video track"); break;
    case PipelineRefused: e.description = QStringLiteral("Failed to add video tracks to transcoder pipeline."); break;
    case WriterDidNotStart: e.description = QStringLiteral("AssetWriter failed to start."); break;
    case ReaderDidNotStart: e.description = QStringLiteral("AssetReader failed to start."); break;
    case CopyIncomplete:
      e.description = QStringLiteral("The constant-frame-rate copy does not match the length of the source.");
      break;
    default: e.description = QStringLiteral("Transcoding failed."); break;
  }
  return e;
}

int64_t VFRTranscoder::averageBitRate(float estimatedDataRate) {
  const float padded = estimatedDataRate * 1.05f;  // single precision on purpose
  if (!(padded > 8'000'000.0f)) return 8'000'000;
  if (padded >= 9.0e18f) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(padded);
}

VFRProfile VFRTranscoder::analyzeVFRProfile(const std::shared_ptr<Asset>& asset) const {
  if (!asset) return {};
  const auto videoTracks = asset->tracks(MediaType::Video);
  if (!videoTracks.ok() || videoTracks->empty()) return {};
  const AssetTrack& track = videoTracks->front();

  const bool nanoTimescale = track.naturalTimeScale > 100'000;
  // An unknown nominal rate (FFmpeg reports none) counts as a failed load.
  const double fps = track.nominalFrameRate > 0 ? static_cast<double>(track.nominalFrameRate) : 30.0;
  const bool standard = isStandardRate(fps);
  bool needsCopy;
  if (track.minFrameDuration.isNumeric()) {
    const double minSeconds = track.minFrameDuration.seconds();
    bool suspicious = nanoTimescale;
    if (minSeconds > 0) suspicious = (fps * 1.25 < 1.0 / minSeconds) || nanoTimescale;
    needsCopy = standard ? suspicious : true;
  } else {
    needsCopy = standard ? nanoTimescale : true;
  }

  const double videoSeconds = track.timeRange.isValid() ? secondsOf(track.timeRange.duration) : 0.0;
  const auto audioTracks = asset->tracks(MediaType::Audio);
  if (audioTracks.ok() && !audioTracks->empty()) {
    const AssetTrack& audio = audioTracks->front();
    const double audioSeconds = audio.timeRange.isValid() ? secondsOf(audio.timeRange.duration) : videoSeconds;
    // A recording cut off ends its tracks as far apart as its muxer stored the one that ends first
    // behind the other: that much is no drift.
    const AssetTrack& first = audioSeconds < videoSeconds ? audio : track;
    double drift = std::abs(videoSeconds - audioSeconds);
    if (first.storedBehind.isNumeric()) drift -= first.storedBehind.seconds();
    if (drift > 0.15) needsCopy = true;
  }

  const float rate = track.estimatedDataRate > 0 ? track.estimatedDataRate : 8'000'000.0f;
  const float padded = rate * 1.05f;
  const auto duration = asset->duration();
  const double durationSeconds = duration.ok() && duration->isNumeric() ? duration->seconds()
                                 : duration.ok() && !duration->isValid() ? 0.0
                                 : duration.ok() ? std::numeric_limits<double>::infinity()
                                                 : 0.0;
  const double bitRate = padded <= 8'000'000.0f ? 8'000'000.0 : static_cast<double>(padded);
  const double bytes = durationSeconds * bitRate * 0.125;
  VFRProfile profile;
  profile.requiresOptimization = needsCopy;
  // A projection without a 64-bit value (an indefinite duration) counts as too large.
  if (!std::isfinite(bytes) || bytes >= 9.2e18)
    profile.projectedSizeBytes = std::numeric_limits<int64_t>::max();
  else
    profile.projectedSizeBytes = static_cast<int64_t>(bytes);  // truncated toward zero
  return profile;
}

std::optional<MediaError> VFRTranscoder::transcodeToCFR(const QUrl& sourceURL, const QUrl& destinationURL) const {
  const auto pump = enlist();
  auto result = copy(sourceURL, destinationURL, *pump);
  discharge(pump);
  return result;
}

std::optional<MediaError> VFRTranscoder::copy(const QUrl& sourceURL, const QUrl& destinationURL, MediaPump& pump) const {
  // Cancelled while queued: nothing is read or written.
  if (pump.isCancelled()) return copyCancelled();
  const auto destinationPath = localPathForURL(destinationURL);
  if (!destinationPath)
    return MediaError::make(MediaError::UnsupportedURL, QStringLiteral("unsupported URL scheme"));

  auto asset = Asset::create(sourceURL);
  // The copy records the file it is made from as it is before it is read: a file written again
  // while it is read, or after, no longer matches the record, and the copy no longer stands for it.
  const std::optional<FileIdentity> source = FileIdentity::of(asset->localPath());
  const auto videoTracks = asset->tracks(MediaType::Video);
  if (!videoTracks.ok() || videoTracks->empty()) return makeError(NoVideoTrack);
  const AssetTrack track = videoTracks->front();

  auto readerResult = AssetReader::create(asset);
  if (!readerResult.ok()) return readerResult.error();
  std::unique_ptr<AssetReader> reader = std::move(readerResult.value());
  auto writerResult = AssetWriter::create(*destinationPath, MediaFileType::mp4);
  if (!writerResult.ok()) return writerResult.error();
  std::shared_ptr<AssetWriter> writer = writerResult.value();
  if (source) writer->setMetadata(kMadeFromMetadataKey, source->toText());

  // The copy is written upright: its size is the turned picture's, rounded down to even.
  const QSize shown = track.displaySize();
  VideoWriterSettings videoSettings;
  videoSettings.codec = VideoWriterSettings::Codec::h264;
  videoSettings.width = evenDimension(shown.width());
  videoSettings.height = evenDimension(shown.height());
  videoSettings.averageBitRate = averageBitRate(track.estimatedDataRate);
  videoSettings.expectedSourceFrameRate = outputFrameRate;
  videoSettings.recordsCopiedPictures = true;

  VideoOutputSettings readSettings;
  readSettings.pixelFormat = PixelFormat::YUV420P;
  readSettings.upright = true;
  VideoTrackOutput* videoOutput = nullptr;
  AssetWriterInput* videoInput = nullptr;
  if (reader->canAddOutput(track, MediaType::Video) && writer->canAddVideoInput(videoSettings)) {
    videoOutput = reader->addVideoOutput(track, readSettings);
    videoInput = writer->addVideoInput(videoSettings);
  }
  if (!videoOutput || !videoInput) return makeError(PipelineRefused);

  AudioTrackOutput* audioOutput = nullptr;
  AssetWriterInput* audioInput = nullptr;
  const auto audioTracks = asset->tracks(MediaType::Audio);
  if (audioTracks.ok() && !audioTracks->empty()) {
    const AssetTrack& audioTrack = audioTracks->front();
    AudioWriterSettings audioSettings;  // AAC, 2 channels, 48 kHz, 128 kbit/s
    AudioOutputSettings pcm;
    pcm.sampleRate = 48'000;
    pcm.format = AudioSampleFormat::Float32;
    pcm.interleaved = true;
    if (reader->canAddOutput(audioTrack, MediaType::Audio) && writer->canAddAudioInput(audioSettings)) {
      audioOutput = reader->addAudioOutput(audioTrack, pcm);
      audioInput = writer->addAudioInput(audioSettings);
    }
  }

  if (!writer->startWriting()) return writer->error().value_or(makeError(WriterDidNotStart));
  if (!reader->startReading()) {
    writer->cancelWriting();  // leaves nothing at the destination
    return reader->error().value_or(makeError(ReaderDidNotStart));
  }
  writer->startSession(MediaTime::zero());

  // Frames at k / 60 s for every instant of the source's video: from the frame nearest its first
  // picture's start, so that a picture that starts after the file's sound keeps its place (nothing
  // shows before it), or from the file's start where the picture starts less than its reach after
  // it (the sound written first by a muxer), as a clip of the file shows it from there; to its
  // end, or on to the end of its sound where that ends less than the picture's reach after it, as
  // a clip of the file holds its last picture there.
  MediaTime videoEnd = track.timeRange.isValid() ? track.timeRange.end() : MediaTime::invalid();
  if (!videoEnd.isNumeric()) {
    const auto d = asset->duration();
    videoEnd = d.ok() ? d.value() : MediaTime::invalid();
  }
  const MediaTime soundPacketOfFile =
      audioTracks.ok() ? soundPacket(audioTracks.value()) : MediaTime::invalid();
  const PictureReach reach = pictureReach(pictureDuration(track), soundPacketOfFile);
  if (audioInput && videoEnd.isNumeric() && reach.end.isNumeric()) {
    const MediaTimeRange& sound = audioTracks->front().timeRange;
    if (sound.isValid() && sound.end().isNumeric() && sound.end() > videoEnd && sound.end() - videoEnd < reach.end)
      videoEnd = sound.end();
  }
  ConstantRateSampler sampler;
  sampler.reader = reader.get();
  sampler.output = videoOutput;
  // Pictures whose stream states its clock as their rate last a tick in ffmpeg's conversion, which
  // at 60 fps holds one over a gap in place of the next now and then (1 of 90 pictures up to 16 ms
  // off a 30 fps grid): the copy lands them by their own spacing, so that it holds every picture
  // for its readers, who land them as the file's by the frame it records.
  const MediaTime landedFrame = track.measuredSpacing.isNumeric() ? track.measuredSpacing : track.guessedFrame;
  sampler.choice = PictureChoice(MediaTime::make(1, outputFrameRate), landedFrame);
  sampler.ownFrame = track.guessedFrame;
  const bool shownFromStart = reach.start.isNumeric() && track.timeRange.start.isNumeric() && track.timeRange.start < reach.start;
  sampler.k = shownFromStart ? 0 : sampler.choice.grid().frameStarting(track.timeRange.start);
  sampler.choice.startRun(sampler.k);
  sampler.count = framesUntil(videoEnd, outputFrameRate);
  pump.addLane(videoInput, std::move(sampler), QStringLiteral("com.tovalen.vfr.video"));
  if (audioInput) pump.addLane(audioInput, readerSource(*reader, audioOutput), QStringLiteral("com.tovalen.vfr.audio"));
  if (auto failure = pump.run(writer)) return failure;

  // Check the finished copy before anyone uses it: its video must end where the source's does.
  const auto copy = Asset::createForPath(*destinationPath);
  const auto copyTracks = copy->tracks(MediaType::Video);
  const double expected = secondsOf(videoEnd);
  double tolerance = 1.0 / outputFrameRate;
  if (track.nominalFrameRate > 0) tolerance = std::max(tolerance, 1.0 / track.nominalFrameRate);
  bool whole = copyTracks.ok() && !copyTracks->empty() && copyTracks->front().timeRange.isValid() &&
               std::abs(secondsOf(copyTracks->front().timeRange.end()) - expected) <= tolerance + 1e-3;
  if (whole && audioInput) whole = soundReachesSourceEnd(*copy, audioTracks->front());
  if (!whole) {
    QFile::remove(*destinationPath);
    return makeError(CopyIncomplete);
  }
  return std::nullopt;
}

void VFRTranscoder::analyzeVFRProfileAsync(std::shared_ptr<Asset> asset, QObject* context,
                                           std::function<void(VFRProfile)> done) const {
  Worker::run(
      context, [this, asset](const CancelToken&) { return analyzeVFRProfile(asset); },
      [done = std::move(done)](VFRProfile p) { done(p); });
}

void VFRTranscoder::transcodeToCFRAsync(QUrl sourceURL, QUrl destinationURL, QObject* context,
                                        std::function<void(std::optional<MediaError>)> done) const {
  // The quit stops the copies (a copy asked for is cancelled even before its job is queued), then
  // waits for the jobs.
  static const bool watchingQuit = [] {
    QuitSequence::add(QuitSequence::Step::cancel, nullptr, [] { VFRTranscoder::shared().cancelRunning(); });
    QuitSequence::add(QuitSequence::Step::wait, nullptr, [] { BackgroundJobs::shared().waitForDone(); });
    return true;
  }();
  (void)watchingQuit;
  // Enlisted now, not when the job starts: a cancel while it waits in the queue counts.
  auto pump = enlist();
  const bool hasContext = context != nullptr;
  QPointer<QObject> guard(context);
  // The estimate needs the source's size, which a worker looks up; the copy then waits for its
  // turn among the heavy background jobs.
  startInPool(nullptr, [this, sourceURL, destinationURL, pump, hasContext, guard, done = std::move(done)] {
    BackgroundJobs::shared().submit(
        BackgroundJobs::Kind::Heavy, copyJobBytes(sourceURL),
        [this, sourceURL, destinationURL, pump, hasContext, guard, done](const CancelToken& token) {
          if (token.isCancelled()) pump->cancel();
          std::optional<MediaError> result = copy(sourceURL, destinationURL, *pump);
          discharge(pump);
          detail::deliverToMainThread(hasContext, guard, CancelToken(), [done, result] { done(result); });
        },
        [pump] { pump->cancel(); });
  });
}

}  // namespace tovalen
