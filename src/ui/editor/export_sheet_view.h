// The export sheet: the choices of a render (preset, format, destination, size, frame rate,
// bitrate, range), the size estimate, the progress of the running render with "Cancel Render",
// and the outcome of the last one.
//
// Each opening starts from the first choices ("Custom", "Match Project", 20 Mbps, "Video (MP4)",
// "Save to Computer", "Entire Timeline"). The render itself is the LocalExportRun the sheet is
// given, which outlives it: closing the sheet cancels nothing, and a sheet opened while a render
// runs shows its progress.
// "Publish to YouTube" is offered when the sheet is given a PublishRun (setPublishRun) with an
// OAuth client configured: the video's title ("Tovalen Masterpiece" at first), description
// ("Created with Tovalen for Linux.") and privacy, and "Render & Publish", disabled while the
// title is empty (the upload would be refused after the render) and from the press to the end
// of the run, sign-in included; while the browser sign-in waits, a "Cancel" ends it. Only one
// run of the sheet (local or publish) goes at a time. A server's text in the status line is shown
// as plain text, cut to 2 KiB. Main thread only.
#pragma once

#include "export/export_destination.h"
#include "export/export_settings.h"
#include "model/enum_traits.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSlider;
class QVBoxLayout;

namespace tovalen {

class ChoiceGroup;
class LocalExportRun;
class NoltEditorEngine;
class PublishRun;

class ExportSheetView : public QWidget {
  Q_OBJECT
 public:
  enum class ExportMode { local, youtube };
  enum class RangeMode { entire, range };
  enum class FileType { video, audio };
  enum class ExportPreset { custom, gamingHighlight, tutorial, podcastVideo, podcast };
  /// The colour of the status line, from how the last render ended.
  enum class StatusKind { success, warning, failure };

  static constexpr int kWidth = 480;
  /// The most of an outcome text the status line shows, in bytes of UTF-8.
  static constexpr int kStatusTextLimit = 2048;

  /// TEXT as the status line shows it: whole when it fits kStatusTextLimit, else cut there
  /// (never inside a character) and ended with "…".
  static QString statusLineText(const QString& text);
  /// The privacy choices: shown name and the value sent ("Public"/"public", ...).
  static const std::array<std::pair<const char*, const char*>, 3>& privacyOptions();

  /// The symbol shown beside PRESET's description.
  static QString presetSymbol(ExportPreset preset);
  /// The fixed description line of PRESET.
  static QString presetDescription(ExportPreset preset);
  /// "20 Mbps": the bitrate truncated to a whole number.
  static QString bitrateText(double mbps);
  /// "~150 MB/min": the bitrate in megabytes a minute, truncated.
  static QString sizePerMinuteText(double mbps);
  /// The colour of a status line of KIND.
  static QColor statusColor(StatusKind kind);
  /// The range of ENGINE's selected clip (its start, and its length at its speed) in seconds;
  /// 0 and the timeline's length when nothing is selected or the selected clip is gone.
  static std::pair<double, double> selectionRange(const NoltEditorEngine& engine);

  /// A sheet on ENGINE's timeline rendering through RUN, its range fields starting at STARTSECONDS
  /// and DURATIONSECONDS. DESTINATION's empty members are the desktop's save panel and alerts.
  ExportSheetView(NoltEditorEngine& engine, LocalExportRun& run, double startSeconds, double durationSeconds,
                  ExportDestinationServices destination = {}, QWidget* parent = nullptr);
  ~ExportSheetView() override;

  // The sheet's choices.
  ExportPreset exportPreset() const { return exportPreset_; }
  ExportSettings::Resolution exportResolution() const { return exportResolution_; }
  ExportSettings::Framerate exportFramerate() const { return exportFramerate_; }
  double exportBitrateMbps() const { return exportBitrateMbps_; }
  ExportMode exportMode() const { return exportMode_; }
  RangeMode rangeMode() const { return rangeMode_; }
  FileType fileType() const { return fileType_; }
  double startSeconds() const { return startSeconds_; }
  double durationSeconds() const { return durationSeconds_; }
  /// The status line's text: the outcome of the last render started or seen ending here.
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  std::optional<StatusKind> statusKind() const { return statusKind_; }
  const QString& videoTitle() const { return videoTitle_; }
  const QString& videoDescription() const { return videoDescription_; }
  const QString& privacyStatus() const { return privacyStatus_; }

  /// Offers "Publish to YouTube" through RUN, which outlives the sheet (null: not offered).
  void setPublishRun(PublishRun* run);
  void setVideoTitle(const QString& title);
  void setVideoDescription(const QString& description);
  /// One of "public", "unlisted", "private"; anything else is ignored.
  void setPrivacyStatus(const QString& privacy);
  /// "Render & Publish": renders the effective range and publishes it with the texts as they are
  /// now; nothing while the title is empty.
  void startPublish();
  /// Ends the browser sign-in of the publish under way.
  void cancelSignIn();

  /// Shows PRESET in the menu; a change to another preset applies it.
  void setExportPreset(ExportPreset preset);
  /// Writes PRESET's settings ("Custom" writes nothing).
  void applyPreset(ExportPreset preset);
  /// The format; "Audio Only (M4A)" also moves the destination to "Save to Computer".
  void selectFileType(FileType type);
  /// The destination; "Publish to YouTube" also moves the format to "Video (MP4)".
  void selectExportMode(ExportMode mode);
  /// The range; "Selected Range" also loads the selection's range into the fields.
  void selectRangeMode(RangeMode mode);
  void setExportResolution(ExportSettings::Resolution resolution);
  void setExportFramerate(ExportSettings::Framerate framerate);
  /// The bitrate, kept between 5 and 80 in steps of 5.
  void setExportBitrateMbps(double mbps);
  void setStartSeconds(double seconds);
  void setDurationSeconds(double seconds);

  /// The selected clip's start and length (its speed counted), else 0 and the timeline's length.
  void loadSelectionRange();
  /// The range a render covers: the fields in "Selected Range", else the whole timeline.
  double effectiveStartSeconds() const;
  double effectiveDurationSeconds() const;
  /// The estimated size of the output in bytes, and as the sheet shows it.
  int64_t estimatedBytes() const;
  QString estimatedSizeText() const;
  /// The settings of a render of the sheet's choices.
  ExportSettings currentExportSettings() const;

  /// Asks for the destination, checks its free space and starts the render.
  void showSavePanel();
  /// Renders the effective range with the current settings into PATH.
  void startLocalExport(const QString& path);
  /// Cancels the running render, if any.
  void cancelExport();

  QSize sizeHint() const override;

 signals:
  /// The close button was clicked; the presenter closes the sheet.
  void dismissRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void refresh();
  void runEnded();
  void publishEnded();
  void connectUploader();
  bool anyRunActive() const;
  /// Whether "Render & Publish" may start: a run to publish with, a title, and no run going.
  bool canPublish() const;

  QPointer<NoltEditorEngine> engine_;
  QPointer<LocalExportRun> run_;
  QPointer<PublishRun> publish_;
  ExportDestinationServices destination_;

  ExportPreset exportPreset_ = ExportPreset::custom;
  ExportSettings::Resolution exportResolution_ = ExportSettings::Resolution::matchProject;
  ExportSettings::Framerate exportFramerate_ = ExportSettings::Framerate::matchProject;
  double exportBitrateMbps_ = 20;
  ExportMode exportMode_ = ExportMode::local;
  RangeMode rangeMode_ = RangeMode::entire;
  FileType fileType_ = FileType::video;
  double startSeconds_ = 0;
  double durationSeconds_ = 0;
  std::optional<QString> errorMessage_;
  std::optional<StatusKind> statusKind_;
  bool refreshing_ = false;
  QString videoTitle_ = QStringLiteral("Tovalen Masterpiece");
  QString videoDescription_ = QStringLiteral("Created with Tovalen for Linux.");
  QString privacyStatus_ = QStringLiteral("private");

  // Controls, kept to be refreshed from the choices.
  QWidget* content_ = nullptr;
  QComboBox* presetMenu_ = nullptr;
  QLabel* presetSymbol_ = nullptr;
  QLabel* presetDescription_ = nullptr;
  QAbstractButton* formatPills_[2] = {};
  QAbstractButton* destinationPills_[2] = {};
  ChoiceGroup* formatChoice_ = nullptr;
  ChoiceGroup* destinationChoice_ = nullptr;
  ChoiceGroup* rangeChoice_ = nullptr;
  QWidget* videoRows_ = nullptr;
  QComboBox* resolutionMenu_ = nullptr;
  QComboBox* framerateMenu_ = nullptr;
  QLabel* bitrateValue_ = nullptr;
  QLabel* bitrateReadout_ = nullptr;
  QSlider* bitrateSlider_ = nullptr;
  QAbstractButton* rangePills_[2] = {};
  QWidget* rangeFields_ = nullptr;
  QLineEdit* startField_ = nullptr;
  QLineEdit* durationField_ = nullptr;
  QWidget* localFooter_ = nullptr;
  QLabel* summaryIcon_ = nullptr;
  QLabel* summaryTitle_ = nullptr;
  QLabel* summaryDetail_ = nullptr;
  QLabel* summaryEstimate_ = nullptr;
  QAbstractButton* exportButton_ = nullptr;
  QWidget* progressBlock_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressText_ = nullptr;
  QLabel* progressPercent_ = nullptr;
  QAbstractButton* cancelButton_ = nullptr;
  QWidget* youtubeRows_ = nullptr;
  QLineEdit* titleField_ = nullptr;
  QPlainTextEdit* descriptionEdit_ = nullptr;
  QComboBox* privacyMenu_ = nullptr;
  QWidget* signInRow_ = nullptr;
  QAbstractButton* signInCancelButton_ = nullptr;
  QAbstractButton* publishButton_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QAbstractButton* closeButton_ = nullptr;
};

template <>
struct EnumTraits<ExportSheetView::ExportMode> {
  static constexpr std::array<std::pair<ExportSheetView::ExportMode, std::string_view>, 2> cases{{
      {ExportSheetView::ExportMode::local, "Save to Computer"},
      {ExportSheetView::ExportMode::youtube, "Publish to YouTube"},
  }};
};

template <>
struct EnumTraits<ExportSheetView::RangeMode> {
  static constexpr std::array<std::pair<ExportSheetView::RangeMode, std::string_view>, 2> cases{{
      {ExportSheetView::RangeMode::entire, "Entire Timeline"},
      {ExportSheetView::RangeMode::range, "Selected Range"},
  }};
};

template <>
struct EnumTraits<ExportSheetView::FileType> {
  static constexpr std::array<std::pair<ExportSheetView::FileType, std::string_view>, 2> cases{{
      {ExportSheetView::FileType::video, "Video (MP4)"},
      {ExportSheetView::FileType::audio, "Audio Only (M4A)"},
  }};
};

template <>
struct EnumTraits<ExportSheetView::ExportPreset> {
  static constexpr std::array<std::pair<ExportSheetView::ExportPreset, std::string_view>, 5> cases{{
      {ExportSheetView::ExportPreset::custom, "Custom"},
      {ExportSheetView::ExportPreset::gamingHighlight, "Gaming Highlight"},
      {ExportSheetView::ExportPreset::tutorial, "Tutorial"},
      {ExportSheetView::ExportPreset::podcastVideo, "Podcast (Video)"},
      {ExportSheetView::ExportPreset::podcast, "Podcast (Audio)"},
  }};
};

}  // namespace tovalen
