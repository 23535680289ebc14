#include "platform/av/export_session.h"

#include "platform/av/asset_reader.h"
#include "platform/av/media_pump.h"
#include "platform/system/worker.h"


namespace tovalen {

namespace {

MediaError exportError(int code, const QString& text) { return MediaError::make(QStringLiteral("ExportSession"), code, text); }

// Sample rates FFmpeg's AAC encoder takes.
bool aacRate(int rate) {
  for (int r : {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000})
    if (r == rate) return true;
  return false;
}

}  // namespace

std::shared_ptr<ExportSession> ExportSession::create(std::shared_ptr<Asset> asset, const QString& preset) {
  if (!asset) return nullptr;
  std::shared_ptr<ExportSession> s(new ExportSession());
  if (preset == presetAppleProRes422LPCM)
    s->fileType_ = MediaFileType::quickTimeMovie;
  else if (preset == presetAppleM4A)
    s->fileType_ = MediaFileType::m4a;
  else
    return nullptr;
  s->asset_ = std::move(asset);
  s->preset_ = preset;
  return s;
}

ExportSession::Status ExportSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<MediaError> ExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void ExportSession::cancelExport() {
  std::shared_ptr<MediaPump> pump;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    pump = pump_;
  }
  // Outside the lock: a cancel while the file is finished waits for the writer to stop.
  if (pump) pump->cancel();
}

std::optional<MediaError> ExportSession::finish(std::optional<MediaError> e) {
  std::lock_guard lock(mutex_);
  pump_.reset();
  if (cancelled_ && e) {
    status_ = Status::cancelled;
    e = MediaError::make(MediaError::Cancelled, QStringLiteral("The export was cancelled."));
  } else {
    status_ = e ? Status::failed : Status::completed;
  }
  error_ = e;
  return e;
}

std::optional<MediaError> ExportSession::exportBlocking() {
  auto pump = std::make_shared<MediaPump>(MediaError::make(MediaError::Cancelled, QStringLiteral("The export was cancelled.")),
                                          exportError(8, QStringLiteral("Writing failed.")));
  {
    std::lock_guard lock(mutex_);
    if (status_ == Status::exporting)
      return exportError(1, QStringLiteral("The export is already running."));
    status_ = Status::exporting;
    error_.reset();
    pump_ = pump;
  }
  return finish(run(*pump));
}

void ExportSession::exportAsynchronously(QObject* context, std::function<void(std::optional<MediaError>)> done) {
  auto self = shared_from_this();
  Worker::run(
      context, [self](const CancelToken&) { return self->exportBlocking(); },
      [done = std::move(done)](std::optional<MediaError> e) { done(std::move(e)); });
}

namespace {

// Records in WRITER's metadata, as the pictures come, the duration every picture states, or that
// they state several, and where the first starts when that is after the track's START, from
// where the copy shows it.
std::function<void(const Frame&)> statedTimesRecord(const std::shared_ptr<AssetWriter>& writer, const MediaTime& start) {
  struct Stated {
    bool seen = false, several = false;
    MediaTime duration;
  };
  return [writer, start, stated = std::make_shared<Stated>()](const Frame& picture) {
    if (stated->several) return;
    const MediaTime d = picture.duration();
    if (!stated->seen) {
      stated->seen = true;
      if (start.isNumeric() && picture.pts().isNumeric() && picture.pts() > start)
        writer->setMetadataWhileWriting(kFirstPictureKey, timeRecord(picture.pts()));
      stated->duration = d;
      writer->setMetadataWhileWriting(kStatedPictureDurationKey, timeRecord(d));
    } else if (d.isNumeric() != stated->duration.isNumeric() || (d.isNumeric() && d != stated->duration)) {
      stated->several = true;
      writer->setMetadataWhileWriting(kStatedPictureDurationKey, QByteArrayLiteral("several"));
    }
  };
}

}  // namespace

std::optional<MediaError> ExportSession::run(MediaPump& pump) {
  if (cancelled_) return exportError(2, QStringLiteral("Cancelled."));
  const auto path = localPathForURL(outputURL_);
  if (!path) return exportError(3, QStringLiteral("The output must be a local file."));
  auto info = asset_->probe();
  if (!info.ok()) return info.error();
  const auto videoTracks = info.value()->tracksOfType(MediaType::Video);
  const auto audioTracks = info.value()->tracksOfType(MediaType::Audio);
  const bool proRes = fileType_ == MediaFileType::quickTimeMovie;
  if (!proRes && audioTracks.empty()) return exportError(4, QStringLiteral("The media has no audio to export."));
  if (proRes && videoTracks.empty() && audioTracks.empty())
    return exportError(4, QStringLiteral("The media has no video or audio to export."));

  // The copy records the file it is made from as it is before it is read: a file written again
  // while it is read, or after, no longer matches the record.
  const std::optional<FileIdentity> source = FileIdentity::of(asset_->localPath());
  auto readerResult = AssetReader::create(asset_);
  if (!readerResult.ok()) return readerResult.error();
  std::unique_ptr<AssetReader> reader = std::move(readerResult.value());
  auto writerResult = AssetWriter::create(*path, fileType_);
  if (!writerResult.ok()) return writerResult.error();
  std::shared_ptr<AssetWriter> writer = writerResult.value();
  if (source) writer->setMetadata(kMadeFromMetadataKey, source->toText());
  // A proxy's pictures last until the next, which is not what every file's pictures state:
  // Matroska states the same duration for pictures that come irregularly, MPEG-TS its rate's.
  // What the first video track's pictures state, and its own frame, go with the proxy, for its
  // readers to land its pictures as the file's (core/frame_grid.h).
  if (proRes && !videoTracks.empty()) writer->setMetadata(kOwnFrameKey, timeRecord(videoTracks.front().guessedFrame));

  // One reader output per track, in the source's order. Reading starts before the writer's
  // tracks are made, so that each sound track is written in the form its output delivers, that of
  // its first frame decoded (AAC whose first packets are damaged can be probed as dozens of
  // channels and decode as one, AC-3 be probed as 32 kHz and decode at 48). Nothing else is
  // decoded before the pump runs.
  struct VideoLane {
    VideoWriterSettings settings;
    VideoTrackOutput* output;
    MediaTimeRange span;  // the source track's
  };
  std::vector<VideoLane> videoLanes;
  std::vector<AudioTrackOutput*> audioLanes;
  if (proRes) {
    for (const AssetTrack& t : videoTracks) {
      VideoWriterSettings vs;
      vs.codec = VideoWriterSettings::Codec::proRes422;
      vs.width = t.naturalSize.width();
      vs.height = t.naturalSize.height();
      vs.expectedSourceFrameRate = t.nominalFrameRate > 0 ? t.nominalFrameRate : 30.0;
      vs.timescale = t.naturalTimeScale > 0 ? t.naturalTimeScale : 0;  // the copy keeps the time base
      const QTransform& m = t.preferredTransform;
      vs.preferredTransform = {m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy()};
      vs.sampleAspect = t.sampleAspect;
      QString why;
      if (!writer->canAddVideoInput(vs, &why)) return exportError(5, why);
      VideoOutputSettings os;
      os.pixelFormat = PixelFormat::YUV420P;
      VideoTrackOutput* output = reader->addVideoOutput(t, os);
      if (!output) return exportError(5, QStringLiteral("A video track cannot be exported."));
      videoLanes.push_back({vs, output, t.timeRange});
    }
  }
  for (const AssetTrack& t : audioTracks) {
    AudioOutputSettings os;  // the track's own rate and channels
    os.format = AudioSampleFormat::Int16;
    os.interleaved = true;
    AudioTrackOutput* output = reader->addAudioOutput(t, os);
    if (!output) return exportError(5, QStringLiteral("An audio track cannot be exported."));
    audioLanes.push_back(output);
    if (!proRes) break;  // M4A: the first audio track
  }
  if (!reader->startReading()) return reader->error().value_or(exportError(7, QStringLiteral("The reader did not start.")));

  int lanes = 0;
  auto laneLabel = [&lanes] { return QStringLiteral("com.tovalen.export.%1").arg(lanes++); };
  for (const VideoLane& lane : videoLanes) {
    AssetWriterInput* input = writer->addVideoInput(lane.settings);
    if (!input) return exportError(5, QStringLiteral("A video track cannot be exported."));
    // The copy shows over the track's range what the source shows there, so a clip's range means
    // the same in both: its first picture from the track's start even where the source's starts
    // later (as in an AVI file whose pictures are reordered), nothing past the track's end.
    std::function<void(const Frame&)> stated;
    if (&lane == &videoLanes.front()) stated = statedTimesRecord(writer, lane.span.start);
    pump.addLane(input, readerSource(*reader, lane.output, lane.span, std::move(stated)), laneLabel());
  }
  for (AudioTrackOutput* output : audioLanes) {
    const int channels = output->outputChannelCount();
    const int rate = output->outputSampleRate();
    AudioWriterSettings as;
    if (proRes) {
      as.codec = AudioWriterSettings::Codec::linearPCM;
      as.channels = channels > 0 ? channels : 2;
      as.sampleRate = rate > 0 ? rate : 48000;
    } else {
      as.codec = AudioWriterSettings::Codec::aac;
      as.channels = channels == 1 ? 1 : 2;
      as.sampleRate = aacRate(rate) ? rate : 48000;
    }
    QString why;
    if (!writer->canAddAudioInput(as, &why)) return exportError(5, why);
    AssetWriterInput* input = writer->addAudioInput(as);
    if (!input) return exportError(5, QStringLiteral("An audio track cannot be exported."));
    pump.addLane(input, readerSource(*reader, output), laneLabel());
  }

  if (!writer->startWriting()) return writer->error().value_or(exportError(6, QStringLiteral("The writer did not start.")));
  writer->startSession(MediaTime::zero());
  return pump.run(writer);
}

}  // namespace tovalen
