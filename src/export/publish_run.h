// PublishRun: the export sheet's "Render & Publish": renders a range of the timeline into a
// private temporary MP4, signs in to YouTube, uploads it, and removes it once it is published.
//
// - The render goes to "Tovalen_Upload_<UUID>.mp4" in the private temporary folder, reserved
//   there exclusively with mode 0600 before the export writes it.
// - Title, description and privacy are taken when the run starts; later edits do not reach it.
// - One run at a time: a start while one is under way (render, sign-in or upload) is refused.
//   Each run keeps the display awake from its start to its end with an inhibition of its own.
// - Outcomes: "✅ YouTube Publish Complete!", "⚠️ Pipeline Cancelled." (cancel() during the
//   render, which then never signs in, or during the browser sign-in), "❌ YouTube Pipeline
//   Failed: " and the error's description. A failed upload leaves the render where it is; a render
//   that failed or was cancelled leaves nothing.
// - Each run has an uploader of its own (uploader()), whose status and progress the sheet shows.
// - The run's state lives here, not in the sheet, so closing the sheet stops nothing; destroying
//   the run stops the render, the sign-in and the upload without calling back.
// Main thread only.
#pragma once

#include "core/media_error.h"
#include "export/export_settings.h"
#include "export/youtube_uploader.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class DisplaySleepInhibition;
class ExportJob;
class NoltEditorEngine;

class PublishRun : public QObject {
  Q_OBJECT
 public:
  struct Services {
    /// Keeps the display awake until the result is destroyed (default: the screen saver).
    std::function<std::unique_ptr<DisplaySleepInhibition>()> preventSleep;
    /// What each run's uploader is made with (defaults as YouTubeUploader has them).
    YouTubeUploader::Services uploader;
    /// Where the render goes (default: the private temporary folder).
    QString tempFolder;
  };

  enum class Outcome { complete, cancelled, failed };
  enum class Phase { idle, rendering, signingIn, uploading };

  static inline const QString completeText = QStringLiteral("✅ YouTube Publish Complete!");
  static inline const QString cancelledText = QStringLiteral("⚠️ Pipeline Cancelled.");
  static inline const QString failedPrefix = QStringLiteral("❌ YouTube Pipeline Failed: ");

  explicit PublishRun(NoltEditorEngine& engine, Services services = {});
  ~PublishRun() override;

  /// Renders START to START + DURATION seconds with SETTINGS and publishes it with TITLE,
  /// DESCRIPTION and PRIVACYSTATUS; false (nothing changes) while a run is under way.
  bool start(const ExportSettings& settings, double start, double duration, const QString& title,
             const QString& description, const QString& privacyStatus);
  /// Cancels the render or the browser sign-in under way; an upload cannot be cancelled.
  void cancel();

  /// Whether an OAuth client is configured: without one no sign-in can succeed.
  bool isConfigured() const;
  bool isRunning() const { return phase_ != Phase::idle; }
  Phase phase() const { return phase_; }
  bool isExporting() const { return phase_ == Phase::rendering; }
  double exportProgress() const { return exportProgress_; }
  /// The uploader of the current or last run (null before the first).
  YouTubeUploader* uploader() const { return uploader_.get(); }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const std::optional<MediaError>& lastError() const { return lastError_; }
  const std::optional<Outcome>& outcome() const { return outcome_; }
  /// The render file of the current or last run.
  const QString& renderPath() const { return renderPath_; }

 signals:
  void phaseChanged();
  void exportProgressChanged();
  void errorMessageChanged();
  /// A new uploader was made for a run (connect to its fields).
  void uploaderChanged();
  /// The run ended (after its outcome text was set).
  void ended();

 private:
  void setPhase(Phase phase);
  void renderFinished();
  void finish(Outcome outcome, std::optional<MediaError> error);

  QPointer<NoltEditorEngine> engine_;
  Services services_;
  Phase phase_ = Phase::idle;
  double exportProgress_ = 0;
  bool cancelled_ = false;
  std::optional<QString> errorMessage_;
  std::optional<MediaError> lastError_;
  std::optional<Outcome> outcome_;
  std::shared_ptr<ExportJob> job_;
  std::unique_ptr<YouTubeUploader> uploader_;
  std::unique_ptr<DisplaySleepInhibition> inhibition_;
  QString renderPath_;
  QString title_;
  QString description_;
  QString privacyStatus_;
};

}  // namespace tovalen
