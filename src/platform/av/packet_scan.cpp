#include "platform/av/packet_scan.h"

#include "platform/av/ffmpeg_error.h"
#include "platform/av/ffmpeg_input.h"
#include "platform/av/ogg_chain.h"
#include "platform/av/stream_time.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace tovalen {

namespace {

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
// Sound keeps a start of decoding every half second for its seeks.
constexpr int64_t kSoundStartStepUs = 500'000;
// The splices may keep a jump or a start in every this many bytes of the file (spliceBytesFor).
constexpr int64_t kFileBytesPerKept = 64;
static_assert(sizeof(TimeSplices::Shift) == 16 && sizeof(TimeSplices::Start) == 16);
constexpr int64_t kReasonableUs = INT64_MAX / 4;
// An MPEG-TS packet, and the most bytes its raw packet holds besides (204-byte packets).
constexpr int64_t kTsPacketBytes = 188;
constexpr int64_t kMostTsPacketExtraBytes = 16;

// Whether US lies within reason (a quarter of the range of microseconds either way), so that sums
// and differences of a few such times cannot overflow.
bool reasonable(int64_t us) { return us > -kReasonableUs && us < kReasonableUs; }

int64_t toUs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AV_TIME_BASE_Q); }

}  // namespace

void moveTimes(AVPacket* packet, int64_t shiftUs, AVRational tb) {
  const int64_t moved = av_rescale_q(shiftUs, AV_TIME_BASE_Q, tb);
  for (int64_t* ts : {&packet->pts, &packet->dts})
    if (*ts != AV_NOPTS_VALUE && __builtin_add_overflow(*ts, moved, ts)) *ts = AV_NOPTS_VALUE;
}

namespace {

// Finds where a file's times jump, reading its packets in order, as ffmpeg's conversion does: a
// packet whose decoding time strays more than 10 s from where its stream's packets were due (for
// a stream's first packet, from the latest packet of any stream), or falls more than 0.1 s behind
// the latest time of its stream, moves the times of it and of every packet after it by as much as
// brings it where it was due. Each packet is moved as the readers will move it, by the shift in
// force at its byte position (TimeSplices::shiftAt). Every jump and every start is kept, at most
// MAXKEPT of them in all (see full()).
class Splicer {
 public:
  Splicer(unsigned streams, size_t maxKept) : due_(streams, AV_NOPTS_VALUE), latest_(streams, AV_NOPTS_VALUE), maxKept_(maxKept) {
    splices_.shifts.push_back({0, 0});
    splices_.starts.resize(streams);
  }

  // Whether more jumps and starts were found than may be kept: what was found no longer stands
  // for the file, which cannot be spliced.
  bool full() const { return splices_.shifts.size() + startsKept_ > maxKept_; }
  size_t maxKept() const { return maxKept_; }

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
      if (jump != 0 && packet->pos > splices_.shifts.back().pos &&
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

  // Notes that decoding stream ST from byte POS on gives first the packet at TS (its time base),
  // whatever came before it.
  void noteStartAt(const AVStream* st, int64_t pos, int64_t ts) { keepStart(unsigned(st->index), pos, ts); }

  // What was found; nothing when the times never jumped, unless the starts are wanted anyway.
  std::shared_ptr<const TimeSplices> result(bool keepStarts) {
    if (splices_.shifts.size() < 2 && !keepStarts) return nullptr;
    // Kept for as long as the file is read: no room beyond the jumps and starts themselves.
    splices_.shifts.shrink_to_fit();
    for (std::vector<TimeSplices::Start>& starts : splices_.starts) starts.shrink_to_fit();
    return std::make_shared<const TimeSplices>(std::move(splices_));
  }

 private:
  void noteStart(const AVStream* st, const AVPacket* packet) {
    const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (ts == AV_NOPTS_VALUE || packet->pos < 0) return;
    std::vector<TimeSplices::Start>& starts = splices_.starts[unsigned(st->index)];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (!(packet->flags & AV_PKT_FLAG_KEY)) return;
    } else if (int64_t since = 0; !starts.empty() && ts >= starts.back().ts && !__builtin_sub_overflow(ts, starts.back().ts, &since) &&
                                   toUs(since, st->time_base) < kSoundStartStepUs) {
      return;
    }
    keepStart(unsigned(st->index), packet->pos, ts);
  }

  void keepStart(unsigned si, int64_t pos, int64_t ts) {
    std::vector<TimeSplices::Start>& starts = splices_.starts[si];
    // Kept by time: a start that is not later than the one before replaces the starts after it
    // (times that went back by less than a jump).
    while (!starts.empty() && starts.back().ts >= ts) {
      starts.pop_back();
      --startsKept_;
    }
    starts.push_back({pos, ts});
    ++startsKept_;
  }

  TimeSplices splices_;
  std::vector<int64_t> due_;     // per stream: where its next packet is due (us, spliced)
  std::vector<int64_t> latest_;  // per stream: the latest decoding time it reached (us, spliced)
  int64_t lastUs_ = AV_NOPTS_VALUE;  // the decoding time of the latest packet of any stream
  int64_t runningUs_ = 0;            // the shift found so far
  int64_t appliedUs_ = 0;            // the shift of the latest packet
  size_t startsKept_ = 0;
  size_t maxKept_ = 0;  // jumps and starts together
};

}  // namespace

int64_t TimeSplices::shiftAt(int64_t pos, int64_t fallback) const {
  if (pos < 0) return fallback;
  const auto after = std::upper_bound(shifts.begin(), shifts.end(), pos, [](int64_t p, const Shift& s) { return p < s.pos; });
  return after == shifts.begin() ? 0 : std::prev(after)->us;
}

const std::vector<TimeSplices::Start>& TimeSplices::startsOf(int stream) const {
  static const std::vector<Start> none;
  return stream >= 0 && size_t(stream) < starts.size() ? starts[size_t(stream)] : none;
}

namespace {
// Losses of the way in a row, the reading standing still, after which a demuxer is stuck.
constexpr int kStuckLosses = 64;
}  // namespace

bool ReadOn::afterLostSync(const AVFormatContext* ctx, int rc) {
  if (rc != AVERROR(EAGAIN) || !ctx->pb) return false;
  const int64_t pos = avio_tell(ctx->pb);
  stuck_ = pos == pos_ ? stuck_ + 1 : 0;
  pos_ = pos;
  return stuck_ < kStuckLosses;
}

bool readToItsEnd(const AVIOContext* pb) { return pb && pb->eof_reached && (pb->error >= 0 || pb->error == AVERROR_EOF); }

int64_t packetReadingOffset(const AVFormatContext* ctx) {
  // The MPEG-TS demuxer tells the length of its raw packets; no other has one.
  int64_t raw = 0;
  if (!ctx || av_opt_get_int(const_cast<AVFormatContext*>(ctx), "ts_packetsize", AV_OPT_SEARCH_CHILDREN, &raw) < 0) return 0;
  return raw > kTsPacketBytes && raw <= kTsPacketBytes + kMostTsPacketExtraBytes ? raw - kTsPacketBytes : 0;
}

int64_t spliceBytesFor(int64_t fileBytes) {
  return std::max<int64_t>(fileBytes, 0) / kFileBytesPerKept * int64_t(sizeof(TimeSplices::Shift));
}

namespace {

// What a reading of a file's packets finds on its way: where each stream's packets end, how far
// behind the file's packets each stream's are stored, and the splices.
struct Found {
  Splicer splicer;
  std::vector<int64_t> ends;
  std::vector<int64_t> latest;  // the end of each stream's latest packet
  // How far the file's packets have reached (us), and by how much each stream's packets fell
  // behind that, all told, and how many.
  int64_t reachedUs = AV_NOPTS_VALUE;
  std::vector<double> behindUs;
  std::vector<int64_t> counted;

  Found(unsigned streams, int64_t keptBytes)
      : splicer(streams, size_t(std::max<int64_t>(keptBytes, 0)) / sizeof(TimeSplices::Shift)),
        ends(streams, AV_NOPTS_VALUE),
        latest(streams, AV_NOPTS_VALUE),
        behindUs(streams, 0),
        counted(streams, 0) {}

  // PACKET of ST, its times moved, was read.
  void reached(const AVStream* st, const AVPacket* packet) {
    const unsigned si = unsigned(st->index);
    const int64_t end = packetEnd(st, packet, latest[si]);
    if (end != AV_NOPTS_VALUE) latest[si] = end;
    if (end != AV_NOPTS_VALUE && (ends[si] == AV_NOPTS_VALUE || end > ends[si])) ends[si] = end;
    if (const int64_t us = end != AV_NOPTS_VALUE ? toUs(end, st->time_base) : AV_NOPTS_VALUE; us != AV_NOPTS_VALUE && reasonable(us)) {
      if (reachedUs == AV_NOPTS_VALUE || us > reachedUs) reachedUs = us;
      behindUs[si] += double(std::min(reachedUs - us, kJumpUs));
      ++counted[si];
    }
  }

  // What the reading of a file of FILEBYTES bytes found, having stopped with FFmpeg's RC (its
  // read error, where it had one); where CUTOFF, the reading met that error at the file's end, as
  // the reading of a file cut off in damaged data does, which is where such a file ends.
  MediaResult<PacketScan> outcome(int rc, bool cutOff, int64_t fileBytes, bool keepStarts) {
    if (splicer.full())
      return MediaError::make(MediaError::CorruptData,
                              QStringLiteral("its times jump, or decoding can start in it, at more places than its size allows "
                                             "(more than %1 in its %2 bytes), so its pictures and sound cannot be put in order")
                                  .arg(splicer.maxKept())
                                  .arg(fileBytes));
    if (rc >= 0) return MediaError::make(MediaError::CorruptData, QStringLiteral("it reads as more packets than it has bytes"));
    if (rc != AVERROR_EOF && !cutOff)
      return MediaError::make(QStringLiteral("FFmpeg"), rc, QStringLiteral("its reading stopped before its end (%1)").arg(averrorText(rc)));
    std::vector<int64_t> storedBehindUs(ends.size(), AV_NOPTS_VALUE);
    for (size_t i = 0; i < storedBehindUs.size(); ++i)
      if (counted[i] > 0) storedBehindUs[i] = int64_t(behindUs[i] / double(counted[i]));
    return PacketScan{std::move(ends), std::move(storedBehindUs), splicer.result(keepStarts)};
  }
};

}  // namespace

MediaResult<PacketScan> readPacketsToEnd(const AVFormatContext* ctx, AVFormatContext* scanned, int64_t keptBytes, bool wholeOnly) {
  const bool mayJump = (ctx->iformat->flags & AVFMT_TS_DISCONT) != 0;
  Found found(ctx->nb_streams, keptBytes);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return MediaError::make(MediaError::Unknown, QStringLiteral("there was no memory to read it"));
  // Every packet holds bytes of the file: a demuxer that gives more packets than that has lost its
  // way in it.
  const int64_t fileBytes = scanned->pb ? avio_size(scanned->pb) : -1;
  int rc = 0;
  int64_t packets = 0;
  ReadOn readOn;
  for (; (rc = av_read_frame(scanned, packet)) >= 0 || readOn.afterLostSync(scanned, rc); ++packets) {
    if (rc < 0) continue;  // the demuxer found its way again
    if (packets > fileBytes && (!scanned->pb || packets > avio_tell(scanned->pb))) break;
    const unsigned si = static_cast<unsigned>(packet->stream_index);
    // Streams appear in the order of their first packets, the same in both demuxers.
    if (si < found.ends.size() && si < scanned->nb_streams &&
        scanned->streams[si]->codecpar->codec_type == ctx->streams[si]->codecpar->codec_type &&
        (isPictureStream(ctx->streams[si]) || ctx->streams[si]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)) {
      const AVStream* st = ctx->streams[si];
      av_packet_rescale_ts(packet, scanned->streams[si]->time_base, st->time_base);
      if (mayJump) {
        found.splicer.take(st, packet);
        if (found.splicer.full()) break;
      }
      if (!wholeOnly || !(packet->flags & AV_PKT_FLAG_CORRUPT)) found.reached(st, packet);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  const AVIOContext* pb = scanned->pb;
  const int error = pb && pb->error < 0 && pb->error != AVERROR_EOF ? pb->error : rc;
  // FFmpeg's seeks by time go to the stated position of a packet that its reading may pass over:
  // such a file is sought by its starts, each read from its sync byte.
  return found.outcome(error, readToItsEnd(pb), fileBytes, packetReadingOffset(ctx) > 0);
}

MediaResult<PacketScan> readChainToEnd(const AVFormatContext* ctx, const QString& path, OggChain& chain, int64_t keptBytes) {
  if (ctx->nb_streams != 1) return MediaError::make(MediaError::CorruptData, QStringLiteral("its links are no chain of one stream"));
  const AVStream* st = ctx->streams[0];
  const AVRational tb = st->time_base;
  Found found(1, keptBytes);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return MediaError::make(MediaError::Unknown, QStringLiteral("there was no memory to read it"));
  // Each link's sound starts where the one before ends, the first at the file's origin.
  int64_t soundEnd = av_rescale_q(fileOriginUs(ctx), AV_TIME_BASE_Q, tb);
  const int64_t step = av_rescale_q(kSoundStartStepUs, AV_TIME_BASE_Q, tb);
  int64_t packets = 0;
  int rc = AVERROR_EOF;
  for (size_t link = 0; link < chain.links.size() && rc == AVERROR_EOF && !found.splicer.full(); ++link) {
    OggLinkReader reader;
    if (std::optional<MediaError> error = reader.open(path, chain, link, tb)) {
      // A file cut off within its last link's headers ends where that link starts.
      if (link > 0 && link + 1 == chain.links.size() && error->code == MediaError::CorruptData) {
        chain.bytes = chain.links.back().pos;
        chain.links.pop_back();
        break;
      }
      av_packet_free(&packet);
      return *error;
    }
    reader.timeFrom(soundEnd, true);
    // Decoding starts at the link's first page, and every half second of its sound at the first
    // packet of a page (a seek lands on a page; the packet going on from the page before is lost
    // to it, and the demuxer times none of an end-of-stream page's packets).
    int64_t page = -1;
    int64_t started = AV_NOPTS_VALUE;
    while ((rc = reader.read(packet)) >= 0) {
      if (++packets > chain.bytes) break;  // more packets than bytes: the demuxer lost its way
      if (started == AV_NOPTS_VALUE) {
        started = packet->pts;
        found.splicer.noteStartAt(st, chain.links[link].pos, started);
      } else if (packet->pos != page && packet->pos >= 0 && !chain.isEndPage(packet->pos) && packet->pts - started >= step) {
        started = reader.timeWhenSoughtTo(packet);
        found.splicer.noteStartAt(st, packet->pos, started);
      }
      page = packet->pos;
      av_packet_unref(packet);
      if (found.splicer.full()) break;
    }
    soundEnd = reader.end();
    if (found.ends[0] == AV_NOPTS_VALUE || soundEnd > found.ends[0]) found.ends[0] = soundEnd;
  }
  av_packet_free(&packet);
  return found.outcome(rc, false, chain.bytes, true);
}

}  // namespace tovalen
