// How a constant-frame-rate copy records, in each of its H.264 frames, the picture of the file it
// was made from that the frame shows (`CopiedPicture`): a user-data SEI message (unregistered,
// named by its UUID) that the encoder writes from the frame's side data and the decoder gives
// back as side data of the decoded frame.
#pragma once

#include "platform/av/frame.h"

#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

namespace tovalen {

/// Adds PICTURE to FRAME as the side data libx264 writes as a user-data SEI message (with the
/// encoder's `udu_sei` on); false when no memory is left.
bool addCopiedPicture(AVFrame* frame, const CopiedPicture& picture);

/// The picture FRAME's user-data SEI records, when it holds one of ours that reads whole.
std::optional<CopiedPicture> copiedPictureOf(const AVFrame* frame);

}  // namespace tovalen
