// NoltVideoCompositor: the custom compositor of every video composition the editor builds.
//
// A stand-in until the full compositor lands: over the dark grey background it draws the lowest
// video clip of the slice that has a picture at the frame's time (the first of the instruction's
// `videoTracks` whose composition track gives a source frame), scaled to fit the render size and
// centred, and nothing else. Requests are drawn on the calling thread and finished before
// `startVideoCompositionRequest` returns; frames share no state, so any number may run at once.
// The engine also keeps a private instance and draws image-only timelines through
// `renderPixelBuffer`, without source frames.
#pragma once

#include "core/media_time.h"
#include "platform/av/frame.h"
#include "platform/av/video_composition.h"

#include <QColor>

#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class NoltVideoInstruction;

class NoltVideoCompositor : public VideoCompositing {
 public:
  /// The decoded frame of a composition track at the frame's time, or nothing.
  using SourceFrame = std::function<std::optional<Frame>(int32_t trackID)>;

  /// The background every frame is drawn over: opaque grey (0.1, 0.1, 0.1).
  static QColor backgroundColor();

  std::vector<PixelFormat> sourcePixelFormats() const override;
  /// Draws the request's frame and finishes it before returning: an instruction of another
  /// class gives an opaque black frame; without an output frame the request fails with an error
  /// of domain "Tovalen" (code 1 for a NoltVideoInstruction, 0 for another class).
  void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) override;

  /// Draws INSTRUCTION at TIME into OUT (RGBA8, any size); SOURCEFRAME may be empty (no video).
  void renderFrame(Frame& out, const NoltVideoInstruction& instruction, const MediaTime& time,
                   const SourceFrame& sourceFrame) const;
  /// A new frame of the instruction's render size (each side at least 1) holding INSTRUCTION
  /// drawn at TIME without source frames; nothing when no frame could be made.
  std::optional<Frame> renderPixelBuffer(const NoltVideoInstruction& instruction, const MediaTime& time) const;
};

}  // namespace tovalen
