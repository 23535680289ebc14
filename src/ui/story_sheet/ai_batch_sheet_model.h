// The "AI Story to Images" sheet without widgets: its Setup, Review Prompts and portrait rules
// over the shared state (ai_batch_sheet_state.h), the director and the four hosted clients.
//
// - Readiness: the Gemini key always (the director writes the prompts through Gemini), plus the
//   key the selected backend's image requests are sent with; for Kontext Dev that is the
//   international SiliconFlow key.
// - Files are asked for through StoryFilePanels, which the tests answer; a transcript is read by
//   its lower-cased last extension under a size cap; pictures are decoded with the image layer's
//   caps.
// - Dropped pictures come as ReferenceImageSource items; the first that can give a picture is
//   loaded off the main thread and its picture is applied here only while the model lives.
//
// Main thread only. changed() follows any change of the state, the director or a key.
#pragma once

#include "ui/story_sheet/ai_batch_sheet_state.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

/// The sheet's open panels, modal: each gives the chosen file's path or nothing when cancelled.
class StoryFilePanels {
 public:
  virtual ~StoryFilePanels() = default;
  enum class Kind { transcript, image };
  virtual std::optional<QString> openFile(Kind kind, const QString& message) = 0;
};

/// One dropped item that may carry a picture.
class ReferenceImageSource {
 public:
  virtual ~ReferenceImageSource() = default;
  /// Whether the item holds something a picture can be loaded from.
  virtual bool canLoadImage() const = 0;
  /// Loads the picture; may run on any thread. A null image when it cannot be read.
  virtual QImage loadImage() const = 0;
};

class AIBatchSheetModel : public QObject {
  Q_OBJECT
 public:
  using State = AIBatchSheetState;

  /// The largest transcript file read.
  static constexpr qint64 kMaxTranscriptBytes = qint64(64) * 1024 * 1024;
  /// Prompts of this many characters or more are marked as long.
  static constexpr qsizetype kLongPromptCharacters = 301;

  AIBatchSheetModel(AIBatchSheetInputs inputs, std::shared_ptr<StoryFilePanels> panels, QObject* parent = nullptr);
  ~AIBatchSheetModel() override;

  State& state() { return state_; }
  const State& state() const { return state_; }
  const AIBatchSheetInputs& inputs() const { return inputs_; }
  ai::AIDirectorService& director() const { return *inputs_.director; }

  /// The appear action: logs the presentation and takes the preloaded cues when the transcript
  /// is still empty.
  void appear();
  /// Calls the dismiss action (a running batch is left alone).
  void dismiss();

  // --- Setup ------------------------------------------------------------------------------------
  bool hasGeminiKey() const;
  /// Whether the key the backend's requests are sent with is set (true for Gemini Imagen).
  bool hasBackendKey(State::ImageBackend backend) const;
  bool hasRequiredAPIKeys() const;
  /// "Required: <items> (configure in Settings Ctrl+,)".
  QString missingRequirementsText() const;
  /// The warning under the engine row, when the selected backend's key is missing.
  std::optional<QString> keyWarning() const;
  /// The setup column reacts only while the director is idle.
  bool isSetupEnabled() const;
  enum class BarStatus { none, processing, error, missing };
  BarStatus barStatus() const;
  /// The text of the bar's status (empty for none).
  QString barText() const;
  bool canGeneratePrompts() const;
  /// "<source> — <n> cues", when a transcript source is known.
  std::optional<QString> sourceText() const;
  /// "Preview: \"<first 100 characters of the first cue>...\"", when there are cues.
  std::optional<QString> previewText() const;
  /// Asks for a transcript file and imports it.
  void importTranscript();
  /// Reads the transcript at PATH by its lower-cased last extension; a failure is shown as the
  /// director's error and keeps the transcript.
  void importTranscriptFile(const QString& path);
  /// Hands the transcript and settings to the director; moves to Review Prompts when it comes
  /// back with scenes.
  void generatePrompts();

  // --- Density, style guide, reference picture --------------------------------------------------
  /// Sections of 80 cues (at least one) times the level's typical scene count.
  static qsizetype imageEstimate(qsizetype cueCount, State::DetailLevel level);
  QString estimateText() const;
  /// The placeholder over an empty style guide.
  static QString styleGuidePlaceholder();
  void chooseReferenceImage();
  /// Takes the first source that can load a picture; the drop is always accepted.
  void handleReferenceImageDrop(const QList<std::shared_ptr<ReferenceImageSource>>& sources);
  void clearReferenceImage();

  // --- Review -----------------------------------------------------------------------------------
  /// Characters as the user sees them (grapheme clusters).
  static qsizetype graphemeCount(const QString& text);
  /// "0:59 → 1:01".
  static QString spanText(double start, double end);
  /// "<n> chars".
  static QString charsText(qsizetype count) { return QString::number(count) + QStringLiteral(" chars"); }
  static bool isLongPrompt(qsizetype count) { return count >= kLongPromptCharacters; }
  QString sceneCountText() const;
  /// Stores PROMPT as the scene's prompt in the director at once.
  void setScenePrompt(const QUuid& scene, const QString& prompt);
  /// The crossfade as the slider's nearest step: 0 to 3 s by 0.5.
  static double snapCrossfade(double seconds);
  /// "%.1fs".
  static QString crossfadeText(double seconds);
  void backToSetup();
  /// Moves to Generate, then starts the batch through the starter, when one is set.
  void generateImages();
  void setBatchStarter(std::function<void()> start) { batchStarter_ = std::move(start); }

  // --- Portraits --------------------------------------------------------------------------------
  void selectPortrait(const QString& name);
  void removePortrait(const QString& name);
  /// "<portraits>/<names> portraits uploaded — used by Gemini Imagen & Kontext Dev" while any
  /// portrait is stored.
  std::optional<QString> portraitCountText() const;

 signals:
  void changed();

 private:
  /// The path chosen in the open panel, nothing when cancelled or when this model went meanwhile.
  std::optional<QString> askForFile(StoryFilePanels::Kind kind, const QString& message);

  AIBatchSheetInputs inputs_;
  std::shared_ptr<StoryFilePanels> panels_;
  State state_;
  std::function<void()> batchStarter_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tovalen
