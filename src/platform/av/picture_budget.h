// Byte budgets of the pictures in flight.
//
// Pictures are what fills memory when media is large: an 8192 x 8192 picture takes 100 MB in
// 4:2:0 and 256 MB in RGBA, so a queue or a set of frame threads sized by counts that suit 1080p
// holds gigabytes of it. So every queue of pictures is bounded by bytes as well as by count and
// always takes one picture, so that pictures of any size still flow; and a codec gets fewer frame
// threads when the pictures its threads hold would pass the codec's budget.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovalen {

/// The bound of a queue of pictures: at most `maxCount` entries and `maxBytes` of pictures, but
/// one entry always fits, however large.
struct PictureQueueBound {
  size_t maxCount = 1;   ///< entries at most
  int64_t maxBytes = 0;  ///< bytes of pictures at most (one picture may pass it alone)

  /// Whether a picture of INCOMING bytes may join COUNT entries that hold QUEUED bytes.
  bool admits(size_t count, int64_t queued, int64_t incoming) const {
    return count == 0 || (count < maxCount && queued + incoming <= maxBytes);
  }
  /// Whether one more entry may be made, for a producer that learns its size only once it is
  /// made: while COUNT entries hold fewer than `maxBytes` (the next one may pass it once).
  bool hasRoom(size_t count, int64_t queued) const { return count == 0 || (count < maxCount && queued < maxBytes); }
};

/// How a codec's work is spread over threads.
struct CodecThreads {
  int count = 0;              ///< threads (0: the codec's automatic choice)
  bool frameThreads = true;   ///< frame threads allowed (else slice threads only)

  bool operator==(const CodecThreads&) const = default;
};

/// The threads of a codec whose pictures take PICTUREBYTES each, within BUDGET bytes, when every
/// frame thread holds about PICTURESPERTHREAD pictures of its own: ASKED (0: automatic, one per
/// core and one more, at most 16, as FFmpeg chooses) frame threads when they fit, else as many as
/// fit; when not even two fit, no frame threads at all but ASKED slice threads, which share one
/// picture. CORES is the number of processors.
CodecThreads codecThreadsWithin(int asked, int64_t pictureBytes, int64_t budget, int picturesPerThread, int cores);

/// Bytes of a 4:2:0 picture of WIDTH x HEIGHT (0 for an empty size).
int64_t yuv420Bytes(int width, int height);

}  // namespace tovalen
