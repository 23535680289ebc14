/*
 * Computes how many frame threads a byte budget allows and how large a 4:2:0 picture is.
 */
#include "platform/av/picture_budget.h"

#include <algorithm>

namespace tovalen {

namespace {

// FFmpeg's automatic choice: one thread per core and one more, at most this many.
constexpr int kMostAutomaticThreads = 16;

}  // namespace

CodecThreads codecThreadsWithin(int asked, int64_t pictureBytes, int64_t budget, int picturesPerThread, int cores) {
  const int wanted = asked > 0 ? asked : std::min(std::max(cores, 1) + 1, kMostAutomaticThreads);
  const int64_t perThread = std::max<int64_t>(pictureBytes, 1) * std::max(picturesPerThread, 1);
  const int64_t fit = std::max<int64_t>(budget, 0) / perThread;
  // ASKED goes back as given, so 0 still leaves the choice to the codec.
  if (fit >= wanted) return {asked, true};
  if (fit >= 2) return {static_cast<int>(fit), true};
  return {asked, false};
}

int64_t yuv420Bytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Odd sides round up: 5 x 3 gives 15 + 2 x 6 = 27 bytes.
  const int64_t chroma = int64_t((width + 1) / 2) * ((height + 1) / 2);
  return int64_t(width) * height + 2 * chroma;
}

}  // namespace tovalen
