// Reading a file's packets once to its end, nothing decoded: where each stream's packets end, and
// where the file's times jump and how they are spliced (TimeSplices).
//
// FFmpegInput has a file read so the first time it is opened in a process when FFmpeg only
// estimates its lengths from the times of its last packets (MPEG-TS, MPEG-PS), and keeps what the
// reading found with the stream information; every StreamDecoder moves the packets it reads by the
// splices (moveTimes).
#pragma once

#include "core/media_error.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tovalen {

struct OggChain;

/// Where the times of a file jump (recordings joined into one file, a broadcast whose clock was
/// reset) and how they are spliced, as ffmpeg's conversion splices them: each jump of more than
/// 10 s from where a stream's packets were due (or back by more than 0.1 s) moves every later
/// packet of every stream so that the packet that jumped comes where it was due. Found once per
/// file by reading its packets, in demuxers whose files may jump (MPEG-TS, MPEG-PS); in a chained
/// Ogg file, where each link's sound starts and where a packet lies elsewhere than where the one
/// before it ends (readChainToEnd). Every jump
/// and every start of decoding is kept, 16 bytes each, within a share of the file's bytes (see
/// readPacketsToEnd).
struct TimeSplices {
  /// From the packet at byte POS on (packets come in the order of their bytes), times move by US
  /// microseconds.
  struct Shift {
    int64_t pos = 0;
    int64_t us = 0;
  };
  /// A packet decoding can start at: its byte position and its spliced decoding time in its
  /// stream's time base.
  struct Start {
    int64_t pos = 0;
    int64_t ts = 0;
  };
  std::vector<Shift> shifts;               ///< by position; never empty
  std::vector<std::vector<Start>> starts;  ///< per stream, by time

  /// The shift of the packet at byte POS (FALLBACK when POS is unknown, -1).
  int64_t shiftAt(int64_t pos, int64_t fallback) const;
  /// The starts of STREAM, by time; empty for a stream out of range.
  const std::vector<Start>& startsOf(int stream) const;
};

/// Moves PACKET's times (in TB) by SHIFTUS microseconds; a time the move would take out of range
/// is lost (no time), as a damaged one would be.
void moveTimes(AVPacket* packet, int64_t shiftUs, AVRational tb);

/// Reading on where a demuxer lost its way in damaged data: av_read_frame's AVERROR(EAGAIN), which
/// the MPEG-TS demuxer gives when it finds no packet's start within its window (a stretch of zeros
/// in a recording), finding one again at its next read, as ffmpeg's conversion reads on. A demuxer
/// that keeps saying so without its reading moving on through the file is stuck.
class ReadOn {
 public:
  /// Whether RC, what a read of CTX gave, is such a loss that the reading may go on from.
  bool afterLostSync(const AVFormatContext* ctx, int rc);

 private:
  int64_t pos_ = -1;  // where the reading stood at the latest loss
  int stuck_ = 0;     // losses in a row where it stood still
};

/// Whether the reading of PB reached its file's end, cleanly or in damaged data (a read error
/// there is where a file cut off ends), and met no error of its own.
bool readToItsEnd(const AVIOContext* pb);

/// What reading a file's packets to its end found.
struct PacketScan {
  /// Per stream, where its packets end in its time base (the latest packet's time and duration;
  /// see FFmpegInput::scannedEnd); AV_NOPTS_VALUE for a stream of neither pictures nor sound.
  std::vector<int64_t> ends;
  /// Per stream, how far (microseconds) its packets are stored behind the latest time the file's
  /// packets reached before them, on average (see FFmpegInput::scannedStoredBehindUs);
  /// AV_NOPTS_VALUE for a stream of neither pictures nor sound.
  std::vector<int64_t> storedBehindUs;
  /// Nothing when the times run on without a jump, but for the starts of a file whose packets are
  /// read from elsewhere than where they are stated (packetReadingOffset).
  std::shared_ptr<const TimeSplices> splices;
};

/// How many bytes after the position its demuxer states for a packet of CTX the reading of that
/// packet starts, at its sync byte: the bytes a raw packet of an MPEG-TS file holds beyond the 188
/// of the packet, 4 in M2TS (192-byte packets, as camcorders and Blu-ray discs write them, an
/// arrival time before each packet) and 16 in a file of 204-byte packets (error correction after
/// each), as FFmpeg states each packet that many bytes before its sync byte. A reading sent to the
/// stated position finds its way again on the first byte 0x47 it meets from that many bytes before
/// it, and one in those bytes (an arrival time holds one before about one packet in sixty) passes
/// over the packet, a key picture sought among them. 0 for every other file.
int64_t packetReadingOffset(const AVFormatContext* ctx);

/// What the splices of a file of FILEBYTES bytes may keep (see readPacketsToEnd): a quarter of its
/// bytes, a jump or a start (16 bytes) in every 64 bytes of the file. A recording keeps far less,
/// a start at each keyframe and every half second of its sound and a jump where each recording
/// joined to it starts: even a file of MPEG-TS packets of 188 bytes that each jumped and each
/// started a picture would keep two in every 188 bytes.
int64_t spliceBytesFor(int64_t fileBytes);

/// Reads the packets of SCANNED, a demuxer of its own on the file that CTX has open, to the file's
/// end, nothing decoded, and takes their times into the time bases of CTX's streams; in a demuxer
/// whose files may jump (AVFMT_TS_DISCONT) it splices them where they jump, keeping every jump and
/// every start of decoding; a file whose packets are read from elsewhere than where they are stated
/// (packetReadingOffset) keeps its starts even where its times run on, to be sought by them, as
/// FFmpeg's own seeks by time go to a packet's stated position. Its time grows with the file's
/// bytes, and so does what it keeps. An error that says why, naming nothing, for a file whose splices would keep more than KEPTBYTES or
/// that reads as more packets than it has bytes, and for a reading that stops before the file's
/// end (a read error): its times would not be those ffmpeg's conversion gives. Damage at the file's
/// end ends the reading there (a file cut off), and the reading goes on where the demuxer finds its
/// way again (ReadOn). With WHOLEONLY, a packet the demuxer marks as cut short (the last one of a
/// file cut off inside it) ends no stream: ffmpeg decodes nothing of it.
MediaResult<PacketScan> readPacketsToEnd(const AVFormatContext* ctx, AVFormatContext* scanned, int64_t keptBytes, bool wholeOnly = false);

/// Reads the chained Ogg file at PATH, which CTX has open, link by link (OggLinkReader), each
/// through a demuxer of its own that times it by its own headers, and splices their times so that
/// each link's sound starts where the one before ends (the first at the file's origin), and each
/// packet where the one before it ends: the sound the links hold, one after another, as ffmpeg's
/// conversion decodes them, whatever their rate, channels or codec, with nothing between them for a
/// page the demuxer left out (its checksum wrong) or a granule position that steps back. Every
/// link's first page is a start of decoding. Errors as readPacketsToEnd's, and the one that says
/// what a link holds that cannot be read (pictures, a codec without a decoder, headers that cannot
/// be read); a last link whose headers cannot be read (a file cut off in them) is taken out of
/// CHAIN. Its time and what it keeps grow with the file's bytes: each link is read from its own
/// bytes alone.
MediaResult<PacketScan> readChainToEnd(const AVFormatContext* ctx, const QString& path, OggChain& chain, int64_t keptBytes);

}  // namespace tovalen
