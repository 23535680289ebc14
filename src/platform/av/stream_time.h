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

/// The origin of a file's times in AV_TIME_BASE units: its start as ffmpeg's conversion counts it,
/// the earliest time of any of its streams (before zero where a codec's pre-roll starts there, as
/// Opus sound's in Matroska; MPEG-TS starts near 1.4 s; a capture that starts before its 33-bit
/// clock wraps has its first times made negative by FFmpeg); zero when it states none. An AVI
/// file of one video stream whose decoder holds pictures back counts from its first picture.
int64_t fileOriginUs(const AVFormatContext* ctx);

}  // namespace tovalen
