// The composition rebuild: its 50 ms wait and generation rule, the hand-over of the new item to
// the player, the 300 ms debounce of text and style edits, and the live audio mix.
#include "engine/nolt_editor_engine.h"

#include "platform/av/player.h"

#include <QPointer>

#include <chrono>

namespace tovalen {

using namespace std::chrono_literals;

namespace {
constexpr auto kRebuildWait = 50ms;
constexpr auto kTextRebuildWait = 300ms;
}  // namespace

void NoltEditorEngine::setAudioTrackMap(QHash<QUuid, int32_t> v) { store(audioTrackMap_, std::move(v), &NoltEditorEngine::audioTrackMapChanged); }
void NoltEditorEngine::setCachedInstructions(std::vector<CachedInstruction> v) { store(cachedInstructions_, std::move(v), &NoltEditorEngine::cachedInstructionsChanged); }
void NoltEditorEngine::setCompositionError(std::optional<QString> v) { store(compositionError_, std::move(v), &NoltEditorEngine::compositionErrorChanged); }

void NoltEditorEngine::rebuildComposition(Completion done) {
  setCompositionError(std::nullopt);
  ++rebuildReentrancyCounter_;
  emit rebuildReentrancyCounterChanged();
  const int64_t generation = rebuildReentrancyCounter_;
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  // Each request sleeps on its own; only the newest generation goes on after the sleep.
  clock().startTimer(kRebuildWait, [self, generation, done] {
    if (!self) return;
    if (generation != self->rebuildReentrancyCounter_) {
      self->endWork();
      if (done) done();
      return;
    }
    auto item = self->services_.makePlayerItem(self->tracks_, self->masterDuration_);
    self->setAudioTrackMap({});
    self->setCachedInstructions({});
    const bool wasPlaying = self->isPlaying_;
    const MediaTime playhead = self->currentTime_;
    QPointer<Player> handedTo(self->player_);
    self->player_->replaceCurrentItem(std::move(item));
    self->seek(playhead, [self, done, wasPlaying, handedTo] {
      if (!self) return;
      // Playback that ran before the rebuild runs on, at normal speed. A reset during the seek
      // has put a new, empty player in place: starting that one would make its next item play
      // while the engine shows itself stopped.
      if (wasPlaying && handedTo && handedTo == self->player_) self->player_->play();
      self->endWork();
      if (done) done();
    });
  });
}

void NoltEditorEngine::startRebuild() {
  startTask([this](Completion done) { rebuildComposition(std::move(done)); });
}

void NoltEditorEngine::scheduleDebouncedRebuild() {
  QPointer<NoltEditorEngine> self(this);
  textUpdateTask_.start(kTextRebuildWait, [self] {
    if (!self) return;
    self->beginWork();
    self->rebuildComposition([self] { if (self) self->endWork(); });
  });
  emit textUpdateTaskChanged();
}

void NoltEditorEngine::refreshAudioMix() {
  // The player items made so far carry no audio mix; the media composition brings one.
}

}  // namespace tovalen
