// The stand-alone image-generator window's state without widgets: its own on-device generator,
// the prompt and parameter fields, what each control shows and whether it is enabled (computed
// from the generator on every question, no state machine of its own), the actions, and the save
// of an image to the Desktop.
//
// - Made, used and destroyed on the main thread.
// - A save encodes and writes its PNG on a worker thread of its own, one save after another, and
//   reports back here; the file is created exclusively, so a name in use ("tovalen_ai_<secs>.png")
//   becomes "tovalen_ai_<secs>-2.png", "-3"... and no save overwrites another.
// - Download and load tasks report through the generator, which lives and dies with the model:
//   a task that ends after the model is gone touches nothing.
#pragma once

#include "ai/image_generator_service.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class ImageGeneratorTestModel : public QObject {
  Q_OBJECT
 public:
  using Service = ai::ImageGeneratorService;
  using State = Service::GeneratorState;

  struct Services {
    Service::Services generator;            ///< the generator's own (random seeds, folders)
    QString desktopFolder;                  ///< default: the user's Desktop
    std::function<int64_t()> secondsNow;    ///< seconds since 1970; default: the system clock
  };

  static const QString kDefaultPrompt;
  static const QString kDefaultNegativePrompt;

  /// The seed field's text as a seed: an optional sign then decimal digits only, 0..4294967295,
  /// after a minus sign only zeros; anything else is 0 (a random seed).
  static uint32_t parseSeed(const QString& text);
  /// The Steps value as shown ("20").
  static QString stepsText(double steps);
  /// The Guidance value as shown ("7.5").
  static QString guidanceText(double guidance);

  explicit ImageGeneratorTestModel(QObject* parent = nullptr);
  explicit ImageGeneratorTestModel(Services services, QObject* parent = nullptr);
  /// Waits for a save under way (a short write); downloads and generations stop with the generator.
  ~ImageGeneratorTestModel() override;

  Service& generator() { return *generator_; }

  QString prompt;
  QString negativePrompt;
  double stepCount = 20;
  double guidanceScale = 7.5;
  QString seed = QStringLiteral("0");
  std::optional<QString> saveMessage() const { return saveMessage_; }

  // Derived conditions.
  bool isBusy() const;
  bool isDownloaded() const;

  /// Which actions are offered.
  struct Controls {
    bool download = false;
    bool load = false;
    bool unload = false;
    bool generate = false;
    bool cancelShown = false;
    bool operator==(const Controls&) const = default;
  };
  /// The controls in STATE, with the selected variant DOWNLOADED or not, a model LOADED or not, the
  /// prompt EMPTY or not, and the download REFUSED or not (see downloadNote).
  static Controls controlsFor(const State& state, bool downloaded, bool loaded, bool promptEmpty,
                              bool downloadRefused = false);
  static bool isBusyState(const State& state);
  Controls controls() const;

  enum class Tint { Default, Green, Orange, Red };

  /// The model status row: its label, symbol and tint; the download's bar and percentage text.
  struct ModelStatus {
    QString text;
    QString symbol;
    Tint tint = Tint::Default;
    std::optional<double> progress;  ///< only while downloading
    QString percentText;             ///< "42%"
  };
  static ModelStatus modelStatusFor(const State& state, bool downloaded);
  ModelStatus modelStatus() const { return modelStatusFor(generator_->state(), isDownloaded()); }

  /// The status view under the action row; nothing shown when text is empty.
  struct StatusLine {
    QString text;
    QString symbol;
    Tint tint = Tint::Default;
    std::optional<std::pair<int, int>> progress;  ///< step of total, while generating
  };
  static StatusLine statusLineFor(const State& state);
  StatusLine statusLine() const { return statusLineFor(generator_->state()); }

  /// What is said beside "Download Model" about REPOSITORY, the selected variant's: why it is
  /// refused (no model this program runs, or the look still under way), or that the look failed
  /// (the download then looks again); nothing when there is nothing to say.
  struct DownloadNote {
    QString text;
    bool refused = false;  ///< "Download Model" is disabled
  };
  static std::optional<DownloadNote> downloadNoteFor(const Service::RepositoryStatus& repository);
  /// The note for the selected variant while it is not downloaded.
  std::optional<DownloadNote> downloadNote() const;
  /// Looks at the selected variant's repository when it is not downloaded and was not looked at.
  static void checkSelectedRepository(Service& generator);

  /// Downloads GENERATOR's selected variant, then loads the variant selected by then; a failure
  /// of either becomes the generator's error. The generator calls back only while it lives.
  static void downloadThenLoad(Service& generator);
  /// Loads GENERATOR's selected variant; a failure becomes the generator's error.
  static void loadSelected(Service& generator);

  /// The config of one image from the fields' values: the steps truncated, the guidance in single
  /// precision, the seed text read by parseSeed.
  static Service::GenerationConfig configFor(const QString& prompt, const QString& negativePrompt, double stepCount,
                                             double guidanceScale, const QString& seed);
  /// The config a press of Generate would send.
  Service::GenerationConfig generationConfig() const;

  // Actions.
  void generate();
  void downloadAndLoadModel();
  void loadSelectedModel();
  void unloadModel();
  void cancelGeneration();
  /// Writes IMAGE to the Desktop as "tovalen_ai_<secs>.png" (off the main thread); the outcome
  /// arrives in saveMessage(): "Saved to <name>" or "Failed to save: <reason>".
  void saveToDesktop(const QImage& image);
  /// Whether a save is still being written.
  bool isSaving() const { return savesInFlight_ > 0; }

 signals:
  /// Anything shown may have changed.
  void changed();

 private:
  Services services_;
  std::unique_ptr<Service> generator_;
  std::optional<QString> saveMessage_;
  QThreadPool savePool_;
  int savesInFlight_ = 0;
};

/// Which step of a PNG write failed.
enum class PngWriteFailure { none, create, write };

/// The first free name of "<stem>.png", "<stem>-2.png", ... in FOLDER (made when missing), created
/// exclusively and written with PNG; the name, or nothing with *WHY and *FAILURE set (create: the
/// picture could not be encoded or the file not made; write: its bytes could not be written).
/// Safe on any thread.
std::optional<QString> writeNewPng(const QImage& image, const QString& folder, const QString& stem, QString* why,
                                   PngWriteFailure* failure = nullptr);
/// IMAGE as PNG at PATH, replacing what is there only once the whole file is written; none, or the
/// failing step with *WHY set. Safe on any thread.
PngWriteFailure writePngReplacing(const QImage& image, const QString& path, QString* why);

}  // namespace tovalen
