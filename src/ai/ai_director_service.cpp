/*
 * Turns subtitle cues into timed image prompts through a text model, and also fetches a style
 * description from a file or an image. A scene run is a chain of asynchronous requests: first a
 * character sheet, then one request per block of cues, each sent after the previous reply has been
 * decoded and timed. The run's state lives in a shared Run, and a callback acts only while run_
 * still points to its own. Style calls are tracked apart in styleCalls_, but report through the
 * same processing and error properties.
 */
#include "ai/ai_director_service.h"

#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "platform/system/console_log.h"

#include <QPointer>

#include <utility>

namespace tovalen::ai {

namespace {

// How a failure reads in the log: its text with where it came from.
QString directorErrorLogText(const MediaError& error) {
  return ConsoleLog::outside(error.description) + QStringLiteral(" (") + error.domain + QLatin1Char(' ') +
         QString::number(error.code) + QLatin1Char(')');
}

}  // namespace

// Everything one scene run needs between its requests. The pending callback shares ownership, so
// it outlives run_ being reset, and its address serves as the run's identity.
struct AIDirectorService::Run {
  QList<SubtitleCue> cues;
  QString style;
  std::optional<QString> userInstructions;
  QString densityRange;
  bool concise = false;
  qsizetype blockCount = 0;
  // Moves on only after a block's scenes are accepted, so it is also the number of finished
  // blocks.
  qsizetype nextBlock = 0;
  QList<ScenePrompt> scenes;
  // May be empty. Called once on success or failure, but not when the service is destroyed
  // mid-run.
  std::function<void()> finished;
  ServiceCallHandle call;  ///< the request in flight
};

AIDirectorService::AIDirectorService(GeminiService& gemini, QObject* parent) : QObject(parent), gemini_(gemini) {}

AIDirectorService::~AIDirectorService() {
  // The requests are dropped; their answers, which may come at once, find nothing to touch.
  closing_ = true;
  // Moving run_ out first leaves it null, so a callback fired from inside cancel() fails its run_
  // != run check. QPointer alone would not stop it, because it is cleared only later, in the
  // QObject destructor.
  if (const std::shared_ptr<Run> run = std::move(run_); run && run->call) run->call->cancel();
  // The loop walks a list already detached from the member, and closing_ turns away style
  // callbacks that arrive while it runs.
  for (const ServiceCallHandle& call : std::exchange(styleCalls_, {})) call->cancel();
}

// Like the other setters here, signals on every call without comparing values, so a listener may
// be told of an unchanged one.
void AIDirectorService::setStyleDescription(const QString& style) {
  styleDescription_ = style;
  emit styleDescriptionChanged();
}

void AIDirectorService::setScenePrompts(const QList<ScenePrompt>& scenes) {
  scenePrompts_ = scenes;
  emit scenePromptsChanged();
}

// A null image removes the entry, so the map never holds null portraits set through here.
void AIDirectorService::setCharacterPortrait(const QString& name, const QImage& portrait) {
  if (portrait.isNull()) {
    characterPortraits_.remove(name);
  } else {
    characterPortraits_.insert(name, portrait);
  }
  emit characterPortraitsChanged();
}

void AIDirectorService::setProcessing(bool processing) {
  isProcessing_ = processing;
  emit isProcessingChanged();
}

void AIDirectorService::setError(std::optional<QString> error) {
  error_ = std::move(error);
  emit errorChanged();
}

void AIDirectorService::setCharacterSheet(const QString& sheet) {
  characterSheet_ = sheet;
  emit characterSheetChanged();
}

void AIDirectorService::setExtractedCharacters(const QStringList& names) {
  extractedCharacters_ = names;
  emit extractedCharactersChanged();
}

// Starts a run and returns, usually before any reply; progress shows in the properties, and
// finished marks the end either way. A call made during a run changes nothing and has its finished
// called at once.
void AIDirectorService::generateScenePrompts(const QList<SubtitleCue>& cues, const std::optional<QString>& style,
                                             const std::optional<QString>& userInstructions,
                                             const QString& densityRange, bool conciseForTokenLimit,
                                             std::function<void()> finished) {
  if (run_) {
    // One run at a time: a second one would interleave its blocks with the first.
    if (finished) finished();
    return;
  }
  auto run = std::make_shared<Run>();
  run->cues = cues;
  run->userInstructions = userInstructions;
  run->densityRange = densityRange;
  run->concise = conciseForTokenLimit;
  // Rounds up, so a partial last block counts: with 10 cues to a block, 21 cues give (21 + 9) / 10
  // = 3. No cues give 0 blocks.
  run->blockCount = (cues.size() + kCuesPerBlock - 1) / kCuesPerBlock;
  run->finished = std::move(finished);
  // Set before the signals below, so a listener that answers one by calling this method again
  // meets the one-run check.
  run_ = run;

  setProcessing(true);
  setError(std::nullopt);
  setScenePrompts({});
  // A style passed as an empty string is used as it is; the stored description steps in only when
  // none is passed.
  run->style = style ? *style : styleDescription_;
  setCharacterSheet(QString());
  setExtractedCharacters({});

  QStringList texts;
  texts.reserve(cues.size());
  for (const SubtitleCue& cue : cues) texts.append(cue.text);
  const QString transcript = texts.join(QLatin1Char(' '));
  // With no words there is nobody to describe, so the character request is skipped. Blank cues
  // still go out as blocks, while an empty cue list finishes within this call.
  if (trimSpacesAndTabs(transcript).isEmpty()) {
    sendBlock(run);
    return;
  }
  QPointer<AIDirectorService> self(this);
  run->call = gemini_.generateText(characterSheetInstruction(transcript), kModel,
                                   [self, run](ServiceResult<QString> result) {
                                     // self is tested first because run_ may be read only while
                                     // the service exists.
                                     if (!self || self->run_ != run) return;
                                     run->call.reset();
                                     self->afterCharacterSheet(run, std::move(result));
                                   });
}

// The sheet is an aid, not a requirement: after a failure it stays empty, as the start of the run
// left it, and the blocks go out without the character section.
void AIDirectorService::afterCharacterSheet(const std::shared_ptr<Run>& run, ServiceResult<QString> result) {
  if (result.ok()) {
    setCharacterSheet(result.value());
    setExtractedCharacters(extractCharacterNames(characterSheet_));
    ConsoleLog::line(QStringLiteral("📋 AIDirector: Character sheet — ") +
                     ConsoleLog::outside(graphemePrefix(characterSheet_, 120)) + QStringLiteral("..."));
    ConsoleLog::line(QStringLiteral("📋 AIDirector: Extracted ") + QString::number(extractedCharacters_.size()) +
                     QStringLiteral(" characters: ") +
                     ConsoleLog::outside(extractedCharacters_.join(QStringLiteral(", "))));
  } else {
    ConsoleLog::line(QStringLiteral("⚠️ AIDirector: Character sheet generation failed, continuing without: ") +
                     directorErrorLogText(result.error()));
  }
  sendBlock(run);
}

// Sends the next block or, when none is left, ends the run. Its callback calls it again after each
// good reply, so blocks go strictly one after another and their scenes are appended in transcript
// order.
void AIDirectorService::sendBlock(const std::shared_ptr<Run>& run) {
  const qsizetype index = run->nextBlock;
  if (index >= run->blockCount) {
    finishRun(run);
    return;
  }
  BlockRequest request;
  // mid() stops at the end of the list, so the last block may be shorter.
  request.cues = run->cues.mid(index * kCuesPerBlock, kCuesPerBlock);
  request.style = run->style;
  request.userInstructions = run->userInstructions;
  request.densityRange = run->densityRange;
  request.blockIndex = index;
  request.blockCount = run->blockCount;
  request.conciseForTokenLimit = run->concise;
  request.characterSheet = characterSheet_;
  if (run->blockCount >= 2) {
    ConsoleLog::line(QStringLiteral("🎬 AIDirector: Processing chunk ") + QString::number(index + 1) +
                     QLatin1Char('/') + QString::number(run->blockCount) + QStringLiteral(" (") +
                     QString::number(request.cues.size()) + QStringLiteral(" cues)"));
  }
  // first() and last() need a cue to exist; the rounded-up block count guarantees at least one for
  // every index below it.
  const double blockStart = request.cues.first().startTime;
  const double blockEnd = request.cues.last().endTime;
  QPointer<AIDirectorService> self(this);
  run->call = gemini_.generateText(
      blockInstruction(request), kModel, [self, run, blockStart, blockEnd](ServiceResult<QString> result) {
        if (!self || self->run_ != run) return;
        run->call.reset();
        if (!result.ok()) {
          self->failRun(run, result.error());
          return;
        }
        auto decoded = decodeScenes(cleanJSONResponse(result.value()));
        if (!decoded.ok()) {
          self->failRun(run, decoded.error());
          return;
        }
        run->scenes.append(timedScenes(decoded.value(), blockStart, blockEnd));
        // Publishes the scenes so far, so listeners see the list grow block by block, before
        // finishRun closes the gaps.
        self->setScenePrompts(run->scenes);
        ++run->nextBlock;
        self->sendBlock(run);
      });
}

void AIDirectorService::finishRun(const std::shared_ptr<Run>& run) {
  // Done on the joined list, so gaps between the last scene of one block and the first of the next
  // are closed too.
  closeGaps(run->scenes);
  setScenePrompts(run->scenes);
  ConsoleLog::line(QStringLiteral("🎬 AIDirector: Generated ") + QString::number(run->scenes.size()) +
                   QStringLiteral(" scene prompts total"));
  // Cleared before the signal and the callback, so either may start a new run. The Run itself
  // stays alive through the caller's own pointer.
  run_.reset();
  setProcessing(false);
  if (run->finished) run->finished();
}

// Ends the run at the first failed block. Scenes of earlier blocks stay published, with their gaps
// as they were.
void AIDirectorService::failRun(const std::shared_ptr<Run>& run, const MediaError& error) {
  setError(QStringLiteral("Failed to generate prompts: ") + error.description);
  ConsoleLog::line(QStringLiteral("❌ AIDirector: ") + directorErrorLogText(error));
  run_.reset();
  setProcessing(false);
  if (run->finished) run->finished();
}

void AIDirectorService::extractStyleFromFile(const QString& path, std::function<void()> finished) {
  setProcessing(true);
  setError(std::nullopt);
  startStyleCall(
      [&](auto done) { return gemini_.extractStyleFromFile(path, std::move(done)); }, true, std::move(finished));
}

void AIDirectorService::extractStyleFromImage(const QImage& image, std::function<void()> finished) {
  setProcessing(true);
  setError(std::nullopt);
  startStyleCall(
      [&](auto done) { return gemini_.extractStyleFromImage(image, std::move(done)); }, false, std::move(finished));
}

// Calls start with a completion callback and keeps the returned handle for the destructor to
// cancel. On failure the stored style is kept and only the error changes.
template <class Start>
void AIDirectorService::startStyleCall(Start start, bool logged, std::function<void()> finished) {
  QPointer<AIDirectorService> self(this);
  // The callback needs the handle that start returns only after taking the callback, so both share
  // this holder, which is filled afterwards.
  auto slot = std::make_shared<ServiceCallHandle>();
  *slot = start([self, slot, logged, finished = std::move(finished)](ServiceResult<QString> result) {
    if (!self || self->closing_) return;
    self->styleCalls_.removeOne(*slot);
    if (result.ok()) {
      self->setStyleDescription(result.value());
      if (logged) {
        ConsoleLog::line(QStringLiteral("🎨 AIDirector: Style extracted — ") +
                         ConsoleLog::outside(graphemePrefix(self->styleDescription_, 80)) + QStringLiteral("..."));
      }
    } else {
      self->setError(result.error().description);
    }
    self->setProcessing(false);
    if (finished) finished();
  });
  // A call that has already finished, perhaps within start itself, is not stored, since its
  // callback has run and could no longer remove it.
  if (*slot && !(*slot)->isFinished()) styleCalls_.append(*slot);
}

}  // namespace tovalen::ai
