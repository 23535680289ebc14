/*
 * Decides what the story sheet offers and when it moves from one step to the next. User actions
 * end in the shared state or in the AI director, and change signals from both, and from the
 * key-holding services, are merged into one changed() signal, after which a view can read the
 * getters again. Importing or choosing a file goes through a modal panel, and generating prompts
 * goes through a callback; both may finish after this object is gone, so they test a shared alive
 * flag first. Texts and enabled states are computed on request from the state, the director and
 * the keys.
 */
#include "ui/story_sheet/ai_batch_sheet_model.h"

#include "ai/ai_director_service.h"
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "model/json_coding_fwd.h"
#include "platform/image/image_file.h"
#include "platform/system/console_log.h"
#include "platform/system/regular_file.h"
#include "platform/system/worker.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tovalen {

using Backend = AIBatchSheetState::ImageBackend;
using Key = AIBatchSheetState::BackendKey;

AIBatchSheetModel::AIBatchSheetModel(AIBatchSheetInputs inputs, std::shared_ptr<StoryFilePanels> panels,
                                     QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), panels_(std::move(panels)) {
  // The director is mandatory and is used without null tests throughout. The other services may be
  // null, which counts as having no key.
  Q_ASSERT(inputs_.director);
  connect(&state_, &State::changed, this, &AIBatchSheetModel::changed);
  ai::AIDirectorService* d = inputs_.director;
  // One loop variable can hold all these signals because their member pointer types are identical.
  // A signal with different parameters would not fit in this list and needs its own connect.
  for (auto signal : {&ai::AIDirectorService::styleDescriptionChanged, &ai::AIDirectorService::scenePromptsChanged,
                      &ai::AIDirectorService::isProcessingChanged, &ai::AIDirectorService::errorChanged,
                      &ai::AIDirectorService::extractedCharactersChanged,
                      &ai::AIDirectorService::characterPortraitsChanged}) {
    connect(d, signal, this, &AIBatchSheetModel::changed);
  }
  if (inputs_.gemini) connect(inputs_.gemini, &ai::GeminiService::apiKeyChanged, this, &AIBatchSheetModel::changed);
  // The list type is spelled out because the pointers have different classes. Naming the common
  // base converts them, where deduction from the bare list would fail to compile.
  for (ai::HostedImageClient* client : std::initializer_list<ai::HostedImageClient*>{
           inputs_.replicate, inputs_.deepInfra, inputs_.siliconFlow}) {
    if (client) connect(client, &ai::HostedImageClient::apiKeyChanged, this, &AIBatchSheetModel::changed);
  }
  // This client holds a second key with its own signal, so the loop above does not cover it.
  if (inputs_.siliconFlow) {
    connect(inputs_.siliconFlow, &ai::SiliconFlowService::intlApiKeyChanged, this, &AIBatchSheetModel::changed);
  }
}

// Clears the flag before any member is destroyed. Callbacks hold it only weakly: one running
// during destruction reads false, and a later one finds it expired.
AIBatchSheetModel::~AIBatchSheetModel() { *alive_ = false; }

void AIBatchSheetModel::appear() {
  const qsizetype count = inputs_.preloadedCues.size();
  const QString layer = inputs_.sourceTextLayerIndex
                            ? QStringLiteral("Optional(") + QString::number(*inputs_.sourceTextLayerIndex) + QLatin1Char(')')
                            : QStringLiteral("nil");
  ConsoleLog::line(QStringLiteral("📋 AIBatchSheet: onAppear — preloadedCues=") + QString::number(count) +
                   QStringLiteral(", sourceLayer=") + layer);
  // A transcript already in the state wins, so calling this again does not replace an imported
  // file with the timeline's cues. The log line above is written either way.
  if (count == 0 || !state_.transcriptCues().isEmpty()) return;
  state_.setTranscriptCues(inputs_.preloadedCues);
  state_.setTranscriptFileName(QStringLiteral("Timeline transcript (") + QString::number(count) +
                               QStringLiteral(" cues)"));
  ConsoleLog::line(QStringLiteral("📋 AIBatchSheet: Loaded ") + QString::number(count) +
                   QStringLiteral(" cues from transcript track"));
}

void AIBatchSheetModel::dismiss() {
  if (inputs_.dismissAction) inputs_.dismissAction();
}

// --- Setup ------------------------------------------------------------------------------------

bool AIBatchSheetModel::hasGeminiKey() const { return inputs_.gemini && inputs_.gemini->hasAPIKey(); }

bool AIBatchSheetModel::hasBackendKey(Backend backend) const {
  switch (State::keyUsed(backend)) {
    case Key::gemini: return true;  // the Gemini key is asked for on its own
    case Key::siliconFlowChina: return inputs_.siliconFlow && inputs_.siliconFlow->hasAPIKey();
    case Key::siliconFlowIntl: return inputs_.siliconFlow && inputs_.siliconFlow->hasIntlAPIKey();
    case Key::replicate: return inputs_.replicate && inputs_.replicate->hasAPIKey();
    case Key::deepInfra: return inputs_.deepInfra && inputs_.deepInfra->hasAPIKey();
  }
  // Reached only if the key kind matches none of the cases; the key then counts as missing.
  return false;
}

// The Gemini key is required whatever the backend. For a backend that itself uses that key the
// second test is true, so the first alone decides.
bool AIBatchSheetModel::hasRequiredAPIKeys() const {
  return hasGeminiKey() && hasBackendKey(state_.imageBackend());
}

namespace {
// The service whose key BACKEND's requests need, as the warnings and the bar name it.
QString storyKeyServiceName(AIBatchSheetState::ImageBackend backend) {
  switch (AIBatchSheetState::keyUsed(backend)) {
    case Key::siliconFlowChina:
    case Key::siliconFlowIntl: return QStringLiteral("SiliconFlow");
    case Key::replicate: return QStringLiteral("Replicate");
    case Key::deepInfra: return QStringLiteral("DeepInfra");
    // Callers ask for a name only after hasBackendKey() has failed, which it cannot do for this
    // case, so the empty name does not reach a text.
    case Key::gemini: break;
  }
  return {};
}
}  // namespace

// Lists what is missing in a fixed order. With no keys, no cues and a Replicate backend it gives
// "Required: Gemini API key, Replicate API key, transcript" plus the settings hint. With nothing
// missing the list would be empty, so barStatus() has to be asked first.
QString AIBatchSheetModel::missingRequirementsText() const {
  QStringList items;
  if (!hasGeminiKey()) items << QStringLiteral("Gemini API key");
  if (!hasBackendKey(state_.imageBackend())) items << storyKeyServiceName(state_.imageBackend()) + QStringLiteral(" API key");
  if (state_.transcriptCues().isEmpty()) items << QStringLiteral("transcript");
  return QStringLiteral("Required: ") + items.join(QStringLiteral(", ")) + QStringLiteral(" (configure in Settings Ctrl+,)");
}

// Covers the backend's own key only. A missing Gemini key gives no warning here and shows up in
// the bar's text instead.
std::optional<QString> AIBatchSheetModel::keyWarning() const {
  if (hasBackendKey(state_.imageBackend())) return std::nullopt;
  return storyKeyServiceName(state_.imageBackend()) + QStringLiteral(" API key required — configure in Settings (Ctrl+,)");
}

bool AIBatchSheetModel::isSetupEnabled() const { return !director().isProcessing(); }

// The order of the tests is the priority: a running request hides an earlier error, and an error
// hides missing requirements.
AIBatchSheetModel::BarStatus AIBatchSheetModel::barStatus() const {
  if (director().isProcessing()) return BarStatus::processing;
  if (director().error()) return BarStatus::error;
  if (!hasRequiredAPIKeys() || state_.transcriptCues().isEmpty()) return BarStatus::missing;
  return BarStatus::none;
}

QString AIBatchSheetModel::barText() const {
  switch (barStatus()) {
    case BarStatus::processing: return QStringLiteral("AI Director is analyzing your transcript…");
    // The dereference relies on barStatus() having just found an error to be present.
    case BarStatus::error: return *director().error();
    case BarStatus::missing: return missingRequirementsText();
    case BarStatus::none: break;
  }
  return {};
}

// A standing error does not block this, so a failed run can be tried again.
bool AIBatchSheetModel::canGeneratePrompts() const {
  return !state_.transcriptCues().isEmpty() && hasRequiredAPIKeys() && !director().isProcessing();
}

std::optional<QString> AIBatchSheetModel::sourceText() const {
  if (!state_.transcriptFileName()) return std::nullopt;
  return *state_.transcriptFileName() + QStringLiteral(" — ") + QString::number(state_.transcriptCues().size()) +
         QStringLiteral(" cues");
}

std::optional<QString> AIBatchSheetModel::previewText() const {
  if (state_.transcriptCues().isEmpty()) return std::nullopt;
  return QStringLiteral("Preview: \"") + state_.transcriptCues().first().text.left(100) + QStringLiteral("...\"");
}

// Returns nothing when there are no panels, the choice was cancelled or empty, or the model died
// meanwhile. In that last case the caller's own object is gone too, so callers must return at once
// without touching a member.
std::optional<QString> AIBatchSheetModel::askForFile(StoryFilePanels::Kind kind, const QString& message) {
  if (!panels_) return std::nullopt;
  // The panel runs modally: whatever happens meanwhile, the panel stays alive for its call, and
  // a choice made after this model went (its sheet closed) is dropped.
  const std::shared_ptr<StoryFilePanels> panels = panels_;
  // Copied to a local before the panel opens, because members may no longer exist when it returns.
  // The checks after the call use locals only.
  const std::weak_ptr<bool> alive = alive_;
  std::optional<QString> path = panels->openFile(kind, message);
  const std::shared_ptr<bool> live = alive.lock();
  if (!live || !*live || !path || path->isEmpty()) return std::nullopt;
  return path;
}

void AIBatchSheetModel::importTranscript() {
  if (!isSetupEnabled()) return;
  const std::optional<QString> path =
      askForFile(StoryFilePanels::Kind::transcript, QStringLiteral("Select a transcript file (.tts.json, .srt, or .vtt)"));
  if (path) importTranscriptFile(*path);
}

// Replaces the transcript only after the whole file has been read and parsed. Each handled failure
// goes to the director's error and leaves the previous cues and file name in place.
void AIBatchSheetModel::importTranscriptFile(const QString& path) {
  // Only the part after the last dot counts, in lower case: "talk.tts.json" gives "json" and
  // "CLIP.SRT" gives "srt".
  const QString extension = QFileInfo(path).suffix().toLower();
  const auto fail = [this](const QString& why) {
    director().reportError(QStringLiteral("Failed to parse transcript: ") + why);
  };
  QList<SubtitleCue> cues;
  try {
    // Tested before reading, so a file of another type is not opened. Throwing the parser's own
    // error type sends it through the same handler and wording as a parse failure.
    if (extension != u"srt" && extension != u"vtt" && extension != u"json") {
      throw SubtitleParser::ParseError(SubtitleParser::ParseError::Kind::unrecognizedFormat);
    }
    QByteArray bytes;
    // A returned value is the reason for failure; an empty result means the bytes were read.
    if (const std::optional<QString> why = RegularFile::read(path, kMaxTranscriptBytes, &bytes)) return fail(*why);
    cues = SubtitleParser::parseFile(bytes, extension);
  } catch (const SubtitleParser::ParseError& e) {
    return fail(e.description());
  } catch (const JsonCodingError& e) {
    return fail(ConsoleLog::outside(e.description()));
  }
  state_.setTranscriptCues(cues);
  state_.setTranscriptFileName(QFileInfo(path).fileName());
}

// Hands cues, style and instructions to the director, passing an empty style or blank instructions
// as absent rather than as empty text. The step changes in the callback, not here.
void AIBatchSheetModel::generatePrompts() {
  if (!canGeneratePrompts()) return;
  const QString style = director().styleDescription();
  const QString instructions = state_.styleGuide().trimmed();
  std::weak_ptr<bool> alive = alive_;
  director().generateScenePrompts(
      state_.transcriptCues(), style.isEmpty() ? std::nullopt : std::optional<QString>(style),
      instructions.isEmpty() ? std::nullopt : std::optional<QString>(instructions),
      State::sceneRange(state_.detailLevel()), State::isTokenLimited(state_.imageBackend()), [this, alive] {
        // This test must come before any use of the captured object, which the callback does not
        // keep alive.
        const std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live) return;
        // Without scenes the sheet stays on its current step.
        if (!director().scenePrompts().isEmpty()) state_.setCurrentStep(State::Step::prompts);
      });
}

// --- Density, style guide, reference picture ----------------------------------------------------

qsizetype AIBatchSheetModel::imageEstimate(qsizetype cueCount, State::DetailLevel level) {
  const qsizetype per = ai::AIDirectorService::kCuesPerBlock;
  // Division rounded up, with at least one section. If a block held 50 cues, 120 cues would give
  // (120 + 49) / 50 = 3 sections, and 4 typical scenes each would make 12 images.
  const qsizetype sections = std::max<qsizetype>(1, (cueCount + per - 1) / per);
  return sections * State::typicalSceneCount(level);
}

QString AIBatchSheetModel::estimateText() const {
  const qsizetype n = state_.transcriptCues().size();
  const QString range = State::sceneRange(state_.detailLevel());
  if (n == 0) return range + QStringLiteral(" scenes per section of transcript");
  return QStringLiteral("~") + QString::number(imageEstimate(n, state_.detailLevel())) + QStringLiteral(" images for ") +
         QString::number(n) + QStringLiteral(" cues (") + range + QStringLiteral(" scenes per section)");
}

QString AIBatchSheetModel::styleGuidePlaceholder() {
  return QStringLiteral(
      "e.g. \"No text or words on images\", \"Watercolor painting style\", \"Dark cinematic mood\"\u2026");
}

void AIBatchSheetModel::chooseReferenceImage() {
  if (!isSetupEnabled()) return;
  const std::optional<QString> path =
      askForFile(StoryFilePanels::Kind::image, QStringLiteral("Select a reference image for art style"));
  if (!path) return;
  state_.setReferenceImageURL(*path);
  QImage image;
  image::readImageFile(*path, &image);  // a file that does not decode leaves the box empty
  state_.setReferenceImage(image);
  // The director gets the path, not the decoded picture, so it is asked even when decoding here
  // failed.
  director().extractStyleFromFile(*path);
}

void AIBatchSheetModel::handleReferenceImageDrop(const QList<std::shared_ptr<ReferenceImageSource>>& sources) {
  if (!isSetupEnabled()) return;
  std::shared_ptr<ReferenceImageSource> source;
  // The first source that can be loaded is taken and the rest are ignored; null entries are
  // skipped.
  for (const auto& s : sources) {
    if (s && s->canLoadImage()) {
      source = s;
      break;
    }
  }
  if (!source) return;
  // Decoded on a worker; applied only while this model lives.
  Worker::run(
      this, [source](const CancelToken&) { return source->loadImage(); },
      [this](QImage image) {
        // A failed decode keeps the picture and style already there.
        if (image.isNull()) return;
        state_.setReferenceImage(image);
        director().extractStyleFromImage(image);
      });
}

void AIBatchSheetModel::clearReferenceImage() {
  state_.setReferenceImage(QImage());
  state_.setReferenceImageURL(std::nullopt);
  // The style description goes with the picture; otherwise generatePrompts() would keep passing it
  // to the director.
  director().setStyleDescription(QString());
}

// --- Review -----------------------------------------------------------------------------------

qsizetype AIBatchSheetModel::graphemeCount(const QString& text) {
  // Counts what a reader sees as characters, not UTF-16 units: "e" followed by a combining accent
  // has size 2 but counts as 1. The loop ends when the finder returns -1 past the last boundary.
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

QString AIBatchSheetModel::spanText(double start, double end) {
  return State::formatTime(start) + QStringLiteral(" → ") + State::formatTime(end);
}

QString AIBatchSheetModel::sceneCountText() const {
  return QString::number(director().scenePrompts().size()) + QStringLiteral(" scenes");
}

// Edits a copy of the list and writes it back whole. An unknown id changes nothing.
void AIBatchSheetModel::setScenePrompt(const QUuid& scene, const QString& prompt) {
  QList<ai::ScenePrompt> scenes = director().scenePrompts();
  for (ai::ScenePrompt& s : scenes) {
    if (s.id != scene) continue;
    // Unchanged text returns before the write, so an editor sending back the text it was just
    // given does not start another round of changes.
    if (s.prompt == prompt) return;
    s.prompt = prompt;
    director().setScenePrompts(scenes);
    return;
  }
}

double AIBatchSheetModel::snapCrossfade(double seconds) {
  // Needed before the clamp, which would let NaN through.
  if (!std::isfinite(seconds)) return 1.0;
  // Doubling, rounding and halving snaps to half seconds: 1.3 becomes 2.6, then 3, then 1.5.
  // Values outside the range end at its limits, so 7 gives 3.0.
  return std::clamp(std::round(seconds * 2) / 2, 0.0, 3.0);
}

QString AIBatchSheetModel::crossfadeText(double seconds) { return QString::number(seconds, 'f', 1) + QLatin1Char('s'); }

void AIBatchSheetModel::backToSetup() { state_.setCurrentStep(State::Step::setup); }

void AIBatchSheetModel::generateImages() {
  // The step changes before the batch starts, so the starter already finds Generate as the current
  // step. Without a starter only the step changes.
  state_.setCurrentStep(State::Step::generate);
  if (batchStarter_) batchStarter_();
}

// --- Portraits --------------------------------------------------------------------------------

void AIBatchSheetModel::selectPortrait(const QString& name) {
  const std::optional<QString> path = askForFile(StoryFilePanels::Kind::image, QStringLiteral("Select portrait for ") + name);
  if (!path) return;
  QImage image;
  // A returned value means failure. Unlike the reference picture, an unreadable file here keeps
  // the existing portrait.
  if (image::readImageFile(*path, &image)) return;  // not a picture: nothing changes
  director().setCharacterPortrait(name, image);
}

// Uses the same setter as choosing a portrait, with a null image standing for none.
void AIBatchSheetModel::removePortrait(const QString& name) { director().setCharacterPortrait(name, QImage()); }

// Two portraits for five extracted characters read "2/5 portraits uploaded"; with no portraits
// there is no text at all.
std::optional<QString> AIBatchSheetModel::portraitCountText() const {
  const qsizetype portraits = director().characterPortraits().size();
  if (portraits == 0) return std::nullopt;
  return QString::number(portraits) + QLatin1Char('/') + QString::number(director().extractedCharacters().size()) +
         QStringLiteral(" portraits uploaded — used by Gemini Imagen & Kontext Dev");
}

}  // namespace tovalen
