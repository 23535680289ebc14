// The inspector's analysis cards over the engine and the speech service: motion tracking,
// captions from speech, a voice-over of a text clip, and the requests for the AI sheets.
#include "ui/editor/state/editor_notifications.h"
#include "ui/editor/state/editor_view_state.h"

#include "engine/nolt_editor_engine.h"
#include "engine/tts_service.h"
#include "platform/system/console_log.h"
#include "platform/system/notification_center.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// The longest analysis the tracking card's slider offers.
constexpr double kLongestTrackingSlider = 60;
// The shortest, which is also the least the engine reports as available.
constexpr double kShortestTracking = 0.1;

// Runs DONE when given.
void runDone(const std::function<void()>& done) {
  if (done) done();
}

}  // namespace

double EditorViewState::trackingDurationSliderEnd() const {
  const double available = engine_.maxAvailableTrackingDuration();
  return std::clamp(std::isfinite(available) ? available : kShortestTracking, kShortestTracking,
                    kLongestTrackingSlider);
}

void EditorViewState::clampTrackingDurationToAvailable() {
  // The analysis covers what the slider shows: with more than a minute left it is the minute.
  engine_.setTrackingDuration(trackingDurationSliderEnd());
}

void EditorViewState::startMotionTracking(std::function<void()> done) {
  if (isTracking_) {
    runDone(done);
    return;
  }
  setIsTracking(true);
  std::weak_ptr<bool> alive = alive_;
  engine_.runMotionTracking([this, alive, done = std::move(done)] {
    if (!alive.lock()) return;
    setIsTracking(false);
    runDone(done);
  });
}

void EditorViewState::generateCaptions(const QUuid& trackID, std::function<void()> done) {
  if (isGeneratingCaptions_) {
    runDone(done);
    return;
  }
  setIsGeneratingCaptions(true);
  std::weak_ptr<bool> alive = alive_;
  // The language is handed on as chosen; a language the recognizer has no model for ends in the
  // engine's failure line, with nothing added.
  engine_.generateAutoCaptions(trackID, captionLanguage_, [this, alive, done = std::move(done)] {
    if (!alive.lock()) return;
    setIsGeneratingCaptions(false);
    runDone(done);
  });
}

void EditorViewState::generateVoice(const EditorTrack& track, std::function<void()> done) {
  if (!track.textPayload || track.textPayload->isEmpty() || isGeneratingSpeech_) {
    runDone(done);
    return;
  }
  setIsGeneratingSpeech(true);
  // The text and the start as they are at the press: an edit or move meanwhile changes neither.
  const QString text = *track.textPayload;
  const MediaTime start = track.startTimeInTimeline;
  if (!speechService_) speechService_ = TTSService::shared();
  std::weak_ptr<bool> alive = alive_;
  // The service outlives its call, whatever becomes of this window meanwhile.
  std::shared_ptr<TTSService> service = speechService_;
  service->generateSpeech(
      text, ttsRate_, ttsPitch_, ttsLanguage_, this,
      [this, alive, service, start, done = std::move(done)](TTSService::Result result) {
        if (!alive.lock()) return;
        if (!result) {
          ConsoleLog::line(QStringLiteral("⚠️ TTS Error: ") + ConsoleLog::outside(result.error().description));
          setIsGeneratingSpeech(false);
          runDone(done);
          return;
        }
        engine_.loadMedia(QUrl::fromLocalFile(result.value()), start, [this, alive, done] {
          if (!alive.lock()) return;
          setIsGeneratingSpeech(false);
          runDone(done);
        });
      });
}

void EditorViewState::requestAIImage() {
  NotificationCenter& center = postingCenter_ ? *postingCenter_ : NotificationCenter::instance();
  center.post(QString::fromLatin1(Notifications::TriggerAIImage));
}

void EditorViewState::requestAIStoryImages(const EditorTrack& track) {
  if (!track.textPayload || track.textPayload->isEmpty()) return;
  NotificationCenter& center = postingCenter_ ? *postingCenter_ : NotificationCenter::instance();
  center.post(QString::fromLatin1(Notifications::TriggerAIBatchFromTranscript),
              {{QString::fromLatin1(Notifications::LayerIndexKey),
                QVariant::fromValue<int>(static_cast<int>(track.layerIndex))}});
}

void EditorViewState::setSpeechService(std::shared_ptr<TTSService> service) { speechService_ = std::move(service); }

void EditorViewState::setPostingCenter(NotificationCenter* center) { postingCenter_ = center; }

void EditorViewState::setAIImageSheetPresented(bool presented) {
  store(aiImageSheetPresented_, presented, &EditorViewState::aiImageSheetPresentedChanged);
}

void EditorViewState::setAIStorySheetPresented(bool presented) {
  store(aiStorySheetPresented_, presented, &EditorViewState::aiStorySheetPresentedChanged);
}

}  // namespace tovalen
