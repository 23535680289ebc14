#include "platform/av/asset_writer.h"

#include "platform/av/asset_writer_impl.h"
#include "platform/av/ffmpeg_error.h"
#include "platform/av/ffmpeg_log.h"
#include "platform/av/frame.h"
#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavutil/display.h>
}

namespace tovalen {

namespace {

const char* muxerName(MediaFileType type) {
  switch (type) {
    case MediaFileType::mp4: return "mp4";
    case MediaFileType::quickTimeMovie: return "mov";
    case MediaFileType::m4a: return "ipod";  // FFmpeg's muxer for .m4a
    case MediaFileType::caf: return "caf";
  }
  return "mp4";
}

}  // namespace

MediaError writerError(int code, const QString& text) { return MediaError::make(QStringLiteral("AssetWriter"), code, text); }

// ---------------------------------------------------------------------------------------------
// AssetWriter::Impl

AssetWriter::Impl::~Impl() {
  stopWorkers();
  inputs.clear();
  closeFile(true);
}

void AssetWriter::Impl::fail(const MediaError& e) {
  {
    std::lock_guard lock(m);
    if (status == AssetWriterStatus::failed || status == AssetWriterStatus::cancelled ||
        status == AssetWriterStatus::completed)
      return;
    status = AssetWriterStatus::failed;
    err = e;
  }
  cv.notify_all();
}

bool AssetWriter::Impl::isWriting() const {
  std::lock_guard lock(m);
  return status == AssetWriterStatus::writing;
}

bool AssetWriter::Impl::writePacket(AVPacket* pkt) {
  std::lock_guard lock(muxMutex);
  if (!oc || !oc->pb) return false;
  const int rc = av_interleaved_write_frame(oc, pkt);
  if (rc < 0) {
    fail(writerError(rc, QStringLiteral("Could not write to the file: ") + averrorText(rc)));
    return false;
  }
  return true;
}

void AssetWriter::Impl::closeFile(bool removeTemp) {
  std::lock_guard lock(muxMutex);
  if (oc) {
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    oc = nullptr;
  }
  if (removeTemp) {
    if (!tempPath.isEmpty()) QFile::remove(tempPath);
    releasePartialLock();
  }
}

void AssetWriter::Impl::releasePartialLock() {
  // Only once the partial is renamed or removed: until then a clean-up must see it held.
  PartialFile::release(partialLock.exchange(-1));
}

// Called once the status is no longer writing: every append or flush that was running has
// ended when this returns, and later ones see the status and touch nothing. Only then may the
// file and its streams be freed, whichever thread cancels.
void AssetWriter::Impl::waitForAppends() {
  for (auto& in : inputs) std::lock_guard lock(in->d->appendMutex);
}

void AssetWriter::Impl::stopWorkers() {
  {
    std::lock_guard lock(m);
    stopping = true;
  }
  cv.notify_all();
  // A pump that stops the writer from a worker thread joins no thread (two pumps stopping it
  // at once would wait for each other); the threads are joined later, by the thread that
  // finishes, cancels or destroys the writer.
  for (auto& in : inputs)
    if (in->d->workerId.load() == std::this_thread::get_id()) return;
  std::lock_guard joining(joinMutex);  // several threads may stop the writer at once
  for (auto& in : inputs) {
    std::thread& t = in->d->worker;
    if (t.joinable()) t.join();
  }
}

double AssetWriter::Impl::minimumOtherEnd(const AssetWriterInput::Impl* self) const {
  double best = INFINITY;
  for (const auto& in : inputs) {
    const auto* o = in->d.get();
    if (o == self || o->finished) continue;
    best = std::min(best, o->endSeconds);
  }
  return best;
}

// Ahead of the slowest unfinished stream by at most this much media.
static constexpr double kMaxLeadSeconds = 1.0;

bool AssetWriter::Impl::readyLocked(const AssetWriterInput::Impl* in) const {
  if (status != AssetWriterStatus::writing || in->finished || stopping) return false;
  return in->endSeconds <= minimumOtherEnd(in) + kMaxLeadSeconds;
}

// ---------------------------------------------------------------------------------------------
// AssetWriter

AssetWriter::AssetWriter() : d(std::make_shared<Impl>()) {}

AssetWriter::~AssetWriter() {
  if (status() == AssetWriterStatus::writing) cancelWriting();
}

MediaResult<std::shared_ptr<AssetWriter>> AssetWriter::create(const QString& path, MediaFileType type) {
  quietFFmpegLog();
  const QFileInfo info(path);
  if (path.isEmpty() || info.isDir())
    return writerError(1, QStringLiteral("Cannot create a file at \"") + path + QStringLiteral("\"."));
  const QDir dir = info.absoluteDir();
  if (!dir.exists())
    return writerError(1, QStringLiteral("The folder \"") + dir.path() + QStringLiteral("\" does not exist."));

  std::shared_ptr<AssetWriter> w(new AssetWriter());
  Impl& d = *w->d;
  d.path = info.absoluteFilePath();
  d.type = type;
  // A hidden sibling in the same folder, so the final rename stays on one file system, locked
  // while it exists. What earlier runs that were killed left for this destination goes first.
  PartialFile::removeAbandoned(dir.path(), info.fileName());
  d.tempPath = dir.filePath(PartialFile::nameFor(info.fileName()));
  d.partialLock = PartialFile::createLocked(d.tempPath);
  if (d.partialLock < 0) {
    const int e = errno;
    d.tempPath.clear();  // nothing was created
    return writerError(AVERROR(e), QStringLiteral("Cannot create a file at \"") + path + QStringLiteral("\": ") +
                                       QString::fromLocal8Bit(std::strerror(e)));
  }

  const AVOutputFormat* fmt = av_guess_format(muxerName(type), nullptr, nullptr);
  if (!fmt) return writerError(2, QStringLiteral("No muxer for this file type."));
  int rc = avformat_alloc_output_context2(&d.oc, fmt, nullptr, nullptr);
  if (rc < 0 || !d.oc) return writerError(rc, QStringLiteral("Cannot set up the file: ") + averrorText(rc));
  rc = avio_open(&d.oc->pb, QFile::encodeName(d.tempPath).constData(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    d.closeFile(true);
    return writerError(rc, QStringLiteral("Cannot create a file at \"") + path + QStringLiteral("\": ") +
                               averrorText(rc));
  }
  return w;
}

QString AssetWriter::outputPath() const { return d->path; }
MediaFileType AssetWriter::fileType() const { return d->type; }

AssetWriterStatus AssetWriter::status() const {
  std::lock_guard lock(d->m);
  return d->status;
}

std::optional<MediaError> AssetWriter::error() const {
  std::lock_guard lock(d->m);
  return d->err;
}

bool AssetWriter::canAddVideoInput(const VideoWriterSettings& s, QString* why) const {
  auto no = [why](const char* text) {
    if (why) *why = QString::fromUtf8(text);
    return false;
  };
  if (d->status != AssetWriterStatus::unknown) return no("The writer has already started.");
  if (d->type == MediaFileType::m4a) return no("An M4A file holds audio only.");
  if (d->type == MediaFileType::caf) return no("A CAF file holds audio only.");
  if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384) return no("Unusable picture size.");
  if (s.codec == VideoWriterSettings::Codec::h264) {
    if (s.width % 2 || s.height % 2) return no("H.264 needs an even width and height.");
    if (!avcodec_find_encoder_by_name("libx264")) return no("No H.264 encoder is available.");
  } else {
    if (d->type != MediaFileType::quickTimeMovie) return no("ProRes is written into QuickTime movies only.");
    if (!avcodec_find_encoder_by_name("prores")) return no("No ProRes encoder is available.");
  }
  if (!(s.expectedSourceFrameRate > 0) || !std::isfinite(s.expectedSourceFrameRate))
    return no("Unusable frame rate.");
  return true;
}

bool AssetWriter::canAddAudioInput(const AudioWriterSettings& s, QString* why) const {
  auto no = [why](const char* text) {
    if (why) *why = QString::fromUtf8(text);
    return false;
  };
  if (d->status != AssetWriterStatus::unknown) return no("The writer has already started.");
  if (s.channels < 1 || s.channels > 8) return no("Unusable channel count.");
  if (s.sampleRate < 8000 || s.sampleRate > 192000) return no("Unusable sample rate.");
  if (s.codec == AudioWriterSettings::Codec::aac) {
    if (!avcodec_find_encoder(AV_CODEC_ID_AAC)) return no("No AAC encoder is available.");
  } else if (d->type != MediaFileType::quickTimeMovie && d->type != MediaFileType::caf) {
    return no("Linear PCM is written into QuickTime movies and CAF files only.");
  }
  if (d->type == MediaFileType::caf && s.codec != AudioWriterSettings::Codec::linearPCM) {
    return no("A CAF file holds linear PCM only.");
  }
  return true;
}

AssetWriterInput* AssetWriter::addVideoInput(const VideoWriterSettings& settings) {
  if (!canAddVideoInput(settings)) return nullptr;
  auto impl = std::make_unique<AssetWriterInput::Impl>();
  impl->w = d.get();
  impl->video = true;
  impl->vs = settings;
  d->inputs.push_back(std::unique_ptr<AssetWriterInput>(new AssetWriterInput(std::move(impl))));
  return d->inputs.back().get();
}

AssetWriterInput* AssetWriter::addAudioInput(const AudioWriterSettings& settings) {
  if (!canAddAudioInput(settings)) return nullptr;
  auto impl = std::make_unique<AssetWriterInput::Impl>();
  impl->w = d.get();
  impl->video = false;
  impl->as = settings;
  d->inputs.push_back(std::unique_ptr<AssetWriterInput>(new AssetWriterInput(std::move(impl))));
  return d->inputs.back().get();
}

void AssetWriter::setMetadata(const char* key, const QByteArray& value) {
  if (d->status != AssetWriterStatus::unknown || !d->oc) return;
  av_dict_set(&d->oc->metadata, key, value.constData(), 0);
  d->ownMetadata = true;
}

void AssetWriter::setMetadataWhileWriting(const char* key, const QByteArray& value) {
  std::lock_guard lock(d->m);
  if (d->status != AssetWriterStatus::writing || !d->oc || !d->ownMetadata) return;
  av_dict_set(&d->oc->metadata, key, value.constData(), 0);
}

bool AssetWriter::startWriting() {
  if (d->status != AssetWriterStatus::unknown) return false;
  if (d->inputs.empty()) {
    d->fail(writerError(2, QStringLiteral("The writer has no input.")));
    d->closeFile(true);
    return false;
  }
  const bool globalHeader = (d->oc->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  for (auto& in : d->inputs) {
    QString why;
    const bool ok = in->d->video ? in->d->openVideo(globalHeader, &why) : in->d->openAudio(globalHeader, &why);
    if (!ok) {
      d->fail(writerError(2, why));
      d->closeFile(true);
      return false;
    }
  }
  AVDictionary* opts = nullptr;
  // Tell players where the picture's colours are described (colr atom) in QuickTime movies too;
  // keys of our own are written as named keys, which QuickTime files keep.
  av_dict_set(&opts, "movflags", d->ownMetadata ? "+write_colr+use_metadata_tags" : "+write_colr", 0);
  const int rc = avformat_write_header(d->oc, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    d->fail(writerError(rc, QStringLiteral("Cannot write the file header: ") + averrorText(rc)));
    d->closeFile(true);
    return false;
  }
  {
    std::lock_guard lock(d->m);
    d->status = AssetWriterStatus::writing;
  }
  d->cv.notify_all();
  return true;
}

void AssetWriter::startSession(const MediaTime& time) { d->sessionStart = time.isNumeric() ? time : MediaTime::zero(); }

bool AssetWriter::finishWriting() {
  if (status() == AssetWriterStatus::writing)
    for (auto& in : d->inputs) in->markAsFinished();
  d->stopWorkers();
  // A cancel from another thread may come at any point below: it changes the status first and
  // closes the file after, both of which are checked under the locks that the steps hold.
  bool writing;
  int rc = 0;
  {
    std::lock_guard lock(d->muxMutex);
    writing = d->oc && d->oc->pb && status() == AssetWriterStatus::writing;
    if (writing) {
      rc = av_write_trailer(d->oc);
      if (rc >= 0) rc = avio_closep(&d->oc->pb);
    }
  }
  if (!writing) {
    d->closeFile(true);
    return false;
  }
  if (rc < 0) {
    d->fail(writerError(rc, QStringLiteral("Could not finish the file: ") + averrorText(rc)));
    d->closeFile(true);
    return false;
  }
  d->closeFile(false);
  // The move into place and the completed status are one step for cancelWriting: a cancel before
  // it leaves no file, one after it finds the writer completed and leaves the file alone.
  bool moved = false;
  {
    std::lock_guard lock(d->m);
    if (d->status == AssetWriterStatus::writing) {
      // rename() replaces an existing destination atomically.
      if (std::rename(QFile::encodeName(d->tempPath).constData(), QFile::encodeName(d->path).constData()) == 0) {
        moved = true;
        d->tempPath.clear();
        d->status = AssetWriterStatus::completed;
      } else {
        const int e = errno;
        d->status = AssetWriterStatus::failed;
        d->err = writerError(AVERROR(e), QStringLiteral("Could not move the finished file into place: ") +
                                             QString::fromLocal8Bit(std::strerror(e)));
      }
    }
  }
  d->cv.notify_all();
  if (!moved) QFile::remove(d->tempPath);
  d->releasePartialLock();
  return moved;
}

void AssetWriter::cancelWriting() {
  {
    std::lock_guard lock(d->m);
    if (d->status == AssetWriterStatus::completed) return;
    // A failed writer keeps its status and error; anything else becomes cancelled.
    if (d->status != AssetWriterStatus::failed && d->status != AssetWriterStatus::cancelled) {
      d->status = AssetWriterStatus::cancelled;
      if (!d->err) d->err = MediaError::make(MediaError::Cancelled, QStringLiteral("The writing was cancelled."));
    }
  }
  d->cv.notify_all();
  d->waitForAppends();
  d->stopWorkers();
  d->closeFile(true);
}

// ---------------------------------------------------------------------------------------------
// AssetWriterInput

AssetWriterInput::AssetWriterInput(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AssetWriterInput::~AssetWriterInput() {
  if (d->worker.joinable()) {
    if (d->worker.get_id() == std::this_thread::get_id())
      d->worker.detach();
    else
      d->worker.join();
  }
}

bool AssetWriterInput::isVideo() const { return d->video; }

bool AssetWriterInput::isReadyForMoreMediaData() const {
  std::lock_guard lock(d->w->m);
  return d->w->readyLocked(d.get());
}

void AssetWriterInput::requestMediaDataWhenReady(const QString& queueLabel, std::function<void()> block) {
  if (d->worker.joinable()) return;
  AssetWriter::Impl* w = d->w;
  Impl* self = d.get();
  const QByteArray name = queueLabel.right(15).toUtf8();
  d->worker = std::thread([w, self, block = std::move(block), name] {
    self->workerId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
      {
        std::unique_lock lock(w->m);
        w->cv.wait(lock, [&] {
          return w->stopping || self->finished || w->status != AssetWriterStatus::writing || w->readyLocked(self);
        });
        if (w->stopping || self->finished || w->status != AssetWriterStatus::writing) return;
      }
      block();
    }
  });
}

bool AssetWriterInput::waitUntilDone() {
  std::unique_lock lock(d->w->m);
  d->w->cv.wait(lock, [&] {
    return d->finished || d->w->status == AssetWriterStatus::failed || d->w->status == AssetWriterStatus::cancelled;
  });
  return d->finished && d->w->status != AssetWriterStatus::failed && d->w->status != AssetWriterStatus::cancelled;
}

void AssetWriterInput::markAsFinished() {
  {
    std::lock_guard lock(d->appendMutex);
    if (!d->finishing) {
      d->finishing = true;
      if (d->w->isWriting()) d->flush();
    }
  }
  {
    std::lock_guard lock(d->w->m);
    d->finished = true;
  }
  d->w->cv.notify_all();
}

bool AssetWriterInput::appendPicture(const PictureView& picture) {
  std::lock_guard lock(d->appendMutex);
  if (!d->video || d->finishing || !d->w->isWriting()) return false;
  return d->encodePicture(picture);
}

bool AssetWriterInput::append(const Frame& frame) {
  if (frame.isNull()) return false;
  std::lock_guard lock(d->appendMutex);
  if (!d->video || d->finishing || !d->w->isWriting()) return false;
  // The serial names these pixels as they are now; a buffer written to or reused since has another.
  const uint64_t identity = frame.pixelSerial();
  // YUV in another matrix or range goes through RGB (a YUV-to-YUV conversion would keep the
  // matrix); the picture converted just before is not converted again.
  Frame source = frame;
  const bool otherYuv = frame.format() == PixelFormat::YUV420P &&
                        (frame.color().matrix != ColorDescription::Matrix::BT709 || frame.color().fullRange);
  if (otherYuv && identity != d->lastIdentity) source = frame.toRGBA();
  if (source.isNull()) return false;
  PictureView p;
  p.format = source.format() == PixelFormat::YUV420P ? PictureFormat::yuv420p : PictureFormat::rgba8;
  p.width = source.width();
  p.height = source.height();
  for (int i = 0; i < source.planeCount() && i < 3; ++i) {
    p.planes[i] = source.constData(i);
    p.strides[i] = source.stride(i);
  }
  p.time = frame.pts();
  p.duration = frame.duration();
  p.identity = identity;
  p.copied = frame.copied();
  return d->encodePicture(p);
}

bool AssetWriterInput::appendPcm(const void* const* planes, int frames, PcmFormat format, int channels,
                                 int sampleRate, const MediaTime& time) {
  std::lock_guard lock(d->appendMutex);
  if (d->video || d->finishing || !d->w->isWriting()) return false;
  return d->encodePcm(planes, frames, format, channels, sampleRate, time);
}

void AssetWriter::Impl::progressed(AssetWriterInput::Impl* in, double endSeconds) {
  {
    std::lock_guard lock(m);
    in->endSeconds = std::max(in->endSeconds, endSeconds);
  }
  cv.notify_all();
}

}  // namespace tovalen
