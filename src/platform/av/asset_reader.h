// Reading decoded samples out of an asset.
//
// An `AssetReader` pulls decoded video frames and PCM audio from the tracks of one asset. Each
// output has its own demuxer and decoder, so a video output and an audio output can be pulled
// from two threads at once. Usage:
//
//   auto reader = AssetReader::create(asset);            // fails when the file cannot be opened
//   reader->setTimeRange(range);                         // optional, before startReading
//   auto video = reader->addVideoOutput(track, {});      // RGBA8 frames
//   auto audio = reader->addAudioOutput(track, {.sampleRate = 48000});
//   reader->startReading();
//   while (auto f = video->copyNextFrame()) { ... }      // nothing at the end or on failure
//   if (reader->status() == AssetReader::Status::Failed) ... reader->error() ...
//
// The status must be checked when an output runs dry: a file that ends early or holds damaged
// data reports Failed with an error, never Completed. Audio is trimmed to the time range at
// sample precision; video frames are those whose display interval meets the range.
//
// Audio buffers are timed by the decoded frames' own timestamps, not counted on from the first
// one: where the file's sound has a hole (a recorder that dropped audio), the buffer after it
// starts later than the one before ends, and where the sound starts again earlier, it overlaps.
// Timestamp jitter within `audioJitterSamples` is taken as continuous, and so is a frame whose
// time departs further when the frame after it goes on from the samples before rather than from
// that time (the Ogg demuxer's times where Vorbis switches block size): as in ffmpeg's own
// conversion, each frame follows the one before unless the sound after it shows a real hole or
// overlap. Consumers place samples by these times (AssetWriter's audio inputs do).
#pragma once

#include "platform/av/asset.h"
#include "platform/av/frame.h"
#include "core/media_error.h"
#include "core/media_time.h"

#include <QByteArray>
#include <QSize>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct AVFrame;

namespace tovalen {

/// Settings of a video track output.
struct VideoOutputSettings {
  /// RGBA8 (converted with libswscale) or YUV420P (decoded planes passed through when the
  /// stream is 8-bit 4:2:0, converted otherwise; `Frame::color` says the matrix and range).
  PixelFormat pixelFormat = PixelFormat::RGBA8;
  /// Show each picture as players show it: in its samples' shape (`AssetTrack::sampleAspect`: a
  /// DVD's 720 x 576 samples of a 16:9 picture come 1024 x 576) and turned upright by the track's
  /// display matrix (its quarter turns and mirrors: a phone's portrait video is stored as a
  /// landscape picture with a quarter turn, a front camera's mirrored); `size` is then the shown
  /// size. Off, pictures come as they are stored.
  bool upright = false;
  /// Scale frames to this size; empty keeps the natural size (the shown one when `upright`).
  QSize size;
  /// Decoder threads (0: automatic; fewer for very large pictures).
  int threadCount = 0;
  /// Bytes of decoded pictures read ahead of the caller, at most (0: 128 MiB); one picture is
  /// always read ahead, however large.
  int64_t readAheadBytes = 0;
  /// Hand each picture's record of the picture of another file it repeats (`Frame::copied`, as a
  /// constant-frame-rate copy of this program's records it: copied_picture.h). Only for a copy
  /// known to stand for the file it was made from; off, the pictures come as ffmpeg reads them,
  /// whatever user data they carry.
  bool copiedPictures = false;
};

/// Sample formats of PCM output.
enum class AudioSampleFormat {
  Float32,  ///< 32-bit float, native endianness
  Int16,    ///< 16-bit signed integer, little-endian
};

/// Settings of an audio track output. Zero / empty fields keep the track's own values: those of
/// its sound as it decodes (the first frame of the range is decoded when reading starts), which
/// may differ from what the track's probing stated.
struct AudioOutputSettings {
  int sampleRate = 0;                ///< output rate, 0: the track's rate
  int channelCount = 0;              ///< output channels, 0: the track's channels
  AudioSampleFormat format = AudioSampleFormat::Float32;  ///< sample format
  bool interleaved = true;           ///< one interleaved block, or one block per channel
};

/// A block of PCM audio.
struct AudioBuffer {
  MediaTime presentationTime;        ///< time of the first sample, from the file (timescale = sample rate)
  MediaTime duration;                ///< frameCount / sampleRate
  int sampleRate = 0;                ///< samples per second per channel
  int channelCount = 0;              ///< channels
  AudioSampleFormat format = AudioSampleFormat::Float32;  ///< sample format
  bool interleaved = true;           ///< layout of `planes`
  int frameCount = 0;                ///< samples per channel
  /// Interleaved: one block of frameCount x channelCount samples; planar: one block per channel.
  std::vector<QByteArray> planes;
};

class AssetReader;

/// Common part of the reader's outputs.
class AssetReaderOutput {
 public:
  virtual ~AssetReaderOutput();
  const AssetTrack& track() const { return track_; }  ///< the track read

 protected:
  AssetReaderOutput(AssetReader* reader, AssetTrack track);
  AssetReader* reader_;
  AssetTrack track_;
  friend class AssetReader;
  virtual std::optional<MediaError> open(const QString& path, const MediaTimeRange& range) = 0;
};

class VideoTrackOutput : public AssetReaderOutput {
 public:
  ~VideoTrackOutput() override;
  const VideoOutputSettings& settings() const { return settings_; }  ///< the settings asked for
  /// The next frame in presentation order, or nothing at the end, after a failure or before
  /// startReading. Check the reader's status when this returns nothing.
  std::optional<Frame> copyNextFrame();
  /// Reads on from the picture showing at TIME (asset time) to the end of the time range, with
  /// the demuxer and decoder already open, as if reading had started there; frames not taken
  /// yet are dropped. False (nothing changed, or the output unusable) when the output is not
  /// reading: before startReading, after its end or a failure was reported, or when the file
  /// cannot seek there.
  bool restartAt(const MediaTime& time);
  /// Moves on to TIME (asset time, not before any frame handed out so far) without seeking, when
  /// no key frame lies between the frames decoded so far and TIME: the frames before TIME but
  /// the one showing at TIME are then dropped without being converted, and reading goes on
  /// from there. False (nothing changed) when seeking there with restartAt is the shorter way,
  /// or when the output is not reading.
  bool skipTo(const MediaTime& time);
  /// Whether the worker decodes ahead of the caller (the default) or only while a copyNextFrame
  /// waits for a picture. Off, a caller that takes one picture and then moves elsewhere (a run of
  /// exact seeks) spends the cores on the pictures it asks for alone, and a move never waits for
  /// a picture nobody asked for to finish decoding. Any thread once reading started, else the
  /// thread that starts it.
  void setReadingAhead(bool on);

  /// The decoded pictures waiting for the caller.
  struct ReadAhead {
    size_t pictures = 0;  ///< how many
    int64_t bytes = 0;    ///< the bytes of their buffers
  };
  /// Waits until the decoding worker has read as far ahead as it may (the pictures waiting fill
  /// their bound, or reading ended or stopped; with reading ahead off, until it waits for a
  /// caller), then tells what waits. For checks of the bound.
  ReadAhead waitForReadAhead();

 private:
  friend class AssetReader;
  VideoTrackOutput(AssetReader* reader, AssetTrack track, VideoOutputSettings settings);
  std::optional<MediaError> open(const QString& path, const MediaTimeRange& range) override;
  /// Stops the decoding worker for a move to TIME: TIME in the stream's time base, or
  /// AV_NOPTS_VALUE (the worker left alone) when the output cannot move: not reading, or its
  /// end or a failure already met.
  int64_t stopForMove(const MediaTime& time);
  /// The decoded picture F turned upright and converted as asked (on the caller's thread).
  Frame turnedUpright(const AVFrame* f);
  /// The size F is handed out at: the size asked for, else F's own in its samples' shape.
  QSize shownSize(const AVFrame* f) const;
  struct State;
  VideoOutputSettings settings_;
  PictureOrientation upright_;  // how each picture is turned (upright, as stored, unless asked to turn)
  SampleAspectRatio shape_;     // the shape each picture is shown in (square, as stored, unless asked to show it)
  std::atomic<bool> readingAhead_{true};  // as set before reading started
  std::unique_ptr<State> state_;
};

class AudioTrackOutput : public AssetReaderOutput {
 public:
  ~AudioTrackOutput() override;
  const AudioOutputSettings& settings() const { return settings_; }  ///< the settings asked for
  int outputSampleRate() const;      ///< the rate delivered (valid after startReading)
  int outputChannelCount() const;    ///< the channels delivered (valid after startReading)
  /// The next block of PCM, or nothing at the end, after a failure or before startReading.
  std::optional<AudioBuffer> copyNextBuffer();

 private:
  friend class AssetReader;
  AudioTrackOutput(AssetReader* reader, AssetTrack track, AudioOutputSettings settings);
  std::optional<MediaError> open(const QString& path, const MediaTimeRange& range) override;
  struct State;
  AudioOutputSettings settings_;
  std::unique_ptr<State> state_;
};

class AssetReader {
 public:
  enum class Status { Unknown, Reading, Completed, Failed, Cancelled };

  /// A reader on ASSET; fails when the asset cannot be probed (missing file, not media, not local).
  static MediaResult<std::unique_ptr<AssetReader>> create(std::shared_ptr<Asset> asset);
  ~AssetReader();
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  const std::shared_ptr<Asset>& asset() const { return asset_; }  ///< the asset read

  /// Restricts reading to RANGE (asset time). Only before startReading. An invalid range or one
  /// with an infinite duration reads to the end.
  void setTimeRange(const MediaTimeRange& range);
  MediaTimeRange timeRange() const { return timeRange_; }  ///< the range set (invalid: all)

  /// True when an output for TRACK can be added (before startReading, a track of this asset of
  /// the right type).
  bool canAddOutput(const AssetTrack& track, MediaType type) const;
  /// Adds a video output; nothing when canAddOutput says no. The reader owns the output.
  VideoTrackOutput* addVideoOutput(const AssetTrack& track, VideoOutputSettings settings = {});
  /// Adds an audio output; nothing when canAddOutput says no. The reader owns the output.
  AudioTrackOutput* addAudioOutput(const AssetTrack& track, AudioOutputSettings settings = {});

  /// Opens every output's demuxer and decoder. False (status Failed, error set) when one cannot
  /// start or when there is no output.
  bool startReading();
  /// Stops reading: outputs return nothing from now on; status Cancelled.
  void cancelReading();

  Status status() const;                   ///< Reading until every output ended or one failed
  std::optional<MediaError> error() const; ///< the failure, when status() is Failed

 private:
  friend class VideoTrackOutput;
  friend class AudioTrackOutput;
  explicit AssetReader(std::shared_ptr<Asset> asset, std::shared_ptr<const AssetInfo> info);
  void outputFinished();                   // one output reached its end cleanly
  void fail(const MediaError& error);      // one output failed: the whole reader fails
  bool isReading() const;

  std::shared_ptr<Asset> asset_;
  std::shared_ptr<const AssetInfo> info_;
  MediaTimeRange timeRange_;
  std::vector<std::unique_ptr<AssetReaderOutput>> outputs_;
  mutable std::mutex mutex_;
  Status status_ = Status::Unknown;
  std::optional<MediaError> error_;
  int finishedOutputs_ = 0;
};

}  // namespace tovalen
