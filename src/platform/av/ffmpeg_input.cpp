#include "platform/av/ffmpeg_input.h"

#include "core/picture_limit.h"
#include "platform/av/container_records.h"
#include "platform/av/ffmpeg_error.h"
#include "platform/av/ffmpeg_log.h"
#include "platform/av/ogg_chain.h"
#include "platform/system/file_identity.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

namespace tovalen {

namespace {

// Demuxers that read further files or URLs named by the file's content.
constexpr const char* kRefusedDemuxers[] = {"concat", "hls", "applehttp", "dash", "tee", "ffmetadata"};

// A sound file that states no length of its own (an elementary stream such as ADTS, or MP3
// without a header; a WAV file cut short) is measured by its packets when it has at most this
// many bytes, reading at most this many packets; beyond them FFmpeg's estimate from the bit rate
// stands. A two-hour MP3 file is 115 MB and 276,000 packets.
constexpr int64_t kMeasuredFileBytes = int64_t(1) << 30;
constexpr int64_t kMeasuredPackets = int64_t(1) << 22;
// A file read before whose demuxer adds its streams as their packets come (MPEG-PS, FLV) has this
// many packets read at most for them to appear again.
constexpr int kStreamsAppearPackets = 4096;

AVDictionary* localOptions() {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  return opts;
}

QByteArray localUrl(const QString& absolutePath) { return QByteArrayLiteral("file:") + QFile::encodeName(absolutePath); }

// Opens the plain bytes of the local file at ABSOLUTEPATH into PB.
int openBytes(AVIOContext** pb, const QString& absolutePath) {
  AVDictionary* opts = localOptions();
  const int rc = avio_open2(pb, localUrl(absolutePath).constData(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  return rc;
}

// Finds the stream parameters of CTX; a picture over the limit is not decoded for it.
int findStreamInfo(AVFormatContext* ctx) {
  // The pictures decoded to find the parameters are held to the limit too: one over it is
  // refused by its decoder before it is allocated, and the stream keeps the size its container
  // states.
  std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
  for (AVDictionary*& o : options) av_dict_set_int(&o, "max_pixels", kMaxPicturePixels, 0);
  const int rc = avformat_find_stream_info(ctx, options.data());
  for (AVDictionary*& o : options) av_dict_free(&o);
  return rc;
}

// Demuxers of files that keep their sound as one run of bytes after their header: of PCM, those
// bytes are its samples one after another (WAV and RF64, W64, AIFF, CAF, Sun AU).
constexpr const char* kSampleRunDemuxers[] = {"wav", "w64", "aiff", "caf", "au"};

// Demuxers that give every stream the one length their file states for all of them (ASF's play
// time): no stream's own length.
constexpr const char* kOneLengthForAllDemuxers[] = {"asf", "asf_o"};

bool isNamed(const AVInputFormat* format, const char* const* names, size_t count) {
  return format && std::any_of(names, names + count, [&](const char* name) { return std::strcmp(name, format->name) == 0; });
}

// Whether the AVI file PB reads is shorter than its RIFF header says (cut off): FFmpeg then scales
// the lengths its header states by the bytes there are, a guess.
bool isRiffCutShort(AVIOContext* pb) {
  const int64_t size = avio_size(pb);
  if (size < 12 || avio_seek(pb, 0, SEEK_SET) != 0 || avio_rl32(pb) != MKTAG('R', 'I', 'F', 'F')) return false;
  const int64_t stated = avio_rl32(pb);
  return avio_rl32(pb) == MKTAG('A', 'V', 'I', ' ') && stated + 8 > size;
}

// Demuxers of files whose bytes may end before the length they state without their own records
// telling so (see FFmpegInput::cutOffAt): Matroska and FLAC, whose packets carry their own times (a
// cluster's, a frame's number), so that reading on from any byte of the file, where the demuxer
// finds the next cluster or frame, gives them as reading from the start would, and whose data's
// end is read from their last bytes; MP3; and AVI, whose index may leave out pictures at its end.
constexpr const char* kMayEndUntoldDemuxers[] = {"matroska,webm", "flac", "mp3", "avi"};
// The last bytes of such a file read for where its data ends: those of this long at the rate its
// stated length gives its bytes, and at least this many. Muxers store a stream's packets less than
// a second apart from the others'.
constexpr int64_t kTailUs = 2'000'000;
constexpr int64_t kTailBytes = int64_t(64) << 10;
// How far short of the length a file states the data may end and still reach it: as far as a
// decoder's reading of a stream may (StreamDecoder).
constexpr int64_t kReachUs = 100'000;

}  // namespace

// What avformat_find_stream_info found in one file: every stream's parameters and timing and
// the file's. Finding it decodes the first pictures and sound of every stream, and readers open
// the same file again and again (every seek and every start of playback opens one per lane and
// one for the sound), so it is found once per file and process.
struct StreamInfo {
  struct Stream {
    std::shared_ptr<AVCodecParameters> parameters;
    AVRational avgFrameRate{0, 1};
    AVRational realFrameRate{0, 1};
    int64_t startTime = AV_NOPTS_VALUE;
    int64_t duration = AV_NOPTS_VALUE;
    int64_t measuredEnd = AV_NOPTS_VALUE;  // see FFmpegInput::knownEnd
    int64_t scannedEnd = AV_NOPTS_VALUE;   // see FFmpegInput::scannedEnd
    int64_t storedBehindUs = AV_NOPTS_VALUE;     // see FFmpegInput::scannedStoredBehindUs
    int64_t dataEnd = AV_NOPTS_VALUE;  // see FFmpegInput::cutOffAt, where packets were read for it
  };
  std::vector<Stream> streams;
  int64_t startTime = AV_NOPTS_VALUE;
  int64_t duration = AV_NOPTS_VALUE;
  int64_t bitRate = 0;
  bool estimatedDurations = false;
  std::shared_ptr<const TimeSplices> splices;  // see FFmpegInput::splices
  std::optional<MediaError> refusal;           // why the file cannot be read as it plays, if it cannot
  std::shared_ptr<const OggChain> chain;       // see FFmpegInput::chain
  // A sound file that states no length of its own: the times of its packets come from parsers
  // that need what finding the stream information learns (an ADTS stream's rate), so every
  // reader finds it anew and takes only the measured ends from here.
  bool soundWithoutLength = false;
  FileIdentity identity;  // of the file it was found in: it stands for the file while its bytes do
};

namespace {

struct StreamInfoCache {
  std::mutex mutex;
  std::map<QString, std::shared_ptr<const StreamInfo>> entries;  // by path
  static StreamInfoCache& instance() {
    static auto* cache = new StreamInfoCache;  // never destroyed: readers may open files at exit
    return *cache;
  }
};

}  // namespace

bool isPictureStream(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int pcmSampleFrameBytes(const AVCodecParameters* par) {
  const AVCodecID id = par->codec_id;
  const bool pcm = id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
  const bool planar = id == AV_CODEC_ID_PCM_S16LE_PLANAR || id == AV_CODEC_ID_PCM_S8_PLANAR ||
                      id == AV_CODEC_ID_PCM_S24LE_PLANAR || id == AV_CODEC_ID_PCM_S32LE_PLANAR;
  const int bits = av_get_exact_bits_per_sample(id);
  const int channels = par->ch_layout.nb_channels;
  if (!pcm || planar || bits <= 0 || bits % 8 != 0 || channels <= 0) return 0;
  return bits / 8 * channels;
}

SampleAspectRatio sampleAspectOf(const AVStream* st) {
  // As ffmpeg hands a stream's pictures to its filters: the container's ratio (an MP4 file's
  // pasp box, Matroska's display size) over the one in the coded pictures.
  const QSize stored(st->codecpar->width, st->codecpar->height);
  const AVRational container = st->sample_aspect_ratio;
  if (container.num > 0 && container.den > 0) return SampleAspectRatio::of(container.num, container.den, stored);
  return SampleAspectRatio::of(st->codecpar->sample_aspect_ratio.num, st->codecpar->sample_aspect_ratio.den, stored);
}

bool isStillImageDemuxer(const char* name) {
  if (!name) return false;
  const QString n = QString::fromLatin1(name);
  // Pictures are image clips of the editor, read with QImage; as media they would become
  // one-frame videos.
  return n == QLatin1String("image2") || n.endsWith(QLatin1String("_pipe")) || n == QLatin1String("gif") ||
         n == QLatin1String("apng");
}

bool isAllowedDemuxer(const char* name) {
  if (!name) return false;
  // A demuxer name may list several aliases ("mov,mp4,m4a,3gp,3g2,mj2").
  const QStringList names = QString::fromLatin1(name).split(QLatin1Char(','));
  for (const QString& n : names)
    for (const char* refused : kRefusedDemuxers)
      if (n == QLatin1String(refused)) return false;
  return true;
}

// The bytes of one link of a chained Ogg file, from its first page to the next link's: the
// demuxer reading them finds the link's end where a file's would be, and reads nothing of the
// links around it. Positions are the file's.
struct FFmpegInput::LinkBytes {
  AVIOContext* file = nullptr;   // the file's bytes
  AVIOContext* range = nullptr;  // what the demuxer reads
  int64_t from = 0;
  int64_t to = 0;
  int64_t at = 0;  // the next byte read

  ~LinkBytes() {
    if (range) av_freep(&range->buffer);
    avio_context_free(&range);
    avio_closep(&file);
  }

  int open(const QString& absolutePath, int64_t first, int64_t end) {
    int rc = openBytes(&file, absolutePath);
    if (rc < 0) return rc;
    const int64_t size = avio_size(file);
    from = first;
    to = size >= 0 ? std::min(end, size) : end;
    if (from < 0 || from >= to) return AVERROR_INVALIDDATA;
    constexpr int kBufferBytes = 16384;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer) range = avio_alloc_context(buffer, kBufferBytes, 0, this, &LinkBytes::read, nullptr, &LinkBytes::seek);
    if (!range) {
      av_free(buffer);
      return AVERROR(ENOMEM);
    }
    rc = int(avio_seek(range, from, SEEK_SET));
    return rc < 0 ? rc : 0;
  }

  static int read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<LinkBytes*>(opaque);
    const int64_t left = self->to - self->at;
    if (left <= 0) return AVERROR_EOF;
    if (avio_tell(self->file) != self->at && avio_seek(self->file, self->at, SEEK_SET) < 0) return AVERROR(EIO);
    const int got = avio_read(self->file, buf, int(std::min<int64_t>(size, left)));
    if (got > 0) self->at += got;
    return got;
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<LinkBytes*>(opaque);
    if (whence == AVSEEK_SIZE) return self->to;
    whence &= ~AVSEEK_FORCE;
    int64_t target = -1;
    if (whence == SEEK_SET) target = offset;
    else if (whence == SEEK_CUR) target = self->at + offset;
    else if (whence == SEEK_END) target = self->to + offset;
    if (target < self->from || target > self->to) return AVERROR(EINVAL);
    self->at = target;
    return target;
  }
};

FFmpegInput::FFmpegInput() = default;

FFmpegInput::~FFmpegInput() {
  if (ctx_) avformat_close_input(&ctx_);
}

std::optional<MediaError> FFmpegInput::open(const QString& path, int64_t from, int64_t to) {
  quietFFmpegLog();
  const QFileInfo info(path);
  if (!info.isAbsolute() || !info.exists())
    return MediaError::make(MediaError::FileNotFound, QStringLiteral("The file \"%1\" does not exist.").arg(info.fileName()));
  if (!info.isFile() || !info.isReadable())
    return MediaError::make(MediaError::FileNotFound, QStringLiteral("The file \"%1\" cannot be read.").arg(info.fileName()));
  const QByteArray url = localUrl(info.absoluteFilePath());

  // Probe the format on a plain byte stream first: a demuxer is only handed the file once we
  // know it is not one that follows references. A link of a chained Ogg file is Ogg: the file was
  // probed as such when its links were found.
  int rc = 0;
  const AVInputFormat* fmt = to > from ? av_find_input_format("ogg") : nullptr;
  if (!fmt) {
    AVIOContext* pb = nullptr;
    rc = openBytes(&pb, info.absoluteFilePath());
    if (rc < 0) return mediaErrorFromAV(rc, QStringLiteral("Cannot open \"%1\"").arg(info.fileName()));
    rc = av_probe_input_buffer2(pb, &fmt, url.constData(), nullptr, 0, 0);
    avio_closep(&pb);
  }
  if (rc < 0 || !fmt)
    return MediaError::make(MediaError::CannotOpen, QStringLiteral("\"%1\" is not a media file that can be opened.").arg(info.fileName()));
  if (!isAllowedDemuxer(fmt->name))
    return MediaError::make(MediaError::CannotOpen,
                            QStringLiteral("\"%1\" is a %2 file, which is not opened as media.").arg(info.fileName(), QString::fromLatin1(fmt->name)));

  if (isStillImageDemuxer(fmt->name))
    return MediaError::make(MediaError::CannotOpen,
                            QStringLiteral("\"%1\" is a still image, not a movie or sound file.").arg(info.fileName()));

  identity_ = FileIdentity::of(info.absoluteFilePath());
  path_ = info.absoluteFilePath();
  fileName_ = info.fileName();
  ctx_ = avformat_alloc_context();
  if (to > from) {
    // A link of a chained Ogg file, read as a file of its own. Its bytes cannot be sought while
    // the demuxer reads the link's headers: the Ogg demuxer would look for the length at the end,
    // which it need not know (the chain's reading measures each link).
    linkBytes_ = std::make_unique<LinkBytes>();
    rc = linkBytes_->open(path_, from, to);
    if (rc < 0) {
      avformat_free_context(ctx_);
      ctx_ = nullptr;
      return mediaErrorFromAV(rc, QStringLiteral("Cannot open \"%1\"").arg(info.fileName()));
    }
    linkBytes_->range->seekable = 0;
    ctx_->pb = linkBytes_->range;
  }
  AVDictionary* opts = localOptions();
  rc = avformat_open_input(&ctx_, url.constData(), fmt, &opts);
  av_dict_free(&opts);
  if (linkBytes_) linkBytes_->range->seekable = AVIO_SEEKABLE_NORMAL;
  if (rc < 0) {
    ctx_ = nullptr;  // freed by avformat_open_input on failure
    return mediaErrorFromAV(rc, QStringLiteral("Cannot open \"%1\"").arg(info.fileName()));
  }
  countHeldSamples();
  measureHeldData();
  // The sizes the container states: a file of pictures over the limit is refused before any of
  // them is decoded.
  return checkPictureSizes();
}

void FFmpegInput::countHeldSamples() {
  // The demuxer stands at the start of the sound once it has read the header.
  if (ctx_->nb_streams != 1 || !ctx_->pb || !ctx_->iformat) return;
  const AVCodecParameters* par = ctx_->streams[0]->codecpar;
  const int sampleBytes = pcmSampleFrameBytes(par);
  if (sampleBytes <= 0 || par->sample_rate <= 0) return;
  const auto run = std::find_if(std::begin(kSampleRunDemuxers), std::end(kSampleRunDemuxers),
                                [&](const char* name) { return std::strcmp(name, ctx_->iformat->name) == 0; });
  if (run == std::end(kSampleRunDemuxers)) return;
  const int64_t start = avio_tell(ctx_->pb);
  const int64_t size = avio_size(ctx_->pb);
  if (start < 0 || size < start) return;
  heldSamples_ = (size - start) / sampleBytes;
}

void FFmpegInput::measureHeldData() {
  // The header alone tells: an AVI file's RIFF size, and the index an MP4 or QuickTime file's
  // demuxer read with the header, of every sample, whole or in fragments (the last fragment's
  // index, written before its samples, may list more than a file cut off holds).
  held_.clear();
  const bool avi = ctx_->iformat && std::strcmp(ctx_->iformat->name, "avi") == 0;
  const bool movie = ctx_->iformat && std::strstr(ctx_->iformat->name, "mp4");
  if (!ctx_->pb || !(avi || movie)) return;
  const int64_t size = avio_size(ctx_->pb);
  if (size <= 0) return;
  if (avi) {
    AVIOContext* pb = nullptr;
    if (openBytes(&pb, path_) < 0) return;
    riffCutShort_ = isRiffCutShort(pb);
    avio_closep(&pb);
    return;
  }
  held_.assign(ctx_->nb_streams, Held());
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    AVStream* st = ctx_->streams[i];
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0) continue;
    const int64_t first = avformat_index_get_entry(st, 0)->timestamp;
    // The stream lasts until the first sample whose bytes pass the file's end (in the order of
    // their times: a fragment's samples follow the ones before).
    for (int k = 0; k < count; ++k) {
      const AVIndexEntry* e = avformat_index_get_entry(st, k);
      if (e->pos < 0 || e->pos + e->size > size) {
        held_[i] = {first, std::max(e->timestamp, first)};
        break;
      }
    }
  }
}

int64_t FFmpegInput::heldEnd(const AVStream* st) const {
  const size_t i = st->index >= 0 ? size_t(st->index) : SIZE_MAX;
  // Read from its packets, where they end.
  if (i < dataEnds_.size() && dataEnds_[i] != AV_NOPTS_VALUE) return dataEnds_[i];
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  int64_t end = AV_NOPTS_VALUE;
  if (i < held_.size() && held_[i].end != AV_NOPTS_VALUE) {
    // Sound shows when it is decoded, from before the stream's start where the file starts it with
    // its encoder's priming; pictures reordered show later than they are decoded, the first at the
    // stream's start.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return held_[i].end;
    if (__builtin_add_overflow(start, held_[i].end - held_[i].first, &end)) return AV_NOPTS_VALUE;
  } else if (heldSamples_ >= 0 && st->index == 0 && st->codecpar->sample_rate > 0) {
    const int64_t length = av_rescale_q(heldSamples_, AVRational{1, st->codecpar->sample_rate}, st->time_base);
    if (__builtin_add_overflow(start, length, &end)) return AV_NOPTS_VALUE;
  }
  return end;
}

int64_t FFmpegInput::cutOffAt(const AVStream* st) const {
  const size_t i = st->index >= 0 ? size_t(st->index) : SIZE_MAX;
  const bool cut = (i < held_.size() && held_[i].end != AV_NOPTS_VALUE) || (i < dataEnds_.size() && dataEnds_[i] != AV_NOPTS_VALUE);
  return cut ? heldEnd(st) : AV_NOPTS_VALUE;
}

std::optional<MediaError> FFmpegInput::checkPictureSizes() const {
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    const AVStream* st = ctx_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    // Stored or shown in its samples' shape, the picture is held whole.
    const QSize stored(par->width, par->height);
    const QSize shown = sampleAspectOf(st).shownSize(stored);
    for (const QSize& size : {stored, shown})
      if (const std::optional<QString> tooLarge = pictureLimitRefusal(size.width(), size.height(), QStringLiteral("video")))
        return MediaError::make(MediaError::CannotOpen, QStringLiteral("\"%1\" is %2.").arg(fileName_, *tooLarge));
  }
  return std::nullopt;
}

std::optional<MediaError> FFmpegInput::findStreamInfoIfNeeded() {
  bool needed = false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    const AVStream* st = ctx_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (isPictureStream(st)) {
      if (par->codec_id == AV_CODEC_ID_NONE || par->width <= 0 || par->height <= 0 || par->format < 0 ||
          (st->avg_frame_rate.num <= 0 && st->r_frame_rate.num <= 0))
        needed = true;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (par->codec_id == AV_CODEC_ID_NONE || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0 || par->format < 0)
        needed = true;
    }
  }
  // Demuxers that add their streams only as their packets come (MPEG-PS, FLV) may have found none
  // of them, or not all, while reading the header.
  const bool streamsComeLater = (ctx_->ctx_flags & AVFMTCTX_NOHEADER) != 0;
  // A movie that states no length is measured by its packets, once the stream information is found.
  const bool unstated = hasPictures() && statesNoLength();
  if (!needed && !streamsComeLater && !mayBeChained() && !unstated && !mayEndUntold()) return checkPictureSizes();
  const std::shared_ptr<const StreamInfo> known = knownStreamInfo();
  if (known && known->streams.size() > ctx_->nb_streams && !bringStreamsUp(known->streams.size()))
    return MediaError::make(MediaError::CannotOpen, QStringLiteral("\"%1\" cannot be read from its start.").arg(fileName_));
  if (known && known->refusal) return known->refusal;
  if (known && !known->soundWithoutLength && sameStreams(*known) && takeStreamInfo(*known)) return checkPictureSizes();
  const int rc = findStreamInfo(ctx_);
  if (rc < 0) return mediaErrorFromAV(rc, QStringLiteral("Cannot read the stream parameters of \"%1\"").arg(fileName_));
  // Only now may FFmpeg have estimated lengths (MPEG-TS from the last packet's start, which
  // misses up to a few hundred milliseconds of sound; MP3 from the bit rate).
  estimatedDurations_ = ctx_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM;
  if (known && known->soundWithoutLength && sameStreams(*known)) {
    measuredEnds_.clear();
    for (const StreamInfo::Stream& s : known->streams) measuredEnds_.push_back(s.measuredEnd);
  } else {
    refusal_ = scanPackets();
    // A file refused for what its bytes hold stays refused while it holds them; one whose reading
    // failed is read again by the next reader.
    if (!refusal_) measureSoundWithoutLength();
    if (!refusal_) measureCutOff();
    if (!refusal_ || refusal_->code == MediaError::CorruptData) rememberStreamInfo();
    if (refusal_) return refusal_;
  }
  // A parser may have found the size in a stream's own headers.
  return checkPictureSizes();
}

std::shared_ptr<const StreamInfo> FFmpegInput::knownStreamInfo() const {
  if (!identity_) return nullptr;
  std::shared_ptr<const StreamInfo> known;
  {
    StreamInfoCache& cache = StreamInfoCache::instance();
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(path_);
    if (it == cache.entries.end()) return nullptr;
    known = it->second;
  }
  if (!known->identity.sameBytesAs(*identity_)) return nullptr;
  // Streams that appear as their packets come are not all there yet.
  if (known->streams.size() < ctx_->nb_streams || (known->streams.size() > ctx_->nb_streams && !(ctx_->ctx_flags & AVFMTCTX_NOHEADER)))
    return nullptr;
  return known;
}

bool FFmpegInput::sameStreams(const StreamInfo& known) const {
  if (known.streams.size() != ctx_->nb_streams) return false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i)
    if (known.streams[i].parameters->codec_type != ctx_->streams[i]->codecpar->codec_type) return false;
  return true;
}

bool FFmpegInput::bringStreamsUp(size_t count) {
  // Packets are read until the streams have appeared, a few at the file's start, and the demuxer
  // then goes back to the start of the file's data, as if nothing had been read.
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  for (int packets = 0; packets < kStreamsAppearPackets && ctx_->nb_streams < count && av_read_frame(ctx_, packet) >= 0; ++packets)
    av_packet_unref(packet);
  av_packet_free(&packet);
  return av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

bool FFmpegInput::takeStreamInfo(const StreamInfo& known) {
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    AVStream* st = ctx_->streams[i];
    const StreamInfo::Stream& s = known.streams[i];
    if (avcodec_parameters_copy(st->codecpar, s.parameters.get()) < 0) return false;
    st->avg_frame_rate = s.avgFrameRate;
    st->r_frame_rate = s.realFrameRate;
    st->start_time = s.startTime;
    st->duration = s.duration;
  }
  scannedEnds_.clear();
  scannedStoredBehind_.clear();
  dataEnds_.clear();
  for (const StreamInfo::Stream& s : known.streams) {
    scannedEnds_.push_back(s.scannedEnd);
    scannedStoredBehind_.push_back(s.storedBehindUs);
    dataEnds_.push_back(s.dataEnd);
  }
  splices_ = known.splices;
  chain_ = known.chain;
  ctx_->start_time = known.startTime;
  ctx_->duration = known.duration;
  ctx_->bit_rate = known.bitRate;
  estimatedDurations_ = known.estimatedDurations;
  return true;
}

void FFmpegInput::measureSoundWithoutLength() {
  // Only sound files whose length is FFmpeg's estimate from the bit rate: an MPEG-TS file's comes
  // from the times of its last packets, and a file with pictures is no elementary stream.
  measuredEnds_.assign(ctx_->nb_streams, AV_NOPTS_VALUE);
  soundWithoutLength_ = false;
  // An Ogg file whose demuxer found no length (the pages at its end of links it did not know) has
  // its links read already.
  if (ctx_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE || chain_) return;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    if (isPictureStream(ctx_->streams[i])) return;
    if (ctx_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) soundWithoutLength_ = true;
  }
  if (!soundWithoutLength_) return;
  bool scan = false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    const AVStream* st = ctx_->streams[i];
    // The bytes of PCM count its samples: its length needs no reading (see heldEnd()).
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || heldEnd(st) != AV_NOPTS_VALUE) continue;
    scan = true;
  }
  const int64_t bytes = ctx_->pb ? avio_size(ctx_->pb) : -1;
  if (!scan || bytes < 0 || bytes > kMeasuredFileBytes) return;
  // The packets are read through a demuxer of their own, so this one still stands at the start;
  // nothing is decoded but what finding the stream information decodes.
  FFmpegInput scanned;
  if (scanned.open(path_) || findStreamInfo(scanned.ctx_) < 0 || scanned.ctx_->nb_streams != ctx_->nb_streams) return;
  for (unsigned i = 0; i < scanned.ctx_->nb_streams; ++i)
    if (scanned.ctx_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) scanned.ctx_->streams[i]->discard = AVDISCARD_ALL;
  std::vector<int64_t> ends(ctx_->nb_streams, AV_NOPTS_VALUE);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  int rc = 0;
  for (int64_t packets = 0; packets < kMeasuredPackets && (rc = av_read_frame(scanned.ctx_, packet)) >= 0; ++packets) {
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    int64_t end = 0;
    const unsigned si = static_cast<unsigned>(packet->stream_index);
    if (si < ends.size() && ts != AV_NOPTS_VALUE && packet->duration > 0 && !__builtin_add_overflow(ts, packet->duration, &end) &&
        (ends[si] == AV_NOPTS_VALUE || end > ends[si]))
      ends[si] = end;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Stopped by the cap on packets, or by a read error: FFmpeg's estimate stands.
  const AVIOContext* pb = scanned.ctx_->pb;
  if (rc != AVERROR_EOF || (pb && pb->error < 0 && pb->error != AVERROR_EOF)) return;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i)
    if (measuredEnds_[i] == AV_NOPTS_VALUE && ctx_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) measuredEnds_[i] = ends[i];
}


bool FFmpegInput::hasPictures() const {
  for (unsigned i = 0; i < ctx_->nb_streams; ++i)
    if (isPictureStream(ctx_->streams[i])) return true;
  return false;
}

bool FFmpegInput::statesNoLength() const {
  // Set once the stream information was found: a length from the bit rate is a guess.
  if (ctx_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || riffCutShort_) return true;
  if (ctx_->duration > 0) return false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    const AVStream* st = ctx_->streams[i];
    if ((isPictureStream(st) || st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) && st->duration > 0) return false;
  }
  return true;
}

bool FFmpegInput::mayBeChained() const {
  return ctx_->iformat && std::strcmp(ctx_->iformat->name, "ogg") == 0 && ctx_->nb_streams == 1 &&
         ctx_->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

std::optional<MediaError> FFmpegInput::scanPackets() {
  scannedEnds_.assign(ctx_->nb_streams, AV_NOPTS_VALUE);
  scannedStoredBehind_.assign(ctx_->nb_streams, AV_NOPTS_VALUE);
  splices_.reset();
  chain_.reset();
  // FFmpeg estimates these lengths from the times of the last packets it finds near the file's
  // end, read without their parsers: a packet of an MPEG-TS file's sound holds several frames and
  // states the time of its first, so the estimate leaves out up to a few hundred milliseconds.
  // And a file whose times jump has a length of the jump.
  const bool estimated = ctx_->duration_estimation_method == AVFMT_DURATION_FROM_PTS;
  // A movie that states no length (Matroska written live, FLV written to a pipe, AVI without its
  // index) has its length in its packets too. (A sound file that states none is measured apart,
  // measureSoundWithoutLength.)
  const bool unstated = hasPictures() && statesNoLength();
  // An Ogg file of one sound stream is read link by link (see OggLinkReader): the demuxer takes
  // the length of a chained file from its last link, and times its links by the granule
  // positions of their pages and by the first link's headers.
  std::shared_ptr<OggChain> chain;
  if (mayBeChained()) {
    AVIOContext* pb = nullptr;
    if (openBytes(&pb, path_) >= 0) {
      chain = readOggChain(pb);
      avio_closep(&pb);
    }
  }
  if (!estimated && !unstated && !chain) return std::nullopt;
  // A file that cannot be read to its end, or not spliced, is refused: its times would be
  // neither its own nor those ffmpeg's conversion gives.
  MediaResult<PacketScan> scan = MediaError();
  if (chain) {
    scan = readChainToEnd(ctx_, path_, *chain, spliceBytesFor(chain->bytes));
  } else {
    FFmpegInput scanned;
    if (std::optional<MediaError> error = scanned.open(path_)) return error;
    scan = readPacketsToEnd(ctx_, scanned.ctx_, spliceBytesFor(avio_size(scanned.ctx_->pb)));
  }
  if (!scan) {
    MediaError error = scan.error();
    error.description = QStringLiteral("\"%1\" cannot be opened: %2.").arg(fileName_, error.description);
    return error;
  }
  scannedEnds_ = std::move(scan.value().ends);
  scannedStoredBehind_ = std::move(scan.value().storedBehindUs);
  splices_ = std::move(scan.value().splices);
  // What the demuxer states of a chained file is its last link's length, by its granules; of a
  // movie that states none, a guess.
  if (chain || unstated) estimatedDurations_ = true;
  if (chain) chain_ = std::move(chain);
  return std::nullopt;
}

bool FFmpegInput::mayEndUntold() const {
  if (isNamed(ctx_->iformat, kMayEndUntoldDemuxers, std::size(kMayEndUntoldDemuxers))) return true;
  // A movie whose bytes do not hold all the pictures its index lists.
  for (unsigned i = 0; i < held_.size() && i < ctx_->nb_streams; ++i)
    if (held_[i].end != AV_NOPTS_VALUE && isPictureStream(ctx_->streams[i])) return true;
  return false;
}

void FFmpegInput::measureCutOff() {
  dataEnds_.clear();
  // A file whose length is where its packets end, or was measured by them, holds what it states.
  if (!mayEndUntold() || chain_ || soundWithoutLength_ || estimatedDurations_ || statesNoLength()) return;
  for (const int64_t end : scannedEnds_)
    if (end != AV_NOPTS_VALUE) return;
  const unsigned n = ctx_->nb_streams;
  const int64_t size = ctx_->pb ? avio_size(ctx_->pb) : -1;
  if (size <= 0) return;
  // Where the file's packets end, each stream's, read through a demuxer of their own (so this one
  // still stands at the start) from where SEEK puts it (at the start where it puts it nowhere).
  bool fromItsStart = true;
  const auto readFrom = [&](const std::function<int(AVFormatContext*)>& seek) -> MediaResult<PacketScan> {
    FFmpegInput scanned;
    if (std::optional<MediaError> error = scanned.open(path_)) return *error;
    const int rc = seek ? seek(scanned.ctx_) : 0;
    if (rc < 0) return MediaError::make(QStringLiteral("FFmpeg"), rc, QStringLiteral("its last packets cannot be read"));
    fromItsStart = rc == 0;
    return readPacketsToEnd(ctx_, scanned.ctx_, spliceBytesFor(size), true);
  };
  const auto none = [](const std::vector<int64_t>& ends) {
    return std::all_of(ends.begin(), ends.end(), [](int64_t end) { return end == AV_NOPTS_VALUE; });
  };
  // A movie's index lists its samples in the order they are decoded, and its bytes hold them up
  // to the first that passes their end (measureHeldData): its sound ends there, and its pictures,
  // reordered (one decoded before those it shows after), where the packets of those it holds end,
  // read from the keyframe before the first it does not hold on.
  if (!held_.empty()) {
    for (unsigned i = 0; i < n; ++i) {
      if (held_[i].end == AV_NOPTS_VALUE || !isPictureStream(ctx_->streams[i])) continue;
      const MediaResult<PacketScan> scan = readFrom([&](AVFormatContext* scanned) {
        const int rc = av_seek_frame(scanned, int(i), held_[i].end, AVSEEK_FLAG_BACKWARD);
        return rc < 0 ? rc : 1;
      });
      if (!scan || scan.value().ends[i] == AV_NOPTS_VALUE) continue;
      dataEnds_.resize(n, AV_NOPTS_VALUE);
      dataEnds_[i] = scan.value().ends[i];
    }
    return;
  }
  // Where each stream ends as the file states it, of its own (OWN) or the file's, and the latest
  // of those ends.
  std::vector<int64_t> stated(n, AV_NOPTS_VALUE);
  std::vector<bool> own(n, false);
  int64_t statedUs = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < n; ++i) {
    const AVStream* st = ctx_->streams[i];
    if (!isPictureStream(st) && st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    stated[i] = knownEnd(st);
    own[i] = stated[i] != AV_NOPTS_VALUE;
    if (!own[i]) stated[i] = statedFileEnd(st);
    if (stated[i] != AV_NOPTS_VALUE) statedUs = std::max(statedUs, av_rescale_q(stated[i], st->time_base, AV_TIME_BASE_Q));
  }
  if (statedUs == AV_NOPTS_VALUE || statedUs <= 0) return;
  const char* name = ctx_->iformat->name;
  const bool matroska = std::strstr(name, "matroska") != nullptr;
  const bool selfTimed = matroska || std::strcmp(name, "flac") == 0;
  // What the file's own records say. A Matroska file that holds its whole Segment, or an MP3 file
  // that holds every byte its Xing header counts, holds its length. An AVI file whose index lists
  // a picture with data at the end of each picture stream's length does too; else its packets are
  // read from its last picture with data on, in case its index left out later ones.
  int64_t lastPictureUs = AV_NOPTS_VALUE;
  if (std::strcmp(name, "avi") == 0) {
    for (unsigned i = 0; i < n; ++i) {
      AVStream* st = ctx_->streams[i];
      const int count = avformat_index_get_entries_count(st);
      if (!isPictureStream(st) || !own[i] || count <= 0) continue;
      const int64_t last = avformat_index_get_entry(st, count - 1)->timestamp;  // each picture a frame of its time base
      const int64_t lastUs = av_rescale_q(last, st->time_base, AV_TIME_BASE_Q);
      if (av_rescale_q(stated[i] - (last + 1), st->time_base, AV_TIME_BASE_Q) > kReachUs)
        lastPictureUs = lastPictureUs == AV_NOPTS_VALUE ? lastUs : std::min(lastPictureUs, lastUs);
    }
    if (lastPictureUs == AV_NOPTS_VALUE) return;
  } else if (std::strcmp(name, "flac") != 0) {
    AVIOContext* pb = nullptr;
    if (openBytes(&pb, path_) < 0) return;
    const bool whole = matroska ? holdsItsSegment(pb) : !statesMoreMp3Bytes(pb);
    avio_closep(&pb);
    if (whole) return;
  }
  // Where SCAN's packets end short of the length stated for their stream: its own, or the file's
  // where it states none and no stream's packets reach the file's; AV_NOPTS_VALUE elsewhere. A
  // stream may end before the file does (sound shorter than the picture).
  const auto shortEnds = [&](const PacketScan& scan) {
    int64_t reachedUs = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < n; ++i)
      if (scan.ends[i] != AV_NOPTS_VALUE) reachedUs = std::max(reachedUs, av_rescale_q(scan.ends[i], ctx_->streams[i]->time_base, AV_TIME_BASE_Q));
    const bool fileShort = reachedUs == AV_NOPTS_VALUE || reachedUs < statedUs - kReachUs;
    std::vector<int64_t> ends(n, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < n; ++i) {
      if (stated[i] == AV_NOPTS_VALUE || scan.ends[i] == AV_NOPTS_VALUE || scan.ends[i] >= stated[i]) continue;
      if (own[i] ? av_rescale_q(stated[i] - scan.ends[i], ctx_->streams[i]->time_base, AV_TIME_BASE_Q) > kReachUs : fileShort)
        ends[i] = scan.ends[i];
    }
    return ends;
  };
  const auto found = [&](const PacketScan& scan, bool every) {
    bool any = false;
    for (unsigned i = 0; i < n; ++i) {
      if (stated[i] == AV_NOPTS_VALUE) continue;
      if (scan.ends[i] == AV_NOPTS_VALUE && every) return false;
      any = any || scan.ends[i] != AV_NOPTS_VALUE;
    }
    return any;
  };
  // The last bytes of a file whose packets carry their own times, or an AVI file's last packets;
  // the whole file where they do not show every stream's end, or the file is read from its start
  // anyway.
  MediaResult<PacketScan> scan = MediaError();
  if (selfTimed || lastPictureUs != AV_NOPTS_VALUE) {
    scan = readFrom([&](AVFormatContext* scanned) {
      if (lastPictureUs != AV_NOPTS_VALUE) {
        const int rc = av_seek_frame(scanned, -1, lastPictureUs, AVSEEK_FLAG_BACKWARD);
        return rc < 0 ? rc : 1;
      }
      const int64_t at = avio_tell(scanned->pb);
      int64_t from = size - std::max(kTailBytes, av_rescale(size, kTailUs, statedUs));
      if (from <= at) return 0;
      if (matroska) {
        // Matroska's demuxer stops reading the header once it has read the ID of the first
        // cluster, and goes on with that cluster's size: it is put after the ID of a cluster in
        // the last bytes. (Put anywhere else, it would find its way again from the last element
        // it read whole, the first cluster, and read the file from there.)
        from = at >= 4 && avio_seek(scanned->pb, at - 4, SEEK_SET) == at - 4 && avio_rb32(scanned->pb) == kMatroskaClusterId
                   ? matroskaClusterFrom(scanned->pb, from)
                   : -1;
        if (from < 0) {
          const int64_t back = avio_seek(scanned->pb, at, SEEK_SET);  // where the demuxer stands
          return back < 0 ? int(back) : 0;
        }
        from += 4;
      }
      const int rc = av_seek_frame(scanned, -1, from, AVSEEK_FLAG_BYTE);
      return rc < 0 ? rc : 1;
    });
    if (scan && found(scan.value(), false) && none(shortEnds(scan.value()))) return;
  }
  if (!scan || (!fromItsStart && !found(scan.value(), true))) scan = readFrom(nullptr);
  // A file that cannot be read so keeps the length it states, as its reading does.
  if (scan) dataEnds_ = shortEnds(scan.value());
  if (none(dataEnds_)) dataEnds_.clear();
}

void FFmpegInput::rememberStreamInfo() const {
  if (!identity_) return;
  auto info = std::make_shared<StreamInfo>();
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    const AVStream* st = ctx_->streams[i];
    std::shared_ptr<AVCodecParameters> parameters(avcodec_parameters_alloc(), [](AVCodecParameters* p) {
      avcodec_parameters_free(&p);
    });
    if (!parameters || avcodec_parameters_copy(parameters.get(), st->codecpar) < 0) return;
    const int64_t measured = i < measuredEnds_.size() ? measuredEnds_[i] : AV_NOPTS_VALUE;
    const int64_t scanned = i < scannedEnds_.size() ? scannedEnds_[i] : AV_NOPTS_VALUE;
    const int64_t runsOn = i < scannedStoredBehind_.size() ? scannedStoredBehind_[i] : AV_NOPTS_VALUE;
    const int64_t dataEnd = i < dataEnds_.size() ? dataEnds_[i] : AV_NOPTS_VALUE;
    info->streams.push_back(
        {std::move(parameters), st->avg_frame_rate, st->r_frame_rate, st->start_time, st->duration, measured, scanned, runsOn, dataEnd});
  }
  info->startTime = ctx_->start_time;
  info->duration = ctx_->duration;
  info->bitRate = ctx_->bit_rate;
  info->estimatedDurations = estimatedDurations_;
  info->splices = splices_;
  info->refusal = refusal_;
  info->chain = chain_;
  info->soundWithoutLength = soundWithoutLength_;
  info->identity = *identity_;
  StreamInfoCache& cache = StreamInfoCache::instance();
  std::lock_guard lock(cache.mutex);
  cache.entries[path_] = std::move(info);
}

int64_t FFmpegInput::knownEnd(const AVStream* st) const {
  // PCM ends with the last whole sample its file holds, whatever its header states: a recording
  // cut off keeps the length its recorder wrote at the start (AIFF, RF64) or none (WAV, CAF).
  const int64_t stated = statedEnd(st);
  const int64_t held = heldEnd(st);
  return held != AV_NOPTS_VALUE && (stated == AV_NOPTS_VALUE || held < stated) ? held : stated;
}

int64_t FFmpegInput::statedEnd(const AVStream* st) const {
  if (st->index >= 0 && size_t(st->index) < measuredEnds_.size() && measuredEnds_[size_t(st->index)] != AV_NOPTS_VALUE)
    return measuredEnds_[size_t(st->index)];
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  int64_t end = AV_NOPTS_VALUE;
  // A length stated for all streams at once is none of a stream's own: a stream that ends before it
  // (sound shorter than the picture) just ends there, as ffmpeg reads it.
  const bool oneForAll = isNamed(ctx_->iformat, kOneLengthForAllDemuxers, std::size(kOneLengthForAllDemuxers));
  if (!estimatedDurations_ && !oneForAll && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
      !__builtin_add_overflow(start, st->duration, &end))
    return end;
  // FFmpeg's Matroska muxer writes the end of the track's last packet into this tag.
  if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
    int64_t us = 0;
    if (av_parse_time(&us, tag->value, 1) == 0 && us > 0) return av_rescale_q(us, AV_TIME_BASE_Q, st->time_base);
  }
  return AV_NOPTS_VALUE;
}

int64_t FFmpegInput::scannedEnd(const AVStream* st) const {
  return st->index >= 0 && size_t(st->index) < scannedEnds_.size() ? scannedEnds_[size_t(st->index)] : AV_NOPTS_VALUE;
}

int64_t FFmpegInput::scannedStoredBehindUs(const AVStream* st) const {
  if (st->index >= 0 && size_t(st->index) < scannedStoredBehind_.size() && scannedStoredBehind_[size_t(st->index)] != AV_NOPTS_VALUE)
    return scannedStoredBehind_[size_t(st->index)];
  const int64_t own = cutOffAt(st);
  if (own == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  int64_t latestUs = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i)
    if (const int64_t end = cutOffAt(ctx_->streams[i]); end != AV_NOPTS_VALUE)
      latestUs = std::max(latestUs, av_rescale_q(end, ctx_->streams[i]->time_base, AV_TIME_BASE_Q));
  return latestUs - av_rescale_q(own, st->time_base, AV_TIME_BASE_Q);
}

int64_t FFmpegInput::statedFileEnd(const AVStream* st) const {
  // FFmpeg's estimates (MPEG-TS from the last packets' times, MP3 from the bit rate) state nothing.
  if (estimatedDurations_ || ctx_->duration == AV_NOPTS_VALUE || ctx_->duration <= 0) return AV_NOPTS_VALUE;
  const int64_t start = ctx_->start_time != AV_NOPTS_VALUE ? ctx_->start_time : 0;
  int64_t end = 0;
  if (__builtin_add_overflow(start, ctx_->duration, &end)) return AV_NOPTS_VALUE;
  return av_rescale_q(end, AV_TIME_BASE_Q, st->time_base);
}

}  // namespace tovalen
