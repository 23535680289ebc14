// Private state of AssetWriter and its inputs (not for use outside the writer's own files).
#pragma once

#include "platform/av/asset_writer.h"
#include "platform/av/frame.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tovalen {

MediaError writerError(int code, const QString& text);

struct AssetWriterInput::Impl {
  AssetWriter::Impl* w = nullptr;
  bool video = true;
  VideoWriterSettings vs;
  AudioWriterSettings as;

  AVCodecContext* enc = nullptr;
  AVStream* st = nullptr;
  AVPacket* pkt = nullptr;
  AVRational frameRate{30, 1};
  int64_t frameDuration = 1;  // one frame in the encoder's time base

  // Video: the converted picture, reused when the same pixels (by serial) come again. Its
  // buffers come from a pool: the encoder's frame threads hold several pictures at once, and
  // fresh memory for each would be faulted in page by page.
  AVFrame* pic = nullptr;
  AVBufferPool* picturePool = nullptr;
  uint64_t lastIdentity = 0;
  int64_t lastPts = INT64_MIN;
  // The durations pictures in the encoder were appended with, by their pts (encoder time base),
  // for their packets; pictures without one get frameDuration.
  std::map<int64_t, int64_t> pictureDurations;
  SwsContext* sws = nullptr;  // into the encoder's format, for sources of this kind
  int swsW = 0, swsH = 0, swsFmt = -1, swsFull = -1;
  const int* swsInv = nullptr;

  // Audio: resampler into the encoder's layout, then whole encoder frames from a FIFO. Samples
  // are placed on the file's time line (in output samples from the session start) by the times
  // they come with: holes become silence, overlaps are cut.
  SwrContext* swr = nullptr;
  int swrInRate = 0, swrInChannels = 0, swrInFmt = -1;
  AVAudioFifo* fifo = nullptr;
  AVFrame* aframe = nullptr;
  int64_t samplesQueued = 0;  // samples put into the FIFO: the time line position of its end
  int64_t samplesSent = 0;    // samples handed to the encoder
  int64_t audioNext = 0;      // time line position of the next sample out of the resampler
  bool audioStarted = false;
  static constexpr int64_t kAudioPositionLimit = INT64_MAX / 4;  // keeps position sums in range

  std::mutex appendMutex;  // one append or flush at a time
  bool finishing = false;  // under appendMutex

  // Under the writer's state mutex.
  bool finished = false;
  double endSeconds = 0.0;

  std::thread worker;
  std::atomic<std::thread::id> workerId{};  // set by the worker itself when it starts

  ~Impl();
  // Opens ENC with CODEC and adds its stream to the file (time base and parameters copied).
  bool openEncoderStream(const AVCodec* codec, bool globalHeader, QString* why);
  bool openVideo(bool globalHeader, QString* why);
  bool openAudio(bool globalHeader, QString* why);
  bool freshPicture();  // PIC on buffers of its own from the pool
  bool encodePicture(const PictureView& p);
  bool convertPicture(const PictureView& p);
  bool encodePcm(const void* const* planes, int frames, PcmFormat format, int channels, int rate,
                 const MediaTime& time);
  bool placeSamples(uint8_t* const* data, int count);  // COUNT converted samples at audioNext
  bool writeSilence(int64_t count);                     // COUNT silent samples, encoded piecewise
  bool flushResampler();                                // places what the resampler holds back
  bool drainFifo(bool all);
  bool sendFrame(AVFrame* f);
  void flush();
};

struct AssetWriter::Impl {
  QString path;
  QString tempPath;
  std::atomic<int> partialLock{-1};  // holds the partial's lock while it exists (PartialFile)
  MediaFileType type = MediaFileType::mp4;
  AVFormatContext* oc = nullptr;
  MediaTime sessionStart = MediaTime::zero();
  std::vector<std::unique_ptr<AssetWriterInput>> inputs;
  bool ownMetadata = false;  // keys of our own were set: written as such

  mutable std::mutex m;  // status, error, readiness
  std::condition_variable cv;
  AssetWriterStatus status = AssetWriterStatus::unknown;
  std::optional<MediaError> err;
  bool stopping = false;

  std::mutex muxMutex;   // the muxer and the file
  std::mutex joinMutex;  // joining the inputs' worker threads

  ~Impl();
  void fail(const MediaError& e);
  bool isWriting() const;
  bool writePacket(AVPacket* pkt);
  void closeFile(bool removeTemp);
  void releasePartialLock();
  void waitForAppends();
  void stopWorkers();
  double minimumOtherEnd(const AssetWriterInput::Impl* self) const;
  bool readyLocked(const AssetWriterInput::Impl* in) const;
  void progressed(AssetWriterInput::Impl* in, double endSeconds);
};

}  // namespace tovalen
