// Opening local media files with libavformat, and small helpers shared by the readers.
//
// Every demuxer of the media layer is opened here, so the local-file rule holds in one place:
// FFmpeg gets "file:" + an absolute path with protocol_whitelist=file, and the demuxer is chosen
// by probing first; formats that open further files or URLs named inside the file (concat
// lists, HLS and DASH playlists, ...) are refused before they read anything.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "core/sample_aspect_ratio.h"
#include "platform/system/file_identity.h"

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovalen {

struct StreamInfo;

/// Where the times of a file jump (recordings joined into one file, a broadcast whose clock was
/// reset) and how they are spliced, as ffmpeg's conversion splices them: each jump of more than
/// 10 s from where a stream's packets were due (or back by more than 0.1 s) moves every later
/// packet of every stream so that the packet that jumped comes where it was due. Found once per
/// file by reading its packets, in demuxers whose files may jump (MPEG-TS, MPEG-PS).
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

/// An error from an FFmpeg return value, with CONTEXT put before FFmpeg's own text.
MediaError mediaErrorFromAV(int averror, const QString& context);

/// An open demuxer (owns the AVFormatContext).
class FFmpegInput {
 public:
  FFmpegInput() = default;
  ~FFmpegInput();
  FFmpegInput(const FFmpegInput&) = delete;
  FFmpegInput& operator=(const FFmpegInput&) = delete;

  /// Opens PATH (absolute, local). Returns an error when the file is missing, not media, in a
  /// refused format, or when a video stream's pictures are larger than kMaxPicturePixels.
  std::optional<MediaError> open(const QString& path);
  /// Reads stream parameters by decoding a little when the demuxer alone left some out; for a
  /// file read before in this process (holding the same bytes, file_identity.h), takes what that
  /// reading found instead. Pictures over the limit are not decoded for it, and a size over the
  /// limit found on the way refuses the file as open() does. A sound file whose length is only
  /// FFmpeg's estimate from the bit rate is measured by its packets the first time (demuxed
  /// through a demuxer of its own, nothing decoded; PCM by its bytes), and its parameters are
  /// found anew every time, as its packets' times depend on them (see knownEnd()).
  std::optional<MediaError> findStreamInfoIfNeeded();

  AVFormatContext* context() const { return ctx_; }  ///< the demuxer
  /// The end of stream ST in its time base as the file states it (header, or the Matroska
  /// per-track DURATION tag), or, in a sound file that states no length of its own (an
  /// elementary stream such as ADTS or MP3 without a header), where its packets were measured to
  /// end when the file was first read in this process; AV_NOPTS_VALUE when it states none, or
  /// only FFmpeg's estimate, and was not measured. PCM in a file that keeps it as one run of
  /// samples (WAV, RF64, W64, AIFF, CAF, AU) ends at the last whole sample its bytes hold when
  /// that comes first or nothing else is known: a file cut short, whatever length it states.
  int64_t knownEnd(const AVStream* st) const;
  /// Where the packets of stream ST end in its time base (the latest packet's time and duration),
  /// read to the file's end the first time it was opened in this process, in a file whose lengths
  /// FFmpeg only estimates from the times of its last packets (MPEG-TS, MPEG-PS): the length
  /// ffmpeg decodes, where the estimate leaves out the last packets' own length. Not a length
  /// the file states, so damage up to it is still a file cut short. AV_NOPTS_VALUE otherwise.
  int64_t scannedEnd(const AVStream* st) const;
  /// How the file's times are spliced where they jump; nothing when they run on without a jump.
  /// Every StreamDecoder moves each packet's times by it (see TimeSplices), so the times of the
  /// frames it gives, like scannedEnd(), are the spliced ones.
  const std::shared_ptr<const TimeSplices>& splices() const { return splices_; }
  /// The end of the file's content in ST's time base as the container states it (its header's
  /// length, from its start); AV_NOPTS_VALUE when it states none, or only FFmpeg's estimate.
  int64_t statedFileEnd(const AVStream* st) const;
  /// The file opened as it was just before it was opened; nothing when unknown.
  const std::optional<FileIdentity>& identity() const { return identity_; }

 private:
  AVFormatContext* ctx_ = nullptr;
  std::optional<FileIdentity> identity_;  // of the file opened
  QString path_;                     // of the file opened
  QString fileName_;                 // of the file opened, for errors
  bool estimatedDurations_ = false;  // the stream lengths are FFmpeg's estimates
  bool soundWithoutLength_ = false;  // a sound file whose lengths are estimates from the bit rate
  std::vector<int64_t> measuredEnds_;  // per stream, AV_NOPTS_VALUE where none (see knownEnd())
  std::vector<int64_t> scannedEnds_;  // per stream, AV_NOPTS_VALUE where none (see scannedEnd())
  std::shared_ptr<const TimeSplices> splices_;  // see splices()
  int64_t heldSamples_ = -1;  // whole samples the bytes of a file of one run of PCM hold, else -1

  // What an earlier reading of the same file found, when it has the same streams.
  std::shared_ptr<const StreamInfo> knownStreamInfo() const;
  // Whether the streams of the file as opened are those of KNOWN.
  bool sameStreams(const StreamInfo& known) const;
  // Reads packets until COUNT streams have appeared (a demuxer that adds them as their packets
  // come), within a cap, then goes back to the start of the file's data; false when it cannot.
  bool bringStreamsUp(size_t count);
  bool takeStreamInfo(const StreamInfo& known);
  // Measures where the sound streams end when the file states no length (see knownEnd()).
  void measureSoundWithoutLength();
  // Reads the packets of a file whose lengths FFmpeg estimated from its last times (see
  // scannedEnd()), and splices its times where they jump (see splices()).
  void scanPackets();
  // Counts the whole samples of a file of one run of PCM from the bytes after its header (the
  // demuxer standing where they start), into heldSamples_.
  void countHeldSamples();
  // Where those samples end, in ST's time base; AV_NOPTS_VALUE for any other file or stream.
  int64_t heldEnd(const AVStream* st) const;
  // knownEnd() as stated or measured, without what the bytes of PCM hold.
  int64_t statedEnd(const AVStream* st) const;
  void rememberStreamInfo() const;
  // The error of a video stream whose pictures are larger than the limit, naming the file.
  std::optional<MediaError> checkPictureSizes() const;
};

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
/// "⚠️ Media:" line per file and stream in a process. Damage is an error only when nothing of the
/// stream could be decoded since the last seek, or when it reaches the end of a stream that falls
/// short of its known length, or has none (a file cut short). Damage in the last packets of a
/// stream that reaches its known length (a sound track whose last frame was cut before it was
/// muxed, a sound file cut off in its last packet) is passed over like any other. PCM whose last
/// packet the end of the file cut short is no damage: its bytes are samples as they are, and
/// every whole one is decoded.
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
  /// reordered around it), decoding starts at the keyframe before it, so that the picture showing
  /// at TS comes out.
  /// Before the first seek of an H.264 or MPEG-4 Part 2 decoder, the stream's first packet goes
  /// through it (its picture is thrown away): the facts an encoder writes about itself there
  /// (x264's or Xvid's version) steer FFmpeg's workarounds for that encoder's bugs in every later
  /// picture.
  /// Decoding starts at a real random-access point. A packet flagged as a keyframe that is none
  /// (as in files whose muxer flagged too many packets) is a false start: an H.264 packet without
  /// an IDR picture or a recovery point, or an HEVC one without an IRAP picture. Decoding then
  /// goes back to an earlier keyframe, further each time, and on from there. False starts are
  /// remembered: later seeks pass over them.
  bool seekBackward(int64_t ts);
  /// The time (stream time base) of the last keyframe of the file's index at or before TS that
  /// is not a known false start; AV_NOPTS_VALUE when the index holds none. In a file whose times
  /// jump, the starts its splices found (FFmpegInput::splices) stand for the index, and seeks go
  /// to their byte positions.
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
  bool metDamage() const { return damage_.skipped + damage_.concealed > 0; }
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
  };

  FFmpegInput input_;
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

  std::shared_ptr<const TimeSplices> splices_;  // the file's, when its times jump
  int64_t shiftUs_ = 0;  // the shift of the latest packet read (see TimeSplices)
  // Moves PACKET's times by the file's splices.
  void splice(AVPacket* packet);
  // Seeks the demuxer to the latest start of the stream at or before TS (spliced), passing over
  // known false starts, or to the file's first data when there is none; false when it cannot.
  bool seekSpliced(int64_t ts);

  bool primed_ = false;  // a packet went through the decoder (see seekBackward())
  // Sends the stream's first packet through the decoder once, before its first seek.
  void primeOnce();
  // Goes back from a false start to an earlier keyframe; false when there is none to go to.
  bool stepBack();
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
  // Writes the damage line once per file and stream, when this pass met damage.
  void reportDamage();
  void resetPass();
  // Notes the time of a packet sent to the decoder; the time of the packet the decoder's next
  // error belongs to.
  void noteSent(const AVPacket* packet);
  int64_t erroneousPacketTime() const;
  // "\"name\"" for error texts.
  QString quotedName() const;
};

/// FFmpeg's text for AVERROR.
QString averrorText(int averror);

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

/// Opens a decoder for ST with THREADS threads (0: automatic, frame and slice threading); fewer
/// frame threads, or slice threads only, for pictures so large that the threads' pictures would
/// pass the decoder's byte budget. The decoder refuses a picture larger than kMaxPicturePixels.
MediaResult<AVCodecContext*> openDecoder(const AVStream* st, int threads);

/// The origin of a file's times in AV_TIME_BASE units: zero for ordinary files, the first
/// timestamp for files whose times start late by construction (MPEG-TS starts near 1.4 s) and
/// for those whose clock wraps round after their start (an MPEG-TS capture that starts before
/// its 33-bit clock wraps, whose first times FFmpeg makes negative).
int64_t fileOriginUs(const AVFormatContext* ctx);

/// The shape of the samples of the video stream ST: the ratio its container states, else the
/// decoder's (found with the stream's parameters), as ffmpeg shows the stream; square when
/// neither states a usable one (SampleAspectRatio::of).
SampleAspectRatio sampleAspectOf(const AVStream* st);

/// True for demuxers of still pictures (PNG, JPEG, GIF, ...), which are not opened as media.
bool isStillImageDemuxer(const char* name);

/// True when the demuxer named NAME may be used.
bool isAllowedDemuxer(const char* name);

}  // namespace tovalen
