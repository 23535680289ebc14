// The links of a chained Ogg file: files written one after another into one (an internet radio
// recording, an album written as one file, Ogg files joined with `cat`).
//
// FFmpeg's Ogg demuxer reads a file of one stream on from one link into the next: it restarts the
// times at each link, which FFmpegInput splices as ffmpeg's conversion does (TimeSplices), and it
// hands the headers of a later Vorbis link on as packets, which the decoder takes as they come.
// Two things it leaves to its reader, and OggChain tells them: the times of a later link count the
// samples of that link's own rate in the time base of the first link's rate (countTimes), and a
// byte seek into another link than the one the demuxer reads makes a new stream of that link, so
// a reader seeking into a link opens a demuxer at the link's first page (StreamDecoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avio.h>
#include <libavutil/rational.h>
}

namespace tovalen {

struct OggChain {
  struct Link {
    int64_t pos = 0;       ///< the byte its first page starts at
    int64_t endPage = -1;  ///< the byte its end-of-stream page starts at; -1 when it has none
    int rate = 0;          ///< the rate its times count samples at; 0 when its header does not say
  };
  std::vector<Link> links;  ///< by position, the first at the file's first page; at least two

  /// The link holding the byte at POS (the first for a position before the second link's, or an
  /// unknown one, -1).
  size_t linkAt(int64_t pos) const;
  /// Moves the times of PACKET, read from link LINK, into TB: the demuxer gives them as counts of
  /// the link's samples, at whatever rate its time base has. A link whose rate is unknown keeps
  /// them as they are. A codec's header handed on as a packet, and a length longer than any
  /// packet of sound lasts, last nothing: the decoder gives no sound for them.
  void countTimes(AVPacket* packet, size_t link, AVRational tb) const;
  /// Whether POS is where a link's end-of-stream page starts: FFmpeg gives the packets of such a
  /// page no times when reading starts at it.
  bool isEndPage(int64_t pos) const;
};

/// The links of the Ogg file PB reads, found from the headers of its pages and the first packet of
/// each link, in one pass over its bytes from its start; nothing when it is a file of one link,
/// one of several streams side by side, or no Ogg file, or cannot be read.
std::shared_ptr<const OggChain> readOggChain(AVIOContext* pb);

}  // namespace tovalen
