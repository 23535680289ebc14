#include "platform/av/ffmpeg_log.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace tovalen {

namespace {

// Decoders report every damaged packet, and a damaged picture even every damaged block, which
// would bury the log; the readers skip such packets and write one line per file and stream of
// their own. Decoders' messages are therefore left out (the parsers the demuxers run on their
// streams are decoding contexts without a decoder), with those of the helpers that speak for a
// decoder (the picture size checks that refuse a picture over the limit); everything else goes on
// to FFmpeg's printer.
void printWithoutDecoders(void* object, int level, const char* format, va_list args) {
  const void* speaker = object;
  if (speaker) {
    const AVClass* helper = *static_cast<const AVClass* const*>(speaker);
    if (helper && helper->parent_log_context_offset) {
      if (const void* parent = *reinterpret_cast<void* const*>(static_cast<const char*>(speaker) + helper->parent_log_context_offset))
        speaker = parent;
    }
  }
  if (speaker && level > AV_LOG_FATAL && *static_cast<const AVClass* const*>(speaker) == avcodec_get_class()) {
    const auto* context = static_cast<const AVCodecContext*>(speaker);
    if (!context->codec || av_codec_is_decoder(context->codec)) return;
  }
  av_log_default_callback(object, level, format, args);
}

}  // namespace

void quietFFmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(printWithoutDecoders);
  });
}

}  // namespace tovalen
