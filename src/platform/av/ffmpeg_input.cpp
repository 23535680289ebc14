#include "platform/av/ffmpeg_input.h"

#include "platform/av/ffmpeg_log.h"
#include "platform/system/regular_file.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>


extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

namespace tovalen {

namespace {

// Demuxers that read further files or URLs named by the file's content.
constexpr const char* kRefusedDemuxers[] = {"concat", "hls", "applehttp", "dash", "tee", "ffmetadata"};

AVDictionary* localOptions() {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  return opts;
}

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
  };
  std::vector<Stream> streams;
  int64_t startTime = AV_NOPTS_VALUE;
  int64_t duration = AV_NOPTS_VALUE;
  int64_t bitRate = 0;
  bool estimatedDurations = false;
};

struct StreamInfoCache {
  std::mutex mutex;
  std::map<QString, std::shared_ptr<const StreamInfo>> entries;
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

  identity_ = RegularFile::identityKey(info.absoluteFilePath());
  opts = localOptions();
  ctx_ = avformat_alloc_context();
  rc = avformat_open_input(&ctx_, url.constData(), fmt, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    ctx_ = nullptr;  // freed by avformat_open_input on failure
    return mediaErrorFromAV(rc, QStringLiteral("Cannot open \"%1\"").arg(info.fileName()));
  }
  return std::nullopt;
}

std::optional<MediaError> FFmpegInput::findStreamInfoIfNeeded() {
  bool needed = false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    const AVStream* st = ctx_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (par->codec_id == AV_CODEC_ID_NONE || par->width <= 0 || par->height <= 0 || par->format < 0 ||
          (st->avg_frame_rate.num <= 0 && st->r_frame_rate.num <= 0))
        needed = true;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (par->codec_id == AV_CODEC_ID_NONE || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0 || par->format < 0)
        needed = true;
    }
  }
  if (!needed || takeKnownStreamInfo()) return std::nullopt;
  const int rc = avformat_find_stream_info(ctx_, nullptr);
  if (rc < 0) return mediaErrorFromAV(rc, QStringLiteral("Cannot read the stream parameters"));
  // Only now may FFmpeg have estimated lengths (MPEG-TS from the last packet's start, which
  // misses up to a few hundred milliseconds of sound; MP3 from the bit rate).
  estimatedDurations_ = ctx_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM;
  rememberStreamInfo();
  return std::nullopt;
}

bool FFmpegInput::takeKnownStreamInfo() {
  if (!identity_) return false;
  std::shared_ptr<const StreamInfo> known;
  {
    StreamInfoCache& cache = StreamInfoCache::instance();
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(*identity_);
    if (it == cache.entries.end()) return false;
    known = it->second;
  }
  if (known->streams.size() != ctx_->nb_streams) return false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i)
    if (known->streams[i].parameters->codec_type != ctx_->streams[i]->codecpar->codec_type) return false;
  for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
    AVStream* st = ctx_->streams[i];
    const StreamInfo::Stream& s = known->streams[i];
    if (avcodec_parameters_copy(st->codecpar, s.parameters.get()) < 0) return false;
    st->avg_frame_rate = s.avgFrameRate;
    st->r_frame_rate = s.realFrameRate;
    st->start_time = s.startTime;
    st->duration = s.duration;
  }
  ctx_->start_time = known->startTime;
  ctx_->duration = known->duration;
  ctx_->bit_rate = known->bitRate;
  estimatedDurations_ = known->estimatedDurations;
  return true;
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
    info->streams.push_back({std::move(parameters), st->avg_frame_rate, st->r_frame_rate, st->start_time, st->duration});
  }
  info->startTime = ctx_->start_time;
  info->duration = ctx_->duration;
  info->bitRate = ctx_->bit_rate;
  info->estimatedDurations = estimatedDurations_;
  StreamInfoCache& cache = StreamInfoCache::instance();
  std::lock_guard lock(cache.mutex);
  cache.entries[*identity_] = std::move(info);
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
    dec->thread_count = threads;
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(dec, codec, nullptr);
  }
  if (rc < 0) {
    avcodec_free_context(&dec);
    return mediaErrorFromAV(rc, QStringLiteral("Cannot open the %1 decoder").arg(QString::fromLatin1(codec->name)));
  }
  return dec;
}

StreamDecoder::StreamDecoder() : packet_(av_packet_alloc()) {}

StreamDecoder::~StreamDecoder() {
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
}

std::optional<MediaError> StreamDecoder::open(const QString& path, int streamIndex, int threads) {
  if (auto err = input_.open(path)) return err;
  if (auto err = input_.findStreamInfoIfNeeded()) return err;
  AVFormatContext* ctx = input_.context();
  if (streamIndex < 0 || streamIndex >= static_cast<int>(ctx->nb_streams))
    return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("The file has no track %1.").arg(streamIndex + 1));
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    ctx->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  stream_ = ctx->streams[streamIndex];
  origin_ = av_rescale_q(fileOriginUs(ctx), AV_TIME_BASE_Q, stream_->time_base);
  auto dec = openDecoder(stream_, threads);
  if (!dec) return dec.error();
  codec_ = dec.value();
  return std::nullopt;
}

bool StreamDecoder::seekBackward(int64_t ts) {
  if (av_seek_frame(input_.context(), stream_->index, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(codec_);
  flushed_ = false;
  latestPacketPts_ = AV_NOPTS_VALUE;
  reached_ = AV_NOPTS_VALUE;
  return true;
}

StreamDecoder::Step StreamDecoder::next(AVFrame* frame, MediaError* error) {
  for (;;) {
    int rc = avcodec_receive_frame(codec_, frame);
    if (rc == 0) {
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
        av_frame_unref(frame);
        *error = MediaError::make(MediaError::CorruptData, QStringLiteral("The media file holds damaged data."));
        return Step::Error;
      }
      noteReached(frame);
      return Step::Frame;
    }
    if (rc == AVERROR_EOF) return endOrShortfall(error);
    if (rc != AVERROR(EAGAIN)) {
      *error = mediaErrorFromAV(rc, QStringLiteral("Decoding failed"));
      error->code = MediaError::DecodeFailed;
      error->domain = QStringLiteral("Tovalen.Media");
      return Step::Error;
    }
    if (flushed_) return endOrShortfall(error);  // a decoder that keeps asking for input after the flush
    rc = av_read_frame(input_.context(), packet_);
    if (rc == AVERROR_EOF) {
      AVIOContext* pb = input_.context()->pb;
      if (pb && pb->error < 0 && pb->error != AVERROR_EOF) {
        *error = mediaErrorFromAV(pb->error, QStringLiteral("Reading the file failed"));
        return Step::Error;
      }
      avcodec_send_packet(codec_, nullptr);
      flushed_ = true;
      continue;
    }
    if (rc < 0) {
      // A file that ends before its index says (a "partial file"), or damaged data.
      *error = MediaError::make(MediaError::CorruptData,
                                QStringLiteral("The media file is damaged or incomplete (%1).").arg(averrorText(rc)));
      return Step::Error;
    }
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_);
      continue;
    }
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
      av_packet_unref(packet_);
      *error = MediaError::make(MediaError::CorruptData, QStringLiteral("The media file is damaged or incomplete."));
      return Step::Error;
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
    rc = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      *error = MediaError::make(MediaError::DecodeFailed,
                                QStringLiteral("The media data could not be decoded (%1).").arg(averrorText(rc)));
      return Step::Error;
    }
  }
}

StreamDecoder::Step StreamDecoder::decodeAlone(AVFrame* frame, MediaError* error) {
  for (;;) {
    const int rc = av_read_frame(input_.context(), packet_);
    if (rc == AVERROR_EOF) return Step::End;
    if (rc < 0) {
      *error = MediaError::make(MediaError::CorruptData,
                                QStringLiteral("The media file is damaged or incomplete (%1).").arg(averrorText(rc)));
      return Step::Error;
    }
    if (packet_->stream_index == stream_->index) break;
    av_packet_unref(packet_);
  }
  const bool corrupt = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
  int rc = corrupt ? AVERROR_INVALIDDATA : avcodec_send_packet(codec_, packet_);
  av_packet_unref(packet_);
  if (rc >= 0) rc = avcodec_send_packet(codec_, nullptr);
  flushed_ = true;
  if (rc >= 0) rc = avcodec_receive_frame(codec_, frame);
  if (rc == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT) && !frame->decode_error_flags) {
    noteReached(frame);
    return Step::Frame;
  }
  av_frame_unref(frame);
  *error = MediaError::make(MediaError::DecodeFailed, rc < 0 && rc != AVERROR_EOF
                                                          ? QStringLiteral("The media data could not be decoded (%1).").arg(averrorText(rc))
                                                          : QStringLiteral("The media data could not be decoded."));
  return Step::Error;
}

void StreamDecoder::noteReached(const AVFrame* frame) {
  const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (ts == AV_NOPTS_VALUE) return;
  int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : 0;
  if (frame->nb_samples > 0 && frame->sample_rate > 0)
    duration = av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, stream_->time_base);
  if (reached_ == AV_NOPTS_VALUE || ts + duration > reached_) reached_ = ts + duration;
}

int64_t FFmpegInput::statedEnd(const AVStream* st) const {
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

int64_t StreamDecoder::statedEnd() const { return input_.statedEnd(stream_); }

StreamDecoder::Step StreamDecoder::endOrShortfall(MediaError* error) {
  // A clean end well before the stream's stated length means the file was cut short (a
  // Matroska file ends "prematurely" without any read error).
  // Never the container's duration, which may belong to a longer sibling stream.
  const int64_t stated = statedEnd();
  if (stated != AV_NOPTS_VALUE && reached_ != AV_NOPTS_VALUE) {
    int64_t tolerance = av_rescale_q(100000, AV_TIME_BASE_Q, stream_->time_base);  // 0.1 s
    if (reached_ < stated - tolerance) {
      *error = MediaError::make(MediaError::CorruptData, QStringLiteral("The media file ends before its stated length."));
      return Step::Error;
    }
  }
  return Step::End;
}

int64_t fileOriginUs(const AVFormatContext* ctx) {
  return (ctx->start_time != AV_NOPTS_VALUE && ctx->start_time > 0) ? ctx->start_time : 0;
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
