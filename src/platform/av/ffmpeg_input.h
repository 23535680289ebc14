// Opening local media files with libavformat, and small helpers shared by the readers.
//
// Every demuxer of the media layer is opened here, so the local-file rule holds in one place:
// FFmpeg gets "file:" + an absolute path with protocol_whitelist=file, and the demuxer is chosen
// by probing first; formats that open further files or URLs named inside the file (concat
// lists, HLS and DASH playlists, ...) are refused before they read anything.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"

#include <QString>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovalen {

/// An error from an FFmpeg return value, with CONTEXT put before FFmpeg's own text.
MediaError mediaErrorFromAV(int averror, const QString& context);

/// An open demuxer (owns the AVFormatContext).
class FFmpegInput {
 public:
  FFmpegInput() = default;
  ~FFmpegInput();
  FFmpegInput(const FFmpegInput&) = delete;
  FFmpegInput& operator=(const FFmpegInput&) = delete;

  /// Opens PATH (absolute, local). Returns an error when the file is missing, not media, or in
  /// a refused format.
  std::optional<MediaError> open(const QString& path);
  /// Reads stream parameters by decoding a little when the demuxer alone left some out; for a
  /// file read before in this process (same size and modification time), takes what that
  /// reading found instead.
  std::optional<MediaError> findStreamInfoIfNeeded();

  AVFormatContext* context() const { return ctx_; }  ///< the demuxer
  /// The end of stream ST in its time base as the file states it (header, or the Matroska
  /// per-track DURATION tag); AV_NOPTS_VALUE when it states none, or only FFmpeg's estimate.
  int64_t statedEnd(const AVStream* st) const;

 private:
  AVFormatContext* ctx_ = nullptr;
  std::optional<QString> identity_;  // of the file opened
  bool estimatedDurations_ = false;  // the stream lengths are FFmpeg's estimates

  bool takeKnownStreamInfo();
  void rememberStreamInfo() const;
};

/// One stream of a file, demuxed and decoded: the loop that the readers and the image generator
/// share. Errors while reading or decoding are reported, never taken for the end of the stream.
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
  bool seekBackward(int64_t ts);
  /// Pictures before TS (stream time base) are not wanted: the decoder may pass over those that
  /// no other picture refers to, as long as a later one still shows before TS.
  void discardBefore(int64_t ts) { discardBefore_ = ts; }
  /// Decodes the next frame into FRAME (Step::Frame), or reports the clean end or an error.
  /// Damaged pictures, and an end well before the stream's stated length, are errors.
  Step next(AVFrame* frame, MediaError* error);
  /// Decodes the next packet of the stream on its own into FRAME, draining the decoder so that
  /// no frame threads hold it back: for a keyframe right after a seek. Step::End when the stream
  /// has no more packets. The decoder must be seeked again before the next call of either.
  Step decodeAlone(AVFrame* frame, MediaError* error);

  AVFormatContext* formatContext() const { return input_.context(); }  ///< the demuxer
  AVStream* stream() const { return stream_; }       ///< the stream decoded
  AVCodecContext* codec() const { return codec_; }   ///< its decoder
  int64_t origin() const { return origin_; }         ///< the file's origin in the stream's time base
  int64_t statedEnd() const;  ///< FFmpegInput::statedEnd of the stream decoded
  /// How much later the latest key frame read shows than it is decoded (pictures reordered
  /// around it), in the stream's time base: the file's index holds decoding times.
  int64_t keyFrameDelay() const { return keyFrameDelay_; }

 private:
  FFmpegInput input_;
  AVStream* stream_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t origin_ = 0;
  bool flushed_ = false;
  int64_t reached_ = AV_NOPTS_VALUE;  // end of the latest frame decoded, stream time base
  int64_t discardBefore_ = AV_NOPTS_VALUE;  // see discardBefore()
  int64_t latestPacketPts_ = AV_NOPTS_VALUE;  // the highest pts of the packets sent so far
  int64_t keyFrameDelay_ = 0;  // see keyFrameDelay()

  void noteReached(const AVFrame* frame);
  Step endOrShortfall(MediaError* error);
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

/// Opens a decoder for ST with THREADS threads (0: automatic, frame and slice threading).
MediaResult<AVCodecContext*> openDecoder(const AVStream* st, int threads);

/// The origin of a file's times in AV_TIME_BASE units: zero for ordinary files, the first
/// timestamp for files whose times start late by construction (MPEG-TS starts near 1.4 s).
int64_t fileOriginUs(const AVFormatContext* ctx);

/// True for demuxers of still pictures (PNG, JPEG, GIF, ...), which are not opened as media.
bool isStillImageDemuxer(const char* name);

/// True when the demuxer named NAME may be used.
bool isAllowedDemuxer(const char* name);

}  // namespace tovalen
