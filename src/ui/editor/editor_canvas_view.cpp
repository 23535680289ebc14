#include "ui/editor/editor_canvas_view.h"

#include "ai/ai_director_service.h"
#include "ai/gemini_service.h"
#include "ai/image_generator_service.h"
#include "engine/nolt_editor_engine.h"
#include "export/local_export_run.h"
#include "export/publish_run.h"
#include "platform/system/console_log.h"
#include "ui/editor/about_sheet.h"
#include "ui/editor/create_short_sheet.h"
#include "ui/editor/alert_dialog.h"
#include "ui/editor/composition_error_banner.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/editor/file_drop_target.h"
#include "ui/editor/open_panels.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timeline_resize_handle.h"
#include "ui/editor/top_bar.h"
#include "ui/image_sheet/ai_image_insert_sheet.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/dividers.h"
#include "ui/kit/empty_drop_zone.h"
#include "ui/kit/motion.h"
#include "ui/kit/sheet_host.h"
#include "ui/kit/theme.h"
#include "ui/kit/typed_input.h"
#include "ui/story_sheet/ai_batch_generator_sheet.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tovalen {
namespace {

constexpr int kInspectorSlideMs = 350;

// Every question the window asks, with the change signal of the state that raises it.
struct AlertSignal {
  EditorAlertKind alert;
  void (EditorViewState::*changed)();
};
constexpr AlertSignal kAlertSignals[] = {
    {EditorAlertKind::addMedia, &EditorViewState::showingDropOptionsChanged},
    {EditorAlertKind::insertBlankSpace, &EditorViewState::showingGapAlertChanged},
    {EditorAlertKind::unsavedProjectFound, &EditorViewState::showingRecoveryAlertChanged},
    {EditorAlertKind::saveChangesBeforeClosing, &EditorViewState::showingProjectSwitchAlertChanged},
    {EditorAlertKind::closeProject, &EditorViewState::showingCloseConfirmationChanged},
    {EditorAlertKind::saveFailed, &EditorViewState::saveErrorTextChanged},
};

// A plain panel that holds a slot's place until its view comes: a background colour and an
// accessible name.
QWidget* plainPanel(const QString& objectName, const QString& accessibleName, const QColor& colour, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(objectName);
  panel->setAccessibleName(accessibleName);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
  panel->setAutoFillBackground(true);
  return panel;
}

// A column whose content keeps its own width while the column narrows (the inspector's slide).
class SlideColumn : public QWidget {
 public:
  SlideColumn(QWidget* parent, std::function<void()> onResize) : QWidget(parent), onResize_(std::move(onResize)) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize_) onResize_();
  }

 private:
  std::function<void()> onResize_;
};

}  // namespace

EditorCanvasView::EditorCanvasView(NoltEditorEngine& engine, EditorViewState& state, AboutTexts about, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      state_(state),
      about_(std::move(about)),
      exportRun_(std::make_unique<LocalExportRun>(engine)),
      publishRun_(std::make_unique<PublishRun>(engine)) {
  setObjectName(QStringLiteral("editorContent"));
  buildLayout();
  bindEngine();
  bindState();
  installDeleteKeys();
}

EditorCanvasView::~EditorCanvasView() {
  // The sheet goes before the services it watches.
  if (aiImageHost_) delete aiImageHost_.data();
}

ai::ImageGeneratorService& EditorCanvasView::aiImageGenerator() {
  if (!aiImageGenerator_) aiImageGenerator_ = std::make_unique<ai::ImageGeneratorService>();
  return *aiImageGenerator_;
}

void EditorCanvasView::setAIImageGenerator(std::unique_ptr<ai::ImageGeneratorService> generator) {
  if (aiImageHost_) {
    aiImageHost_->dismiss();
    delete aiImageHost_.data();
  }
  aiImageGenerator_ = std::move(generator);
}

void EditorCanvasView::buildLayout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // 1. The top bar: brand, timecode, the responsive toolbar and the project group at the right end.
  projectGroup_ = new ProjectToolGroup(engine_, this);
  topBar_ = new TopBarView(engine_, state_, projectGroup_, this);
  root->addWidget(topBar_);

  // 2. The composition-error banner.
  banner_ = new CompositionErrorBanner(this);
  root->addWidget(banner_);

  // 3. The main row: the editing column and the inspector column.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  root->addLayout(row, 1);

  editingColumn_ = new QWidget(this);
  editingColumn_->setObjectName(QStringLiteral("editingColumn"));
  auto* column = new QVBoxLayout(editingColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  row->addWidget(editingColumn_, 1);

  // The preview canvas: the empty timeline's invitation or the player's picture, on black.
  canvas_ = plainPanel(QStringLiteral("previewCanvas"), QStringLiteral("Preview Canvas"), Qt::black, editingColumn_);
  // The preview takes what the timeline leaves and gives way to it down to nothing: a tall
  // timeline never makes the window taller than its smallest size.
  canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  canvasStack_ = new QStackedLayout(canvas_);
  canvasStack_->setContentsMargins(0, 0, 0, 0);
  dropZone_ = new QWidget(canvas_);
  dropZone_->setObjectName(QStringLiteral("emptyDropZone"));
  auto* centred = new QGridLayout(dropZone_);
  centred->addWidget(new EmptyDropZoneView([this] { state_.requestMediaImport(); }, dropZone_), 0, 0,
                     Qt::AlignCenter);
  canvasStack_->addWidget(dropZone_);
  preview_ = new PreviewCanvas(engine_, state_, canvas_);
  canvasStack_->addWidget(preview_);
  column->addWidget(canvas_, 1);

  emptyDivider_ = new GlowDivider(0.4, editingColumn_);
  column->addWidget(emptyDivider_);
  handle_ = new TimelineResizeHandle(editingColumn_);
  column->addWidget(handle_);

  timelineSlot_ = plainPanel(QStringLiteral("timelineSlot"), QStringLiteral("Timeline"), Theme::timelineBackground(),
                             editingColumn_);
  timelineSlotLayout_ = new QVBoxLayout(timelineSlot_);
  timelineSlotLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(timelineSlot_);

  // Both the canvas and the whole column take dropped files; the canvas, being inside, wins.
  const auto route = [this](const QList<QUrl>& urls) { state_.handleDroppedURLs(urls); };
  FileDropTarget::install(canvas_, route);
  FileDropTarget::install(editingColumn_, route);

  // The inspector column: its divider and the panel, slid in from the right by its width.
  inspectorColumn_ = new SlideColumn(this, [this] { placeInspectorContent(); });
  inspectorColumn_->setObjectName(QStringLiteral("inspectorColumn"));
  inspectorColumn_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  inspectorContent_ = new QWidget(inspectorColumn_);
  auto* inspectorRow = new QHBoxLayout(inspectorContent_);
  inspectorRow->setContentsMargins(0, 0, 0, 0);
  inspectorRow->setSpacing(0);
  inspectorRow->addWidget(new FlexibleVerticalGlowDivider(0.4, inspectorContent_));
  inspectorSlot_ = plainPanel(QStringLiteral("inspectorSlot"), QStringLiteral("Inspector"), NamedColor::grey(0.08),
                              inspectorContent_);
  inspectorSlot_->setFixedWidth(kInspectorWidth);
  inspectorSlotLayout_ = new QVBoxLayout(inspectorSlot_);
  inspectorSlotLayout_->setContentsMargins(0, 0, 0, 0);
  inspectorRow->addWidget(inspectorSlot_);
  row->addWidget(inspectorColumn_);

  inspectorSlide_ = new QVariantAnimation(this);
  inspectorSlide_->setDuration(kInspectorSlideMs);
  inspectorSlide_->setEasingCurve(QEasingCurve::OutCubic);
  connect(inspectorSlide_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { applyInspectorSlide(value.toDouble()); });
  auto* fade = new QGraphicsOpacityEffect(inspectorContent_);
  fade->setEnabled(false);
  inspectorContent_->setGraphicsEffect(fade);
}

void EditorCanvasView::applyInspectorSlide(double shown) {
  inspectorShown_ = shown;
  inspectorColumn_->setFixedWidth(qRound(shown * inspectorContent_->sizeHint().width()));
  // Fully in, the panel draws straight onto the window: no offscreen pass on every repaint.
  auto* fade = static_cast<QGraphicsOpacityEffect*>(inspectorContent_->graphicsEffect());
  fade->setEnabled(shown < 1);
  fade->setOpacity(shown);
  inspectorColumn_->setVisible(shown > 0);
  placeInspectorContent();
}

void EditorCanvasView::placeInspectorContent() {
  // The content keeps its full width and is pinned to the column's left edge, so a narrower
  // column shows its left part: the panel enters from the window's right edge.
  inspectorContent_->setGeometry(0, 0, inspectorContent_->sizeHint().width(), inspectorColumn_->height());
}

void EditorCanvasView::bindEngine() {
  // A reset gives the engine a new player: the preview follows it.
  connect(&engine_, &NoltEditorEngine::playerChanged, preview_, [this] { preview_->setPlayer(engine_.player()); });
  connect(&engine_, &NoltEditorEngine::tracksChanged, this, &EditorCanvasView::followTracks);
  connect(&engine_, &NoltEditorEngine::compositionErrorChanged, this,
          [this] { banner_->setMessage(engine_.compositionError()); });
  banner_->setMessage(engine_.compositionError());
  banner_->finishTransition();
  followTracks();
}

void EditorCanvasView::followTracks() {
  const bool empty = engine_.tracks().isEmpty();
  canvasStack_->setCurrentWidget(empty ? dropZone_ : preview_);
  // Without tracks a plain divider stands where the handle goes: the height cannot change.
  emptyDivider_->setVisible(empty);
  handle_->setVisible(!empty);
}

void EditorCanvasView::markEdited(bool edited) {
  // The project's own window carries the mark, whichever window is active.
  window()->setWindowModified(edited);
}

void EditorCanvasView::bindState() {
  // The top bar's project group.
  connect(projectGroup_, &ProjectToolGroup::closeRequested, &state_, &EditorViewState::requestCloseProject);
  connect(projectGroup_, &ProjectToolGroup::openRequested, &state_, &EditorViewState::openProjectOrImportMedia);
  connect(projectGroup_, &ProjectToolGroup::saveRequested, &state_, &EditorViewState::saveProject);
  connect(projectGroup_, &ProjectToolGroup::exportRequested, &state_, &EditorViewState::openExportSheet);
  connect(projectGroup_, &ProjectToolGroup::inspectorToggleRequested, &state_, &EditorViewState::toggleInspector);
  const auto followOpen = [this] { projectGroup_->setOpenAvailable(state_.canOpenProjectOrImport()); };
  connect(&state_, &EditorViewState::canOpenProjectOrImportChanged, this, followOpen);
  followOpen();

  // The banner, the handle, the timeline's height and the inspector.
  connect(banner_, &CompositionErrorBanner::dismissRequested, &state_, &EditorViewState::dismissCompositionError);
  connect(handle_, &TimelineResizeHandle::dragChanged, &state_, &EditorViewState::dragTimelineHandle);
  connect(handle_, &TimelineResizeHandle::dragEnded, &state_, &EditorViewState::endTimelineHandleDrag);
  const auto followHeight = [this] { timelineSlot_->setFixedHeight(qRound(state_.timelineHeight())); };
  connect(&state_, &EditorViewState::timelineHeightChanged, this, followHeight);
  followHeight();
  connect(&state_, &EditorViewState::isInspectorVisibleChanged, this, [this] { followInspector(true); });
  followInspector(false);

  // The edited mark, the sheets, the questions and the panels.
  connect(&state_, &EditorViewState::documentEditedChanged, this, &EditorCanvasView::markEdited);
  connect(&state_, &EditorViewState::showingExportSheetChanged, this, &EditorCanvasView::followExportSheet);
  connect(&state_, &EditorViewState::showingAboutSheetChanged, this, &EditorCanvasView::followAboutSheet);
  connect(&state_, &EditorViewState::showingCreateShortSheetChanged, this, &EditorCanvasView::followCreateShortSheet);
  connect(&state_, &EditorViewState::aiBatchPayloadChanged, this, &EditorCanvasView::followStorySheet);
  connect(&state_, &EditorViewState::showingAIImageSheetChanged, this, &EditorCanvasView::followAIImageSheet);
  for (const AlertSignal& a : kAlertSignals) {
    connect(&state_, a.changed, this, [this, alert = a.alert] { followAlert(alert); });
  }
  connect(&state_, &EditorViewState::importMediaPanelRequested, this, [this] {
    OpenPanels::showImportMediaPanel(this, [state = QPointer<EditorViewState>(&state_)](std::optional<QList<QUrl>> chosen) {
      if (state) state->handleImportMediaPanelResult(chosen.has_value(), chosen.value_or(QList<QUrl>{}));
    });
  });
  connect(&state_, &EditorViewState::openOrImportPanelRequested, this, [this] {
    OpenPanels::showOpenOrImportPanel(this, [state = QPointer<EditorViewState>(&state_)](std::optional<QList<QUrl>> chosen) {
      if (state) state->handleOpenOrImportPanelResult(chosen.has_value(), chosen.value_or(QList<QUrl>{}));
    });
  });
}

void EditorCanvasView::followInspector(bool animated) {
  const bool visible = state_.isInspectorVisible();
  projectGroup_->setInspectorVisible(visible);
  inspectorSlide_->stop();
  const double target = visible ? 1.0 : 0.0;
  if (!animated || !ButtonMotion::animationsEnabled()) {
    applyInspectorSlide(target);
    return;
  }
  // From wherever a slide under way has got to.
  inspectorSlide_->setStartValue(inspectorShown_);
  inspectorSlide_->setEndValue(target);
  inspectorSlide_->start();
}

SheetHost* EditorCanvasView::present(QWidget* sheet, void (EditorViewState::*setShowing)(bool)) {
  SheetHost* host = SheetHost::present(window(), sheet);
  // However the sheet goes (its own close, Escape), the state hears that it is gone.
  connect(host, &SheetHost::dismissed, &state_, [state = &state_, setShowing] { (state->*setShowing)(false); });
  return host;
}

void EditorCanvasView::followExportSheet() {
  if (!state_.showingExportSheet()) {
    if (exportHost_) exportHost_->dismiss();
    return;
  }
  if (exportHost_) return;
  auto* sheet = new ExportSheetView(engine_, *exportRun_, state_.exportStart(), state_.exportDuration());
  sheet->setPublishRun(publishRun_.get());
  exportHost_ = present(sheet, &EditorViewState::setShowingExportSheet);
  connect(sheet, &ExportSheetView::dismissRequested, exportHost_.data(), &SheetHost::dismiss);
}

void EditorCanvasView::followAboutSheet() {
  if (!state_.showingAboutSheet()) {
    if (aboutHost_) aboutHost_->dismiss();
    return;
  }
  if (aboutHost_) return;
  auto* sheet = new AboutSheet(about_.version, about_.build, about_.copyright);
  aboutHost_ = present(sheet, &EditorViewState::setShowingAboutSheet);
  connect(sheet, &AboutSheet::dismissRequested, aboutHost_.data(), &SheetHost::dismiss);
}

void EditorCanvasView::followCreateShortSheet() {
  if (!state_.showingCreateShortSheet()) {
    if (createShortHost_) createShortHost_->dismiss();
    return;
  }
  if (createShortHost_) return;
  // A new sheet (and a new analysis service) for every presentation.
  auto* sheet = new CreateShortSheet(engine_);
  createShortHost_ = present(sheet, &EditorViewState::setShowingCreateShortSheet);
  connect(sheet, &CreateShortSheet::dismissRequested, createShortHost_.data(), &SheetHost::dismiss);
}

void EditorCanvasView::setAIServices(AIServices services) {
  aiServices_ = services;
  // The window presents both AI sheets: the inspector's and the menus' requests of them are offered.
  state_.setAIImageSheetPresented(true);
  state_.setAIStorySheetPresented(true);
}

void EditorCanvasView::followStorySheet() {
  const std::optional<AIBatchPayload>& payload = state_.aiBatchPayload();
  if (!payload) {
    if (storyHost_) storyHost_->dismiss();
    return;
  }
  if (storyHost_ && payload->id == storyPayloadId_) return;
  // Every request builds a new sheet, also while one is shown.
  if (storyHost_) storyHost_->dismiss();
  auto* director = qobject_cast<ai::AIDirectorService*>(state_.aiDirector());
  if (!director || !aiServices_) {
    ConsoleLog::line(QStringLiteral("⚠️ AIBatchSheet: no storyboard services in this window"));
    state_.setAiBatchPayload(std::nullopt);
    return;
  }
  const QUuid id = payload->id;
  const QPointer<EditorViewState> state(&state_);
  // Closes the sheet of request ID, unless a newer request has taken its place.
  const auto close = [state, id] {
    if (state && state->aiBatchPayload() && state->aiBatchPayload()->id == id) state->setAiBatchPayload(std::nullopt);
  };
  AIBatchSheetInputs inputs;
  inputs.director = director;
  inputs.gemini = aiServices_->gemini;
  inputs.replicate = aiServices_->replicate;
  inputs.deepInfra = aiServices_->deepInfra;
  inputs.siliconFlow = aiServices_->siliconFlow;
  inputs.engine = &engine_;
  inputs.dismissAction = close;
  inputs.preloadedCues = payload->cues;
  inputs.sourceTextLayerIndex = payload->sourceLayerIndex;
  auto* sheet = new AIBatchGeneratorSheet(std::move(inputs));
  storyPayloadId_ = id;
  storyHost_ = SheetHost::present(window(), sheet);
  connect(storyHost_, &SheetHost::dismissed, &state_, close);
}

void EditorCanvasView::followAIImageSheet() {
  if (!state_.showingAIImageSheet()) {
    if (aiImageHost_) aiImageHost_->dismiss();
    return;
  }
  if (aiImageHost_) return;
  if (!aiServices_ || !aiServices_->gemini) {
    ConsoleLog::line(QStringLiteral("⚠️ AI Image: no hosted services in this window"));
    state_.setShowingAIImageSheet(false);
    return;
  }
  // A new sheet at every presentation, over the window's generator and the application's Gemini
  // client, whose key is the one the settings window edits.
  AIImageSheetModel::Services services;
  services.playhead = [engine = &engine_] { return engine->currentTime(); };
  services.insert = [engine = QPointer<NoltEditorEngine>(&engine_)](const QString& path, const MediaTime& at) {
    if (engine) engine->addImageOverlay(QUrl::fromLocalFile(path), at);
  };
  services.dismiss = [state = QPointer<EditorViewState>(&state_)] {
    if (state) state->setShowingAIImageSheet(false);
  };
  auto* sheet = new AIImageInsertSheet(aiImageGenerator(), *aiServices_->gemini, std::move(services));
  aiImageHost_ = present(sheet, &EditorViewState::setShowingAIImageSheet);
}

void EditorCanvasView::followAlert(EditorAlertKind alert) {
  QPointer<AlertDialog>& shown = alerts_[alert];
  if (!state_.isAlertShowing(alert)) {
    // Closed by the state itself (not by a button): the dialog goes without an answer.
    if (shown) {
      AlertDialog* dialog = shown;
      shown.clear();
      dialog->disconnect(this);
      dialog->close();
    }
    return;
  }
  if (shown) return;
  auto* dialog = new AlertDialog(this, state_.alertContent(alert));
  shown = dialog;
  if (QLineEdit* field = dialog->field()) {
    // The field edits the state's text, which keeps the last value for the next time.
    field->setText(state_.gapDurationString());
    connect(field, &QLineEdit::textEdited, &state_, &EditorViewState::setGapDurationString);
  }
  connect(dialog, &AlertDialog::answered, this, [this, alert](int index) {
    alerts_[alert].clear();
    state_.answerAlert(alert, index);
  });
  dialog->present();
}

void EditorCanvasView::installDeleteKeys() {
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    // Holding the key down deletes once: the key's repeats are not presses.
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, &EditorCanvasView::deletePressed);
  }
}

void EditorCanvasView::deletePressed() {
  // In a text field Delete and Backspace edit the text, never the timeline.
  if (takesTypedText(QApplication::focusWidget())) return;
  // A question in front of the editor takes the keys for itself (while a sheet is up, the
  // shortcut does not fire at all).
  if (AlertDialog::current(this)) return;
  state_.deleteSelectedClips();
}

PreviewPlayerView* EditorCanvasView::preview() const { return preview_; }

bool EditorCanvasView::isInspectorShown() const { return inspectorShown_ > 0; }

AlertDialog* EditorCanvasView::alertDialog(EditorAlertKind alert) const { return alerts_.value(alert).data(); }

QWidget* EditorCanvasView::presentedSheet() const {
  SheetHost* host = SheetHost::current(const_cast<EditorCanvasView*>(this));
  return host ? host->sheet() : nullptr;
}

void EditorCanvasView::finishTransitions() {
  if (inspectorSlide_->state() == QAbstractAnimation::Running) inspectorSlide_->setCurrentTime(kInspectorSlideMs);
  banner_->finishTransition();
}

void EditorCanvasView::setTimelineView(QWidget* view) {
  while (QLayoutItem* item = timelineSlotLayout_->takeAt(0)) {
    KitAccessibility::retire(item->widget());
    delete item;
  }
  if (view) timelineSlotLayout_->addWidget(view);
}

void EditorCanvasView::setInspectorView(QWidget* view) {
  while (QLayoutItem* item = inspectorSlotLayout_->takeAt(0)) {
    KitAccessibility::retire(item->widget());
    delete item;
  }
  if (view) inspectorSlotLayout_->addWidget(view);
}

void EditorCanvasView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  markEdited(state_.isDocumentEdited());
  // Once per window: showing it again after it was minimised asks nothing.
  if (!recoveryChecked_) {
    recoveryChecked_ = true;
    state_.checkForRecoveryFile();
  }
}

void EditorCanvasView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::background());
}

}  // namespace tovalen
