// Still images of an asset's first video track at chosen times.
//
// For each requested time the generator gives the picture a frame at that time shows, of frames
// at the track's own rate (as ffmpeg takes it): the picture the rule every reader follows puts on
// it (core/frame_grid.h), settled from the picture showing at the time; for a track whose rate is
// not known, the picture showing at the time.
// It seeks to the keyframe before the time (or goes on from where it stands) and decodes forward
// to the first picture after the time, passing over on the way the pictures nothing refers to.
// The tolerances only matter where no picture shows at the time: before the first picture the
// first one stands within the tolerance after it, and past the last picture the last one within
// the tolerance before it.
// A picture the decoder reports as damaged is given out as decoded (its damage concealed) unless
// the generator refuses damaged pictures.
// Requests in ascending order reuse the decoder's position instead of seeking again. Pictures come
// in their samples' shape (`AssetTrack::sampleAspect`: a DVD's 720 x 576 samples of a 16:9
// picture as 1024 x 576), as the track's readers show them; pictures turned by quarter turns are
// scaled to their fitted size while they are converted from YUV.
//
// `copyImage` blocks (for workers); `generateImages` works through a list on a worker and hands
// each result to the main thread, in ascending requested-time order, while the context lives.
#pragma once

#include "platform/av/asset.h"
#include "core/media_error.h"
#include "core/media_time.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class ImageGenerator {
 public:
  /// One generated image (or why there is none).
  struct Result {
    MediaTime requestedTime;           ///< the time asked for
    QImage image;                      ///< the picture (RGBA8888), null on failure
    MediaTime actualTime;              ///< presentation time of the picture returned
    std::optional<MediaError> error;   ///< set when there is no image
  };

  /// A generator on ASSET's first video track. No I/O until the first image is asked for.
  explicit ImageGenerator(std::shared_ptr<Asset> asset);
  ~ImageGenerator();
  ImageGenerator(const ImageGenerator&) = delete;
  ImageGenerator& operator=(const ImageGenerator&) = delete;

  /// Turn the pictures upright with the track's preferred transform (its quarter turns and
  /// mirrors, as the track's readers show them).
  bool appliesPreferredTrackTransform = false;
  /// Fit images inside this size keeping the aspect ratio (only ever scaled down); a zero
  /// dimension is not limited.
  QSize maximumSize;
  /// How much earlier than the requested time the picture may be, where none shows at the time.
  MediaTime requestedTimeToleranceBefore = MediaTime::positiveInfinity();
  /// How much later than the requested time the picture may be, where none shows at the time.
  MediaTime requestedTimeToleranceAfter = MediaTime::positiveInfinity();
  /// Decoder and converter threads (0: automatic); read when the first image is made.
  int threadCount = 0;
  /// Never give out a picture the decoder reported as damaged: the next clean one within the
  /// tolerance after the time stands in for it, or there is no image (for thumbnails, where a
  /// missing tile is better than garbage).
  bool refusesDamagedPictures = false;

  /// The image at TIME, blocking.
  Result copyImage(const MediaTime& time);

  /// Generates the images at TIMES (sorted ascending first) on a worker; EACH runs on the main
  /// thread for every result, then DONE; nothing runs once CONTEXT is gone. The settings are
  /// those at the time of the call.
  void generateImages(std::vector<MediaTime> times, QObject* context, std::function<void(const Result&)> each,
                      std::function<void()> done = {});
  /// Stops pending asynchronous generation; results not yet made are not delivered.
  void cancelAllImageGeneration();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Asset> asset_;
};

}  // namespace tovalen
