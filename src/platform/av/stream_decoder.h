// Decoding one stream of a file: seeks to a real start of decoding, damage passed over and
// reported, sound lost to it given out as silence. Every reader of the media layer decodes
// through it (the readers' track outputs, the image generator).
#pragma once

#include "core/media_error.h"
#include "platform/av/ffmpeg_input.h"
#include "platform/av/ogg_chain.h"
#include "platform/av/packet_scan.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovalen {

/// One stream of a file, demuxed and decoded: the loop that the readers and the image generator
/// share. Errors while reading are reported, never taken for the end of the stream.
///
/// Damaged data is passed over, as the ffmpeg program does: a packet the decoder refuses is
/// skipped and a picture the decoder concealed damage in is kept. Sound the decoder made of
/// damaged data is dropped too: it is noise or a repeat, in whatever rate and channels the decoder
/// held before. Sound lost that way comes out as silence from the skipped packet's time to the
/// next sound decoded (at least the packets' own durations), in that sound's rate and channels, so
/// everything after it keeps its time and every frame has the form the sound decodes to, whatever
/// the probing stated. What was passed over is written as one
/// "⚠️ Media:" line per file and stream in a process, with data the demuxer could not read and
/// read on past (a stretch of zeros in an MPEG-TS recording). Damage is an error only when nothing
/// of the stream could be decoded since the last seek, or when it reaches the end of a stream that
/// falls short of the length its file states. Damage in the last packets of a stream that reaches
/// its known length (a sound track whose last frame was cut before it was muxed, a sound file cut
/// off in its last packet), or of a file that states no length (a recording cut off, which lasts
/// as long as its data), is passed over like any other. PCM whose last packet the end of the file
/// cut short is no damage: its bytes are samples as they are, and every whole one is decoded.
class StreamDecoder {
 public:
  enum class Step { Frame, End, Error };

  StreamDecoder();
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  /// Opens PATH and a decoder for stream STREAMINDEX (other streams are skipped while reading).
  std::optional<MediaError> open(const QString& path, int streamIndex, int threads);
  /// Seeks to the last keyframe at or before TS (stream time base) and empties the decoder.
  /// Where that keyframe shows after TS (the file's index holds decoding times, and pictures are
  /// reordered around it), or no picture at all comes out before the end of the stream (an index
  /// that flags pictures no decoding can start at, as an MPEG program stream's flags every packet
  /// with a time), decoding starts at the keyframe before it, so that the picture showing at TS
  /// comes out.
  /// Before the first seek of an H.264 or MPEG-4 Part 2 decoder, the stream's first packet goes
  /// through it (its picture is thrown away): the facts an encoder writes about itself there
  /// (x264's or Xvid's version) steer FFmpeg's workarounds for that encoder's bugs in every later
  /// picture.
  /// Decoding starts at a real random-access point. A packet flagged as a keyframe that is none
  /// (as in files whose muxer flagged too many packets) is a false start: an H.264 packet without
  /// an IDR picture or a recovery point, or an HEVC one without an IRAP picture. Decoding then
  /// goes back to an earlier keyframe, further each time, and on from there. False starts are
  /// remembered: later seeks pass over them.
  /// A start that shows after TS, or is none, and from which decoding can go back no nearer (the
  /// demuxer lands no earlier, there is no step left, or its seek fails) is never taken for TS:
  /// decoding starts at the file's start instead (a file whose times may jump from its first
  /// byte), from where every picture comes out as in ffmpeg's conversion; a file that cannot be
  /// sought there fails the read (next() gives the error).
  /// A chained Ogg file is read link by link, each through a demuxer and a decoder of its own
  /// (OggLinkReader), one after another to the end; a seek into another link than the one being
  /// read opens that link, and one to a link's first start reads it from its first page.
  bool seekBackward(int64_t ts);
  /// The time (stream time base) of the last keyframe of the file's index at or before TS that
  /// is not a known false start; AV_NOPTS_VALUE when the index holds none. In a file whose times
  /// jump, or whose packets are read from elsewhere than where they are stated (M2TS,
  /// packetReadingOffset), the starts its splices found (FFmpegInput::splices) stand for the
  /// index, and seeks go to their byte positions, where each packet is read from.
  int64_t usableKeyFrameAtOrBefore(int64_t ts) const;
  /// Whether the decoder reported FRAME's picture as damaged.
  static bool isDamaged(const AVFrame* frame) {
    return (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags;
  }
  /// Pictures before TS (stream time base) are not wanted: the decoder may pass over those that
  /// no other picture refers to, as long as a later one still shows before TS.
  void discardBefore(int64_t ts) { discardBefore_ = ts; }
  /// Decodes the next frame into FRAME (Step::Frame), or reports the clean end or an error.
  /// A frame of silence standing for lost sound is a frame too (see filledSilence()). A picture
  /// that comes without any time is given the end of the one before it.
  Step next(AVFrame* frame, MediaError* error);

  /// Whether the latest frame of next() is silence standing for damaged sound.
  bool filledSilence() const { return filledSilence_; }
  /// Whether damage was met since the last seek.
  bool metDamage() const { return damage_.skipped + damage_.concealed + damage_.unreadable > 0; }
  /// The error of a stream whose damaged data left nothing to decode in the range asked for.
  MediaError nothingDecodable() const;

  AVFormatContext* formatContext() const { return input_.context(); }  ///< the demuxer
  AVStream* stream() const { return stream_; }       ///< the stream decoded
  AVCodecContext* codec() const { return codec_; }   ///< its decoder
  int64_t origin() const { return origin_; }         ///< the file's origin in the stream's time base
  int64_t knownEnd() const;  ///< FFmpegInput::knownEnd of the stream decoded
  /// The known length of the stream decoded: its own (knownEnd()), else the one the container
  /// states (FFmpegInput::statedFileEnd); AV_NOPTS_VALUE when neither is known.
  int64_t knownLength() const;
  /// How much later the latest key frame read shows than it is decoded (pictures reordered
  /// around it), in the stream's time base: the file's index holds decoding times.
  int64_t keyFrameDelay() const { return keyFrameDelay_; }

 private:
  // What was passed over since the last seek.
  struct Damage {
    int64_t skipped = 0;                    // packets or sound frames dropped
    int64_t firstSkipped = AV_NOPTS_VALUE;  // stream time of the first of them
    QString skipError;                      // FFmpeg's text for the first of them
    int64_t concealed = 0;                  // pictures kept with damage concealed
    int64_t firstConcealed = AV_NOPTS_VALUE;
    int64_t unreadable = 0;                 // stretches of data the demuxer could not read
    int64_t firstUnreadable = AV_NOPTS_VALUE;  // the time of the packet sent before the first
  };

  FFmpegInput input_;
  QString path_;      // absolute
  QString fileName_;  // for errors and the damage line
  QString logKey_;    // the file's identity and the stream, for the damage line
  AVStream* stream_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t origin_ = 0;
  bool flushed_ = false;
  int64_t reached_ = AV_NOPTS_VALUE;  // end of the latest frame decoded, stream time base
  int64_t discardBefore_ = AV_NOPTS_VALUE;  // see discardBefore()
  int64_t latestPacketPts_ = AV_NOPTS_VALUE;  // the highest pts of the packets sent so far
  int64_t latestSentTime_ = AV_NOPTS_VALUE;   // the highest time of the packets sent since the seek
  int64_t keyFrameDelay_ = 0;  // see keyFrameDelay()
  // Times of the latest packets sent, oldest first: frame threads report a packet's decoding
  // error only when the packets sent after it have filled the other threads, so the packet an
  // error belongs to is the oldest of the last thread-count ones.
  std::deque<int64_t> sentTimes_;
  Damage damage_;
  int64_t framesDecoded_ = 0;     // frames decoded since the last seek, silence not counted
  bool damagedSinceFrame_ = false;  // damage met after the latest frame decoded cleanly
  int errorsInARow_ = 0;          // decoding errors without any progress in between
  int64_t cutAt_ = AV_NOPTS_VALUE;  // where the data of a file cut off ends the stream (FFmpegInput::cutOffAt)
  int readError_ = 0;             // the demuxer's error that ended the reading since the last seek
  ReadOn readOn_;                 // reading on where the demuxer lost its way
  // Sound lost to damage and not yet given out as silence: from gapStart_ to the next sound
  // decoded, and at least to gapEnd_ (stream time base); gapDone_ samples of it given out.
  int64_t gapStart_ = AV_NOPTS_VALUE;
  int64_t gapEnd_ = AV_NOPTS_VALUE;
  int64_t gapDone_ = 0;
  AVFrame* waiting_ = nullptr;    // a frame decoded after a gap, held back until its silence is out
  bool waitingIsSilence_ = false;  // waiting_ is damaged sound turned to silence
  bool filledSilence_ = false;
  // The form of the latest sound decoded, for silence.
  int soundRate_ = 0;
  int soundFormat_ = -1;
  AVChannelLayout soundLayout_{};
  int64_t soundFrameLength_ = 0;  // samples of the latest sound frame

  // Where decoding started after the latest seek of a video stream (see seekBackward()): the
  // first packet's decoding time, that of the start before a step back, the steps back taken,
  // and the false starts met (decoding times of packets flagged as keyframes that were none).
  bool checkingStart_ = false;
  int64_t seekTarget_ = AV_NOPTS_VALUE;  // the time the latest seek was for
  int64_t startDts_ = AV_NOPTS_VALUE;
  int64_t previousStartDts_ = AV_NOPTS_VALUE;
  int stepsBack_ = 0;
  std::set<int64_t> falseStarts_;
  bool fromStart_ = false;  // decoding went to the file's start since the seek (see goToStart())
  bool startLost_ = false;  // and the seek there failed

  std::shared_ptr<const TimeSplices> splices_;  // the file's, when its times jump or its starts are sought by byte
  int64_t shiftUs_ = 0;  // the shift of the latest packet read (see TimeSplices)
  // Moves PACKET's times by the file's splices.
  void splice(AVPacket* packet);

  // A chained Ogg file: its links, and the link being read (nothing before the first read),
  // which times its packets itself (OggLinkReader) from where the link before ends or from the
  // start of decoding a seek went to (its splices hold no shifts).
  std::shared_ptr<const OggChain> chain_;
  std::unique_ptr<OggLinkReader> link_;
  int threads_ = 0;
  // The demuxer the packets are read from.
  AVFormatContext* reading() const { return link_ ? link_->context() : input_.context(); }
  // Makes a chained file read link LINK, as a byte seek into it needs, with a decoder of its own:
  // opens it at its first page unless it reads that link already (and ATITSSTART does not ask for
  // its first page); false when it cannot.
  bool enterLink(size_t link, bool atItsStart);
  // Reads the next packet of the stream into packet_: from the link being read, its times those
  // of the file's stream; FFmpeg's error, or AVERROR_EOF at the end of the file or of a link.
  int readPacket();
  // Seeks the demuxer to the latest start of the stream at or before TS (spliced), passing over
  // known false starts, or to the file's first data when there is none; false when it cannot.
  bool seekSpliced(int64_t ts);
  // Seeks the demuxer to the stream's first packet; false when it cannot.
  bool seekToStart();

  bool primed_ = false;  // a packet was read (see seekBackward())
  // Reads the stream's first packet once, before its first seek, and sends it through the
  // decoder when DECODED.
  void primeOnce(bool decoded);
  // Goes back from a false start to an earlier keyframe; false when there is none to go to.
  bool stepBack();
  // Decoding after a seek that can go back no nearer before the time sought starts at the file's
  // start, from where every picture comes out as in ffmpeg's conversion: false when it started
  // there already since the seek, or cannot get there (startLost_).
  bool goToStart();
  // Goes back from a start that will not do: to an earlier keyframe, else to the file's start.
  bool startEarlier();
  // Empties the decoder and what it met, for decoding from where the demuxer now stands.
  void restartDecoding();
  // The error of a seek whose picture cannot be reached: decoding cannot start before the time,
  // nor at the file's start.
  MediaError startLostError() const;
  void noteFalseStart(int64_t dts);
  Step decode(AVFrame* frame, MediaError* error);
  void noteReached(const AVFrame* frame);
  Step endOrShortfall(MediaError* error);
  // A decoded FRAME: damage concealed in a picture is counted; damaged sound, or sound of an
  // absurd rate or channel count, is dropped (false) and its time becomes silence.
  bool takeFrame(AVFrame* frame);
  // Counts a packet or frame dropped at TS (stream time base) with FFmpeg's error RC; for sound,
  // the time from TS for DURATION becomes silence.
  void skipped(int64_t ts, int64_t duration, int rc);
  // Gives out the next piece of silence of the gap before UNTIL (the next sound's time, or
  // AV_NOPTS_VALUE at the end) into FRAME; false when the gap is closed.
  bool fillGap(AVFrame* frame, int64_t until);
  void closeGap();
  // Writes the damage line once per file and stream, when this pass met damage, or, ATEND (the
  // stream read to its end, or the decoder closed), the file was cut off in the stream.
  void reportDamage(bool atEnd);
  void resetPass();
  // Notes the time of a packet sent to the decoder; the time of the packet the decoder's next
  // error belongs to.
  void noteSent(const AVPacket* packet);
  int64_t erroneousPacketTime() const;
  // "\"name\"" for error texts.
  QString quotedName() const;
  // The error of a read that failed with FFmpeg's error RC.
  MediaError damagedOrIncomplete(int rc) const;
};

/// Opens a decoder for ST with THREADS threads (0: automatic, frame and slice threading); fewer
/// frame threads, or slice threads only, for pictures so large that the threads' pictures would
/// pass the decoder's byte budget. The decoder refuses a picture larger than kMaxPicturePixels.
MediaResult<AVCodecContext*> openDecoder(const AVStream* st, int threads);

}  // namespace tovalen
