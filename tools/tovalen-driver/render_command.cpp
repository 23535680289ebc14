// render PNG [preview]: the composed frame at the engine's playhead (at the end of the timeline,
// its last frame, as the canvas shows it there), written as a PNG.
//
// The frame is drawn from the newest rebuild: its drawing instruction for the slice under the
// playhead and, when the timeline has playable video, its composition, whose source frames the
// media layer decodes. Without "preview" the frame is drawn as an export draws it: at the
// project's render size, video clips covering their cells with their zoom and pan, every shape
// and drawing. With "preview" it is drawn as the live preview draws it (the instruction as the
// rebuild made it). Prints {"render": PATH, "width": W, "height": H, "preview": BOOL, "time": S}.
#include "driver.h"

#include "engine/media_names.h"
#include "engine/nolt_editor_engine.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/av/video_composition.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <QImageWriter>
#include <QSaveFile>

namespace tovalen::driver {

namespace {

// A copy of INSTRUCTION drawn as an export draws it.
std::shared_ptr<const NoltVideoInstruction> asExport(const NoltVideoInstruction& instruction) {
  auto copy = std::make_shared<NoltVideoInstruction>(instruction);
  copy->isPreview = false;
  copy->renderSize = instruction.projectRenderSize;
  return copy;
}

// The frame of INSTRUCTION at TIME: through ITEM's composition when it has one, else without
// source frames. A failure names the user's files of the copies and proxies (NAMES) it read.
Frame composedFrame(const std::shared_ptr<PlayerItem>& item, std::shared_ptr<const NoltVideoInstruction> instruction,
                    const MediaTime& time, const MediaNames& names) {
  const std::shared_ptr<const VideoComposition> played = item ? item->videoComposition() : nullptr;
  if (!played || !item->composition()) {
    const MediaResult<Frame> frame = NoltVideoCompositor().renderPixelBuffer(*instruction, time);
    if (!frame) throw CommandError{QStringLiteral("no frame could be made: ") + names.named(frame.error().description)};
    return *frame;
  }
  auto video = std::make_shared<VideoComposition>(*played);
  video->renderSize = QSize(int(instruction->renderSize.width()), int(instruction->renderSize.height()));
  video->instructions = {instruction};
  CompositionRenderer renderer(item->composition(), video, nullptr);
  MediaResult<Frame> frame = renderer.frameAtTime(time);
  if (!frame) throw CommandError{QStringLiteral("rendering failed: ") + names.named(frame.error().description)};
  return frame.value();
}

Command renderCommand("render", "PNG [preview]", 1, 2, [](const QStringList& args) {
  const bool preview = args.size() == 2;
  if (preview && args[1] != QStringLiteral("preview"))
    throw CommandError{QStringLiteral("expected preview or nothing after the file, got ") + args[1]};
  NoltEditorEngine& engine = sharedEngine();
  const MediaTime playhead = engine.currentTime();
  const std::shared_ptr<PlayerItem> item = engine.player() ? engine.player()->currentItem() : nullptr;
  // At the end of the timeline, its last frame, as the canvas shows it there.
  const MediaTime time = item && item->composition()
                             ? shownFrameTime(playhead, item->composition()->duration(), MediaTime::make(1, engine.effectiveFPS()))
                             : playhead;
  std::shared_ptr<const NoltVideoInstruction> instruction;
  for (const CachedInstruction& c : engine.cachedInstructions()) {
    if (c.instruction && c.timeRange.containsTime(time)) {
      instruction = c.instruction;
      break;
    }
  }
  if (!instruction) throw CommandError{QStringLiteral("no slice of the timeline holds the playhead")};
  if (!preview) instruction = asExport(*instruction);
  const Frame frame = composedFrame(item, instruction, time, MediaNames(engine.tracks()));

  const QString path = resolvePath(args[0]);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !QImageWriter(&file, "png").write(frame.toImage()) || !file.commit())
    throw CommandError{QStringLiteral("could not write ") + path};
  printJson({{"render", path.toStdString()},
             {"width", frame.width()},
             {"height", frame.height()},
             {"preview", preview},
             {"time", playhead.seconds()}});
});

}  // namespace

}  // namespace tovalen::driver
