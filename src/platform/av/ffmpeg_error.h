// FFmpeg's error codes as the media layer's errors.
#pragma once

#include "core/media_error.h"

#include <QString>

namespace tovalen {

/// An error from an FFmpeg return value, with CONTEXT put before FFmpeg's own text.
MediaError mediaErrorFromAV(int averror, const QString& context);

/// FFmpeg's text for AVERROR.
QString averrorText(int averror);

}  // namespace tovalen
