/*
 * Turns the window's fields into a generation config, and the generator's state into the button,
 * status and note values that the view reads. The "...For" functions are static and work from
 * their arguments alone; the member versions feed them the live generator's answers. Generator
 * signals are passed on as changed(), after which the view asks for everything again. Download and
 * load errors are put into the generator's own error state, so they come back along the same path.
 * Saves bypass the generator: they run on a one-thread pool and end in saveMessage_ and changed().
 */
#include "ui/image_sheet/image_generator_test_model.h"

#include "platform/image/png_writer.h"
#include "platform/system/file_saves.h"
#include "platform/system/worker.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace tovalen {

const QString ImageGeneratorTestModel::kDefaultPrompt = QStringLiteral(
    "a serene Chinese landscape painting with mountains, mist, and a lone scholar walking across a stone bridge, "
    "traditional ink wash style");
const QString ImageGeneratorTestModel::kDefaultNegativePrompt =
    QStringLiteral("blurry, low quality, distorted, deformed, ugly, text, watermark");

// Reads digit by digit without trimming, so "+7" gives 7 while " 7", "7a", a lone "+" and the
// empty text all give 0.
uint32_t ImageGeneratorTestModel::parseSeed(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == text.size()) return 0;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
    value = value * 10 + uint64_t(c.unicode() - u'0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is. "4294967296" is turned down at its last
    // digit.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (negative) return 0;  // "-0" and "-5" alike: only zero is accepted after a minus sign
  return uint32_t(value);
}

// Cuts the fraction just as configFor does, so the label agrees with the step count that is sent:
// 20.9 gives "20".
QString ImageGeneratorTestModel::stepsText(double steps) { return QString::number(qint64(std::trunc(steps))); }

// QString::asprintf does not follow the locale, so the separator stays a point. One decimal is
// enough for the half steps the slider produces.
QString ImageGeneratorTestModel::guidanceText(double guidance) {
  return QString::asprintf("%.1f", guidance);
}

ImageGeneratorTestModel::ImageGeneratorTestModel(QObject* parent) : ImageGeneratorTestModel(Services{}, parent) {}

ImageGeneratorTestModel::ImageGeneratorTestModel(Services services, QObject* parent)
    : QObject(parent), prompt(kDefaultPrompt), negativePrompt(kDefaultNegativePrompt), services_(std::move(services)) {
  // Unset services are filled in before anything uses them. saveToDesktop calls secondsNow without
  // a test, and calling an empty std::function throws.
  if (services_.desktopFolder.isEmpty())
    services_.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!services_.secondsNow) services_.secondsNow = [] { return QDateTime::currentSecsSinceEpoch(); };
  generator_ = std::make_unique<Service>(services_.generator);
  savePool_.setMaxThreadCount(1);  // saves are written in the order they were asked for
  // The braced list deduces a single pointer type, so a signal added here must have the same
  // signature as the others.
  for (auto signal : {&Service::stateChanged, &Service::generatedImagesChanged, &Service::selectedModelChanged,
                      &Service::repositoryStatusChanged})
    connect(generator_.get(), signal, this, &ImageGeneratorTestModel::changed);
  // The model row says before any download whether the chosen variant's repository can serve.
  connect(generator_.get(), &Service::selectedModelChanged, this, [this] { checkSelectedRepository(*generator_); });
  // The selection in force at construction was made before the connection above existed, so its
  // repository needs this first check by hand.
  checkSelectedRepository(*generator_);
}

ImageGeneratorTestModel::~ImageGeneratorTestModel() {
  // Saves are waited for first, then the generator is destroyed while the other members are still
  // alive. Left to the implicit member destruction, it would go after savePool_ and saveMessage_.
  savePool_.waitForDone();
  generator_.reset();
}

// Finished and error do not count as busy, so after either one the user can generate, load or
// download again without a reset to idle.
bool ImageGeneratorTestModel::isBusyState(const State& state) {
  const State::Kind k = state.kind;
  return k == State::Kind::downloadingModel || k == State::Kind::generating || k == State::Kind::loadingModel;
}

bool ImageGeneratorTestModel::isBusy() const { return isBusyState(generator_->state()); }

bool ImageGeneratorTestModel::isDownloaded() const { return generator_->isModelDownloaded(generator_->selectedModel()); }

// Generate asks for a downloaded model, not a loaded one. For example, idle with a downloaded but
// unloaded model and a non-empty prompt gives load and generate, but neither download, unload nor
// cancelShown. Unload is withheld in just one case, idle with nothing loaded.
ImageGeneratorTestModel::Controls ImageGeneratorTestModel::controlsFor(const State& state, bool downloaded, bool loaded,
                                                                       bool promptEmpty, bool downloadRefused) {
  const bool busy = isBusyState(state);
  Controls c;
  c.download = !downloaded && !busy && !downloadRefused;
  c.load = downloaded && !busy;
  c.unload = !(state.kind == State::Kind::idle && !loaded);
  c.generate = !promptEmpty && !busy && downloaded;
  c.cancelShown = busy;
  return c;
}

ImageGeneratorTestModel::Controls ImageGeneratorTestModel::controls() const {
  const std::optional<DownloadNote> note = downloadNote();
  return controlsFor(generator_->state(), isDownloaded(), generator_->isModelLoaded(), prompt.isEmpty(),
                     note && note->refused);
}

// A failed check leaves refused false, so the button stays usable beside the message, whereas a
// check under way or a model that cannot run disables it.
std::optional<ImageGeneratorTestModel::DownloadNote> ImageGeneratorTestModel::downloadNoteFor(
    const Service::RepositoryStatus& repository) {
  using Kind = Service::RepositoryStatus::Kind;
  switch (repository.kind) {
    case Kind::checking: return DownloadNote{QStringLiteral("Checking the model repository…"), true};
    case Kind::notRunnable: return DownloadNote{repository.reason, true};
    case Kind::failed:
      return DownloadNote{QStringLiteral("The model repository could not be checked: ") + repository.reason, false};
    case Kind::unchecked:
    case Kind::runnable: break;
  }
  return std::nullopt;
}

std::optional<ImageGeneratorTestModel::DownloadNote> ImageGeneratorTestModel::downloadNote() const {
  if (isDownloaded()) return std::nullopt;
  return downloadNoteFor(generator_->repositoryStatus(generator_->selectedModel()));
}

void ImageGeneratorTestModel::checkSelectedRepository(Service& generator) {
  if (!generator.isModelDownloaded(generator.selectedModel())) generator.checkRepository(generator.selectedModel());
}

namespace {
// Truncates rather than rounds, so 0.999 gives 99 and 100 is not shown before progress reaches
// 1.0.
int percentOfProgress(double progress) { return int(std::trunc(progress * 100)); }
}  // namespace

ImageGeneratorTestModel::ModelStatus ImageGeneratorTestModel::modelStatusFor(const State& state, bool downloaded) {
  ModelStatus status;
  if (downloaded) {
    status = {QStringLiteral("Downloaded"), QStringLiteral("checkmark.circle.fill"), Tint::Green, {}, {}};
  } else {
    status = {QStringLiteral("Not downloaded"), QStringLiteral("arrow.down.circle"), Tint::Orange, {}, {}};
  }
  // The download adds a bar and percentage but leaves the label alone, so a first download at 0.42
  // reads "Not downloaded" with "42%" beside it.
  if (state.kind == State::Kind::downloadingModel) {
    status.progress = state.progress;
    status.percentText = QString::number(percentOfProgress(state.progress)) + QLatin1Char('%');
  }
  return status;
}

// Idle returns an empty text, which means no status line. Only generating fills the step pair:
// step 7 of 20 gives "Generating… step 7/20" and {7, 20}.
ImageGeneratorTestModel::StatusLine ImageGeneratorTestModel::statusLineFor(const State& state) {
  switch (state.kind) {
    case State::Kind::idle:
      return {};
    case State::Kind::downloadingModel:
      return {QStringLiteral("Downloading model… ") + QString::number(percentOfProgress(state.progress)) + QLatin1Char('%'),
              QStringLiteral("arrow.down.circle"), Tint::Default, {}};
    case State::Kind::loadingModel:
      return {QStringLiteral("Loading model into memory…"), QStringLiteral("cpu"), Tint::Default, {}};
    case State::Kind::generating:
      return {QStringLiteral("Generating… step %1/%2").arg(state.step).arg(state.totalSteps), QStringLiteral("sparkles"),
              Tint::Default, std::pair{state.step, state.totalSteps}};
    case State::Kind::finished:
      return {QStringLiteral("Done! Right-click image to save."), QStringLiteral("checkmark.circle"), Tint::Green, {}};
    case State::Kind::error:
      return {state.message, QStringLiteral("exclamationmark.triangle"), Tint::Red, {}};
  }
  return {};
}

// Seed text that parseSeed rejects becomes 0, a random seed, and is not reported as an error.
ImageGeneratorTestModel::Service::GenerationConfig ImageGeneratorTestModel::configFor(
    const QString& prompt, const QString& negativePrompt, double stepCount, double guidanceScale, const QString& seed) {
  Service::GenerationConfig config;
  config.prompt = prompt;
  config.negativePrompt = negativePrompt;
  config.stepCount = int(std::trunc(stepCount));
  config.guidanceScale = float(guidanceScale);
  config.seed = parseSeed(seed);
  config.imageCount = 1;
  return config;
}

ImageGeneratorTestModel::Service::GenerationConfig ImageGeneratorTestModel::generationConfig() const {
  return configFor(prompt, negativePrompt, stepCount, guidanceScale, seed);
}

void ImageGeneratorTestModel::generate() { generator_->generate(generationConfig()); }

// The callback captures the generator, not a model, so any owner of a Service can use this static
// function. An error ends the chain before the load starts.
void ImageGeneratorTestModel::downloadThenLoad(Service& service) {
  Service* generator = &service;
  generator->downloadModel(generator->selectedModel(), [generator](std::optional<MediaError> error) {
    if (error) {
      generator->setErrorState(error->description);
      return;
    }
    loadSelected(*generator);
  });
}

void ImageGeneratorTestModel::loadSelected(Service& service) {
  Service* generator = &service;
  generator->loadModel(generator->selectedModel(), [generator](std::optional<MediaError> error) {
    if (error) generator->setErrorState(error->description);
  });
}

// The generator dies with this model, and with it every call back of these tasks.
void ImageGeneratorTestModel::downloadAndLoadModel() { downloadThenLoad(*generator_); }

void ImageGeneratorTestModel::loadSelectedModel() { loadSelected(*generator_); }

void ImageGeneratorTestModel::unloadModel() { generator_->unloadModel(); }

void ImageGeneratorTestModel::cancelGeneration() { generator_->cancelGeneration(); }

// The why pointer must not be null, since failing paths write through it; failure may be null, in
// which case a local stands in.
std::optional<QString> writeNewPng(const QImage& image, const QString& folder, const QString& stem, QString* why,
                                   PngWriteFailure* failure) {
  PngWriteFailure ignored;
  PngWriteFailure& failed = failure ? *failure : ignored;
  // Set before encoding so that the early return below already reports the right step. Encoding
  // comes before any file is made, so a picture that cannot be encoded leaves nothing on disk.
  failed = PngWriteFailure::create;
  const QByteArray png = image::encodePng(image);
  if (png.isEmpty()) {
    *why = QStringLiteral("The image could not be encoded as PNG.");
    return std::nullopt;
  }
  bool created = false;
  std::optional<QString> name = createNewFile(folder, stem, QStringLiteral(".png"), png, why, &created);
  // No name but created set means the file was made and its bytes failed (write); no name and
  // created unset means it was never made (create).
  failed = name ? PngWriteFailure::none : created ? PngWriteFailure::write : PngWriteFailure::create;
  return name;
}

PngWriteFailure writePngReplacing(const QImage& image, const QString& path, QString* why) {
  const QByteArray png = image::encodePng(image);
  if (png.isEmpty()) {
    *why = QStringLiteral("The image could not be encoded as PNG.");
    return PngWriteFailure::create;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *why = file.errorString();
    return PngWriteFailure::create;
  }
  // QSaveFile writes to a temporary file, and commit() renames it over the target. A short write
  // skips commit(), so the temporary is discarded and the old file stays as it was.
  if (file.write(png) != png.size() || !file.commit()) {
    *why = file.errorString();
    return PngWriteFailure::write;
  }
  return PngWriteFailure::none;
}

void ImageGeneratorTestModel::saveToDesktop(const QImage& image) {
  // Folder and file stem are fixed here, when the save is asked for, so a wait in the queue does
  // not change the name. With the clock at 1000 the stem is "tovalen_ai_1000".
  const QString folder = services_.desktopFolder;
  const QString stem = QStringLiteral("tovalen_ai_") + QString::number(services_.secondsNow());
  // A count rather than a flag, because several saves can be queued; isSaving() turns false when
  // the last one has reported.
  ++savesInFlight_;
  struct Outcome {
    std::optional<QString> name;
    QString why;
  };
  // The first function runs on the pool and captures copies, not this; the members are touched in
  // the second one, which delivers the outcome.
  Worker::run(
      this,
      [image, folder, stem](const CancelToken&) {
        Outcome outcome;
        outcome.name = writeNewPng(image, folder, stem, &outcome.why);
        return outcome;
      },
      [this](Outcome outcome) {
        --savesInFlight_;
        saveMessage_ = outcome.name ? QStringLiteral("Saved to ") + *outcome.name
                                    : QStringLiteral("Failed to save: ") + outcome.why;
        emit changed();
      },
      &savePool_);
}

}  // namespace tovalen
