// The main window's editor: the top bar across the top (brand, timecode, the responsive toolbar
// and the project group at its right end), the composition-error banner under it, then the editing
// column (preview canvas, the timeline's resize handle, the timeline) and, while shown, the
// inspector column on the right, 280 wide, sliding in from the right edge.
//
// Every piece of the window's state lives in the EditorViewState it is given; this widget shows
// it and forwards the user's actions to it: the sheets in the kit's sheet host, the alerts as
// window-modal dialogs, the open panels, file drops, the Delete key and the edited mark.
#pragma once

#include "ui/editor/state/editor_alerts.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QStackedLayout;
class QVariantAnimation;
class QVBoxLayout;

namespace tovalen {

namespace ai {
class DeepInfraService;
class GeminiService;
class ImageGeneratorService;
class ReplicateService;
class SiliconFlowService;
}  // namespace ai

class AlertDialog;
class CompositionErrorBanner;
class EditorViewState;
class LocalExportRun;
class PublishRun;
class NoltEditorEngine;
class PreviewCanvas;
class PreviewPlayerView;
class ProjectToolGroup;
class SheetHost;
class TimelineResizeHandle;
class TopBarView;

class EditorCanvasView : public QWidget {
  Q_OBJECT
 public:
  /// The about sheet's texts: the program's version, build and copyright line (each may be
  /// missing).
  struct AboutTexts {
    std::optional<QString> version;
    std::optional<QString> build;
    std::optional<QString> copyright;
  };

  /// The inspector column's width (without its divider).
  static constexpr int kInspectorWidth = 280;

  /// The editor over ENGINE showing STATE (both outlive the view).
  EditorCanvasView(NoltEditorEngine& engine, EditorViewState& state, AboutTexts about, QWidget* parent = nullptr);
  ~EditorCanvasView() override;

  /// Puts VIEW (the timeline) in the timeline's slot, replacing the plain panel.
  void setTimelineView(QWidget* view);
  /// Puts VIEW (the inspector) in the inspector's slot, replacing the plain panel.
  void setInspectorView(QWidget* view);
  /// The application's hosted clients, which the AI image and storyboard sheets work with (they
  /// outlive the view). From then on the window presents those sheets for every request.
  struct AIServices {
    ai::GeminiService* gemini = nullptr;
    ai::ReplicateService* replicate = nullptr;
    ai::DeepInfraService* deepInfra = nullptr;
    ai::SiliconFlowService* siliconFlow = nullptr;
  };
  void setAIServices(AIServices services);

  TopBarView* topBar() const { return topBar_; }
  CompositionErrorBanner* banner() const { return banner_; }
  QWidget* canvasSlot() const { return canvas_; }
  TimelineResizeHandle* resizeHandle() const { return handle_; }
  QWidget* emptyDivider() const { return emptyDivider_; }
  QWidget* timelineSlot() const { return timelineSlot_; }
  QWidget* inspectorColumn() const { return inspectorColumn_; }
  QWidget* inspectorSlot() const { return inspectorSlot_; }
  ProjectToolGroup* projectGroup() const { return projectGroup_; }
  PreviewPlayerView* preview() const;
  /// The canvas: the picture with the overlay boxes, the badge and the layout picker.
  PreviewCanvas* previewCanvas() const { return preview_; }
  EditorViewState& viewState() const { return state_; }
  /// The local export run the export sheet shows; it outlives the sheet that started it.
  LocalExportRun& exportRun() { return *exportRun_; }
  /// The export sheet's "Render & Publish" run; it outlives the sheet too.
  PublishRun& publishRun() { return *publishRun_; }
  /// The on-device image generator the AI image sheet drives; made on first use, it outlives the
  /// sheet (its model stays chosen and loaded between presentations).
  ai::ImageGeneratorService& aiImageGenerator();
  /// Uses GENERATOR from now on (tests: a models folder of their own).
  void setAIImageGenerator(std::unique_ptr<ai::ImageGeneratorService> generator);
  /// The dialog of ALERT while it is up.
  AlertDialog* alertDialog(EditorAlertKind alert) const;
  /// True while the inspector column is shown, sliding in or sliding out.
  bool isInspectorShown() const;
  /// The sheet shown now over the window, if any.
  QWidget* presentedSheet() const;
  /// Ends the running slides and fades at once (screenshots and tests).
  void finishTransitions();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildLayout();
  void bindEngine();
  void bindState();
  void installDeleteKeys();
  void followTracks();
  void followInspector(bool animated);
  void applyInspectorSlide(double shown);
  void placeInspectorContent();
  void followExportSheet();
  void followAboutSheet();
  void followCreateShortSheet();
  void followStorySheet();
  void followAIImageSheet();
  SheetHost* present(QWidget* sheet, void (EditorViewState::*setShowing)(bool));
  void followAlert(EditorAlertKind alert);
  void markEdited(bool edited);
  void deletePressed();

  NoltEditorEngine& engine_;
  EditorViewState& state_;
  AboutTexts about_;
  std::unique_ptr<LocalExportRun> exportRun_;
  std::unique_ptr<PublishRun> publishRun_;

  TopBarView* topBar_ = nullptr;
  ProjectToolGroup* projectGroup_ = nullptr;
  CompositionErrorBanner* banner_ = nullptr;
  QWidget* canvas_ = nullptr;
  QStackedLayout* canvasStack_ = nullptr;
  QWidget* dropZone_ = nullptr;
  PreviewCanvas* preview_ = nullptr;
  QWidget* editingColumn_ = nullptr;
  QWidget* emptyDivider_ = nullptr;
  TimelineResizeHandle* handle_ = nullptr;
  QWidget* timelineSlot_ = nullptr;
  QVBoxLayout* timelineSlotLayout_ = nullptr;
  QWidget* inspectorColumn_ = nullptr;
  QWidget* inspectorContent_ = nullptr;
  QWidget* inspectorSlot_ = nullptr;
  QVBoxLayout* inspectorSlotLayout_ = nullptr;
  QVariantAnimation* inspectorSlide_ = nullptr;
  double inspectorShown_ = 0;  // the slide's progress: 0 hidden, 1 fully in

  QPointer<SheetHost> exportHost_;
  QPointer<SheetHost> aboutHost_;
  QPointer<SheetHost> createShortHost_;
  QPointer<SheetHost> storyHost_;
  QUuid storyPayloadId_;  ///< the request the shown storyboard sheet answers
  std::optional<AIServices> aiServices_;
  QPointer<SheetHost> aiImageHost_;
  std::unique_ptr<ai::ImageGeneratorService> aiImageGenerator_;
  QHash<EditorAlertKind, QPointer<AlertDialog>> alerts_;
  bool recoveryChecked_ = false;
};

}  // namespace tovalen
