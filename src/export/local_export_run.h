// LocalExportRun: the export sheet's run that renders the timeline into a chosen file.
//
// A run starts the export job, follows its progress, keeps the display awake meanwhile (one
// inhibition per run, given back however the run ends), and ends with the outcome text the sheet
// shows: "✅ Local Export Complete!" (then the file is shown in the file manager), "⚠️ Export
// Cancelled." or "❌ Local Export Failed: " with the error's description. While one run is under
// way a second start is refused, so a run never loses its inhibition to the next. The run's state
// lives here, not in the sheet, so closing the sheet cancels nothing; destroying the run (its
// window closed) cancels the export under way, which stops before the run is gone and leaves no
// file.
// Main thread only.
#pragma once

#include "core/media_error.h"
#include "export/export_settings.h"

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

class LocalExportRun : public QObject {
  Q_OBJECT
 public:
  /// What a run asks of the desktop.
  struct Services {
    /// Keeps the display awake until the result is destroyed. Default: the screen saver on the
    /// session bus, for "Tovalen" because of "Tovalen Exporting Video".
    std::function<std::unique_ptr<DisplaySleepInhibition>()> preventSleep;
    /// Shows the finished file. Default: the file manager with the file selected, else its folder.
    std::function<void(const QString& path)> reveal;
  };

  /// How a run ended.
  enum class Outcome { complete, cancelled, failed };

  static inline const QString completeText = QStringLiteral("✅ Local Export Complete!");
  static inline const QString cancelledText = QStringLiteral("⚠️ Export Cancelled.");
  static inline const QString failedPrefix = QStringLiteral("❌ Local Export Failed: ");

  /// A run of ENGINE's exports with SERVICES (defaults for those left empty).
  explicit LocalExportRun(NoltEditorEngine& engine, Services services = {});
  ~LocalExportRun() override;

  /// Renders START to START + DURATION seconds with SETTINGS into PATH; false (nothing changes)
  /// while a run is under way.
  bool start(const QString& path, const ExportSettings& settings, double start, double duration);
  /// Cancels the run under way, if any; it ends as cancelled.
  void cancel();

  bool isExporting() const { return isExporting_; }                  ///< a run is under way
  double exportProgress() const { return exportProgress_; }          ///< its last progress value
  const std::optional<QString>& errorMessage() const { return errorMessage_; }  ///< the outcome text
  /// The error that ended the last run; nothing while one runs, before the first or after a success.
  const std::optional<MediaError>& lastError() const { return lastError_; }
  /// How the last run ended; nothing while one runs or before the first.
  const std::optional<Outcome>& outcome() const { return outcome_; }

 signals:
  void isExportingChanged();
  void exportProgressChanged();
  void errorMessageChanged();
  /// The run ended (after its outcome text was set).
  void ended();

 private:
  void finish(Outcome outcome, QString text);
  void setErrorMessage(std::optional<QString> text);

  QPointer<NoltEditorEngine> engine_;
  Services services_;
  bool isExporting_ = false;
  double exportProgress_ = 0;
  std::optional<QString> errorMessage_;
  std::optional<MediaError> lastError_;
  std::optional<Outcome> outcome_;
  std::shared_ptr<ExportJob> job_;
  std::unique_ptr<DisplaySleepInhibition> inhibition_;
  QString path_;
};

}  // namespace tovalen
