// What a file's own records say of whether its bytes hold all they state, read from a few of its
// bytes: a Matroska file's Segment, an MP3 file's Xing header; and where a Matroska cluster starts.
// FFmpegInput asks them before reading a file's packets to find where its data ends.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

namespace tovalen {

/// The ID of a Matroska cluster, as its bytes read (big-endian, its length marker kept).
inline constexpr uint32_t kMatroskaClusterId = 0x1F43B675;

/// Whether the Matroska or WebM file PB reads holds its whole Segment, as a writer that finished
/// it states its size: false where it states none (written live or to a pipe, or its writer was
/// stopped) or more than the file holds (cut off).
bool holdsItsSegment(AVIOContext* pb);

/// The position of the first Matroska cluster that starts at or after FROM in the bytes PB reads
/// (its ID, a size, and a timestamp, CRC or void element first), read a chunk at a time to the
/// end of the bytes; -1 when none is found there.
int64_t matroskaClusterFrom(AVIOContext* pb, int64_t from);

/// Whether the MP3 file PB reads counts, in the Xing or Info header of its first frame (after an
/// ID3v2 tag), more bytes of frames from there on than the file holds: its writer counts them
/// all, so a file cut off holds fewer.
bool statesMoreMp3Bytes(AVIOContext* pb);

}  // namespace tovalen
