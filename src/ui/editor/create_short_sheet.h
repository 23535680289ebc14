// The "Create Short (9:16)" sheet: the smart-crop analysis of the open timeline, its crop segments
// for review, and "Generate Portrait Project", which hands them to the engine's short version.
//
// Video mode (the timeline has a video clip): the first video clip in the track list is sampled
// over a range of the timeline (Start and End, in timeline seconds, End set to the timeline's
// length each time the sheet is made) at the chosen interval. Image-only mode (no video clip, some
// still images): every image is analysed once with the span it occupies on the timeline.
//
// The sheet owns a fresh SmartCropService, which runs the analysis on a worker and reports on the
// main thread. Closing the sheet (Cancel, Escape, the header's close button, or after Generate)
// cancels nothing: the sheet and its service go, the picture being analysed is finished on the
// worker and its result is dropped. Main thread only.
#pragma once

#include "engine/smart_crop_service.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSlider;
class QVBoxLayout;

namespace tovalen {

class NoltEditorEngine;

class CreateShortSheet : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 480;
  static constexpr int kListMaxHeight = 180;
  static constexpr int kDotSize = 10;

  /// What the status area and the action bar show.
  enum class State { ready, analysing, refused, done };

  /// A sheet on ENGINE's timeline with the platform's analyses, or ANALYSES when given (tests).
  explicit CreateShortSheet(NoltEditorEngine& engine, std::optional<SmartCropService::Analyses> analyses = std::nullopt,
                            QWidget* parent = nullptr);
  ~CreateShortSheet() override;

  /// "0:05": whole minutes and the seconds, truncated.
  static QString formatTime(double seconds);
  /// "Analyzing frames... 42%" (or "Detecting subjects... " in image-only mode).
  static QString progressText(bool imageOnly, double progress);
  /// Where the segment marker's dot starts in a bar WIDTH wide for a centre at CENTERX.
  static double dotOffset(double width, double centerX);

  /// The timeline has a video clip (media that is not sound only).
  bool hasVideoTrack() const;
  /// No video clip, but at least one still image.
  bool isImageOnlyTimeline() const;
  State state() const;

  SmartCropService& smartCrop() const { return *smartCrop_; }
  double sampleInterval() const { return sampleInterval_; }
  double transitionDuration() const { return transitionDuration_; }
  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  void setSampleInterval(double seconds);
  void setTransitionDuration(double seconds);
  void setStartTime(double seconds);
  void setEndTime(double seconds);

  /// The images of an image-only timeline as the analysis takes them: timeline order, each with
  /// its span on the timeline.
  QList<SmartCropService::ImageItem> imageItems() const;

  /// The pan smoothing handed to the short version: none for still images.
  double generationTransition() const;
  /// "Analyze" and "Re-Analyze".
  void startAnalysis();
  /// "Generate Portrait Project": the engine builds the short version (its save panel follows on
  /// a later turn) and the sheet asks to close.
  void generatePortraitProject();

  // The parts, for tests and assistive tools.
  QLabel* explanation() const { return explanation_; }
  QWidget* videoOptions() const { return videoOptions_; }
  QLineEdit* startField() const { return startField_; }
  QLineEdit* endField() const { return endField_; }
  QSlider* intervalSlider() const { return intervalSlider_; }
  QSlider* smoothingSlider() const { return smoothingSlider_; }
  QLabel* intervalLabel() const { return intervalLabel_; }
  QLabel* smoothingLabel() const { return smoothingLabel_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressLabel() const { return progressLabel_; }
  QLabel* countLabel() const { return countLabel_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QWidget* segmentList() const { return segmentList_; }
  QAbstractButton* cancelButton() const { return cancelButton_; }
  QAbstractButton* analyzeButton() const { return analyzeButton_; }
  QAbstractButton* reanalyzeButton() const { return reanalyzeButton_; }
  QAbstractButton* generateButton() const { return generateButton_; }
  QAbstractButton* closeButton() const { return closeButton_; }

 signals:
  /// Cancel, Escape, the close button or Generate: the presenter closes the sheet.
  void dismissRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void build();
  void refresh();
  void refreshSegments();
  void startImageAnalysis();
  void startVideoAnalysis();

  NoltEditorEngine& engine_;
  SmartCropService* smartCrop_;
  double sampleInterval_ = 2.0;
  double transitionDuration_ = 0.5;
  double startTime_ = 0;
  double endTime_ = 0;

  QLabel* explanation_ = nullptr;
  QWidget* videoOptions_ = nullptr;
  QLineEdit* startField_ = nullptr;
  QLineEdit* endField_ = nullptr;
  QSlider* intervalSlider_ = nullptr;
  QSlider* smoothingSlider_ = nullptr;
  QLabel* intervalLabel_ = nullptr;
  QLabel* smoothingLabel_ = nullptr;
  QWidget* progressArea_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QWidget* resultArea_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QWidget* segmentList_ = nullptr;
  QVBoxLayout* segmentRows_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QAbstractButton* cancelButton_ = nullptr;
  QAbstractButton* analyzeButton_ = nullptr;
  QAbstractButton* reanalyzeButton_ = nullptr;
  QAbstractButton* generateButton_ = nullptr;
  QAbstractButton* closeButton_ = nullptr;
};

}  // namespace tovalen
