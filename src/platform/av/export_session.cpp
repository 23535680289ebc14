#include "platform/av/export_session.h"

#include "platform/av/asset_reader.h"
#include "platform/system/worker.h"

#include <array>
#include <vector>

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
  cancelled_ = true;
  std::lock_guard lock(mutex_);
  if (writer_) writer_->cancelWriting();
  if (reader_) reader_->cancelReading();
}

std::optional<MediaError> ExportSession::finish(std::optional<MediaError> e) {
  std::lock_guard lock(mutex_);
  writer_.reset();
  reader_ = nullptr;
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
  {
    std::lock_guard lock(mutex_);
    if (status_ == Status::exporting)
      return exportError(1, QStringLiteral("The export is already running."));
    status_ = Status::exporting;
    error_.reset();
  }
  return finish(run());
}

void ExportSession::exportAsynchronously(QObject* context, std::function<void(std::optional<MediaError>)> done) {
  auto self = shared_from_this();
  Worker::run(
      context, [self](const CancelToken&) { return self->exportBlocking(); },
      [done = std::move(done)](std::optional<MediaError> e) { done(std::move(e)); });
}

std::optional<MediaError> ExportSession::run() {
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

  auto readerResult = AssetReader::create(asset_);
  if (!readerResult.ok()) return readerResult.error();
  std::unique_ptr<AssetReader> reader = std::move(readerResult.value());
  auto writerResult = AssetWriter::create(*path, fileType_);
  if (!writerResult.ok()) return writerResult.error();
  std::shared_ptr<AssetWriter> writer = writerResult.value();

  struct Pump {
    VideoTrackOutput* video = nullptr;
    AudioTrackOutput* audio = nullptr;
    AssetWriterInput* input = nullptr;
  };
  std::vector<Pump> pumps;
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
      QString why;
      if (!writer->canAddVideoInput(vs, &why)) return exportError(5, why);
      VideoOutputSettings os;
      os.pixelFormat = PixelFormat::YUV420P;
      Pump p;
      p.video = reader->addVideoOutput(t, os);
      p.input = writer->addVideoInput(vs);
      if (!p.video || !p.input) return exportError(5, QStringLiteral("A video track cannot be exported."));
      pumps.push_back(p);
    }
  }
  for (const AssetTrack& t : audioTracks) {
    AudioWriterSettings as;
    AudioOutputSettings os;
    os.format = AudioSampleFormat::Int16;
    os.interleaved = true;
    if (proRes) {
      as.codec = AudioWriterSettings::Codec::linearPCM;
      as.channels = t.channelCount > 0 ? t.channelCount : 2;
      as.sampleRate = t.sampleRate > 0 ? t.sampleRate : 48000;
    } else {
      as.codec = AudioWriterSettings::Codec::aac;
      as.channels = t.channelCount == 1 ? 1 : 2;
      as.sampleRate = aacRate(t.sampleRate) ? t.sampleRate : 48000;
    }
    QString why;
    if (!writer->canAddAudioInput(as, &why)) return exportError(5, why);
    Pump p;
    p.audio = reader->addAudioOutput(t, os);
    p.input = writer->addAudioInput(as);
    if (!p.audio || !p.input) return exportError(5, QStringLiteral("An audio track cannot be exported."));
    pumps.push_back(p);
    if (!proRes) break;  // M4A: the first audio track
  }

  if (!writer->startWriting()) return writer->error().value_or(exportError(6, QStringLiteral("The writer did not start.")));
  if (!reader->startReading()) {
    writer->cancelWriting();
    return reader->error().value_or(exportError(7, QStringLiteral("The reader did not start.")));
  }
  writer->startSession(MediaTime::zero());
  {
    std::lock_guard lock(mutex_);
    writer_ = writer;
    reader_ = reader.get();
  }
  if (cancelled_) writer->cancelWriting();

  std::mutex failureMutex;
  std::optional<MediaError> readFailure;
  auto readEnded = [&](AssetWriterInput* input) {
    if (reader->status() == AssetReader::Status::Failed) {
      {
        std::lock_guard lock(failureMutex);
        if (!readFailure)
          readFailure = reader->error().value_or(MediaError::make(MediaError::CorruptData, QStringLiteral("Reading failed.")));
      }
      writer->cancelWriting();
      return;
    }
    input->markAsFinished();
  };
  for (size_t i = 0; i < pumps.size(); ++i) {
    Pump& p = pumps[i];
    const QString label = QStringLiteral("com.tovalen.export.%1").arg(i);
    p.input->requestMediaDataWhenReady(label, [&p, &readEnded] {
      while (p.input->isReadyForMoreMediaData()) {
        if (p.video) {
          auto f = p.video->copyNextFrame();
          if (!f) return readEnded(p.input);
          if (!p.input->append(*f)) return;
        } else {
          auto b = p.audio->copyNextBuffer();
          if (!b) return readEnded(p.input);
          if (b->frameCount <= 0 || b->planes.empty()) continue;
          const void* planes[] = {b->planes[0].constData()};
          if (!p.input->appendPcm(planes, b->frameCount, PcmFormat::int16Interleaved, b->channelCount, b->sampleRate,
                                  b->presentationTime))
            return;
        }
      }
    });
  }
  bool allDone = true;
  for (Pump& p : pumps) allDone = p.input->waitUntilDone() && allDone;

  std::optional<MediaError> failure;
  {
    std::lock_guard lock(failureMutex);
    failure = readFailure;
  }
  if (!failure && cancelled_) failure = MediaError::make(MediaError::Cancelled, QStringLiteral("The export was cancelled."));
  if (!failure && reader->status() == AssetReader::Status::Failed) failure = reader->error();
  if (!failure && (!allDone || writer->status() != AssetWriterStatus::writing))
    failure = writer->error().value_or(exportError(8, QStringLiteral("Writing failed.")));
  if (failure) {
    writer->cancelWriting();  // also waits for the pumps to end
    return failure;
  }
  if (!writer->finishWriting()) return writer->error().value_or(exportError(8, QStringLiteral("Writing failed.")));
  return std::nullopt;
}

}  // namespace tovalen
