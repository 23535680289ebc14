#include "platform/av/ffmpeg_input.h"

#include "core/picture_limit.h"
#include "platform/av/ffmpeg_log.h"
#include "platform/av/picture_budget.h"
#include "platform/system/console_log.h"
#include "platform/system/file_identity.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>


extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
#include <libavutil/samplefmt.h>
}

namespace tovalen {

namespace {

// What the frame threads of one video decoder may hold in pictures. Each frame thread keeps about
// four pictures of its own (its picture, references and pooled buffers: every thread of an 8192 x
// 8192 H.264 stream added about 450 MB), so 1080p and 4K decode on every core, 8K UHD on two
// frame threads and larger pictures on slice threads only.
constexpr int64_t kDecoderPictureBytes = int64_t(512) << 20;
constexpr int kPicturesPerDecoderThread = 4;

// Bytes of one decoded picture of the video stream PAR (0 for other streams).
int64_t decodedPictureBytes(const AVCodecParameters* par) {
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->width <= 0 || par->height <= 0) return 0;
  const int bytes = par->format >= 0 ? av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width, par->height, 1) : -1;
  return bytes > 0 ? bytes : yuv420Bytes(par->width, par->height);
}

// Demuxers that read further files or URLs named by the file's content.
constexpr const char* kRefusedDemuxers[] = {"concat", "hls", "applehttp", "dash", "tee", "ffmetadata"};

// A sound file that states no length of its own (an elementary stream such as ADTS, or MP3
// without a header; a WAV file cut short) is measured by its packets when it has at most this
// many bytes, reading at most this many packets; beyond them FFmpeg's estimate from the bit rate
// stands. A two-hour MP3 file is 115 MB and 276,000 packets.
constexpr int64_t kMeasuredFileBytes = int64_t(1) << 30;
constexpr int64_t kMeasuredPackets = int64_t(1) << 22;
// A file whose lengths FFmpeg estimates from the times of its last packets (MPEG-TS, MPEG-PS) has
// its packets read to its end, nothing decoded, at most this many of them: the time it takes
// grows with its bytes alone. A day of a 1080p capture is about 20 million.
constexpr int64_t kScannedPackets = int64_t(1) << 25;
// A file read before whose demuxer adds its streams as their packets come (MPEG-PS, FLV) has this
// many packets read at most for them to appear again.
constexpr int kStreamsAppearPackets = 4096;

AVDictionary* localOptions() {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  return opts;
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

bool isPictureStream(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Bytes of one sample of every channel of the interleaved PCM stream PAR, whose bytes are its
// samples one after another with nothing carried from one packet to the next; 0 for any other.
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

// The length of PACKET of ST, in ST's time base: its duration, else one frame of ST (its frame
// rate, or its sound's frame size), else 0.
int64_t packetLength(const AVStream* st, const AVPacket* packet) {
  if (packet->duration > 0) return packet->duration;
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) return av_rescale_q(1, av_inv_q(rate), st->time_base);
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0) {
    return av_rescale_q(par->frame_size, AVRational{1, par->sample_rate}, st->time_base);
  }
  return 0;
}

// Where PACKET of ST ends in ST's time base: its time and its length. A packet without a time (the
// frames after the first that a parser took out of one packet of sound) follows the one before,
// which ended at PREVIOUS; AV_NOPTS_VALUE when neither is known.
int64_t packetEnd(const AVStream* st, const AVPacket* packet, int64_t previous) {
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  const int64_t at = ts != AV_NOPTS_VALUE ? ts : previous;
  int64_t end = 0;
  if (at == AV_NOPTS_VALUE || __builtin_add_overflow(at, packetLength(st, packet), &end)) return AV_NOPTS_VALUE;
  return end;
}

// How far a stream's packets may stray from where they were due before their times count as a
// jump, and how far back from the latest time of their stream (ffmpeg's dts_delta_threshold and
// its tenth of a second).
constexpr int64_t kJumpUs = 10'000'000;
constexpr int64_t kJumpBackUs = 100'000;
// At most this many jumps are spliced in one file (later ones stay as they are), and at most this
// many starts of decoding are kept for its streams' seeks; sound keeps one every half second.
constexpr size_t kSplicesKept = 4096;
constexpr size_t kStartsKept = size_t(1) << 20;
constexpr int64_t kSoundStartStepUs = 500'000;
constexpr int64_t kReasonableUs = INT64_MAX / 4;

// Whether US lies within reason (a quarter of the range of microseconds either way), so that sums
// and differences of a few such times cannot overflow.
bool reasonable(int64_t us) { return us > -kReasonableUs && us < kReasonableUs; }

int64_t toUs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AV_TIME_BASE_Q); }

// Moves PACKET's times (in TB) by SHIFTUS microseconds; a time the move would take out of range
// is lost (no time), as a damaged one would be.
void moveTimes(AVPacket* packet, int64_t shiftUs, AVRational tb) {
  const int64_t moved = av_rescale_q(shiftUs, AV_TIME_BASE_Q, tb);
  for (int64_t* ts : {&packet->pts, &packet->dts})
    if (*ts != AV_NOPTS_VALUE && __builtin_add_overflow(*ts, moved, ts)) *ts = AV_NOPTS_VALUE;
}

// Finds where a file's times jump, reading its packets in order, as ffmpeg's conversion does: a
// packet whose decoding time strays more than 10 s from where its stream's packets were due (for
// a stream's first packet, from the latest packet of any stream), or falls more than 0.1 s behind
// the latest time of its stream, moves the times of it and of every packet after it by as much as
// brings it where it was due. Each packet is moved as the readers will move it, by the shift in
// force at its byte position (TimeSplices::shiftAt).
class Splicer {
 public:
  explicit Splicer(unsigned streams) : due_(streams, AV_NOPTS_VALUE), latest_(streams, AV_NOPTS_VALUE) {
    splices_.shifts.push_back({0, 0});
    splices_.starts.resize(streams);
  }

  // Takes PACKET of ST, in ST's time base, and moves its times.
  void take(const AVStream* st, AVPacket* packet) {
    const unsigned si = unsigned(st->index);
    const AVRational tb = st->time_base;
    int64_t dts = 0;
    // Times out of all reason (past a quarter of the range of microseconds) are not looked at.
    if (packet->dts != AV_NOPTS_VALUE && reasonable(toUs(packet->dts, tb)) &&
        !__builtin_add_overflow(toUs(packet->dts, tb), runningUs_, &dts) && reasonable(dts)) {
      int64_t jump = 0;
      if (due_[si] == AV_NOPTS_VALUE) {
        if (lastUs_ != AV_NOPTS_VALUE && std::llabs(dts - lastUs_) > kJumpUs) jump = dts - lastUs_;
      } else if (std::llabs(dts - due_[si]) > kJumpUs || (latest_[si] != AV_NOPTS_VALUE && dts + kJumpBackUs < latest_[si])) {
        jump = dts - due_[si];
      }
      int64_t shift = 0;
      if (jump != 0 && splices_.shifts.size() < kSplicesKept && packet->pos > splices_.shifts.back().pos &&
          !__builtin_sub_overflow(runningUs_, jump, &shift) && reasonable(shift)) {
        runningUs_ = shift;
        splices_.shifts.push_back({packet->pos, runningUs_});
      }
    }
    appliedUs_ = splices_.shiftAt(packet->pos, appliedUs_);
    moveTimes(packet, appliedUs_, tb);
    // Where the stream's next packet is due, and the latest time it reached.
    const int64_t reached = packet->dts != AV_NOPTS_VALUE ? toUs(packet->dts, tb) : due_[si];
    const int64_t length = toUs(packetLength(st, packet), tb);
    int64_t due = 0;
    if (reached != AV_NOPTS_VALUE && reasonable(reached) && reasonable(length) && !__builtin_add_overflow(reached, length, &due) &&
        reasonable(due)) {
      lastUs_ = reached;
      if (latest_[si] == AV_NOPTS_VALUE || reached > latest_[si]) latest_[si] = reached;
      due_[si] = due;
    }
    noteStart(st, packet);
  }

  // What was found; nothing when the times never jumped.
  std::shared_ptr<const TimeSplices> result() {
    if (splices_.shifts.size() < 2) return nullptr;
    return std::make_shared<const TimeSplices>(std::move(splices_));
  }

 private:
  void noteStart(const AVStream* st, const AVPacket* packet) {
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (ts == AV_NOPTS_VALUE || packet->pos < 0 || startsKept_ >= kStartsKept) return;
    std::vector<TimeSplices::Start>& starts = splices_.starts[unsigned(st->index)];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (!(packet->flags & AV_PKT_FLAG_KEY)) return;
    } else if (int64_t since = 0; !starts.empty() && ts >= starts.back().ts && !__builtin_sub_overflow(ts, starts.back().ts, &since) &&
                                   toUs(since, st->time_base) < kSoundStartStepUs) {
      return;
    }
    // Kept by time: a start that is not later than the one before replaces the starts after it
    // (times that went back by less than a jump).
    while (!starts.empty() && starts.back().ts >= ts) {
      starts.pop_back();
      --startsKept_;
    }
    starts.push_back({packet->pos, ts});
    ++startsKept_;
  }

  TimeSplices splices_;
  std::vector<int64_t> due_;     // per stream: where its next packet is due (us, spliced)
  std::vector<int64_t> latest_;  // per stream: the latest decoding time it reached (us, spliced)
  int64_t lastUs_ = AV_NOPTS_VALUE;  // the decoding time of the latest packet of any stream
  int64_t runningUs_ = 0;            // the shift found so far
  int64_t appliedUs_ = 0;            // the shift of the latest packet
  size_t startsKept_ = 0;
};

// Demuxers of files that keep their sound as one run of bytes after their header: of PCM, those
// bytes are its samples one after another (WAV and RF64, W64, AIFF, CAF, Sun AU).
constexpr const char* kSampleRunDemuxers[] = {"wav", "w64", "aiff", "caf", "au"};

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
  };
  std::vector<Stream> streams;
  int64_t startTime = AV_NOPTS_VALUE;
  int64_t duration = AV_NOPTS_VALUE;
  int64_t bitRate = 0;
  bool estimatedDurations = false;
  std::shared_ptr<const TimeSplices> splices;  // see FFmpegInput::splices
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

MediaError mediaErrorFromAV(int averror, const QString& context) {
  MediaError e;
  e.domain = QStringLiteral("FFmpeg");
  e.code = averror;
  e.description = context.isEmpty() ? averrorText(averror) : context + QStringLiteral(": ") + averrorText(averror);
  return e;
}

QString averrorText(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

SampleAspectRatio sampleAspectOf(const AVStream* st) {
  // As ffmpeg hands a stream's pictures to its filters: the container's ratio (an MP4 file's
  // pasp box, Matroska's display size) over the one in the coded pictures.
  const QSize stored(st->codecpar->width, st->codecpar->height);
  const AVRational container = st->sample_aspect_ratio;
  if (container.num > 0 && container.den > 0) return SampleAspectRatio::of(container.num, container.den, stored);
  return SampleAspectRatio::of(st->codecpar->sample_aspect_ratio.num, st->codecpar->sample_aspect_ratio.den, stored);
}

int64_t TimeSplices::shiftAt(int64_t pos, int64_t fallback) const {
  if (pos < 0) return fallback;
  const auto after = std::upper_bound(shifts.begin(), shifts.end(), pos, [](int64_t p, const Shift& s) { return p < s.pos; });
  return after == shifts.begin() ? 0 : std::prev(after)->us;
}

const std::vector<TimeSplices::Start>& TimeSplices::startsOf(int stream) const {
  static const std::vector<Start> none;
  return stream >= 0 && size_t(stream) < starts.size() ? starts[size_t(stream)] : none;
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

FFmpegInput::~FFmpegInput() {
  if (ctx_) avformat_close_input(&ctx_);
}

std::optional<MediaError> FFmpegInput::open(const QString& path) {
  quietFFmpegLog();
  const QFileInfo info(path);
  if (!info.isAbsolute() || !info.exists())
    return MediaError::make(MediaError::FileNotFound, QStringLiteral("The file \"%1\" does not exist.").arg(info.fileName()));
  if (!info.isFile() || !info.isReadable())
    return MediaError::make(MediaError::FileNotFound, QStringLiteral("The file \"%1\" cannot be read.").arg(info.fileName()));
  const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(info.absoluteFilePath());

  // Probe the format on a plain byte stream first: a demuxer is only handed the file once we
  // know it is not one that follows references.
  AVIOContext* pb = nullptr;
  AVDictionary* opts = localOptions();
  int rc = avio_open2(&pb, url.constData(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return mediaErrorFromAV(rc, QStringLiteral("Cannot open \"%1\"").arg(info.fileName()));
  const AVInputFormat* fmt = nullptr;
  rc = av_probe_input_buffer2(pb, &fmt, url.constData(), nullptr, 0, 0);
  avio_closep(&pb);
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
  opts = localOptions();
  ctx_ = avformat_alloc_context();
  rc = avformat_open_input(&ctx_, url.constData(), fmt, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    ctx_ = nullptr;  // freed by avformat_open_input on failure
    return mediaErrorFromAV(rc, QStringLiteral("Cannot open \"%1\"").arg(info.fileName()));
  }
  countHeldSamples();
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

int64_t FFmpegInput::heldEnd(const AVStream* st) const {
  if (heldSamples_ < 0 || st->index != 0 || st->codecpar->sample_rate <= 0) return AV_NOPTS_VALUE;
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const int64_t length = av_rescale_q(heldSamples_, AVRational{1, st->codecpar->sample_rate}, st->time_base);
  int64_t end = 0;
  return __builtin_add_overflow(start, length, &end) ? AV_NOPTS_VALUE : end;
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
  if (!needed && !streamsComeLater) return checkPictureSizes();
  const std::shared_ptr<const StreamInfo> known = knownStreamInfo();
  if (known && known->streams.size() > ctx_->nb_streams && !bringStreamsUp(known->streams.size()))
    return MediaError::make(MediaError::CannotOpen, QStringLiteral("\"%1\" cannot be read from its start.").arg(fileName_));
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
    measureSoundWithoutLength();
    scanPackets();
    rememberStreamInfo();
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
  for (const StreamInfo::Stream& s : known.streams) scannedEnds_.push_back(s.scannedEnd);
  splices_ = known.splices;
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
  if (ctx_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) return;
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

void FFmpegInput::scanPackets() {
  scannedEnds_.assign(ctx_->nb_streams, AV_NOPTS_VALUE);
  splices_.reset();
  // FFmpeg estimates these lengths from the times of the last packets it finds near the file's
  // end, read without their parsers: a packet of an MPEG-TS file's sound holds several frames and
  // states the time of its first, so the estimate leaves out up to a few hundred milliseconds.
  // And a file whose times jump has a length of the jump.
  if (ctx_->duration_estimation_method != AVFMT_DURATION_FROM_PTS) return;
  FFmpegInput scanned;
  if (scanned.open(path_)) return;
  AVFormatContext* sc = scanned.ctx_;
  const bool mayJump = (ctx_->iformat->flags & AVFMT_TS_DISCONT) != 0;
  Splicer splicer(ctx_->nb_streams);
  std::vector<int64_t> ends(ctx_->nb_streams, AV_NOPTS_VALUE);
  std::vector<int64_t> latest(ctx_->nb_streams, AV_NOPTS_VALUE);  // the end of each stream's latest packet
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  int rc = 0;
  for (int64_t packets = 0; packets < kScannedPackets && (rc = av_read_frame(sc, packet)) >= 0; ++packets) {
    const unsigned si = static_cast<unsigned>(packet->stream_index);
    // Streams appear in the order of their first packets, the same in both demuxers.
    if (si < ends.size() && si < sc->nb_streams && sc->streams[si]->codecpar->codec_type == ctx_->streams[si]->codecpar->codec_type &&
        (isPictureStream(ctx_->streams[si]) || ctx_->streams[si]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)) {
      const AVStream* st = ctx_->streams[si];
      av_packet_rescale_ts(packet, sc->streams[si]->time_base, st->time_base);
      if (mayJump) splicer.take(st, packet);
      const int64_t end = packetEnd(st, packet, latest[si]);
      if (end != AV_NOPTS_VALUE) latest[si] = end;
      if (end != AV_NOPTS_VALUE && (ends[si] == AV_NOPTS_VALUE || end > ends[si])) ends[si] = end;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Stopped by the cap on packets, or by a read error: FFmpeg's estimate stands.
  const AVIOContext* pb = sc->pb;
  if (rc != AVERROR_EOF || (pb && pb->error < 0 && pb->error != AVERROR_EOF)) return;
  scannedEnds_ = std::move(ends);
  splices_ = splicer.result();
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
    info->streams.push_back(
        {std::move(parameters), st->avg_frame_rate, st->r_frame_rate, st->start_time, st->duration, measured, scanned});
  }
  info->startTime = ctx_->start_time;
  info->duration = ctx_->duration;
  info->bitRate = ctx_->bit_rate;
  info->estimatedDurations = estimatedDurations_;
  info->splices = splices_;
  info->soundWithoutLength = soundWithoutLength_;
  info->identity = *identity_;
  StreamInfoCache& cache = StreamInfoCache::instance();
  std::lock_guard lock(cache.mutex);
  cache.entries[path_] = std::move(info);
}

MediaResult<AVCodecContext*> openDecoder(const AVStream* st, int threads) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec)
    return MediaError::make(MediaError::DecodeFailed,
                            QStringLiteral("No decoder for %1.").arg(QString::fromLatin1(avcodec_get_name(st->codecpar->codec_id))));
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  if (!dec) return mediaErrorFromAV(AVERROR(ENOMEM), QStringLiteral("Cannot create a decoder"));
  int rc = avcodec_parameters_to_context(dec, st->codecpar);
  if (rc >= 0) {
    dec->pkt_timebase = st->time_base;
    // A picture over the limit (one that the container said nothing of, or a stream that grows
    // on the way) is refused before it is allocated: the packet is skipped as damage.
    dec->max_pixels = kMaxPicturePixels;
    const CodecThreads spread = codecThreadsWithin(threads, decodedPictureBytes(st->codecpar), kDecoderPictureBytes,
                                                   kPicturesPerDecoderThread, av_cpu_count());
    dec->thread_count = spread.count;
    dec->thread_type = spread.frameThreads ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
    // Pictures that each stand alone (ProRes proxies, for one) decode on slice threads where the
    // decoder has them: a picture comes out as soon as its packet went in, where frame threads
    // hold one back per thread, so a seek waits for one picture rather than a whole round of them.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
    if (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) && (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS))
      dec->thread_type = FF_THREAD_SLICE;
    rc = avcodec_open2(dec, codec, nullptr);
  }
  if (rc < 0) {
    avcodec_free_context(&dec);
    return mediaErrorFromAV(rc, QStringLiteral("Cannot open the %1 decoder").arg(QString::fromLatin1(codec->name)));
  }
  return dec;
}

namespace {

// Decoding errors in a row, with no packet read and no frame decoded in between, after which a
// decoder is taken to be stuck rather than passing over damage.
constexpr int kErrorsInARowLimit = 64;
// How often decoding goes back from a false start after one seek, and how many false starts a
// decoder remembers.
constexpr int kStepsBackLimit = 24;
constexpr size_t kFalseStartsKept = 4096;
// The highest sample rate and channel count of sound taken as such: a decoded frame beyond them
// (or without either) is damage, not sound of another form.
constexpr int kSoundRateLimit = 384000;
constexpr int kSoundChannelLimit = 64;
// Samples in one frame of silence standing for lost sound.
constexpr int kSilenceFrameSamples = 4096;
// How far past the packets lost the next sound may start and the silence still reach it: the
// packets' stated durations can fall short (a parser that merged a damaged frame into the one
// before keeps one frame's duration). A later start is a hole of the file's own, kept as one.
constexpr int64_t kGapSlackUs = 1'000'000;

// The files and streams whose damage was written to the log already.
struct DamageLog {
  std::mutex mutex;
  std::set<QString> written;
  static DamageLog& instance() {
    static auto* log = new DamageLog;  // never destroyed: decoders may close at exit
    return *log;
  }
};

QString streamKind(const AVStream* st) {
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
    case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("subtitle");
    default: return QStringLiteral("data");
  }
}

QString counted(int64_t n, const char* one, const char* many) {
  return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// The payload types of the SEI messages in one SEI NAL unit's bytes (after its header).
bool seiHoldsRecoveryPoint(const uint8_t* p, size_t n) {
  // The escaped bytes (00 00 03) are taken out first: sizes count the unescaped ones.
  std::vector<uint8_t> rbsp;
  rbsp.reserve(n);
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(p[i]);
  }
  size_t at = 0;
  while (at < rbsp.size() && rbsp[at] != 0x80) {  // 0x80: the trailing bits
    uint32_t type = 0, size = 0;
    while (at < rbsp.size() && rbsp[at] == 0xFF) type += 255, ++at;
    if (at >= rbsp.size()) return false;
    type += rbsp[at++];
    while (at < rbsp.size() && rbsp[at] == 0xFF) size += 255, ++at;
    if (at >= rbsp.size()) return false;
    size += rbsp[at++];
    if (type == 6) return true;  // recovery point
    at += size;
  }
  return false;
}

// Calls VISIT(unit, length) for each unit of DATA (SIZE bytes) that follows a start code 00 00 01,
// from the byte after it to the next start code (the zeros before that left out), until VISIT
// returns true; whether one did.
template <typename Visit>
bool visitStartCodeUnits(const uint8_t* data, size_t size, Visit visit) {
  const auto nextStart = [&](size_t from) {
    for (size_t i = from; i + 3 <= size; ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return size;
  };
  for (size_t at = nextStart(0); at < size;) {
    const size_t begin = at + 3;
    size_t end = nextStart(begin);
    const size_t next = end;
    while (end > begin && data[end - 1] == 0) --end;  // the zero of a four-byte start code
    if (visit(data + begin, end - begin)) return true;
    at = next;
  }
  return false;
}

// The bits of LENGTH bytes at DATA, first bit first; past the end, zeros, and overrun() says so.
class BitsOf {
 public:
  BitsOf(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) {}
  uint32_t take(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++at_)
      value = (value << 1) | (at_ < bits_ ? (data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u : 0u);
    return value;
  }
  bool overrun() const { return at_ > bits_; }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t at_ = 0;
};

// How many bits the time increment of each VOP takes under the MPEG-4 Part 2 VOL whose bytes
// (after its start code) are VOL, LENGTH of them; 0 when that cannot be read.
int vopTimeIncrementBits(const uint8_t* vol, size_t length) {
  BitsOf bits(vol, length);
  bits.take(9);  // random_accessible_vol, video_object_type_indication
  uint32_t verid = 1;
  if (bits.take(1)) {  // is_object_layer_identifier
    verid = bits.take(4);
    bits.take(3);
  }
  if (bits.take(4) == 15) bits.take(16);  // aspect_ratio_info: an extended one, its width and height
  if (bits.take(1)) {                      // vol_control_parameters
    bits.take(3);                          // chroma_format, low_delay
    if (bits.take(1)) bits.take(79);       // vbv_parameters
  }
  if (bits.take(2) == 3 && verid != 1) bits.take(4);  // grayscale shape: its extension
  bits.take(1);
  const uint32_t resolution = bits.take(16);
  if (bits.overrun() || resolution == 0) return 0;
  return std::max(1, int(std::bit_width(resolution - 1)));
}

// Whether the MPEG-4 Part 2 VOP whose bytes (after its start code) are VOP, LENGTH of them, is a
// coded I-VOP. Xvid follows a packet that holds an I-VOP and a packed B-VOP with a placeholder of a
// few bytes: a VOP of the I-VOP's type that is "not coded". TIMEBITS is the width of the time
// increment (see vopTimeIncrementBits()); without it (0) the coding type alone decides.
bool isCodedIntraVop(const uint8_t* vop, size_t length, int timeBits) {
  BitsOf bits(vop, length);
  if (bits.take(2) != 0) return false;  // vop_coding_type: P, B or S
  if (timeBits == 0) return true;
  // modulo_time_base (ones ended by a zero), a marker, vop_time_increment, a marker, vop_coded.
  while (bits.take(1) != 0 && !bits.overrun()) continue;
  bits.take(1 + timeBits + 1);
  const bool coded = bits.take(1) != 0;
  return coded && !bits.overrun();
}

// Whether PACKET of a stream with PAR can start decoding: for H.264, a packet with an IDR picture
// or a recovery point; for HEVC, one with an IRAP picture; for MPEG-4 Part 2, one with a coded
// I-VOP; for MPEG-1 and MPEG-2 video, one with an I-picture. A picture of the kind anywhere in the
// packet counts: headers come before it (a VOL before Xvid's I-VOPs, a sequence header before an
// I-picture), and DivX packs a B-VOP into the packet of the picture decoded before it. Packets of
// other codecs, and packets that cannot be taken apart (no unit, or no picture, found), are taken
// at their word (their key-frame flag).
bool isRandomAccessPoint(const AVCodecParameters* par, const AVPacket* packet) {
  const AVCodecID codec = par->codec_id;
  const bool avc = codec == AV_CODEC_ID_H264, hevc = codec == AV_CODEC_ID_HEVC, mpeg4 = codec == AV_CODEC_ID_MPEG4;
  const bool mpeg12 = codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
  if ((!avc && !hevc && !mpeg4 && !mpeg12) || !packet->data || packet->size <= 0) return true;
  const uint8_t* data = packet->data;
  const size_t size = size_t(packet->size);
  // Length-prefixed units (the MP4 and Matroska forms, with a configuration record) or start codes.
  int lengthSize = 0;
  if (avc && par->extradata_size >= 7 && par->extradata[0] == 1) lengthSize = (par->extradata[4] & 3) + 1;
  if (hevc && par->extradata_size >= 23 && par->extradata[0] == 1) lengthSize = (par->extradata[21] & 3) + 1;
  // MPEG-4 Part 2: the width of the VOPs' time increment, from the latest VOL (00 00 01 20 to 2F)
  // met, in the stream's configuration or in the packet before the VOP.
  int timeBits = 0;
  const auto noteVol = [&](const uint8_t* unit, size_t length) {
    if (length >= 1 && (unit[0] & 0xF0) == 0x20)
      if (const int width = vopTimeIncrementBits(unit + 1, length - 1)) timeBits = width;
    return false;
  };
  if (mpeg4 && par->extradata && par->extradata_size > 0)
    visitStartCodeUnits(par->extradata, size_t(par->extradata_size), noteVol);
  bool foundUnit = false;
  // UNIT starts with its type (for the MPEG video codecs, the start code's last byte).
  const auto unitSaysStart = [&](const uint8_t* unit, size_t length) {
    if (mpeg4) {
      noteVol(unit, length);
      if (length < 2 || unit[0] != 0xB6) return false;  // a VOP
      foundUnit = true;
      return isCodedIntraVop(unit + 1, length - 1, timeBits);
    }
    if (mpeg12) {
      // A picture (00): 10 bits of temporal_reference, then 3 of picture_coding_type, 1 for I.
      if (length < 3 || unit[0] != 0x00) return false;
      foundUnit = true;
      return ((unit[2] >> 3) & 7) == 1;
    }
    if (length < 2) return false;
    foundUnit = true;
    if (hevc) {
      const int type = (unit[0] >> 1) & 0x3F;
      return type >= 16 && type <= 23;
    }
    const int type = unit[0] & 0x1F;
    return type == 5 || (type == 6 && seiHoldsRecoveryPoint(unit + 1, length - 1));
  };
  if (lengthSize > 0) {
    size_t at = 0;
    while (at + size_t(lengthSize) <= size) {
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + size_t(i)];
      at += size_t(lengthSize);
      if (length == 0 || length > size - at) break;
      if (unitSaysStart(data + at, length)) return true;
      at += length;
    }
  } else if (visitStartCodeUnits(data, size, unitSaysStart)) {
    return true;
  }
  return !foundUnit;
}

}  // namespace

StreamDecoder::StreamDecoder() : packet_(av_packet_alloc()) {}

StreamDecoder::~StreamDecoder() {
  reportDamage();
  av_frame_free(&waiting_);
  av_channel_layout_uninit(&soundLayout_);
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
}

QString StreamDecoder::quotedName() const { return QLatin1Char('"') + fileName_ + QLatin1Char('"'); }

std::optional<MediaError> StreamDecoder::open(const QString& path, int streamIndex, int threads) {
  fileName_ = QFileInfo(path).fileName();
  if (auto err = input_.open(path)) return err;
  if (auto err = input_.findStreamInfoIfNeeded()) return err;
  AVFormatContext* ctx = input_.context();
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams))
    return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("%1 has no track %2.").arg(quotedName()).arg(streamIndex + 1));
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    ctx->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  stream_ = ctx->streams[streamIndex];
  origin_ = av_rescale_q(fileOriginUs(ctx), AV_TIME_BASE_Q, stream_->time_base);
  splices_ = input_.splices();
  // One line per state of the file and stream.
  logKey_ = QFileInfo(path).absoluteFilePath() + QLatin1Char('\n') +
            (input_.identity() ? QString::fromUtf8(input_.identity()->toText()) : QString()) + QLatin1Char('#') +
            QString::number(streamIndex);
  auto dec = openDecoder(stream_, threads);
  if (!dec) {
    MediaError err = dec.error();
    err.description = quotedName() + QStringLiteral(": ") + err.description;
    return err;
  }
  codec_ = dec.value();
  return std::nullopt;
}

int64_t StreamDecoder::usableKeyFrameAtOrBefore(int64_t ts) const {
  if (splices_) {
    // The file's own index holds the times as they jump: the starts found with its splices stand.
    const std::vector<TimeSplices::Start>& starts = splices_->startsOf(stream_->index);
    auto after = std::upper_bound(starts.begin(), starts.end(), ts, [](int64_t t, const TimeSplices::Start& s) { return t < s.ts; });
    while (after != starts.begin() && falseStarts_.count(std::prev(after)->ts)) --after;
    return after == starts.begin() ? AV_NOPTS_VALUE : std::prev(after)->ts;
  }
  int index = av_index_search_timestamp(stream_, ts, AVSEEK_FLAG_BACKWARD);
  while (index >= 0) {
    const int64_t key = avformat_index_get_entry(stream_, index)->timestamp;
    if (!falseStarts_.count(key)) return key;
    index = av_index_search_timestamp(stream_, key - 1, AVSEEK_FLAG_BACKWARD);
  }
  return AV_NOPTS_VALUE;
}

void StreamDecoder::primeOnce() {
  if (primed_) return;
  primed_ = true;
  // Only right after opening, before anything was read: the demuxer stands at the stream's start.
  AVPacket* first = av_packet_alloc();
  if (!first) return;
  while (av_read_frame(input_.context(), first) >= 0) {
    if (first->stream_index == stream_->index) {
      if (avcodec_send_packet(codec_, first) >= 0 && avcodec_send_packet(codec_, nullptr) >= 0) {
        AVFrame* discarded = av_frame_alloc();
        while (discarded && avcodec_receive_frame(codec_, discarded) == 0) av_frame_unref(discarded);
        av_frame_free(&discarded);
      }
      break;
    }
    av_packet_unref(first);
  }
  av_packet_free(&first);
  avcodec_flush_buffers(codec_);
}

bool StreamDecoder::seekBackward(int64_t ts) {
  // Encoders write facts about themselves at the stream's start (x264 its version, in an SEI
  // message of the first picture) that FFmpeg's decoders need to read every later picture right
  // (workarounds for old encoders' bugs): a decoder that starts at a later keyframe never saw
  // them and draws garbage. So the first packet goes through the decoder before its first seek.
  // (H.264 and MPEG-4 Part 2 read x264's and Xvid's or DivX's; other decoders keep no such facts.)
  if (stream_->codecpar->codec_id == AV_CODEC_ID_H264 || stream_->codecpar->codec_id == AV_CODEC_ID_MPEG4) primeOnce();
  // A keyframe of the index known to be a false start is passed over; otherwise the demuxer
  // finds the keyframe itself (an index may be partial).
  seekTarget_ = ts;
  int64_t at = ts;
  if (splices_) {
    if (!seekSpliced(ts)) return false;
  } else if (!falseStarts_.empty()) {
    const int index = av_index_search_timestamp(stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (index >= 0 && falseStarts_.count(avformat_index_get_entry(stream_, index)->timestamp)) {
      const int64_t usable = usableKeyFrameAtOrBefore(ts);
      at = usable != AV_NOPTS_VALUE ? usable : std::numeric_limits<int64_t>::min() / 2;
    }
  }
  if (!splices_ && av_seek_frame(input_.context(), stream_->index, at, AVSEEK_FLAG_BACKWARD) < 0) {
    if (at == ts || av_seek_frame(input_.context(), stream_->index, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  }
  avcodec_flush_buffers(codec_);
  flushed_ = false;
  latestPacketPts_ = AV_NOPTS_VALUE;
  reached_ = AV_NOPTS_VALUE;
  latestSentTime_ = AV_NOPTS_VALUE;
  resetPass();
  checkingStart_ = stream_->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  startDts_ = previousStartDts_ = AV_NOPTS_VALUE;
  stepsBack_ = 0;
  return true;
}

bool StreamDecoder::seekSpliced(int64_t ts) {
  // By the start's byte position: times that jump cannot be searched for.
  const std::vector<TimeSplices::Start>& starts = splices_->startsOf(stream_->index);
  const int64_t key = usableKeyFrameAtOrBefore(ts);
  const auto start = std::lower_bound(starts.begin(), starts.end(), key, [](const TimeSplices::Start& s, int64_t t) { return s.ts < t; });
  const int64_t pos = key != AV_NOPTS_VALUE && start != starts.end() ? start->pos : 0;
  if (av_seek_frame(input_.context(), -1, pos, AVSEEK_FLAG_BYTE) < 0) return false;
  shiftUs_ = splices_->shiftAt(pos, 0);
  return true;
}

void StreamDecoder::splice(AVPacket* packet) {
  shiftUs_ = splices_->shiftAt(packet->pos, shiftUs_);
  moveTimes(packet, shiftUs_, stream_->time_base);
}

void StreamDecoder::noteFalseStart(int64_t dts) {
  if (dts != AV_NOPTS_VALUE && falseStarts_.size() < kFalseStartsKept) falseStarts_.insert(dts);
}

bool StreamDecoder::stepBack() {
  if (startDts_ == AV_NOPTS_VALUE || stepsBack_ >= kStepsBackLimit) return false;
  // First to the keyframe before, then a second before that, two, four...: a file whose flags
  // lie everywhere costs at most twice the decoding back to its real keyframe.
  const int64_t second = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, stream_->time_base));
  const int64_t back = stepsBack_ == 0 ? 1 : second << std::min(stepsBack_ - 1, 30);
  const int64_t target = startDts_ - back;
  if (splices_) {
    if (!seekSpliced(target)) return false;
  } else if (av_seek_frame(input_.context(), stream_->index, target, AVSEEK_FLAG_BACKWARD) < 0) {
    // The AVI demuxer refuses a time before the first entry of its index, where others go to that
    // entry: a step back past the stream's first keyframe goes to it.
    const AVIndexEntry* first =
        avformat_index_get_entries_count(stream_) > 0 ? avformat_index_get_entry(stream_, 0) : nullptr;
    if (!first || target >= first->timestamp || first->timestamp >= startDts_ ||
        av_seek_frame(input_.context(), stream_->index, first->timestamp, AVSEEK_FLAG_BACKWARD) < 0)
      return false;
  }
  avcodec_flush_buffers(codec_);
  flushed_ = false;
  latestPacketPts_ = AV_NOPTS_VALUE;
  reached_ = AV_NOPTS_VALUE;
  latestSentTime_ = AV_NOPTS_VALUE;
  damage_ = Damage();  // what the false start met is no damage of the file
  resetPass();
  ++stepsBack_;
  previousStartDts_ = startDts_;
  startDts_ = AV_NOPTS_VALUE;
  checkingStart_ = true;
  return true;
}

void StreamDecoder::resetPass() {
  reportDamage();
  damage_ = Damage();
  framesDecoded_ = 0;
  damagedSinceFrame_ = false;
  errorsInARow_ = 0;
  sentTimes_.clear();
  closeGap();
  av_frame_free(&waiting_);
  filledSilence_ = false;
}

StreamDecoder::Step StreamDecoder::next(AVFrame* frame, MediaError* error) {
  filledSilence_ = false;
  for (;;) {
    if (waiting_) {
      // The frame after a gap waits until the silence before it is out.
      const int64_t ts = waiting_->best_effort_timestamp != AV_NOPTS_VALUE ? waiting_->best_effort_timestamp : waiting_->pts;
      if (fillGap(frame, ts != AV_NOPTS_VALUE ? ts : gapEnd_)) return Step::Frame;
      av_frame_move_ref(frame, waiting_);
      av_frame_free(&waiting_);
      filledSilence_ = waitingIsSilence_;
      return Step::Frame;
    }
    const Step step = decode(frame, error);
    if (step == Step::Frame && gapStart_ != AV_NOPTS_VALUE) {
      waiting_ = av_frame_alloc();
      if (!waiting_) {
        closeGap();  // no memory for holding it back: the frame goes on, the gap stays a hole
        return step;
      }
      av_frame_move_ref(waiting_, frame);
      waitingIsSilence_ = filledSilence_;
      continue;
    }
    if (step == Step::End && fillGap(frame, AV_NOPTS_VALUE)) return Step::Frame;
    return step;
  }
}

StreamDecoder::Step StreamDecoder::decode(AVFrame* frame, MediaError* error) {
  for (;;) {
    int rc = avcodec_receive_frame(codec_, frame);
    if (rc == 0 && checkingStart_ && frame->nb_samples == 0 && seekTarget_ != AV_NOPTS_VALUE) {
      // The first picture after a seek shows after the time sought: the index, which holds
      // decoding times, gave a keyframe that shows later than it is decoded (an AVI file's, whose
      // pictures are reordered and carry decoding times alone), and the picture showing at that
      // time lies before it, in the group of the keyframe before. Decoding starts there instead.
      const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (ts != AV_NOPTS_VALUE && ts > seekTarget_ && stepBack()) {
        av_frame_unref(frame);
        continue;
      }
    }
    if (rc == 0) checkingStart_ = false;
    if (rc == 0) {
      // A picture with no time at all (the last one of an AVI file whose pictures are reordered
      // comes out of the drained decoder without any) shows right after the one before it, and
      // no earlier than the latest packet sent.
      if (frame->best_effort_timestamp == AV_NOPTS_VALUE && frame->pts == AV_NOPTS_VALUE && frame->nb_samples == 0)
        frame->best_effort_timestamp = reached_ == AV_NOPTS_VALUE ? latestSentTime_ : std::max(reached_, latestSentTime_);
      errorsInARow_ = 0;
      if (!takeFrame(frame)) {
        av_frame_unref(frame);
        continue;
      }
      noteReached(frame);
      return Step::Frame;
    }
    if (rc == AVERROR_EOF) return endOrShortfall(error);
    if (rc != AVERROR(EAGAIN)) {
      // A damaged packet the decoder reports late (frame threads report it with a later one).
      if (++errorsInARow_ > kErrorsInARowLimit) {
        *error = MediaError::make(MediaError::DecodeFailed, QStringLiteral("The media data of %1 could not be decoded (%2).")
                                                                .arg(quotedName(), averrorText(rc)));
        return Step::Error;
      }
      skipped(erroneousPacketTime(), 0, rc);
      if (flushed_ && !sentTimes_.empty()) sentTimes_.pop_front();  // draining: the next error is a later packet's
      continue;
    }
    if (flushed_) return endOrShortfall(error);  // a decoder that keeps asking for input after the flush
    rc = av_read_frame(input_.context(), packet_);
    if (rc == AVERROR_EOF) {
      AVIOContext* pb = input_.context()->pb;
      if (pb && pb->error < 0 && pb->error != AVERROR_EOF) {
        *error = mediaErrorFromAV(pb->error, QStringLiteral("Reading %1 failed").arg(quotedName()));
        return Step::Error;
      }
      avcodec_send_packet(codec_, nullptr);
      flushed_ = true;
      continue;
    }
    if (rc < 0) {
      // A file that ends before its index says (a "partial file"), or damaged data.
      *error = MediaError::make(MediaError::CorruptData,
                                QStringLiteral("%1 is damaged or incomplete (%2).").arg(quotedName(), averrorText(rc)));
      return Step::Error;
    }
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_);
      continue;
    }
    if (splices_) splice(packet_);
    if (checkingStart_ && startDts_ == AV_NOPTS_VALUE) {
      startDts_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
      // A step back that landed no earlier than the start it left has nowhere better to go.
      if (previousStartDts_ != AV_NOPTS_VALUE && (startDts_ == AV_NOPTS_VALUE || startDts_ >= previousStartDts_)) {
        checkingStart_ = false;
      } else if (!isRandomAccessPoint(stream_->codecpar, packet_)) {
        // Flagged as a keyframe, but no picture decoding can start at: go back before it.
        noteFalseStart(startDts_);
        if (stepBack()) {
          av_packet_unref(packet_);
          continue;
        }
        checkingStart_ = false;  // nowhere earlier to go: decoding goes on from here
      }
    }
    errorsInARow_ = 0;
    if (stream_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      const int sampleBytes = pcmSampleFrameBytes(stream_->codecpar);
      AVIOContext* pb = input_.context()->pb;
      if (sampleBytes > 0 && pb && avio_feof(pb) &&
          ((packet_->flags & AV_PKT_FLAG_CORRUPT) || packet_->size % sampleBytes != 0)) {
        // PCM cut short by the end of the file (a file cut off, or a WAV file written to a pipe,
        // which states no length and whose last packet is shorter than the demuxer asked for),
        // whether its demuxer marks the packet as read short (WAV, RF64) or not (AIFF): its
        // bytes are the file's last samples as they are. Every whole sample is kept; the part of
        // one after them is no sound.
        packet_->size -= packet_->size % sampleBytes;
        packet_->flags &= ~AV_PKT_FLAG_CORRUPT;
        if (packet_->size == 0) {
          av_packet_unref(packet_);
          continue;
        }
      } else if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
        // Sound the demuxer knows to be damaged is not decoded: it would sound as noise. (A
        // picture is, the decoder conceals what it can.)
        skipped(packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts, packet_->duration, AVERROR_INVALIDDATA);
        av_packet_unref(packet_);
        continue;
      }
    }
    if ((packet_->flags & AV_PKT_FLAG_KEY) && packet_->pts != AV_NOPTS_VALUE && packet_->dts != AV_NOPTS_VALUE &&
        packet_->pts >= packet_->dts)
      keyFrameDelay_ = packet_->pts - packet_->dts;
    if (discardBefore_ != AV_NOPTS_VALUE) {
      // Decoding forward to a picture after a seek: a picture no other one refers to may be
      // passed over when a picture sent earlier shows after it and still before the target (so
      // the picture showing at the target is always decoded). Pictures that others refer to are
      // always decoded, so the ones after them come out right.
      const int64_t pts = packet_->pts;
      const bool skippable = pts != AV_NOPTS_VALUE && latestPacketPts_ != AV_NOPTS_VALUE && pts < latestPacketPts_ &&
                             latestPacketPts_ <= discardBefore_;
      codec_->skip_frame = skippable ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      if (pts != AV_NOPTS_VALUE && (latestPacketPts_ == AV_NOPTS_VALUE || pts > latestPacketPts_)) latestPacketPts_ = pts;
    }
    const int64_t duration = packet_->duration;
    noteSent(packet_);
    primed_ = true;  // decoding from wherever the demuxer stands: the start, or after a seek
    rc = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      // The packet is gone; the decoder goes on with the next one.
      const int64_t at = erroneousPacketTime();
      skipped(at, at == sentTimes_.back() ? duration : 0, rc);
    }
  }
}

void StreamDecoder::noteSent(const AVPacket* packet) {
  sentTimes_.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
  if (sentTimes_.back() != AV_NOPTS_VALUE && (latestSentTime_ == AV_NOPTS_VALUE || sentTimes_.back() > latestSentTime_))
    latestSentTime_ = sentTimes_.back();
  const size_t kept = (codec_->active_thread_type & FF_THREAD_FRAME) ? static_cast<size_t>(std::max(codec_->thread_count, 1)) : 1;
  while (sentTimes_.size() > kept) sentTimes_.pop_front();
}

int64_t StreamDecoder::erroneousPacketTime() const { return sentTimes_.empty() ? AV_NOPTS_VALUE : sentTimes_.front(); }

bool StreamDecoder::takeFrame(AVFrame* frame) {
  const bool damaged = (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags;
  const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (frame->nb_samples > 0) {
    const bool usable = frame->sample_rate > 0 && frame->sample_rate <= kSoundRateLimit && frame->ch_layout.nb_channels > 0 &&
                        frame->ch_layout.nb_channels <= kSoundChannelLimit;
    if (damaged || !usable) {
      // Sound decoded from damaged data is mostly noise or a repeat, and its rate and channels
      // are whatever the decoder held before: for the first packets, what the probing stated,
      // which the same damage may have misled (AC-3 stated as 32 kHz, or mono as three channels).
      // Its time becomes silence in the form of the sound decoded after it.
      skipped(ts, frame->pkt_duration, AVERROR_INVALIDDATA);
      return false;
    }
    soundRate_ = frame->sample_rate;
    soundFormat_ = frame->format;
    soundFrameLength_ = frame->nb_samples;
    if (av_channel_layout_compare(&soundLayout_, &frame->ch_layout) != 0) {
      av_channel_layout_uninit(&soundLayout_);
      av_channel_layout_copy(&soundLayout_, &frame->ch_layout);
    }
  } else if (damaged) {
    // A picture with damage the decoder concealed: shown as decoded, as the ffmpeg program does.
    if (++damage_.concealed == 1) damage_.firstConcealed = ts;
    damagedSinceFrame_ = true;
    ++framesDecoded_;
    return true;
  }
  damagedSinceFrame_ = false;
  ++framesDecoded_;
  return true;
}

void StreamDecoder::skipped(int64_t ts, int64_t duration, int rc) {
  if (++damage_.skipped == 1) {
    damage_.firstSkipped = ts;
    damage_.skipError = averrorText(rc);
  }
  damagedSinceFrame_ = true;
  if (stream_->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return;
  // The sound of the packet becomes silence: from its time (never before sound already given
  // out) for its duration, or for a frame like the one before when it states none.
  int64_t from = ts;
  if (from == AV_NOPTS_VALUE || (reached_ != AV_NOPTS_VALUE && reached_ > from)) from = reached_;
  if (from == AV_NOPTS_VALUE) from = gapStart_ != AV_NOPTS_VALUE ? gapEnd_ : origin_;
  if (duration <= 0) {
    const int64_t samples = soundFrameLength_ > 0 ? soundFrameLength_ : codec_->frame_size;
    const int rate = soundRate_ > 0 ? soundRate_ : codec_->sample_rate;
    if (samples > 0 && rate > 0) duration = av_rescale_q(samples, AVRational{1, rate}, stream_->time_base);
  }
  const int64_t end = from + std::max<int64_t>(duration, 0);
  if (gapStart_ == AV_NOPTS_VALUE) {
    gapStart_ = from;
    gapEnd_ = end;
    gapDone_ = 0;
  } else {
    gapEnd_ = std::max(gapEnd_, end);
  }
}

bool StreamDecoder::fillGap(AVFrame* frame, int64_t until) {
  if (gapStart_ == AV_NOPTS_VALUE) return false;
  // The silence takes the form of the sound decoded: a gap is given out once the sound after it
  // was decoded (or at the end, after sound), never in the form the probing stated.
  const int rate = soundRate_;
  const int format = soundFormat_;
  const AVChannelLayout& layout = soundLayout_;
  if (rate <= 0 || format < 0 || layout.nb_channels <= 0) {
    closeGap();  // the form of the sound is unknown: the loss stays a hole in the times
    return false;
  }
  int64_t end = gapEnd_;
  const int64_t slack = av_rescale_q(kGapSlackUs, AV_TIME_BASE_Q, stream_->time_base);
  if (until != AV_NOPTS_VALUE && until <= gapEnd_ + slack) end = until;
  const int64_t total = end > gapStart_ ? av_rescale_q_rnd(end - gapStart_, stream_->time_base, AVRational{1, rate},
                                                           static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))
                                        : 0;
  const int64_t count = std::min<int64_t>(total - gapDone_, kSilenceFrameSamples);
  if (count <= 0) {
    closeGap();
    return false;
  }
  av_frame_unref(frame);
  frame->nb_samples = static_cast<int>(count);
  frame->format = format;
  frame->sample_rate = rate;
  if (av_channel_layout_copy(&frame->ch_layout, &layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
    av_frame_unref(frame);
    closeGap();
    return false;
  }
  av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, layout.nb_channels, static_cast<AVSampleFormat>(format));
  frame->pts = gapStart_ + av_rescale_q(gapDone_, AVRational{1, rate}, stream_->time_base);
  frame->best_effort_timestamp = frame->pts;
  gapDone_ += count;
  filledSilence_ = true;
  noteReached(frame);
  return true;
}

void StreamDecoder::closeGap() {
  gapStart_ = AV_NOPTS_VALUE;
  gapEnd_ = AV_NOPTS_VALUE;
  gapDone_ = 0;
}

MediaError StreamDecoder::nothingDecodable() const {
  return MediaError::make(MediaError::CorruptData,
                          QStringLiteral("Nothing of %1 stream %2 of %3 could be decoded: its data is damaged (%4).")
                              .arg(streamKind(stream_))
                              .arg(stream_->index)
                              .arg(quotedName(), damage_.skipError.isEmpty() ? averrorText(AVERROR_INVALIDDATA) : damage_.skipError));
}

void StreamDecoder::reportDamage() {
  if (!stream_ || damage_.skipped + damage_.concealed == 0) return;
  {
    DamageLog& log = DamageLog::instance();
    std::lock_guard lock(log.mutex);
    if (!log.written.insert(logKey_).second) return;
  }
  const auto at = [&](int64_t ts) {
    const MediaTime t = streamTime(stream_, ts == AV_NOPTS_VALUE ? origin_ : ts - origin_);
    return QString::number(t.isNumeric() ? t.seconds() : 0.0, 'f', 3) + QStringLiteral(" s");
  };
  QStringList parts;
  if (damage_.skipped > 0)
    parts << QStringLiteral("skipped %1 at %2 (%3)")
                 .arg(counted(damage_.skipped, "damaged packet", "damaged packets"), at(damage_.firstSkipped),
                      ConsoleLog::outside(damage_.skipError));
  if (damage_.concealed > 0)
    parts << QStringLiteral("showed %1 as the decoder concealed the damage, the first at %2")
                 .arg(counted(damage_.concealed, "damaged picture", "damaged pictures"), at(damage_.firstConcealed));
  ConsoleLog::line(QStringLiteral("⚠️ Media: %1: %2 stream %3: %4")
                       .arg(ConsoleLog::outside(fileName_), streamKind(stream_))
                       .arg(stream_->index)
                       .arg(parts.join(QStringLiteral("; "))));
}

void StreamDecoder::noteReached(const AVFrame* frame) {
  const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (ts == AV_NOPTS_VALUE) return;
  int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : 0;
  if (frame->nb_samples > 0 && frame->sample_rate > 0)
    duration = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, stream_->time_base);
  if (reached_ == AV_NOPTS_VALUE || ts + duration > reached_) reached_ = ts + duration;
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
  if (!estimatedDurations_ && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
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

int64_t FFmpegInput::statedFileEnd(const AVStream* st) const {
  // FFmpeg's estimates (MPEG-TS from the last packets' times, MP3 from the bit rate) state nothing.
  if (estimatedDurations_ || ctx_->duration == AV_NOPTS_VALUE || ctx_->duration <= 0) return AV_NOPTS_VALUE;
  const int64_t start = ctx_->start_time != AV_NOPTS_VALUE ? ctx_->start_time : 0;
  int64_t end = 0;
  if (__builtin_add_overflow(start, ctx_->duration, &end)) return AV_NOPTS_VALUE;
  return av_rescale_q(end, AV_TIME_BASE_Q, st->time_base);
}

int64_t StreamDecoder::knownEnd() const { return input_.knownEnd(stream_); }

int64_t StreamDecoder::knownLength() const {
  const int64_t own = knownEnd();
  return own != AV_NOPTS_VALUE ? own : input_.statedFileEnd(stream_);
}

StreamDecoder::Step StreamDecoder::endOrShortfall(MediaError* error) {
  reportDamage();
  if (framesDecoded_ == 0 && metDamage()) {
    *error = nothingDecodable();
    return Step::Error;
  }
  // Where the stream ends: its latest frame, or the end of the sound lost after it (which comes
  // out as silence).
  int64_t reached = reached_;
  if (gapStart_ != AV_NOPTS_VALUE && (reached == AV_NOPTS_VALUE || gapEnd_ > reached)) reached = gapEnd_;
  const int64_t tolerance = av_rescale_q(100000, AV_TIME_BASE_Q, stream_->time_base);  // 0.1 s
  if (damagedSinceFrame_) {
    // Damage right up to the end is a file cut off in the middle of a packet, unless the stream
    // still reaches its known length (its own, stated or measured, else the container's): then
    // only its last packets are damaged, as in a sound track whose last frame was cut before it
    // was muxed, or a sound file cut off in its last packet, and that damage is passed over like
    // any other. MPEG-TS states no length (FFmpeg's is an estimate from the same last packets),
    // so damage at its end stays an error.
    const int64_t known = knownLength();
    if (known == AV_NOPTS_VALUE || reached == AV_NOPTS_VALUE || reached < known - tolerance) {
      *error = MediaError::make(MediaError::CorruptData,
                                QStringLiteral("%1 ends in damaged data: the file is incomplete.").arg(quotedName()));
      return Step::Error;
    }
  }
  // A clean end well before the stream's known length means the file was cut short (a
  // Matroska file ends "prematurely" without any read error).
  // Never the container's duration, which may belong to a longer sibling stream.
  const int64_t own = knownEnd();
  if (own != AV_NOPTS_VALUE && reached != AV_NOPTS_VALUE && reached < own - tolerance) {
    *error = MediaError::make(MediaError::CorruptData, QStringLiteral("%1 ends before its stated length.").arg(quotedName()));
    return Step::Error;
  }
  return Step::End;
}

int64_t fileOriginUs(const AVFormatContext* ctx) {
  if (ctx->start_time == AV_NOPTS_VALUE) return 0;
  if (ctx->start_time > 0) return ctx->start_time;
  // A clock of fewer bits than a timestamp wraps round (MPEG-TS and MPEG-PS count 90 kHz ticks in
  // 33 bits, every 26.5 hours), and FFmpeg corrects that: in a file that starts less than a minute
  // before its clock wraps, the times before the wrap are made negative, so that they run on into
  // those after it. Such a file counts from that start, as ffmpeg counts it. In a file whose clock
  // has the full width, a start before zero is the muxer's (a codec's pre-roll) and the file's
  // times count from zero.
  if (ctx->start_time < 0 && ctx->correct_ts_overflow)
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->pts_wrap_bits < 63) return ctx->start_time;
  return 0;
}

int32_t streamTimescale(const AVStream* st) { return st->time_base.den > 0 ? st->time_base.den : 1; }

MediaTime streamTime(const AVStream* st, int64_t ts) {
  if (ts == AV_NOPTS_VALUE) return MediaTime::invalid();
  const int64_t num = st->time_base.num > 0 ? st->time_base.num : 1;
  int64_t value = 0;
  if (!__builtin_mul_overflow(ts, num, &value)) return MediaTime::make(value, streamTimescale(st));
  // The product leaves 64 bits: the exact time at a coarser timescale, or an infinity.
  return MediaTime::make(ts, streamTimescale(st)).multiply(num, 1);
}

int64_t audioJitterSamples(int rate, AVRational timeBase) {
  // Timestamps of sound are rounded on their way: Matroska and WebM keep whole milliseconds, so a
  // frame's stamp may differ from the samples counted before it by up to a millisecond, and a
  // resampler's estimate of what it holds back is rounded by a sample. Treating such differences
  // as holes or overlaps would insert or cut a few samples, which clicks. Differences up to 2 ms
  // (or two ticks of a coarser time base, up to 20 ms) are therefore taken as continuous: 2 ms
  // is an eighth of a frame at 60 fps, far below a visible loss of sync, and it cannot add up
  // because every buffer is measured against its own timestamp, not against the first one.
  int64_t samples = rate / 500;
  if (timeBase.num > 0 && timeBase.den > 0) {
    const int64_t ticks = av_rescale(2 * static_cast<int64_t>(timeBase.num), rate, timeBase.den);
    samples = std::max(samples, std::min(ticks, static_cast<int64_t>(rate) / 50));
  }
  return std::max<int64_t>(samples, 2);
}

int64_t toStreamTimestamp(const AVStream* st, const MediaTime& t) {
  if (!t.isNumeric()) return AV_NOPTS_VALUE;
  // floor(t * den / num) in the time base.
  const AVRational tb = st->time_base;
  const __int128 n = static_cast<__int128>(t.value()) * tb.den;
  const __int128 d = static_cast<__int128>(t.timescale()) * (tb.num > 0 ? tb.num : 1);
  __int128 q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return static_cast<int64_t>(q);
}

}  // namespace tovalen
