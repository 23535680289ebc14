#include "platform/av/ffmpeg_input.h"

#include "core/picture_limit.h"
#include "platform/av/ffmpeg_error.h"
#include "platform/av/ffmpeg_log.h"
#include "platform/av/ogg_chain.h"
#include "platform/system/file_identity.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstring>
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

// How many boxes are looked at for the movie box of an MP4 or QuickTime file (at its top), and
// for the box that says its tracks go on in fragments (in the movie box).
constexpr int kTopBoxesLooked = 16;
constexpr int kMovieBoxesLooked = 64;

bool isNamed(const AVInputFormat* format, const char* const* names, size_t count) {
  return format && std::any_of(names, names + count, [&](const char* name) { return std::strcmp(name, format->name) == 0; });
}

// The box at AT of the bytes PB reads, within END: its type and where it ends; nothing when its
// header does not fit or states a size smaller than itself.
struct Box {
  uint32_t type = 0;
  int64_t end = 0;
};
std::optional<Box> boxAt(AVIOContext* pb, int64_t at, int64_t end) {
  if (at + 8 > end || avio_seek(pb, at, SEEK_SET) != at) return std::nullopt;
  uint64_t size = avio_rb32(pb);
  const uint32_t type = avio_rl32(pb);
  int64_t header = 8;
  if (size == 1) {
    size = avio_rb64(pb);
    header = 16;
  } else if (size == 0) {
    size = uint64_t(end - at);  // to the end of what holds it
  }
  if (pb->eof_reached || size < uint64_t(header) || size > uint64_t(end - at)) return std::nullopt;
  return Box{type, at + int64_t(size)};
}

// Whether the AVI file PB reads is shorter than its RIFF header says (cut off): FFmpeg then scales
// the lengths its header states by the bytes there are, a guess.
bool isRiffCutShort(AVIOContext* pb) {
  const int64_t size = avio_size(pb);
  if (size < 12 || avio_seek(pb, 0, SEEK_SET) != 0 || avio_rl32(pb) != MKTAG('R', 'I', 'F', 'F')) return false;
  const int64_t stated = avio_rl32(pb);
  return avio_rl32(pb) == MKTAG('A', 'V', 'I', ' ') && stated + 8 > size;
}

// Whether the MP4 or QuickTime file PB reads keeps its samples in fragments after its movie box
// (a recording written as it went, or for streaming): the movie box holds a movie-extends box.
// Only box headers are read, a bounded number of them, at two levels.
bool isFragmentedMovie(AVIOContext* pb) {
  const int64_t size = avio_size(pb);
  int64_t at = 0;
  for (int i = 0; i < kTopBoxesLooked; ++i) {
    const std::optional<Box> box = boxAt(pb, at, size);
    if (!box) return false;
    if (box->type == MKTAG('m', 'o', 'o', 'v')) {
      int64_t child = at + 8;
      for (int j = 0; j < kMovieBoxesLooked; ++j) {
        const std::optional<Box> inner = boxAt(pb, child, box->end);
        if (!inner) return false;
        if (inner->type == MKTAG('m', 'v', 'e', 'x')) return true;
        child = inner->end;
      }
      return false;
    }
    at = box->end;
  }
  return false;
}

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
  // The header alone tells: an AVI file's RIFF size, and a fragmented movie's every fragment's
  // index, which its demuxer read with the header (the last fragment's may list samples that the
  // file, cut off, no longer holds).
  heldLengths_.clear();
  const bool avi = ctx_->iformat && std::strcmp(ctx_->iformat->name, "avi") == 0;
  const bool movie = ctx_->iformat && std::strstr(ctx_->iformat->name, "mp4");
  if (!ctx_->pb || !(avi || movie)) return;
  const int64_t size = avio_size(ctx_->pb);
  AVIOContext* pb = nullptr;
  if (size <= 0 || openBytes(&pb, path_) < 0) return;
  riffCutShort_ = avi && isRiffCutShort(pb);
  const bool fragmented = movie && isFragmentedMovie(pb);
  avio_closep(&pb);
  if (!fragmented) return;
  heldLengths_.assign(ctx_->nb_streams, AV_NOPTS_VALUE);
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
        heldLengths_[i] = std::max<int64_t>(e->timestamp - first, 0);
        break;
      }
    }
  }
}

int64_t FFmpegInput::heldEnd(const AVStream* st) const {
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  int64_t length = AV_NOPTS_VALUE;
  if (st->index >= 0 && size_t(st->index) < heldLengths_.size()) {
    length = heldLengths_[size_t(st->index)];
  } else if (heldSamples_ >= 0 && st->index == 0 && st->codecpar->sample_rate > 0) {
    length = av_rescale_q(heldSamples_, AVRational{1, st->codecpar->sample_rate}, st->time_base);
  }
  int64_t end = 0;
  return length == AV_NOPTS_VALUE || __builtin_add_overflow(start, length, &end) ? AV_NOPTS_VALUE : end;
}

int64_t FFmpegInput::fragmentsCutAt(const AVStream* st) const {
  const bool cut = st->index >= 0 && size_t(st->index) < heldLengths_.size() && heldLengths_[size_t(st->index)] != AV_NOPTS_VALUE;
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
  if (!needed && !streamsComeLater && !mayBeChained() && !unstated) return checkPictureSizes();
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
  for (const StreamInfo::Stream& s : known.streams) {
    scannedEnds_.push_back(s.scannedEnd);
    scannedStoredBehind_.push_back(s.storedBehindUs);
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
    info->streams.push_back(
        {std::move(parameters), st->avg_frame_rate, st->r_frame_rate, st->start_time, st->duration, measured, scanned, runsOn});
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
  return st->index >= 0 && size_t(st->index) < scannedStoredBehind_.size() ? scannedStoredBehind_[size_t(st->index)] : AV_NOPTS_VALUE;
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
