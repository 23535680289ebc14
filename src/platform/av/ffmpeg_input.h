// Opening local media files with libavformat, and probing them once per file and process.
//
// Every demuxer of the media layer is opened here, so the local-file rule holds in one place:
// FFmpeg gets "file:" + an absolute path with protocol_whitelist=file, and the demuxer is chosen
// by probing first; formats that open further files or URLs named inside the file (concat
// lists, HLS and DASH playlists, ...) are refused before they read anything. What probing found in
// a file (its streams' parameters, the lengths measured or read from its packets, how its times
// are spliced) is kept by path while the file holds the same bytes, so that readers opening it
// again skip the probing.
#pragma once

#include "core/media_error.h"
#include "core/sample_aspect_ratio.h"
#include "platform/av/packet_scan.h"
#include "platform/system/file_identity.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovalen {

struct OggChain;
struct StreamInfo;

/// An open demuxer (owns the AVFormatContext).
class FFmpegInput {
 public:
  FFmpegInput();
  ~FFmpegInput();
  FFmpegInput(const FFmpegInput&) = delete;
  FFmpegInput& operator=(const FFmpegInput&) = delete;

  /// Opens PATH (absolute, local). Returns an error when the file is missing, not media, in a
  /// refused format, or when a video stream's pictures are larger than kMaxPicturePixels. FROM and
  /// TO, where TO lies after FROM, are the first byte of a link of a chained Ogg file and the byte
  /// after its last: the demuxer reads those bytes alone, as a file of its own that ends where the
  /// link ends (see OggLinkReader).
  std::optional<MediaError> open(const QString& path, int64_t from = 0, int64_t to = 0);
  /// Reads stream parameters by decoding a little when the demuxer alone left some out; for a
  /// file read before in this process (holding the same bytes, file_identity.h), takes what that
  /// reading found instead. Pictures over the limit are not decoded for it, and a size over the
  /// limit found on the way refuses the file as open() does. A sound file whose length is only
  /// FFmpeg's estimate from the bit rate is measured by its packets the first time (demuxed
  /// through a demuxer of its own, nothing decoded; PCM by its bytes), and its parameters are
  /// found anew every time, as its packets' times depend on them (see knownEnd()). A file whose
  /// lengths FFmpeg estimates from the times of its last packets, and a movie that states no
  /// length, is read to its end the first time (see scannedEnd() and splices()); one that cannot
  /// be read to its end (damage that reaches it ends the reading there) or spliced within
  /// what its bytes allow is refused, naming the file and the reason (readPacketsToEnd), and
  /// stays refused while it holds the same bytes when the reason lies in them.
  std::optional<MediaError> findStreamInfoIfNeeded();

  AVFormatContext* context() const { return ctx_; }  ///< the demuxer
  /// The end of stream ST in its time base as the file states it (header, or the Matroska
  /// per-track DURATION tag), or, in a sound file that states no length of its own (an
  /// elementary stream such as ADTS or MP3 without a header), where its packets were measured to
  /// end when the file was first read in this process; AV_NOPTS_VALUE when it states none, or
  /// only FFmpeg's estimate, and was not measured, or only one length for all streams at once
  /// (ASF's, which its demuxer gives every stream). Where the file's bytes hold less than it
  /// states, the end of what they hold when that comes first or nothing else is known (a file cut
  /// short, whatever length it states): PCM in a file that keeps it as one run of samples (WAV,
  /// RF64, W64, AIFF, CAF, AU) ends at the last whole sample its bytes hold, and a stream of any
  /// other file at cutOffAt().
  int64_t knownEnd(const AVStream* st) const;
  /// Where the packets of stream ST end in its time base (the latest packet's time and duration),
  /// read to the file's end the first time it was opened in this process, in a file whose lengths
  /// FFmpeg only estimates from the times of its last packets (MPEG-TS, MPEG-PS), and in a movie
  /// that states no length (Matroska or WebM written live, without a Duration; an FLV file whose
  /// header says 0; an AVI file without its index, whose length FFmpeg estimates from the bit
  /// rate): the length ffmpeg decodes. Not a length the file states: such a file ends where its
  /// data does, damaged or not (a recording cut off). AV_NOPTS_VALUE otherwise.
  int64_t scannedEnd(const AVStream* st) const;
  /// In a file read so (see scannedEnd()), how far (microseconds) the packets of stream ST are
  /// stored behind the latest time the file's packets reached before them, on average;
  /// AV_NOPTS_VALUE otherwise. Muxers store one stream ahead of another (a DVD's picture about
  /// 0.6 s ahead of its sound): a recording cut off ends its streams that far apart. In a file
  /// whose data ends before the length it states (see cutOffAt()), how far the data of ST ends
  /// before that of the stream whose data ends last, as the muxer stored them where it was cut.
  int64_t scannedStoredBehindUs(const AVStream* st) const;
  /// Where the data of stream ST ends in its time base when the file's bytes end before the
  /// length it states (a download or a copy that stopped, a conversion or a recording whose
  /// writer was stopped, a stream copy of an AVI file whose recorder dropped its last frames), as
  /// ffmpeg reads such a file; AV_NOPTS_VALUE when its data reaches that length, and for a file
  /// that states none. The file's own records say whether it may hold less, at no cost for a
  /// whole file: an MP4 or QuickTime file (fragmented or not) whose index lists samples its bytes
  /// do not hold, an AVI file whose index lists no picture with data at the end of the length its
  /// header states (its dropped frames, entries of no bytes, count in it), a Matroska or WebM file
  /// whose Segment states no size or more than the file holds, an MP3 file whose Xing or Info
  /// header counts more bytes than it holds, and any FLAC file. Then packets are read, once per
  /// file and process: an MP4 file's sound ends where the first sample not held starts, and its
  /// pictures where those it holds whole end, read from the keyframe before; an AVI file's packets
  /// from its last picture with data on; a Matroska, WebM or FLAC file's last bytes, whose packets
  /// carry their own times; else all its packets (readPacketsToEnd). A file whose packets reach
  /// the length it states is whole.
  int64_t cutOffAt(const AVStream* st) const;
  /// How the file's times are spliced where they jump; nothing when they run on without a jump,
  /// but in a file sought by its starts (M2TS, packetReadingOffset).
  /// Every StreamDecoder moves each packet's times by it (see TimeSplices), so the times of the
  /// frames it gives, like scannedEnd(), are the spliced ones.
  const std::shared_ptr<const TimeSplices>& splices() const { return splices_; }
  /// The links of an Ogg file of one sound stream (a file of one link is a chain of one), found
  /// when the file was first read in this process; nothing for any other file. Such a file lasts as long as the sound of its links
  /// one after another (scannedEnd()), read link by link (readChainToEnd), where the demuxer
  /// states the length of its last link alone; splices() holds where decoding can start.
  const std::shared_ptr<const OggChain>& chain() const { return chain_; }
  /// The end of the file's content in ST's time base as the container states it (its header's
  /// length, from its start); AV_NOPTS_VALUE when it states none, or only FFmpeg's estimate.
  int64_t statedFileEnd(const AVStream* st) const;
  /// The file opened as it was just before it was opened; nothing when unknown.
  const std::optional<FileIdentity>& identity() const { return identity_; }

 private:
  AVFormatContext* ctx_ = nullptr;
  struct LinkBytes;
  std::unique_ptr<LinkBytes> linkBytes_;  // the demuxer's bytes, when it reads one link of a chain
  std::optional<FileIdentity> identity_;  // of the file opened
  QString path_;                     // of the file opened
  QString fileName_;                 // of the file opened, for errors
  bool estimatedDurations_ = false;  // the stream lengths are FFmpeg's estimates
  bool soundWithoutLength_ = false;  // a sound file whose lengths are estimates from the bit rate
  std::vector<int64_t> measuredEnds_;  // per stream, AV_NOPTS_VALUE where none (see knownEnd())
  std::vector<int64_t> scannedEnds_;  // per stream, AV_NOPTS_VALUE where none (see scannedEnd())
  std::vector<int64_t> scannedStoredBehind_;  // per stream, AV_NOPTS_VALUE where none (see scannedStoredBehindUs)
  std::shared_ptr<const TimeSplices> splices_;  // see splices()
  std::optional<MediaError> refusal_;           // why reading its packets refused the file
  std::shared_ptr<const OggChain> chain_;       // see chain()
  int64_t heldSamples_ = -1;  // whole samples the bytes of a file of one run of PCM hold, else -1
  // Per stream of an MP4 or QuickTime file, where the first sample its index lists that its bytes
  // do not hold whole starts, and the time of the first sample it lists (decoding times, in the
  // stream's time base); AV_NOPTS_VALUE where they hold all; empty for any other file.
  struct Held {
    int64_t first = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;
  };
  std::vector<Held> held_;
  // Per stream of a file whose packets were read to find where its data ends (see cutOffAt()),
  // that end, AV_NOPTS_VALUE where it reaches the length the file states; empty when not read.
  std::vector<int64_t> dataEnds_;
  bool riffCutShort_ = false;  // an AVI file shorter than its RIFF header says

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
  // Whether the file has a stream of moving pictures.
  bool hasPictures() const;
  // Whether the file is an Ogg file of one sound stream, read link by link (see chain(); a file of
  // one link is a chain of one); the demuxer reads no later link in a file of several streams.
  bool mayBeChained() const;
  // Reads the packets of a file whose lengths FFmpeg estimated from its last times (see
  // scannedEnd()) and splices its times where they jump (see splices()), through a demuxer of its
  // own (readPacketsToEnd), or a chained Ogg file link by link (see chain(), readChainToEnd); the
  // error, naming the file, when it cannot.
  std::optional<MediaError> scanPackets();
  // Counts the whole samples of a file of one run of PCM from the bytes after its header (the
  // demuxer standing where they start), into heldSamples_.
  void countHeldSamples();
  // Measures what the bytes of an MP4 or QuickTime file hold of each stream, from the index its
  // demuxer read with the header, into held_; and whether an AVI file is shorter than its RIFF
  // header says, into riffCutShort_.
  void measureHeldData();
  // Whether the file's data may end before the length it states where only its packets tell
  // where (see cutOffAt()): a Matroska, WebM, FLAC, MP3 or AVI file, or a movie whose index lists
  // pictures its bytes do not hold.
  bool mayEndUntold() const;
  // Finds where the data of a file of that kind ends, when it ends before the length it states,
  // into dataEnds_ (see cutOffAt()).
  void measureCutOff();
  // Where the samples the file's bytes hold end (countHeldSamples, measureHeldData,
  // measureCutOff), in ST's time base; AV_NOPTS_VALUE for any other file or stream.
  int64_t heldEnd(const AVStream* st) const;
  // Whether the file states no length, none of its own nor its container's (an FLV file written to
  // a pipe states 0), or one FFmpeg only estimated: from the bit rate, or, in an AVI file cut off,
  // from its header's lengths scaled by the bytes there are.
  bool statesNoLength() const;
  // knownEnd() as stated or measured, without what the bytes of PCM hold.
  int64_t statedEnd(const AVStream* st) const;
  void rememberStreamInfo() const;
  // The error of a video stream whose pictures are larger than the limit, naming the file.
  std::optional<MediaError> checkPictureSizes() const;
};

/// The shape of the samples of the video stream ST: the ratio its container states, else the
/// decoder's (found with the stream's parameters), as ffmpeg shows the stream; square when
/// neither states a usable one (SampleAspectRatio::of).
SampleAspectRatio sampleAspectOf(const AVStream* st);

/// True for demuxers of still pictures (PNG, JPEG, GIF, ...), which are not opened as media.
bool isStillImageDemuxer(const char* name);

/// True when the demuxer named NAME may be used.
bool isAllowedDemuxer(const char* name);

/// True for a video stream of moving pictures (not a cover picture attached to the file).
bool isPictureStream(const AVStream* st);

/// Bytes of one sample of every channel of the interleaved PCM stream PAR, whose bytes are its
/// samples one after another with nothing carried from one packet to the next; 0 for any other.
int pcmSampleFrameBytes(const AVCodecParameters* par);

}  // namespace tovalen
