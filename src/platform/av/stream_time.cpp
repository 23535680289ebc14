#include "platform/av/stream_time.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tovalen {

int64_t fileOriginUs(const AVFormatContext* ctx) {
  // ffmpeg's conversion counts every file from its start, the earliest time of any of its streams
  // (a codec's pre-roll included: Opus sound in Matroska and WebM starts 7 ms before zero, and its
  // picture is shown 7 ms later than its stamps say), so a file's sound and pictures land where
  // that conversion puts them. An MPEG-TS file starts near 1.4 s, and one whose 33-bit clock wraps
  // round after its start has its first times made negative by FFmpeg's correction, so that they
  // run on into those after the wrap: both count from that start too.
  const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
  // An AVI file stores no presentation times: a decoder that holds back D pictures to reorder them
  // stamps the first picture with the time of the file's D + 1-th packet, D frames after the file's
  // start. Where the picture is all the file holds, ffmpeg's conversion starts there, with that
  // picture on its first frame.
  if (ctx->nb_streams == 1 && ctx->iformat && std::strncmp(ctx->iformat->name, "avi", 3) == 0) {
    const AVStream* st = ctx->streams[0];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->video_delay > 0 && st->start_time != AV_NOPTS_VALUE)
      return av_rescale_q(st->start_time + st->codecpar->video_delay, st->time_base, AV_TIME_BASE_Q);
  }
  return start;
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
