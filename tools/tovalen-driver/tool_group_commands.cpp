// The top bar's create and effects groups, their popovers and the Page Flip card, headless: each
// command does what its control does (the playhead read when it runs) and leaves the view
// state's flags as the control leaves them.
//
//   add-text-at-playhead                     "New Title" at the playhead on a new lane
//   add-shape-at-playhead KIND               rectangle, roundedRectangle, ellipse, line or arrow
//   toggle-draw-mode                         leaves draw mode, or enters it on the first drawing
//                                            track (else a new drawing layer at the playhead)
//   toggle-auto-masking                      "Update AI Masking" of the selected clip
//   toggle-tracking-mode                     the engine's tracking mode (region reset when on)
//   toggle-mute-selected                     "Toggle Mute" of the selected clip
//   swap-aspect-ratio                        "Toggle Aspect Ratio"
//   apply-transition-to-following-clip apply-cross-dissolve|apply-dip-to-black SECONDS
//                                            a duration button of the transition popover; prints
//                                            {"applied": whether a following clip was found}
//   apply-listed-style NAME                  a row of the style list ("Cartoon", "B&W Noir", ...)
//   apply-page-flip page-curl|paper-slide ID true|false
//                                            the Page Flip card for clip ID, whole lane or not
// `state` shows each track's layoutPreference and requiresAutoMasking and the engine's
// isTrackingModeActive and activeTrackingROI.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using Json = nlohmann::ordered_json;

Command addTextAtPlayhead("add-text-at-playhead", "", 0, 0,
                          [](const QStringList&) { sharedViewState().addTextAtPlayhead(); });

Command addShapeAtPlayhead("add-shape-at-playhead", "KIND", 1, 1, [](const QStringList& args) {
  const auto kind = shapeTypeNamed(args[0]);
  if (!kind) throw CommandError{QStringLiteral("expected rectangle, roundedRectangle, ellipse, line or arrow, got ") + args[0]};
  sharedViewState().addShapeAtPlayhead(*kind);
});

Command toggleDrawMode("toggle-draw-mode", "", 0, 0, [](const QStringList&) { sharedViewState().toggleDrawMode(); });

Command toggleAutoMasking("toggle-auto-masking", "", 0, 0,
                          [](const QStringList&) { sharedViewState().toggleAutoMasking(); });

Command toggleTrackingMode("toggle-tracking-mode", "", 0, 0,
                           [](const QStringList&) { sharedViewState().toggleTrackingMode(); });

Command toggleMuteSelected("toggle-mute-selected", "", 0, 0,
                           [](const QStringList&) { sharedViewState().toggleMuteSelected(); });

Command swapAspectRatio("swap-aspect-ratio", "", 0, 0, [](const QStringList&) { sharedViewState().swapAspectRatio(); });

Command applyTransitionToFollowingClip(
    "apply-transition-to-following-clip", "apply-cross-dissolve|apply-dip-to-black SECONDS", 2, 2,
    [](const QStringList& args) {
      TransitionKind kind;
      if (args[0] == QLatin1String("apply-cross-dissolve")) {
        kind = TransitionKind::crossDissolve;
      } else if (args[0] == QLatin1String("apply-dip-to-black")) {
        kind = TransitionKind::dipToBlack;
      } else {
        throw CommandError{QStringLiteral("expected apply-cross-dissolve or apply-dip-to-black, got ") + args[0]};
      }
      const double seconds = parseNumber(args[1]);
      EditorViewState& view = sharedViewState();
      const bool applied = followingClip(view.engine().tracks(), view.engine().selectedTrackID()).has_value();
      view.applyTransitionAndClose(kind, seconds);
      printJson(Json{{"applied", applied}});
    });

Command applyListedStyle("apply-listed-style", "NAME", 1, 1, [](const QStringList& args) {
  const auto style = enumFromRawValue<TrackStyle>(args[0]);
  if (!style) throw CommandError{QStringLiteral("not a style: ") + args[0]};
  sharedViewState().applyListedStyle(*style);
});

Command applyPageFlip("apply-page-flip", "page-curl|paper-slide ID true|false", 3, 3, [](const QStringList& args) {
  ImageTransition transition;
  if (args[0] == QLatin1String("page-curl")) {
    transition = ImageTransition::pageCurl;
  } else if (args[0] == QLatin1String("paper-slide")) {
    transition = ImageTransition::paperSlide;
  } else {
    throw CommandError{QStringLiteral("expected page-curl or paper-slide, got ") + args[0]};
  }
  const QUuid id = parseTrackID(args[1]);
  const bool wholeLane = parseFlag(args[2]);
  EditorViewState& view = sharedViewState();
  for (const EditorTrack& t : view.engine().tracks()) {
    if (t.id() != id) continue;
    const EditorTrack clip = t;  // the card's copy
    view.applyPageFlip(transition, clip, wholeLane);
    return;
  }
  throw CommandError{QStringLiteral("no clip has the id ") + args[1]};
});

}  // namespace
