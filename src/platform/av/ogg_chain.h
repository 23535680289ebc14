// The links of a chained Ogg file: files written one after another into one (an internet radio
// recording, an album written as one file, Ogg files joined with `cat`); an Ogg file of one sound
// stream is a chain of one link.
//
// FFmpeg's Ogg demuxer reads a file of one stream on from one link into the next, but it times a
// later link by the first link's headers: in the time base of the first link's rate, with the
// durations of the first link's blocks (a link of another rate or encoder is timed seconds off),
// and it stops at a link of another codec. And it times every link by its pages' granule
// positions, which a page left out for its wrong checksum, or one that steps back, turns into a
// hole or an overlap in the sound. So each link is read through a demuxer of its own, on the
// link's bytes alone (OggLinkReader), which reads it by its own headers and times its packets by
// the sound they decode to; the chain's reading (readChainToEnd, packet_scan.h) lays each link's
// sound after the one before, and finds where decoding can start (TimeSplices), and every
// StreamDecoder reads the links the same way.
#pragma once

#include "core/media_error.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/rational.h>
}

struct AVVorbisParseContext;

namespace tovalen {

class FFmpegInput;

struct OggChain {
  struct Link {
    int64_t pos = 0;       ///< the byte its first page starts at
    int64_t endPage = -1;  ///< the byte its end-of-stream page starts at; -1 when it has none
  };
  std::vector<Link> links;  ///< by position, the first at the file's first page
  int64_t bytes = 0;        ///< the bytes of its links: the file's length, or where a link cut off in its headers starts

  /// The link holding the byte at POS (the first for a position before the second link's, or an
  /// unknown one, -1).
  size_t linkAt(int64_t pos) const;
  /// The byte after the last of link LINK: where the next link starts, or the file's end.
  int64_t linkEnd(size_t link) const;
  /// Whether POS is where a link's end-of-stream page starts: FFmpeg gives the packets of such a
  /// page no times when reading starts at it.
  bool isEndPage(int64_t pos) const;
};

/// The links of the Ogg file PB reads, found from the headers of its pages, in one pass over its
/// bytes from its start (a file of one link is a chain of one); nothing when it is one of several
/// streams side by side, or no Ogg file, or cannot be read.
std::shared_ptr<OggChain> readOggChain(AVIOContext* pb);

/// One link of a chained Ogg file read as a file of its own: a demuxer on the link's bytes alone,
/// which reads its packets by the link's own headers and ends where the link ends.
///
/// Its packets are timed by the sound they decode to, each where the one before ends, from a time
/// given (timeFrom): the sound the link holds, one packet after another, as ffmpeg's conversion
/// lays it. The times the demuxer states are not taken: it derives them from the pages' granule
/// positions, so a page left out for its wrong checksum or a granule position that steps back
/// would leave a hole or an overlap in the sound, and its Vorbis parser miscounts a packet now and
/// then (where a long block is followed by a short one it may count 128 samples for 576), which
/// the next page's granule position corrects with a jump.
class OggLinkReader {
 public:
  OggLinkReader();
  ~OggLinkReader();
  OggLinkReader(const OggLinkReader&) = delete;
  OggLinkReader& operator=(const OggLinkReader&) = delete;

  /// Opens link LINK of CHAIN, in the file at PATH, its packets to be timed in TB. The error says
  /// what the link holds when that is no sound a decoder here reads (pictures, a codec without a
  /// decoder; Tovalen.Media's CannotOpen), or why it cannot be read (CorruptData).
  std::optional<MediaError> open(const QString& path, const OggChain& chain, size_t link, AVRational tb);
  size_t link() const { return link_; }
  AVFormatContext* context() const;  ///< the link's demuxer
  const AVStream* stream() const;    ///< its one stream of sound

  /// Times the packets read from now on from AT (in the time base given to open()): where
  /// LINKSTART, the link was just opened and its sound starts at AT (its first packet comes
  /// before, by the samples it decodes to none of: a Vorbis link's first packet, which its
  /// decoder reads only as the block before the next, and the samples an Opus encoder puts before
  /// the sound); otherwise the next packet read comes at AT.
  void timeFrom(int64_t at, bool linkStart);
  /// Reads the link's next packet, timed as timeFrom() says, its duration the sound it decodes to
  /// (the demuxer takes the length of a link's last packet from the link's last granule position,
  /// which a page lost before it or a granule position that steps back makes longer than any
  /// packet, and of a Vorbis link whose sound fits one page it counts the first packet, which
  /// gives no sound, as sound and trims as much more off the last one, which is given back).
  /// AVERROR_EOF at the link's end, FFmpeg's error on a failure.
  int read(AVPacket* packet);
  /// Where the sound of the packets read ends: the time of the next one.
  int64_t end() const;
  /// The time to give PACKET, the one just read, when reading starts at it after a seek to the
  /// first byte of its page (timeFrom() with it, then sought()), so that the packets after it come
  /// at their times: a Vorbis packet's length depends on the block before it, which a reading
  /// that starts at it does not know.
  int64_t timeWhenSoughtTo(const AVPacket* packet);
  /// The demuxer was moved (a byte seek): what the packets read before it told no longer holds.
  void sought();

 private:
  std::unique_ptr<FFmpegInput> input_;
  size_t link_ = 0;
  int64_t endPage_ = -1;
  AVRational tb_{1, 1};
  AVVorbisParseContext* vorbis_ = nullptr;        // the link's Vorbis headers, for the length of its packets
  AVVorbisParseContext* vorbisSought_ = nullptr;  // the same, for a packet read first after a seek
  bool fresh_ = true;      // no packet read since the link was opened
  bool onePage_ = false;   // a Vorbis link whose first packet lies on its end-of-stream page
  int64_t firstDuration_ = 0;  // of the link's first packet, in the link's time base
  // The packets' times: BASE_ in TB plus SAMPLES_ in the link's time base, where the next one
  // comes; LEADING_ while the link's first packet is still to come, to be timed before BASE_.
  int64_t base_ = 0;
  int64_t samples_ = 0;
  bool leading_ = false;
  int64_t lastSamples_ = 0;  // what the packet read last decodes to, in the link's time base
  int64_t at(int64_t samples) const;  // BASE_ plus SAMPLES in TB
};

}  // namespace tovalen
