// The inspector's analysis cards, as their controls act through the window's view state:
//   clamp-tracking-duration            the tracking card came on screen: the length becomes what
//                                      its slider offers; prints {"trackingDuration": s,
//                                      "maxAvailable": s, "sliderEnd": s}
//   start-motion-tracking              "Motion Track (Beta)"; waits until the run is over
//   set-caption-language CODE          the Auto-Captions card's picker (the code as given)
//   generate-captions ID               "Generate Captions" on the clip ID; waits
//   set-speech-settings LANG RATE PITCH
//                                      the AI Voice Generator card's picker and sliders
//   generate-voice ID                  "Generate Voice" on the text clip ID; waits
//   request-ai-image                   "AI Generated Image": posts its notification
//   request-ai-story-images ID         "AI Story to Images" on the text clip ID
// Each start prints the view state's busy flag as the run left it; failures of the runs are the
// services' own log lines, as the cards show nothing more.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"

#include <cmath>

namespace {
using namespace tovalen;
using namespace tovalen::driver;

const EditorTrack& trackArgument(const QString& text) {
  const QUuid id = parseTrackID(text);
  for (const EditorTrack& t : sharedEngine().tracks())
    if (t.id() == id) return t;
  throw CommandError{QStringLiteral("no track ") + text};
}

float finiteArgument(const QString& text) {
  const double v = parseNumber(text);
  if (!std::isfinite(v)) throw CommandError{QStringLiteral("expected a finite number, got ") + text};
  return float(v);
}

Command clampTrackingDuration("clamp-tracking-duration", "", 0, 0, [](const QStringList&) {
  EditorViewState& view = sharedViewState();
  view.clampTrackingDurationToAvailable();
  printJson({{"trackingDuration", sharedEngine().trackingDuration()},
             {"maxAvailable", sharedEngine().maxAvailableTrackingDuration()},
             {"sliderEnd", view.trackingDurationSliderEnd()}});
});

Command startMotionTracking("start-motion-tracking", "", 0, 0, [](const QStringList&) {
  bool done = false;
  sharedViewState().startMotionTracking([&done] { done = true; });
  waitLong(done, "start-motion-tracking");
  printJson({{"isTracking", sharedViewState().isTracking()},
             {"isTrackingModeActive", sharedEngine().isTrackingModeActive()}});
});

Command setCaptionLanguage("set-caption-language", "CODE", 1, 1,
                           [](const QStringList& args) { sharedViewState().setCaptionLanguage(args.at(0)); });

Command generateCaptions("generate-captions", "ID", 1, 1, [](const QStringList& args) {
  bool done = false;
  sharedViewState().generateCaptions(parseTrackID(args.at(0)), [&done] { done = true; });
  waitLong(done, "generate-captions");
  printJson({{"isGeneratingCaptions", sharedViewState().isGeneratingCaptions()}});
});

Command setSpeechSettings("set-speech-settings", "LANG RATE PITCH", 3, 3, [](const QStringList& args) {
  EditorViewState& view = sharedViewState();
  const float rate = finiteArgument(args.at(1));
  const float pitch = finiteArgument(args.at(2));
  // The card's sliders hold their values in their ranges.
  if (rate < 0.2f || rate > 0.8f) throw CommandError{QStringLiteral("the speed runs from 0.2 to 0.8")};
  if (pitch < 0.5f || pitch > 2.0f) throw CommandError{QStringLiteral("the pitch runs from 0.5 to 2.0")};
  view.setTtsLanguage(args.at(0));
  view.setTtsRate(rate);
  view.setTtsPitch(pitch);
});

Command generateVoice("generate-voice", "ID", 1, 1, [](const QStringList& args) {
  bool done = false;
  sharedViewState().generateVoice(trackArgument(args.at(0)), [&done] { done = true; });
  waitLong(done, "generate-voice");
  printJson({{"isGeneratingSpeech", sharedViewState().isGeneratingSpeech()}});
});

Command requestAIImage("request-ai-image", "", 0, 0, [](const QStringList&) { sharedViewState().requestAIImage(); });

Command requestAIStoryImages("request-ai-story-images", "ID", 1, 1, [](const QStringList& args) {
  sharedViewState().requestAIStoryImages(trackArgument(args.at(0)));
});

}  // namespace
