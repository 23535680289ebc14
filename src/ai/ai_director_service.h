// The storyboard's director: turns a transcript of timed cues into scenes, each with an image
// prompt, through the hosted text model.
//
// A run asks the model once for a character reference sheet of the whole transcript, then once
// per block of at most 80 cues for that block's scenes, strictly one request after the other,
// and publishes the scenes after every block. The model's reply is data from outside: it is read
// as a strict JSON array of at most kMaxScenesPerBlock objects with finite times, from at most
// kMaxReplyBytes of text. Scenes the model bunched into a small part of a long block are spread
// evenly over the block; gaps between neighbours are closed at the end of a run. A failure ends
// the run and is shown as `error`; the scenes of the blocks before it stay.
//
// Main thread only. Every field is observable through its change signal, which is emitted on
// every assignment. A run or a style extraction may outlive nothing: the director can be
// destroyed at any moment, which cancels its request without calling back.
#pragma once

#include "ai/scene_prompt.h"
#include "ai/service_call.h"
#include "core/media_error.h"
#include "model/subtitle_parser.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen::ai {

class GeminiService;

class AIDirectorService : public QObject {
  Q_OBJECT
 public:
  /// Cues per block: one request each.
  static constexpr qsizetype kCuesPerBlock = 80;
  /// The largest reply of one block that is read, in bytes of UTF-8.
  static constexpr qsizetype kMaxReplyBytes = 1024 * 1024;
  /// The most scenes one block's reply may hold.
  static constexpr qsizetype kMaxScenesPerBlock = 500;
  /// The model every request names first.
  static inline const QString kModel = QStringLiteral("gemini-3-flash-preview");
  /// Error domain of replies that cannot be read.
  static inline const QString kErrorDomain = QStringLiteral("Tovalen.AIDirector");

  explicit AIDirectorService(GeminiService& gemini, QObject* parent = nullptr);
  ~AIDirectorService() override;

  const QString& styleDescription() const { return styleDescription_; }
  void setStyleDescription(const QString& style);
  const QList<ScenePrompt>& scenePrompts() const { return scenePrompts_; }
  /// Replaces the scenes (the review edits prompts in place).
  void setScenePrompts(const QList<ScenePrompt>& scenes);
  bool isProcessing() const { return isProcessing_; }
  const std::optional<QString>& error() const { return error_; }
  /// Shows TEXT as the director's error until its next operation clears it (the storyboard
  /// sheet reports a transcript it cannot read this way).
  void reportError(const QString& text) { setError(text); }
  const QString& characterSheet() const { return characterSheet_; }
  const QStringList& extractedCharacters() const { return extractedCharacters_; }
  const QMap<QString, QImage>& characterPortraits() const { return characterPortraits_; }
  /// Attaches PORTRAIT to NAME; a null image removes the name's portrait.
  void setCharacterPortrait(const QString& name, const QImage& portrait);

  /// Starts a run over CUES (only their text and times are read). STYLE absent means
  /// styleDescription(); USERINSTRUCTIONS apply to every prompt; DENSITYRANGE is the wanted
  /// number of scenes per block ("3-8"); CONCISE asks for short prompts for a token-limited image
  /// model. The outcome is left in the fields; FINISHED, when given, runs once when the run
  /// ended (not when the director is destroyed first). A run asked for while another one is
  /// going is refused: nothing changes and FINISHED runs at once.
  void generateScenePrompts(const QList<SubtitleCue>& cues, const std::optional<QString>& style,
                            const std::optional<QString>& userInstructions, const QString& densityRange,
                            bool conciseForTokenLimit, std::function<void()> finished = {});

  /// Asks the model for the art style of the image file at PATH into styleDescription(); a
  /// failure sets error() and keeps the style. FINISHED as above.
  void extractStyleFromFile(const QString& path, std::function<void()> finished = {});
  /// The same for an image in memory; logs nothing on success.
  void extractStyleFromImage(const QImage& image, std::function<void()> finished = {});

  // The pieces of a run, as plain functions.

  /// One block's inputs to its instruction text.
  struct BlockRequest {
    QList<SubtitleCue> cues;  ///< at least one
    QString style;            ///< resolved; empty for none
    std::optional<QString> userInstructions;
    QString densityRange;
    qsizetype blockIndex = 0;  ///< from 0
    qsizetype blockCount = 1;
    bool conciseForTokenLimit = false;
    QString characterSheet;  ///< empty for none
  };
  /// One element of a block's reply.
  struct RawScenePrompt {
    double start = 0;
    double end = 0;
    QString text;
    QString prompt;
  };

  /// The whole decimal numbers of RANGE's pieces between hyphens, in order.
  static std::vector<int64_t> densityNumbers(QStringView range);
  /// Scenes asked for per block: 6 without numbers, (lo + 2·hi) / 3 for two, else the first.
  static int64_t targetSceneCount(const std::vector<int64_t>& numbers);
  /// The instruction text of one block.
  static QString blockInstruction(const BlockRequest& request);
  /// The instruction text of the character sheet of TRANSCRIPT.
  static QString characterSheetInstruction(const QString& transcript);
  /// The JSON array cut out of the model's REPLY (code fences and remarks around it dropped).
  static QString cleanJSONResponse(const QString& reply);
  /// The scenes of a cleaned reply; an error for anything but a strict array of them.
  static MediaResult<QList<RawScenePrompt>> decodeScenes(const QString& cleaned);
  /// SCENES as prompts of a block running from BLOCKSTART to BLOCKEND: spread evenly over the
  /// block when bunched into less than half of a block longer than 10 s (logged), else as given.
  static QList<ScenePrompt> timedScenes(const QList<RawScenePrompt>& scenes, double blockStart, double blockEnd);
  /// Ends every scene that stops before the next one starts at that start.
  static void closeGaps(QList<ScenePrompt>& scenes);
  /// The names of the sheet's first line starting "CHARACTERS:", split at "|".
  static QStringList extractCharacterNames(QStringView sheet);
  /// The first COUNT user-perceived characters of TEXT (all of it when shorter).
  static QString graphemePrefix(const QString& text, qsizetype count);

 signals:
  void styleDescriptionChanged();
  void scenePromptsChanged();
  void isProcessingChanged();
  void errorChanged();
  void characterSheetChanged();
  void extractedCharactersChanged();
  void characterPortraitsChanged();

 private:
  struct Run;
  void setProcessing(bool processing);
  void setError(std::optional<QString> error);
  void setCharacterSheet(const QString& sheet);
  void setExtractedCharacters(const QStringList& names);
  void afterCharacterSheet(const std::shared_ptr<Run>& run, ServiceResult<QString> result);
  void sendBlock(const std::shared_ptr<Run>& run);
  void finishRun(const std::shared_ptr<Run>& run);
  void failRun(const std::shared_ptr<Run>& run, const MediaError& error);
  /// Runs START(answer) for a style request and keeps its call until it answers.
  template <class Start>
  void startStyleCall(Start start, bool logged, std::function<void()> finished);

  GeminiService& gemini_;
  QString styleDescription_;
  QList<ScenePrompt> scenePrompts_;
  bool isProcessing_ = false;
  std::optional<QString> error_;
  QString characterSheet_;
  QStringList extractedCharacters_;
  QMap<QString, QImage> characterPortraits_;
  std::shared_ptr<Run> run_;  ///< the run in progress
  QList<ServiceCallHandle> styleCalls_;  ///< style requests in flight
  bool closing_ = false;                 ///< set while the director is destroyed
};

}  // namespace tovalen::ai
