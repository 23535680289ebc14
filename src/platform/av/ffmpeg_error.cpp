/*
 * Wraps an FFmpeg return code in a MediaError, keeping the raw number beside its readable text.
 */
#include "platform/av/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tovalen {

MediaError mediaErrorFromAV(int averror, const QString& context) {
  MediaError e;
  e.domain = QStringLiteral("FFmpeg");
  e.code = averror;
  e.description = context.isEmpty() ? averrorText(averror) : context + QStringLiteral(": ") + averrorText(averror);
  return e;
}

QString averrorText(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // An unknown code still gets a generic text with its number, so the result goes unchecked.
  av_strerror(averror, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

}  // namespace tovalen
