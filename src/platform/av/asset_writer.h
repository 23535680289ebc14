// AssetWriter: encodes pictures and PCM into an MP4, a QuickTime movie, an M4A file or a Core
// Audio Format file (linear PCM only).
//
// Design:
// - One writer owns one muxer (libavformat) and any number of inputs. Each input owns its own
//   encoder (libx264, FFmpeg's native ProRes, FFmpeg's AAC, or plain 16-bit PCM) and encodes on
//   the thread that appends to it; only the hand-over of finished packets to the muxer is locked,
//   so a video and an audio stream are encoded in parallel.
// - Pull model with back-pressure: `requestMediaDataWhenReady` runs a block on the input's own
//   worker thread while the input is ready. An input that is more than one second of media ahead
//   of another unfinished input is not ready, so the muxer's interleaving queue stays small.
//   When the writer fails or is cancelled, readiness never returns, `append` answers false and
//   `waitUntilDone` wakes up, so no pump is left waiting.
// - `cancelWriting` may come from any thread at any moment, an input's own thread included: it
//   waits for the append or flush running on any input to end (later ones are refused) before it
//   frees the file, and `finishWriting` moves the file into place only while no cancel came first.
// - Pictures are converted to the encoder's YUV layout with the BT.709 matrix; the stream and
//   every picture in it (ProRes repeats them in each frame's header, where decoders read them)
//   declare BT.709 primaries, transfer and matrix and the limited ("tv") range that the
//   conversion produces.
// - The file is written into a hidden sibling of the destination and renamed over it only when
//   `finishWriting` succeeds: a cancelled or failed write leaves the destination as it was
//   (an existing file there is replaced only by a finished one) and reports the failure.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "core/sample_aspect_ratio.h"
#include "platform/av/frame.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

/// The container a writer produces.
enum class MediaFileType { mp4, quickTimeMovie, m4a, caf };

/// Life of a writer.
enum class AssetWriterStatus { unknown, writing, completed, failed, cancelled };

/// Settings of a video input.
struct VideoWriterSettings {
  enum class Codec { h264, proRes422 };
  Codec codec = Codec::h264;              ///< H.264 (libx264, yuv420p) or ProRes 422 (yuv422p10le)
  int width = 0;                          ///< encoded width (even for H.264)
  int height = 0;                         ///< encoded height (even for H.264)
  int64_t averageBitRate = 0;             ///< H.264 average bit rate in bit/s; 0 lets the encoder choose
  double expectedSourceFrameRate = 30.0;  ///< frames per second the input is expected to deliver
  int32_t timescale = 0;                  ///< time base of the stream; 0 derives it from the frame rate
  QString x264Preset = QStringLiteral("veryfast");  ///< libx264 speed preset
  QString h264Profile;                    ///< H.264 profile ("high", ...); empty: the encoder's choice
  int maxKeyFrameInterval = 0;            ///< H.264 frames between key frames at most; 0: the encoder's choice
  /// Affine (a, b, c, d, tx, ty) stored as the stream's display matrix when it is not the identity.
  std::array<double, 6> preferredTransform{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  /// The shape of the pictures' samples, stated in the stream (a copy that keeps a DVD's 720 x
  /// 576 samples of a 16:9 picture states 64:45, so its readers show it 1024 x 576).
  SampleAspectRatio sampleAspect;
  /// Writes the picture of another file each picture repeats (`PictureView::copied`) into the
  /// H.264 stream (copied_picture.h). Only a constant-frame-rate copy records them: every other
  /// file the program writes (an export, a proxy) carries none, whatever its pictures were read
  /// from.
  bool recordsCopiedPictures = false;
};

/// Settings of an audio input.
struct AudioWriterSettings {
  enum class Codec { aac, linearPCM };
  Codec codec = Codec::aac;  ///< AAC-LC or 16-bit signed little-endian PCM
  int channels = 2;          ///< channels written (input of any channel count is converted)
  int sampleRate = 48000;    ///< sample rate written (input of any rate is resampled)
  int64_t bitRate = 128000;  ///< AAC bit rate in bit/s
};

/// Layout of PCM handed to an audio input.
enum class PcmFormat { int16Interleaved, float32Interleaved, int16Planar, float32Planar };

/// Picture layouts an input accepts directly.
enum class PictureFormat { rgba8, bgra8, yuv420p };

/// A picture handed to a video input: planes with strides, and its time. YUV pictures are
/// BT.709 in the limited range (`append(const Frame&)` converts others).
struct PictureView {
  PictureFormat format = PictureFormat::rgba8;
  int width = 0;
  int height = 0;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  ///< one plane for RGBA/BGRA, three for YUV
  int strides[3] = {0, 0, 0};                              ///< bytes per row of each plane
  MediaTime time;                                          ///< presentation time
  /// How long it shows, which the file keeps for the stream's last picture; invalid: one frame
  /// at the expected rate.
  MediaTime duration;
  /// Names the pixels (a `Frame::pixelSerial`): the same unchanged picture appended again is
  /// converted once; 0 converts every time.
  uint64_t identity = 0;
  /// The picture of another file it repeats, which an H.264 input that records such pictures
  /// (`VideoWriterSettings::recordsCopiedPictures`) writes with it.
  std::optional<CopiedPicture> copied;
};

class AssetWriter;

/// One stream of a writer. Created by `AssetWriter::addVideoInput` / `addAudioInput`.
class AssetWriterInput {
 public:
  ~AssetWriterInput();
  AssetWriterInput(const AssetWriterInput&) = delete;
  AssetWriterInput& operator=(const AssetWriterInput&) = delete;

  bool isVideo() const;  ///< video or audio input
  /// Whether an append now would be taken without letting this stream run ahead of the others.
  bool isReadyForMoreMediaData() const;
  /// Calls BLOCK on the input's own worker thread (named QUEUELABEL) whenever it is ready, until
  /// the input is marked finished or the writer stops. Set once, after `startWriting`.
  void requestMediaDataWhenReady(const QString& queueLabel, std::function<void()> block);
  /// Encodes one picture (video input); false when the writer is not writing or the encoder fails.
  bool appendPicture(const PictureView& picture);
  /// Encodes one `Frame` (RGBA8 or YUV 4:2:0) at its pts, for its duration when it has one
  /// (video input). The same unchanged pixels appended again (equal `pixelSerial`) are converted
  /// only once.
  bool append(const Frame& frame);
  /// Encodes FRAMES sample frames of PCM (audio input) placed at TIME: silence fills a hole
  /// before it, samples before what is already written are cut; false on failure.
  bool appendPcm(const void* const* planes, int frames, PcmFormat format, int channels, int sampleRate,
                 const MediaTime& time);
  /// No more data: flushes the encoder. Further appends answer false.
  void markAsFinished();
  /// Blocks until the input is marked finished (true) or the writer failed or was cancelled (false).
  bool waitUntilDone();
  /// Never true here: inputs are for offline work.
  bool expectsMediaDataInRealTime() const { return false; }

 private:
  friend class AssetWriter;
  struct Impl;
  explicit AssetWriterInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d;
};

/// Writes one media file.
class AssetWriter {
 public:
  /// Opens a writer for PATH (a local file). Fails when the file cannot be created there.
  static MediaResult<std::shared_ptr<AssetWriter>> create(const QString& path, MediaFileType type);
  ~AssetWriter();
  AssetWriter(const AssetWriter&) = delete;
  AssetWriter& operator=(const AssetWriter&) = delete;

  QString outputPath() const;          ///< the destination given to create()
  MediaFileType fileType() const;      ///< the container
  AssetWriterStatus status() const;    ///< current status
  std::optional<MediaError> error() const;  ///< why the writer failed, if it did

  /// Whether an input with these settings can be added (before startWriting; codec available,
  /// sizes usable, the container takes the codec). Says why not in WHY.
  bool canAddVideoInput(const VideoWriterSettings& settings, QString* why = nullptr) const;
  bool canAddAudioInput(const AudioWriterSettings& settings, QString* why = nullptr) const;
  /// Adds an input; nullptr when canAdd... says no. The writer owns the input.
  AssetWriterInput* addVideoInput(const VideoWriterSettings& settings);
  AssetWriterInput* addAudioInput(const AudioWriterSettings& settings);

  /// Before startWriting: KEY of the file's metadata is VALUE (QuickTime, MPEG-4 and M4A files
  /// keep any key, which a probe of the file reads back).
  void setMetadata(const char* key, const QByteArray& value);
  /// While writing a file given metadata before startWriting, until it finishes (a QuickTime or
  /// MPEG-4 file keeps its metadata at its end): KEY is VALUE. From one thread at a time.
  void setMetadataWhileWriting(const char* key, const QByteArray& value);

  /// Opens the encoders and writes the file header. False (status failed, error set) on failure.
  bool startWriting();
  /// Times appended are measured from TIME (usually zero).
  void startSession(const MediaTime& time);
  /// Flushes every input, writes the trailer and moves the file into place. Blocks; true on
  /// success. Inputs not marked finished are finished first.
  bool finishWriting();
  /// Stops writing and discards the partial file; status becomes cancelled (a failed writer
  /// keeps its error; a completed one stays completed). Any thread: waits for running appends,
  /// and for the inputs' worker threads unless called on one of them (they are joined later).
  void cancelWriting();

  /// The private state, shared with the inputs.
  struct Impl;

 private:
  AssetWriter();
  std::shared_ptr<Impl> d;
};

}  // namespace tovalen
