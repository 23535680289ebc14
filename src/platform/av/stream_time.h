// Times of a file's streams as the project's times, and back.
//
// A stream counts its times in its time base; the project counts in MediaTime. A file's times
// count from its origin (fileOriginUs), as ffmpeg counts them.
#pragma once

#include "core/media_time.h"

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tovalen {

/// The timescale of a stream's times: the time base's denominator (its numerator is folded into
/// the values, see `streamTime`).
int32_t streamTimescale(const AVStream* st);
/// TS (in the stream's time base) as a MediaTime at `streamTimescale`; invalid for AV_NOPTS_VALUE.
/// A time too large for that timescale comes exact at a coarser one, or as +/- infinity.
MediaTime streamTime(const AVStream* st, int64_t ts);
/// T as a timestamp in the stream's time base (rounded down); AV_NOPTS_VALUE when not numeric.
int64_t toStreamTimestamp(const AVStream* st, const MediaTime& t);

/// How far, in samples at RATE, audio timestamps in TIMEBASE may stray from the samples counted
/// so far and still count as continuous (no silence inserted, nothing trimmed).
int64_t audioJitterSamples(int rate, AVRational timeBase = AVRational{0, 1});

/// The origin of a file's times in AV_TIME_BASE units: zero for ordinary files, the first
/// timestamp for files whose times start late by construction (MPEG-TS starts near 1.4 s) and
/// for those whose clock wraps round after their start (an MPEG-TS capture that starts before
/// its 33-bit clock wraps, whose first times FFmpeg makes negative).
int64_t fileOriginUs(const AVFormatContext* ctx);

}  // namespace tovalen
