#include "platform/av/stream_decoder.h"

#include "core/picture_limit.h"
#include "platform/av/ffmpeg_error.h"
#include "platform/av/picture_budget.h"
#include "platform/av/random_access.h"
#include "platform/av/stream_time.h"
#include "platform/system/console_log.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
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

}  // namespace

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
// A time before any a stream holds, which a seek backwards takes to its first keyframe.
constexpr int64_t kBeforeAnyTime = std::numeric_limits<int64_t>::min() / 2;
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

}  // namespace

StreamDecoder::StreamDecoder() : packet_(av_packet_alloc()) {}

StreamDecoder::~StreamDecoder() {
  reportDamage(true);
  av_frame_free(&waiting_);
  av_channel_layout_uninit(&soundLayout_);
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
}

QString StreamDecoder::quotedName() const { return QLatin1Char('"') + fileName_ + QLatin1Char('"'); }

std::optional<MediaError> StreamDecoder::open(const QString& path, int streamIndex, int threads) {
  fileName_ = QFileInfo(path).fileName();
  path_ = QFileInfo(path).absoluteFilePath();
  threads_ = threads;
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
  chain_ = input_.chain();
  cutAt_ = input_.cutOffAt(stream_);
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
    // Nor does a start on a chained file's end-of-stream page, whose packets the demuxer times by
    // none when it starts reading there.
    while (after != starts.begin() &&
           (falseStarts_.count(std::prev(after)->ts) || (chain_ && chain_->isEndPage(std::prev(after)->pos))))
      --after;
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

void StreamDecoder::primeOnce(bool decoded) {
  if (primed_) return;
  primed_ = true;
  // Only right after opening, before anything was read: the demuxer stands at the stream's start.
  AVPacket* first = av_packet_alloc();
  if (!first) return;
  while (av_read_frame(input_.context(), first) >= 0) {
    if (first->stream_index == stream_->index) {
      if (decoded && avcodec_send_packet(codec_, first) >= 0 && avcodec_send_packet(codec_, nullptr) >= 0) {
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
  // And FFmpeg reads a 33-bit clock (MPEG-TS, MPEG-PS) as wrapping below a time it takes from the
  // first packet its demuxer reads: the splices of a file whose times jump were found with the
  // one of the file's start, so the first packet is read in such a file too, decoded or not (a
  // reader whose first packet were one of a later recording, its clock behind the first's, would
  // take that recording's times 2^33 ticks away from where its splice moves them).
  const bool factsFirst = stream_->codecpar->codec_id == AV_CODEC_ID_H264 || stream_->codecpar->codec_id == AV_CODEC_ID_MPEG4;
  if (factsFirst || (splices_ && !chain_)) primeOnce(factsFirst);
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
      at = usable != AV_NOPTS_VALUE ? usable : kBeforeAnyTime;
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
  fromStart_ = startLost_ = false;
  return true;
}

bool StreamDecoder::seekSpliced(int64_t ts) {
  // By the start's byte position: times that jump cannot be searched for.
  const std::vector<TimeSplices::Start>& starts = splices_->startsOf(stream_->index);
  const int64_t key = usableKeyFrameAtOrBefore(ts);
  const auto start = std::lower_bound(starts.begin(), starts.end(), key, [](const TimeSplices::Start& s, int64_t t) { return s.ts < t; });
  const bool found = key != AV_NOPTS_VALUE && start != starts.end();
  const int64_t pos = found ? start->pos : 0;
  if (chain_) {
    // A start at a link's first page is the link's own start: the link is read from there, as a
    // file of its own. Any other is sought by its byte in the link that holds it. Either way the
    // link times its packets from the start's time on.
    const size_t link = chain_->linkAt(pos);
    const bool linkStart = pos <= chain_->links[link].pos;
    if (!enterLink(link, linkStart)) return false;
    if (!linkStart && av_seek_frame(reading(), -1, pos, AVSEEK_FLAG_BYTE) < 0) return false;
    if (!linkStart) link_->sought();
    if (key != AV_NOPTS_VALUE)
      link_->timeFrom(key, false);
    else
      link_->timeFrom(origin_, true);
    return true;
  }
  // A start is read from where its packet is read, not where it is stated (an M2TS file's 4 bytes
  // of arrival time before it may hold a byte 0x47 that the reading would take for the packet's
  // start); the file's first data from its first byte, as ffmpeg's conversion reads it.
  if (av_seek_frame(reading(), -1, found ? pos + packetReadingOffset(reading()) : 0, AVSEEK_FLAG_BYTE) < 0) return false;
  shiftUs_ = splices_->shiftAt(pos, 0);
  return true;
}

bool StreamDecoder::seekToStart() {
  if (splices_) return seekSpliced(std::numeric_limits<int64_t>::min());
  AVFormatContext* ctx = input_.context();
  // A file whose times may jump (MPEG-TS, MPEG-PS, Ogg) is read from its first byte: FFmpeg
  // searches its times, and lands where its reading may pass over what it was sent to.
  if (ctx->iformat->flags & AVFMT_TS_DISCONT) return av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
  if (av_seek_frame(ctx, stream_->index, kBeforeAnyTime, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  // AVI and FLV refuse a time before the first entry of their index: that entry is the start.
  const AVIndexEntry* first = avformat_index_get_entries_count(stream_) > 0 ? avformat_index_get_entry(stream_, 0) : nullptr;
  return first && av_seek_frame(ctx, stream_->index, first->timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

namespace {

// Whether a decoder opened for A decodes B as one opened for B does: the same codec and headers.
bool sameHeaders(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate && av_channel_layout_compare(&a->ch_layout, &b->ch_layout) == 0 &&
         a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

}  // namespace

bool StreamDecoder::enterLink(size_t link, bool atItsStart) {
  if (link_ && link_->link() == link && !atItsStart) return true;
  auto opened = std::make_unique<OggLinkReader>();
  if (opened->open(path_, *chain_, link, stream_->time_base)) return false;
  // Each link is decoded by its own headers: its rate, channels and codec may be another link's.
  // A decoder of the same headers (a file joined to copies of itself, an album's tracks made by
  // one encoder alike) is emptied instead, as a new one would start: opening a Vorbis decoder
  // unpacks its codebooks, a few milliseconds a link.
  const AVCodecParameters* current = link_ ? link_->stream()->codecpar : stream_->codecpar;
  if (sameHeaders(current, opened->stream()->codecpar)) {
    avcodec_flush_buffers(codec_);
  } else {
    MediaResult<AVCodecContext*> dec = openDecoder(opened->stream(), threads_);
    if (!dec) return false;
    avcodec_free_context(&codec_);
    codec_ = dec.value();
    codec_->pkt_timebase = stream_->time_base;  // every packet is timed in the file's stream's
  }
  link_ = std::move(opened);
  return true;
}

int StreamDecoder::readPacket() {
  if (!chain_) return av_read_frame(input_.context(), packet_);
  if (!link_) {
    if (!enterLink(0, true)) return AVERROR_INVALIDDATA;
    link_->timeFrom(origin_, true);
  }
  const int rc = link_->read(packet_);
  if (rc >= 0) packet_->stream_index = stream_->index;
  return rc;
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
  restartDecoding();
  ++stepsBack_;
  previousStartDts_ = startDts_;
  startDts_ = AV_NOPTS_VALUE;
  checkingStart_ = true;
  return true;
}

bool StreamDecoder::goToStart() {
  if (fromStart_) return false;
  fromStart_ = true;
  if (!seekToStart()) {
    startLost_ = true;
    return false;
  }
  restartDecoding();
  checkingStart_ = false;  // every picture from the start on comes out as in ffmpeg's conversion
  return true;
}

bool StreamDecoder::startEarlier() { return stepBack() || goToStart(); }

void StreamDecoder::restartDecoding() {
  avcodec_flush_buffers(codec_);
  flushed_ = false;
  latestPacketPts_ = AV_NOPTS_VALUE;
  reached_ = AV_NOPTS_VALUE;
  latestSentTime_ = AV_NOPTS_VALUE;
  damage_ = Damage();  // what the start left met is no damage of the file
  resetPass();
}

MediaError StreamDecoder::startLostError() const {
  const MediaTime t = streamTime(stream_, seekTarget_ - origin_);
  return MediaError::make(MediaError::DecodeFailed,
                          QStringLiteral("%1 cannot be read at %2 s: decoding cannot start before it, nor at the file's start.")
                              .arg(quotedName())
                              .arg(t.isNumeric() ? t.seconds() : 0.0, 0, 'f', 3));
}

void StreamDecoder::resetPass() {
  reportDamage(false);
  readError_ = 0;
  readOn_ = ReadOn();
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
      // time lies before it, in the group of the keyframe before. Decoding starts there instead,
      // or at the file's start where it can go back no further.
      const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (ts != AV_NOPTS_VALUE && ts > seekTarget_ && startEarlier()) {
        av_frame_unref(frame);
        continue;
      }
      if (startLost_) {
        av_frame_unref(frame);
        *error = startLostError();
        return Step::Error;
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
    if (rc == AVERROR_EOF) {
      // The end came before any picture since the seek: it landed after the last picture decoding
      // can start at. An MPEG program stream's seek lands on any packet with a time, and hands out
      // the rest of the picture it cut into first, which passes for a start; the decoder then
      // drops the pictures that need earlier ones. Where no start follows (the last group of
      // pictures), decoding starts further back, as for a picture that shows after the time.
      if (checkingStart_ && startEarlier()) continue;
      if (startLost_) {
        *error = startLostError();
        return Step::Error;
      }
      // A link of a chained file read to its end: the next one follows, its sound from where
      // this one's ends.
      if (chain_ && link_ && readError_ == 0 && link_->link() + 1 < chain_->links.size()) {
        const int64_t soundEnd = link_->end();
        if (!enterLink(link_->link() + 1, true)) {
          *error = damagedOrIncomplete(AVERROR_INVALIDDATA);
          return Step::Error;
        }
        link_->timeFrom(soundEnd, true);
        flushed_ = false;
        continue;
      }
      return endOrShortfall(error);
    }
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
    rc = readPacket();
    if (readOn_.afterLostSync(reading(), rc)) {
      // Data the demuxer could not read in the middle of the file (a stretch of zeros in a
      // recording): it reads on from where it finds its way again, as ffmpeg's conversion does.
      if (++damage_.unreadable == 1) damage_.firstUnreadable = latestSentTime_;
      continue;
    }
    if (rc == AVERROR_EOF) {
      AVIOContext* pb = reading()->pb;
      if (pb && pb->error < 0 && pb->error != AVERROR_EOF) {
        *error = mediaErrorFromAV(pb->error, QStringLiteral("Reading %1 failed").arg(quotedName()));
        return Step::Error;
      }
      avcodec_send_packet(codec_, nullptr);
      flushed_ = true;
      continue;
    }
    if (rc < 0) {
      // A file that ends before its index says (a "partial file"), or damaged data; or, in a
      // stream of a known length, data after it that the demuxer cannot read (an Ogg movie
      // followed by a link of another file, which FFmpeg reads no further into, nor does its
      // conversion). What the decoder holds comes out first; the stream fails if it ends short.
      if (readError_ == 0 && knownEnd() != AV_NOPTS_VALUE) {
        readError_ = rc;
        avcodec_send_packet(codec_, nullptr);
        flushed_ = true;
        continue;
      }
      *error = damagedOrIncomplete(rc);
      return Step::Error;
    }
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_);
      continue;
    }
    if (splices_ && !chain_) splice(packet_);  // a chain's links time their packets themselves
    if (checkingStart_ && startDts_ == AV_NOPTS_VALUE) {
      startDts_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
      bool restarted = false;
      if (previousStartDts_ != AV_NOPTS_VALUE && (startDts_ == AV_NOPTS_VALUE || startDts_ >= previousStartDts_)) {
        // A step back that landed no earlier than the start it left: the demuxer finds nothing
        // before it, where the stream starts, or its reading passed over what it was sent to.
        // Decoding starts at the file's start, which shows what ffmpeg's conversion shows.
        checkingStart_ = false;
        restarted = goToStart();
      } else if (!isRandomAccessPoint(stream_->codecpar, packet_)) {
        // Flagged as a keyframe, but no picture decoding can start at: go back before it.
        noteFalseStart(startDts_);
        restarted = startEarlier();
      }
      if (restarted || startLost_) {
        av_packet_unref(packet_);
        if (restarted) continue;
        *error = startLostError();
        return Step::Error;
      }
    }
    errorsInARow_ = 0;
    if (stream_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      const int sampleBytes = pcmSampleFrameBytes(stream_->codecpar);
      AVIOContext* pb = reading()->pb;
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

MediaError StreamDecoder::damagedOrIncomplete(int rc) const {
  return MediaError::make(MediaError::CorruptData, QStringLiteral("%1 is damaged or incomplete (%2).").arg(quotedName(), averrorText(rc)));
}

MediaError StreamDecoder::nothingDecodable() const {
  return MediaError::make(MediaError::CorruptData,
                          QStringLiteral("Nothing of %1 stream %2 of %3 could be decoded: its data is damaged (%4).")
                              .arg(streamKind(stream_))
                              .arg(stream_->index)
                              .arg(quotedName(), damage_.skipError.isEmpty() ? averrorText(AVERROR_INVALIDDATA) : damage_.skipError));
}

void StreamDecoder::reportDamage(bool atEnd) {
  if (!stream_ || !(metDamage() || (atEnd && cutAt_ != AV_NOPTS_VALUE))) return;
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
  if (cutAt_ != AV_NOPTS_VALUE) parts << QStringLiteral("its data ends at %1: the file was cut off").arg(at(cutAt_));
  if (damage_.unreadable > 0)
    parts << QStringLiteral("read on past %1 of data that could not be read, the first at %2")
                 .arg(counted(damage_.unreadable, "stretch", "stretches"), at(damage_.firstUnreadable));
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

int64_t StreamDecoder::knownEnd() const { return input_.knownEnd(stream_); }

int64_t StreamDecoder::knownLength() const {
  const int64_t own = knownEnd();
  return own != AV_NOPTS_VALUE ? own : input_.statedFileEnd(stream_);
}

StreamDecoder::Step StreamDecoder::endOrShortfall(MediaError* error) {
  reportDamage(true);
  if (framesDecoded_ == 0 && metDamage()) {
    *error = nothingDecodable();
    return Step::Error;
  }
  // Where the stream ends: its latest frame, or the end of the sound lost after it (which comes
  // out as silence).
  int64_t reached = reached_;
  if (gapStart_ != AV_NOPTS_VALUE && (reached == AV_NOPTS_VALUE || gapEnd_ > reached)) reached = gapEnd_;
  const int64_t tolerance = av_rescale_q(100000, AV_TIME_BASE_Q, stream_->time_base);  // 0.1 s
  const int64_t own = knownEnd();
  if (readError_ < 0 && (reached == AV_NOPTS_VALUE || reached < own - tolerance)) {
    *error = damagedOrIncomplete(readError_);
    return Step::Error;
  }
  if (damagedSinceFrame_) {
    // Damage right up to the end is a file cut off in the middle of a packet. Where the file
    // states a length (the stream's own, stated or measured, else the container's), the stream
    // must still reach it: then only its last packets are damaged, as in a sound track whose last
    // frame was cut before it was muxed, or a sound file cut off in its last packet, and that
    // damage is passed over like any other. A file that states none (MPEG-TS and program streams,
    // whose lengths FFmpeg estimates from the same last packets; movies written live or to a pipe;
    // AVI without its index) lasts as long as its data: a recording cut off ends there.
    const int64_t known = knownLength();
    if (known != AV_NOPTS_VALUE && (reached == AV_NOPTS_VALUE || reached < known - tolerance)) {
      *error = MediaError::make(MediaError::CorruptData,
                                QStringLiteral("%1 ends in damaged data: the file is incomplete.").arg(quotedName()));
      return Step::Error;
    }
  }
  // A clean end well before the stream's known length means the file was cut short (a
  // Matroska file ends "prematurely" without any read error).
  // Never the container's duration, which may belong to a longer sibling stream.
  if (own != AV_NOPTS_VALUE && reached != AV_NOPTS_VALUE && reached < own - tolerance) {
    *error = MediaError::make(MediaError::CorruptData, QStringLiteral("%1 ends before its stated length.").arg(quotedName()));
    return Step::Error;
  }
  return Step::End;
}

}  // namespace tovalen
