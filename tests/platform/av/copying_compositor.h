// A compositor for tests: draws the first required source frame that is there (of the render
// size), else black.
#pragma once

#include "platform/av/video_composition.h"

#include <cstring>
#include <optional>
#include <vector>

namespace tovalen::test {

class CopyingCompositor : public VideoCompositing {
 public:
  void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) override {
    // Tests may keep every frame, so the context's pool can run dry.
    std::optional<Frame> out = request->renderContext().newPixelBuffer();
    if (!out) out = Frame::allocate(request->renderContext().size().width(), request->renderContext().size().height());
    std::memset(out->data(), 0, static_cast<size_t>(out->stride()) * static_cast<size_t>(out->height()));
    for (int32_t id : request->videoCompositionInstruction()->requiredSourceTrackIDs.value_or(std::vector<int32_t>{})) {
      if (auto source = request->sourceFrameByTrackID(id)) {
        for (int y = 0; y < out->height(); ++y)
          std::memcpy(out->scanLine(y), source->constScanLine(y), static_cast<size_t>(out->width()) * 4);
        break;
      }
    }
    request->finishWithComposedVideoFrame(std::move(*out));
  }
};

}  // namespace tovalen::test
