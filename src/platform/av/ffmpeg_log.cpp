#include "platform/av/ffmpeg_log.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tovalen {

void quietFFmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace tovalen
