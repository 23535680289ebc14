/*
 * Holds the fixed tables and the mutable state that the steps of the story-to-images sheet work
 * from. Static switches map each step, density level and backend to its texts, numbers, key and
 * portrait rule, and the raw-value lookups run the same tables backwards. Setters store the new
 * value first, then emit the field's own signal, then changed(), so a directly connected slot
 * reads the new value. Setters do not adjust each other's fields, so a caller that needs several
 * fields to agree has to set each one.
 */
#include "ui/story_sheet/ai_batch_sheet_state.h"

#include "ai/ai_director_service.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovalen {

using State = AIBatchSheetState;

// --- Steps ------------------------------------------------------------------------------------

QList<State::Step> State::allSteps() { return {Step::setup, Step::prompts, Step::generate}; }

QString State::title(Step step) {
  switch (step) {
    case Step::setup: return QStringLiteral("Setup");
    case Step::prompts: return QStringLiteral("Review Prompts");
    case Step::generate: return QStringLiteral("Generate");
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler's switch
  // warnings can point at a step added without a title.
  return {};
}

std::optional<State::Step> State::stepFromRaw(int raw) {
  // The range is checked before the cast because the cast itself accepts any int: 3 would become a
  // Step that matches no case. The bound must grow with the enumeration.
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<Step>(raw);
}

// --- Density ----------------------------------------------------------------------------------

QList<State::DetailLevel> State::allDetailLevels() {
  return {DetailLevel::minimal, DetailLevel::low, DetailLevel::medium, DetailLevel::high, DetailLevel::maximum};
}

// These strings are both shown and matched by detailLevelFromRaw, so rewording one also changes
// which raw value is accepted.
QString State::rawValue(DetailLevel level) {
  switch (level) {
    case DetailLevel::minimal: return QStringLiteral("Minimal");
    case DetailLevel::low: return QStringLiteral("Low");
    case DetailLevel::medium: return QStringLiteral("Medium");
    case DetailLevel::high: return QStringLiteral("High");
    case DetailLevel::maximum: return QStringLiteral("Maximum");
  }
  return {};
}

QString State::sceneRange(DetailLevel level) {
  switch (level) {
    case DetailLevel::minimal: return QStringLiteral("1-3");
    case DetailLevel::low: return QStringLiteral("2-5");
    case DetailLevel::medium: return QStringLiteral("3-8");
    case DetailLevel::high: return QStringLiteral("6-12");
    case DetailLevel::maximum: return QStringLiteral("10-20");
  }
  return {};
}

// Each number is the middle of the level's sceneRange, rounded up: "2-5" gives 3.5, so 4, and
// "3-8" gives 5.5, so 6. Change the two tables together.
int State::typicalSceneCount(DetailLevel level) {
  switch (level) {
    case DetailLevel::minimal: return 2;
    case DetailLevel::low: return 4;
    case DetailLevel::medium: return 6;
    case DetailLevel::high: return 9;
    case DetailLevel::maximum: return 15;
  }
  return 0;
}

std::optional<State::DetailLevel> State::detailLevelFromRaw(QStringView raw) {
  // Compares exactly, including case: "Medium" is found, "medium" gives nothing. Searching through
  // rawValue avoids a second table of strings.
  for (DetailLevel level : allDetailLevels())
    if (raw == rawValue(level)) return level;
  return std::nullopt;
}

// --- Backends ---------------------------------------------------------------------------------

QList<State::ImageBackend> State::allImageBackends() {
  // imageBackendFromRaw searches this list, so a backend left out of it cannot be found from its
  // raw value.
  return {ImageBackend::geminiImagen,     ImageBackend::kolors,           ImageBackend::kontextDev,
          ImageBackend::fluxDev,          ImageBackend::fluxSchnell,      ImageBackend::deepInfraFluxDev,
          ImageBackend::deepInfraFluxSchnell};
}

QString State::rawValue(ImageBackend backend) {
  switch (backend) {
    case ImageBackend::geminiImagen: return QStringLiteral("Gemini Imagen");
    case ImageBackend::kolors: return QStringLiteral("Kolors");
    case ImageBackend::kontextDev: return QStringLiteral("Kontext Dev");
    case ImageBackend::fluxDev: return QStringLiteral("Flux Dev");
    case ImageBackend::fluxSchnell: return QStringLiteral("Flux Schnell");
    case ImageBackend::deepInfraFluxDev: return QStringLiteral("DI Flux Dev");
    case ImageBackend::deepInfraFluxSchnell: return QStringLiteral("DI Flux Schnell");
  }
  return {};
}

QString State::iconName(ImageBackend backend) {
  switch (backend) {
    case ImageBackend::geminiImagen: return QStringLiteral("cloud");
    case ImageBackend::kolors: return QStringLiteral("paintbrush");
    case ImageBackend::kontextDev: return QStringLiteral("person.crop.rectangle");
    case ImageBackend::fluxDev:
    case ImageBackend::fluxSchnell: return QStringLiteral("bolt");
    case ImageBackend::deepInfraFluxDev:
    case ImageBackend::deepInfraFluxSchnell: return QStringLiteral("bolt.trianglebadge.exclamationmark");
  }
  return {};
}

QString State::summary(ImageBackend backend) {
  switch (backend) {
    case ImageBackend::geminiImagen: return QStringLiteral("Google cloud (free tier, ~5s/image, best characters)");
    case ImageBackend::kolors: return QStringLiteral("SiliconFlow Kolors (Chinese content, free)");
    case ImageBackend::kontextDev: return QStringLiteral("SiliconFlow Kontext (face-consistent, $0.015/image)");
    case ImageBackend::fluxDev: return QStringLiteral("Replicate (~10s/image, ~$0.01, high quality)");
    case ImageBackend::fluxSchnell: return QStringLiteral("Replicate (~3s/image, ~$0.003, good quality)");
    case ImageBackend::deepInfraFluxDev: return QStringLiteral("DeepInfra (~8s/image, ~$0.001, high quality)");
    case ImageBackend::deepInfraFluxSchnell: return QStringLiteral("DeepInfra (~2s/image, ~$0.0005, good quality)");
  }
  return {};
}

bool State::isTokenLimited(ImageBackend backend) {
  switch (backend) {
    case ImageBackend::fluxDev:
    case ImageBackend::fluxSchnell:
    case ImageBackend::deepInfraFluxDev:
    case ImageBackend::deepInfraFluxSchnell: return true;
    // The default lets a new backend through as not limited without a compiler warning, so decide
    // its case here when adding one.
    default: return false;
  }
}

// The two SiliconFlow backends use different keys: Kolors the Chinese one, Kontext Dev the
// international one. Having one does not satisfy the other.
State::BackendKey State::keyUsed(ImageBackend backend) {
  switch (backend) {
    case ImageBackend::geminiImagen: return BackendKey::gemini;
    case ImageBackend::kolors: return BackendKey::siliconFlowChina;
    case ImageBackend::kontextDev: return BackendKey::siliconFlowIntl;
    case ImageBackend::fluxDev:
    case ImageBackend::fluxSchnell: return BackendKey::replicate;
    case ImageBackend::deepInfraFluxDev:
    case ImageBackend::deepInfraFluxSchnell: return BackendKey::deepInfra;
  }
  return BackendKey::gemini;
}

State::PortraitsSent State::portraitsSent(ImageBackend backend) {
  switch (backend) {
    case ImageBackend::geminiImagen: return PortraitsSent::all;
    case ImageBackend::kontextDev: return PortraitsSent::first;
    // Backends not named above get no portraits, and a new one falls here silently.
    default: return PortraitsSent::none;
  }
}

std::optional<State::ImageBackend> State::imageBackendFromRaw(QStringView raw) {
  for (ImageBackend backend : allImageBackends())
    if (raw == rawValue(backend)) return backend;
  return std::nullopt;
}

QStringList State::aspectRatios() {
  return {QStringLiteral("1:1"), QStringLiteral("16:9"), QStringLiteral("9:16"), QStringLiteral("4:3"),
          QStringLiteral("3:4")};
}

// --- Helpers ----------------------------------------------------------------------------------

QString State::formatTime(double seconds) {
  // Must come before the clamp: NaN passes through std::clamp unchanged, and casting it to an
  // integer is undefined.
  if (!std::isfinite(seconds)) return QStringLiteral("0:00");
  // Half the maximum becomes 2^62 as a double, which still fits in int64_t. The full maximum would
  // round up to 2^63, one past the range, and the cast after the clamp would be undefined.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
  const int64_t t = static_cast<int64_t>(std::trunc(std::clamp(seconds, -kLimit, kLimit)));
  const int64_t minutes = t / 60;
  // The remainder after whole minutes: 125.7 is cut to 125, giving 2 minutes and 125 - 120 = 5,
  // printed as "2:05".
  const int64_t rest = t - 60 * minutes;
  return QString::asprintf("%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
}

QList<QImage> State::portraitsForPrompt(const ai::AIDirectorService& director, const QString& prompt) {
  QList<QImage> portraits;
  const QMap<QString, QImage>& stored = director.characterPortraits();
  for (const QString& name : director.extractedCharacters()) {
    // A plain substring test without word boundaries: the name "Ann" is also found in a prompt
    // that mentions only "Anna".
    if (!prompt.contains(name, Qt::CaseSensitive)) continue;
    const auto it = stored.constFind(name);
    // The result follows the order of extractedCharacters, not the order of mention in the prompt,
    // so its first entry need not be the character the prompt names first.
    if (it != stored.constEnd() && !it->isNull()) portraits.append(*it);
  }
  return portraits;
}

// --- State ------------------------------------------------------------------------------------

AIBatchSheetState::AIBatchSheetState(QObject* parent) : QObject(parent) {}
// Releases the state's share of the batch task without calling cancel(); a batch that should stop
// has to be cancelled by its user.
AIBatchSheetState::~AIBatchSheetState() = default;

namespace {
// Assigns VALUE to FIELD and emits SIGNAL then changed() when it differs.
template <class T, class Signal>
void assignStoryField(AIBatchSheetState* self, T& field, const T& value, Signal signal) {
  // An equal value ends here with no signal, which also stops a slot that writes the same value
  // back from looping.
  if (field == value) return;
  field = value;
  emit(self->*signal)();
  emit self->changed();
}
}  // namespace

void State::setCurrentStep(Step step) { assignStoryField(this, currentStep_, step, &State::currentStepChanged); }

void State::setTranscriptCues(const QList<SubtitleCue>& cues) {
  // Cues have no equality of their own; a new list always counts as a change.
  transcriptCues_ = cues;
  // Sent even when an empty list replaces an empty one.
  emit transcriptCuesChanged();
  emit changed();
}

void State::setTranscriptFileName(const std::optional<QString>& name) {
  assignStoryField(this, transcriptFileName_, name, &State::transcriptFileNameChanged);
}
void State::setReferenceImageURL(const std::optional<QString>& path) {
  assignStoryField(this, referenceImageURL_, path, &State::referenceImageURLChanged);
}
void State::setReferenceImage(const QImage& image) {
  // Only clearing an already empty picture is skipped. Setting the same picture again still
  // signals, and no pixels are compared.
  if (referenceImage_.isNull() && image.isNull()) return;
  referenceImage_ = image;
  emit referenceImageChanged();
  emit changed();
}
// Stored as given; no range or step is enforced here.
void State::setCrossfadeDuration(double seconds) {
  assignStoryField(this, crossfadeDuration_, seconds, &State::crossfadeDurationChanged);
}
void State::setDetailLevel(DetailLevel level) { assignStoryField(this, detailLevel_, level, &State::detailLevelChanged); }
void State::setImageBackend(ImageBackend backend) {
  assignStoryField(this, imageBackend_, backend, &State::imageBackendChanged);
}
void State::setImageAspectRatio(const QString& ratio) {
  assignStoryField(this, imageAspectRatio_, ratio, &State::imageAspectRatioChanged);
}
void State::setStyleGuide(const QString& text) { assignStoryField(this, styleGuide_, text, &State::styleGuideChanged); }
void State::setGeneratedImageURLs(const QHash<QUuid, QString>& urls) {
  assignStoryField(this, generatedImageURLs_, urls, &State::generatedImageURLsChanged);
}
void State::setGeneratedImageURL(const QUuid& scene, const QString& path) {
  // Works on a copy so that setGeneratedImageURLs can compare old with new. A scene already
  // present gets its path replaced, and the same path again emits nothing.
  QHash<QUuid, QString> urls = generatedImageURLs_;
  urls.insert(scene, path);
  setGeneratedImageURLs(urls);
}
void State::setGeneratingIndex(int index) {
  assignStoryField(this, generatingIndex_, index, &State::generatingIndexChanged);
}
void State::setBatchError(const std::optional<QString>& error) {
  assignStoryField(this, batchError_, error, &State::batchErrorChanged);
}
void State::setIsBatchGenerating(bool generating) {
  assignStoryField(this, isBatchGenerating_, generating, &State::isBatchGeneratingChanged);
}
void State::setFailedSceneIDs(const QSet<QUuid>& ids) {
  assignStoryField(this, failedSceneIDs_, ids, &State::failedSceneIDsChanged);
}
void State::setBatchTask(std::shared_ptr<AIBatchTask> task) {
  // Compares which task object is held, not its content. Replacing or clearing a task drops this
  // reference and does not cancel the old one.
  if (batchTask_ == task) return;
  batchTask_ = std::move(task);
  emit batchTaskChanged();
  emit changed();
}

}  // namespace tovalen
