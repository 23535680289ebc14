// The view state's rules for the top bar's timecode field: hover, click to edit, scrub, Return
// and Escape. The texts and numbers come from timecode.h.
#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/timecode.h"

namespace tovalen {

QString EditorViewState::timecodeReadout() const {
  return timecode::format(engine_.currentTime(), engine_.projectFPS());
}

void EditorViewState::timecodeHoverChanged(bool hovering) { setIsHoveringTimecode(hovering); }

void EditorViewState::beginTimecodeEdit(const QString& readout) {
  if (engine_.tracks().isEmpty()) return;
  // The text is set before the edit flag, so it is already in place when editing turns on.
  setTimecodeInput(readout);
  setIsEditingTimecode(true);
}

void EditorViewState::scrubTimecode(double translationX) {
  if (engine_.tracks().isEmpty()) return;
  // The base is taken once, on a scrub's first move. Later translations are added to it and not to
  // the playhead, which these seeks move; otherwise the offsets would add up.
  if (!timecodeScrubBase_) setTimecodeScrubBase(engine_.currentTime().seconds());
  seekToSeconds(timecode::scrubTarget(*timecodeScrubBase_, translationX, engine_.masterDuration().seconds()));
}

// Must run after each scrub, or the next one would start from the old base.
void EditorViewState::endTimecodeScrub() { setTimecodeScrubBase(std::nullopt); }

void EditorViewState::commitTimecodeInput() {
  // Text that does not parse causes no seek, but the edit still ends.
  const auto target = timecode::parseTimecodeInput(timecodeInput_, engine_.currentTime().seconds(),
                                                   timecode::readoutFrameRate(engine_.projectFPS()));
  if (target) seekToSeconds(*target);
  setIsEditingTimecode(false);
}

void EditorViewState::cancelTimecodeEdit() { setIsEditingTimecode(false); }

void EditorViewState::seekToSeconds(double seconds, std::function<void()> done) {
  // Timescale 600 is the one kMaxSeconds is computed for; change them together.
  engine_.scrubSeek(MediaTime::fromSeconds(seconds, 600), std::move(done));
}

}  // namespace tovalen
