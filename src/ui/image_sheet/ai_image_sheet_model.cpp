/*
 * Computes what the image sheet shows and carries out its actions. A run goes one of two ways: the
 * local path loads the model if needed and hands a config to the generator, whose images are read
 * back from it; the hosted path may first derive a style from the reference picture, then requests
 * an image and keeps it here. Callbacks of loads and hosted requests hold a guarded pointer to the
 * model and test it before touching a field. Dropped image data is decoded and PNGs are written on
 * workers, with a serial number discarding late decodes and a counter tracking open writes.
 */
#include "ui/image_sheet/ai_image_sheet_model.h"

#include "platform/image/image_file.h"
#include "platform/system/console_log.h"
#include "platform/system/worker.h"

#include <QDateTime>
#include <QDir>
#include <QMimeData>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>

namespace tovalen {

// backendNamed searches this list, so a backend left out here cannot be found by its name either.
QList<AIImageSheetModel::ImageBackend> AIImageSheetModel::allBackends() {
  return {ImageBackend::localSD, ImageBackend::geminiImagen};
}

// Whatever is not localSD gets the Gemini label, so a third enum value would need a case of its
// own.
QString AIImageSheetModel::rawValue(ImageBackend backend) {
  return backend == ImageBackend::localSD ? QStringLiteral("Local SD") : QStringLiteral("Gemini Imagen");
}

// The comparison is exact and case-sensitive: "Local SD" gives localSD, while "local sd" gives
// nullopt.
std::optional<AIImageSheetModel::ImageBackend> AIImageSheetModel::backendNamed(const QString& text) {
  for (const ImageBackend b : allBackends())
    if (rawValue(b) == text) return b;
  return std::nullopt;
}

const QStringList& AIImageSheetModel::aspectRatios() {
  // "1:1" is also compared literally in requestGeminiImage, so the two spellings must stay the
  // same.
  static const QStringList ratios{QStringLiteral("1:1"), QStringLiteral("16:9"), QStringLiteral("9:16"),
                                  QStringLiteral("4:3"), QStringLiteral("3:4")};
  return ratios;
}

int AIImageSheetModel::promptLength(const QString& prompt) {
  // The finder starts at 0 and returns each next boundary, then -1 at the end. "ab" yields 1, 2,
  // -1 and counts 2; an "e" followed by a combining accent is two QChars but counts 1; an empty
  // prompt counts 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prompt);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

QString AIImageSheetModel::sizeText(const QSize& size) {
  return QStringLiteral("%1 \u00D7 %2").arg(size.width()).arg(size.height());
}

AIImageSheetModel::AIImageSheetModel(Generator& generator, ai::GeminiService& gemini, Services services,
                                     QObject* parent)
    : QObject(parent), generator_(&generator), gemini_(&gemini), services_(std::move(services)) {
  // The clock, the random source and the folder get defaults here. The playhead, insert and
  // dismiss functions may stay empty and are tested where they are called.
  if (!services_.secondsNow) services_.secondsNow = [] { return QDateTime::currentSecsSinceEpoch(); };
  // The upper bound is exclusive, so this draws 0 to 9999.
  if (!services_.randomNumber) services_.randomNumber = [] { return int(QRandomGenerator::global()->bounded(10000)); };
  if (services_.imagesFolder.isEmpty())
    services_.imagesFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/Tovalen/AIGeneratedImages");
  writePool_.setMaxThreadCount(1);  // files are written in the order they were asked for
  // The braced list needs one common type, so a signal added here must have the same signature as
  // the others. Each is forwarded straight to changed.
  for (auto signal : {&Generator::stateChanged, &Generator::generatedImagesChanged, &Generator::selectedModelChanged,
                      &Generator::repositoryStatusChanged})
    connect(generator_.data(), signal, this, &AIImageSheetModel::changed);
  // The key decides generateEnabled for the hosted backend, so a key set or removed while the
  // sheet is open must cause a redraw.
  connect(gemini_.data(), &ai::GeminiService::apiKeyChanged, this, &AIImageSheetModel::changed);
}

// Waiting in the destructor's body lets the pool's writes finish while the members still exist. It
// blocks the calling thread for that time.
AIImageSheetModel::~AIImageSheetModel() { writePool_.waitForDone(); }

// --- Engine and model ----------------------------------------------------------------------------

bool AIImageSheetModel::isBusyFor(bool geminiGenerating, bool analyzingStyle, const State& state) {
  return geminiGenerating || analyzingStyle || ImageGeneratorTestModel::isBusyState(state);
}

// The generator outlives the sheet, so a local run begun in an earlier presentation makes a fresh
// sheet busy too.
bool AIImageSheetModel::isBusy() const { return isBusyFor(geminiGenerating_, analyzingStyle_, generator_->state()); }

bool AIImageSheetModel::isSelectedModelDownloaded() const {
  return generator_->isModelDownloaded(generator_->selectedModel());
}

// The order of the tests matters: a variant that is not downloaded offers the download whatever
// else holds. Unloading is offered in the idle state alone, so a downloaded, loaded model with the
// generator in finished gives none.
AIImageSheetModel::ModelAction AIImageSheetModel::modelActionFor(bool downloaded, bool loaded, const State& state) {
  if (!downloaded) return ModelAction::download;
  if (!loaded) return ModelAction::load;
  if (state.kind == State::Kind::idle) return ModelAction::unload;
  return ModelAction::none;
}

AIImageSheetModel::ModelAction AIImageSheetModel::modelAction() const {
  return modelActionFor(isSelectedModelDownloaded(), generator_->isModelLoaded(), generator_->state());
}

bool AIImageSheetModel::modelActionEnabled() const {
  const ModelAction action = modelAction();
  if (action == ModelAction::download) {
    const std::optional<ImageGeneratorTestModel::DownloadNote> note = downloadNote();
    if (note && note->refused) return false;
  }
  // Unload is already limited to an idle generator by modelActionFor, so it stays enabled even
  // while a hosted generation makes the sheet busy. Download and load wait for isBusy to end.
  return action == ModelAction::unload || (action != ModelAction::none && !isBusy());
}

std::optional<ImageGeneratorTestModel::DownloadNote> AIImageSheetModel::downloadNote() const {
  // With the hosted backend selected there is no note, so modelActionEnabled then sees no refusal
  // either.
  if (backend != ImageBackend::localSD || modelAction() != ModelAction::download) return std::nullopt;
  return ImageGeneratorTestModel::downloadNoteFor(generator_->repositoryStatus(generator_->selectedModel()));
}

void AIImageSheetModel::checkSelectedRepository() {
  if (backend == ImageBackend::localSD) ImageGeneratorTestModel::checkSelectedRepository(*generator_);
}

AIImageSheetModel::ModelStatus AIImageSheetModel::modelStatus() const {
  ModelStatus status = ImageGeneratorTestModel::modelStatusFor(generator_->state(), isSelectedModelDownloaded());
  // Only the green status is reworded; the other tints keep the text they share with
  // ImageGeneratorTestModel.
  if (status.tint == Tint::Green) status.text = QStringLiteral("Ready");
  return status;
}

void AIImageSheetModel::downloadModel() { ImageGeneratorTestModel::downloadThenLoad(*generator_); }

void AIImageSheetModel::loadModel() { ImageGeneratorTestModel::loadSelected(*generator_); }

void AIImageSheetModel::unloadModel() { generator_->unloadModel(); }

// --- Reference image -----------------------------------------------------------------------------

AIImageSheetModel::ReferenceStatus AIImageSheetModel::referenceStatus() const {
  // Tested first because during an analysis the picture is set and the style still empty, which
  // would otherwise read as uploaded. The style goes before the picture for the same reason: both
  // are set once it is extracted.
  if (analyzingStyle_) return ReferenceStatus::analyzing;
  if (!extractedStyle_.isEmpty()) return ReferenceStatus::extracted;
  if (referenceImage_) return ReferenceStatus::uploaded;
  return ReferenceStatus::none;
}

void AIImageSheetModel::setReference(std::optional<QString> path, std::optional<QImage> image) {
  // Moving the serial on makes a decode still running for an earlier drop fail its comparison in
  // dropReference, so it cannot replace this newer reference.
  ++referenceSerial_;
  referenceImagePath_ = std::move(path);
  referenceImage_ = std::move(image);
  // A new picture has a style of its own: the next hosted generation analyses the one shown.
  extractedStyle_.clear();
  emit changed();
}

namespace {
// Only a regular file within the picture caps, refused before anything waits (a FIFO's open would
// wait for a writer), turned upright.
std::optional<QImage> readReferenceImage(const QString& path) {
  QImage image;
  // The returned optional is the reason for a failure, so a value here means the file was not
  // read.
  if (const std::optional<QString> why = image::readImageFile(path, &image)) {
    ConsoleLog::line(QStringLiteral("⚠️ AI Image: reference image not read: ") + ConsoleLog::outside(*why));
    return std::nullopt;
  }
  return image;
}
}  // namespace

// Reads on the calling thread. An unreadable file still replaces the former reference: its path is
// stored with no image, and the status becomes none.
void AIImageSheetModel::setReferenceFromFile(const QString& path) { setReference(path, readReferenceImage(path)); }

void AIImageSheetModel::setReferenceFromImage(const QImage& image) {
  // A null image is stored as no reference, so a set referenceImage_ means there is a picture to
  // analyse.
  setReference(std::nullopt, image.isNull() ? std::nullopt : std::optional<QImage>(image));
}

bool AIImageSheetModel::dropReference(const QMimeData& data) {
  for (const QUrl& url : data.urls()) {
    // Web addresses are passed over; a drop with several local files takes the first and ignores
    // the rest.
    if (!url.isLocalFile()) continue;
    setReferenceFromFile(url.toLocalFile());
    return true;
  }
  // Image data with no file behind it: decoded on a worker; applied unless a newer reference came.
  QByteArray bytes;
  // The first image format with non-empty data wins: for text/html, image/png, image/bmp the PNG
  // bytes are taken if there are any.
  for (const QString& format : data.formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    bytes = data.data(format);
    if (!bytes.isEmpty()) break;
  }
  if (bytes.isEmpty()) {
    // No raw bytes, but the mime data may still offer a decoded image. If it does not, the drop is
    // accepted and the current reference stays.
    if (data.hasImage()) setReferenceFromImage(qvariant_cast<QImage>(data.imageData()));
    return true;
  }
  // Taken before the decode starts. If this drop gets serial 5 and the user then chooses a file,
  // the serial becomes 6 and the result carrying 5 is discarded.
  const uint64_t serial = ++referenceSerial_;
  Worker::run(
      this, [bytes](const CancelToken&) { return QImage::fromData(bytes); },
      [this, serial](QImage image) {
        if (serial != referenceSerial_ || image.isNull()) return;
        setReferenceFromImage(image);
      });
  return true;
}

void AIImageSheetModel::clearReference() {
  // Without this, a drop still being decoded would bring a picture back after the user cleared it.
  ++referenceSerial_;
  referenceImage_.reset();
  referenceImagePath_.reset();
  extractedStyle_.clear();
  emit changed();
}

// --- Generation ----------------------------------------------------------------------------------

bool AIImageSheetModel::generateEnabled() const {
  // Only an empty prompt is refused; one made of spaces counts as text.
  if (prompt.isEmpty() || isBusy()) return false;
  // The model need not be loaded, only downloaded, because generate loads it first when necessary.
  if (backend == ImageBackend::localSD) return isSelectedModelDownloaded();
  return gemini_->hasAPIKey();
}

AIImageSheetModel::StatusLine AIImageSheetModel::statusLine() const {
  if (backend == ImageBackend::geminiImagen) {
    // Covers the style analysis as well, since geminiGenerating_ is set before it starts. The
    // image and failure tests below cannot both match after a run: generateWithGemini clears both,
    // and the run's end sets one.
    if (geminiGenerating_) return {QStringLiteral("Generating with Gemini…"), QString(), Tint::Default, {}};
    if (geminiImage_) return {QStringLiteral("Done!"), QStringLiteral("checkmark.circle"), Tint::Green, {}};
    // A failed hosted generation shows its message here too, as it does under "Local SD".
    if (hostedFailure_) return {*hostedFailure_, QStringLiteral("exclamationmark.triangle"), Tint::Red, {}};
    return {};
  }
  return localStatusLineFor(generator_->state());
}

AIImageSheetModel::StatusLine AIImageSheetModel::localStatusLineFor(const State& state) {
  StatusLine line = ImageGeneratorTestModel::statusLineFor(state);
  if (state.kind == State::Kind::downloadingModel)
    line.text = QStringLiteral("Downloading… %1%").arg(int(std::trunc(state.progress * 100)));
  else if (state.kind == State::Kind::finished)
    line.text = QStringLiteral("Done!");
  return line;
}

AIImageSheetModel::Generator::GenerationConfig AIImageSheetModel::generationConfig() const {
  return ImageGeneratorTestModel::configFor(prompt, negativePrompt, stepCount, guidanceScale, seed);
}

void AIImageSheetModel::generate() {
  if (backend == ImageBackend::geminiImagen) {
    generateWithGemini();
    return;
  }
  if (generator_->isModelLoaded()) {
    generateLocal();
    return;
  }
  Generator* generator = generator_.data();
  // Without a downloaded variant there is nothing to load, so the press ends here with no error
  // shown.
  if (!generator->isModelDownloaded(generator->selectedModel())) return;
  // Load, then generate with the fields as they are then; a sheet closed meanwhile leaves the
  // settings of the press.
  QPointer<AIImageSheetModel> self(this);
  const Generator::GenerationConfig pressed = generationConfig();
  generator->loadModel(generator->selectedModel(), [self, generator, pressed](std::optional<MediaError> error) {
    if (error) {
      generator->setErrorState(error->description);
      return;
    }
    generator->generate(self ? self->generationConfig() : pressed);
  });
}

void AIImageSheetModel::generateLocal() { generator_->generate(generationConfig()); }

void AIImageSheetModel::cancelGeneration() { generator_->cancelGeneration(); }

void AIImageSheetModel::endHostedRunWithFailure(QPointer<AIImageSheetModel> self, QPointer<Generator> generator,
                                                const MediaError& error) {
  // The generator outlives the sheet: it shows the failure even when the sheet is gone.
  if (generator) generator->setErrorState(error.description);
  ConsoleLog::line(QStringLiteral("❌ Gemini Imagen: ") + ConsoleLog::outside(error.description));
  if (!self) return;
  // The failure may come from the analysis or from the image request, so both flags are cleared;
  // one left set would keep isBusy true and "Generate" disabled.
  self->analyzingStyle_ = false;
  self->geminiGenerating_ = false;
  self->hostedFailure_ = error.description;
  emit self->changed();
}

void AIImageSheetModel::generateWithGemini() {
  // Stays set across both steps, the analysis and the image request, which keeps a second run from
  // starting between them.
  geminiGenerating_ = true;
  geminiImage_.reset();
  hostedFailure_.reset();
  emit changed();
  // A style already extracted is reused, so generating again with the same picture skips the
  // analysis. Setting or clearing the reference empties it.
  if (referenceImage_ && extractedStyle_.isEmpty()) {
    analyzingStyle_ = true;
    emit changed();
    QPointer<AIImageSheetModel> self(this);
    QPointer<Generator> generator(generator_);
    gemini_->extractStyleFromImage(*referenceImage_, [self, generator](ai::ServiceResult<QString> result) {
      if (!result) {
        endHostedRunWithFailure(self, generator, result.error());
        return;
      }
      const QString style = result.value();
      ConsoleLog::line(QStringLiteral("🎨 Style extracted: ") + ConsoleLog::outside(style.left(80)) + QStringLiteral("..."));
      if (!self) return;
      self->extractedStyle_ = style;
      self->analyzingStyle_ = false;
      emit self->changed();
      // The prompt is read when the analysis ends, so edits made during it go into the request.
      self->requestGeminiImage(self->prompt);
    });
    return;
  }
  requestGeminiImage(prompt);
}

void AIImageSheetModel::requestGeminiImage(const QString& typed) {
  // With the style "soft watercolor" and the prompt "a cat", the request reads "soft watercolor. a
  // cat"; without a style the prompt goes out as typed.
  const QString composed = extractedStyle_.isEmpty() ? typed : extractedStyle_ + QStringLiteral(". ") + typed;
  // The square format is requested by passing no ratio; the others are passed as their text.
  const std::optional<QString> ratio =
      aspectRatio == QLatin1String("1:1") ? std::nullopt : std::optional<QString>(aspectRatio);
  QPointer<AIImageSheetModel> self(this);
  QPointer<Generator> generator(generator_);
  gemini_->generateCGImage(composed, ratio, {}, [self, generator](ai::ServiceResult<QImage> result) {
    if (!result) {
      endHostedRunWithFailure(self, generator, result.error());
      return;
    }
    ConsoleLog::line(QStringLiteral("✅ Gemini Imagen: Generated single image"));
    // With the sheet gone there is nowhere to keep the image, so it is dropped after the log line.
    if (!self) return;
    self->geminiImage_ = result.value();
    self->geminiGenerating_ = false;
    emit self->changed();
  });
}

// --- Preview, save and insert --------------------------------------------------------------------

QImage AIImageSheetModel::currentImage() const {
  // Each backend keeps its own result, so switching backends switches the preview, and what save
  // and insert write, without losing either image.
  if (backend == ImageBackend::geminiImagen) return geminiImage_.value_or(QImage());
  const QList<QImage> images = generator_->generatedImages();
  return images.isEmpty() ? QImage() : images.first();
}

QString AIImageSheetModel::proposedSaveName() const {
  return QStringLiteral("ai_generated_%1.png").arg(services_.secondsNow());
}

void AIImageSheetModel::saveImageTo(const QString& path) {
  const QImage image = currentImage();
  if (image.isNull()) return;
  // A count and not a flag, since writes can queue: two saves make 2, and isWriting stays true
  // until both results have come back.
  ++writesInFlight_;
  emit changed();
  struct Outcome {
    PngWriteFailure failure = PngWriteFailure::none;
    QString why;
  };
  // Failures are reported through the generator, which this guarded pointer tests for before use.
  QPointer<Generator> generator(generator_);
  Worker::run(
      this,
      [image, path](const CancelToken&) {
        Outcome outcome;
        outcome.failure = writePngReplacing(image, path, &outcome.why);
        return outcome;
      },
      [this, generator](Outcome outcome) {
        --writesInFlight_;
        if (outcome.failure != PngWriteFailure::none) {
          ConsoleLog::line(QStringLiteral("⚠️ AI Image: save failed: ") + ConsoleLog::outside(outcome.why));
          if (generator)
            generator->setErrorState(outcome.failure == PngWriteFailure::create ? QStringLiteral("Failed to create image file.")
                                                                                 : QStringLiteral("Failed to write image file."));
        }
        emit changed();
      },
      &writePool_);
}

void AIImageSheetModel::insertImage() {
  const QImage image = currentImage();
  if (image.isNull()) return;
  // The clip goes where the playhead stands now, whatever it does while the file is written.
  const MediaTime at = services_.playhead ? services_.playhead() : MediaTime();
  // Copied so that the worker's function captures plain values and does not reach into the model
  // from another thread.
  const QString folder = services_.imagesFolder;
  const QString stem = QStringLiteral("ai_%1_%2").arg(services_.secondsNow()).arg(services_.randomNumber());
  ++writesInFlight_;
  emit changed();
  struct Outcome {
    std::optional<QString> name;
    PngWriteFailure failure = PngWriteFailure::none;
    QString why;
  };
  QPointer<Generator> generator(generator_);
  Worker::run(
      this,
      [image, folder, stem](const CancelToken&) {
        Outcome outcome;
        outcome.name = writeNewPng(image, folder, stem, &outcome.why, &outcome.failure);
        return outcome;
      },
      [this, generator, folder, at](Outcome outcome) {
        // Runs before the outcome is examined, so a failed write lowers the count just as a
        // successful one does.
        --writesInFlight_;
        if (!outcome.name) {
          ConsoleLog::line(QStringLiteral("⚠️ AI Image: insert failed: ") + ConsoleLog::outside(outcome.why));
          if (generator)
            generator->setErrorState(outcome.failure == PngWriteFailure::write ? QStringLiteral("Failed to write image file.")
                                                                                : QStringLiteral("Failed to save image."));
          emit changed();
          return;
        }
        emit changed();
        // Uses the name the writer returned rather than the stem, because a name already in use
        // gets a suffix.
        if (services_.insert) services_.insert(QDir(folder).filePath(*outcome.name), at);
        // Comes last because closing may destroy the sheet and this model with it; no member may
        // be touched after this call.
        if (services_.dismiss) services_.dismiss();
      },
      &writePool_);
}

}  // namespace tovalen
