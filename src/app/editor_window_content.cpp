/*
 * Shows one of two pages in a stack, the drop zone or the player preview, and chooses between them
 * whenever the engine reports changed tracks. Menu notifications open the import panel, the export
 * sheet or the about sheet. Chosen files go to the engine, and a resulting track change brings up
 * the preview. Sheets pass through present(), which replaces the one on show, and their
 * dismissRequested signal leads back to dismissSheet(). The engine is held by reference and must
 * outlive this widget.
 */
#include "app/editor_window_content.h"

#include "ui/editor/state/editor_notifications.h"
#include "app/bundle_info.h"
#include "engine/nolt_editor_engine.h"
#include "export/local_export_run.h"
#include "platform/system/notification_center.h"
#include "ui/editor/about_sheet.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/editor/preview_player_view.h"
#include "ui/editor/shell_look.h"
#include "ui/kit/empty_drop_zone.h"
#include "ui/kit/sheet_host.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tovalen {

EditorWindowContent::EditorWindowContent(NoltEditorEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), exportRun_(std::make_unique<LocalExportRun>(engine)) {
  setObjectName(QStringLiteral("editorContent"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  // The empty timeline's invitation, centred on the black preview area.
  dropZone_ = new QWidget(this);
  dropZone_->setObjectName(QStringLiteral("emptyDropZone"));
  QPalette black = dropZone_->palette();
  black.setColor(QPalette::Window, Qt::black);
  dropZone_->setPalette(black);
  dropZone_->setAutoFillBackground(true);
  auto* centred = new QGridLayout(dropZone_);
  centred->addWidget(new EmptyDropZoneView([this] { importMedia(); }, dropZone_), 0, 0, Qt::AlignCenter);
  stack_->addWidget(dropZone_);

  // The typed local pointer is kept for setPlayer(), as preview_ is a plain QWidget pointer; the
  // preview is also the connection's context, so the link ends with it.
  auto* preview = new PreviewPlayerView(engine.player(), this);
  preview_ = preview;
  stack_->addWidget(preview_);
  // A reset gives the engine a new player: the preview follows it.
  connect(&engine, &NoltEditorEngine::playerChanged, preview, [&engine, preview] { preview->setPlayer(engine.player()); });
  connect(&engine, &NoltEditorEngine::tracksChanged, this, [this] { showEmptyState(engine_.tracks().isEmpty()); });
  // Sets the first page directly, since the engine may already hold tracks before any signal
  // reaches this widget.
  showEmptyState(engine.tracks().isEmpty());

  NotificationCenter& center = NotificationCenter::instance();
  center.addObserver(QString::fromLatin1(Notifications::TriggerImportMedia), this, [this](const QVariantMap&) { importMedia(); });
  center.addObserver(QString::fromLatin1(Notifications::TriggerExport), this, [this](const QVariantMap&) { showExportSheet(); });
  center.addObserver(QString::fromLatin1(Notifications::ShowAboutSheet), this, [this](const QVariantMap&) { showAboutSheet(); });
}

// Defined here, where LocalExportRun is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
EditorWindowContent::~EditorWindowContent() = default;

void EditorWindowContent::showEmptyState(bool empty) { stack_->setCurrentWidget(empty ? dropZone_ : preview_); }

void EditorWindowContent::importMedia() {
  if (importPanelOpen_) return;  // one panel at a time
  importPanelOpen_ = true;
  auto* dialog = new QFileDialog(window(), QStringLiteral("Import Media"));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter(QStringLiteral("Media (*.mov *.mp4 *.m4v *.mkv *.webm *.avi *.mts *.m4a *.mp3 *.wav *.aac *.aif "
                                       "*.aiff *.flac *.png *.jpg *.jpeg *.heic *.gif *.bmp *.tiff *.webp);;All Files (*)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog belongs to the top-level window and can outlive this widget; the guarded pointer is
  // null then.
  QPointer<EditorWindowContent> self(this);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    for (const QString& file : files) engine_.loadMedia(QUrl::fromLocalFile(file));
  });
  // finished comes after accepting and after cancelling alike, so the panel can be opened again
  // either way; filesSelected comes only on accepting.
  connect(dialog, &QFileDialog::finished, this, [self](int) {
    if (self) self->importPanelOpen_ = false;
  });
  dialog->open();
}

void EditorWindowContent::showExportSheet() {
  const auto [start, duration] = ExportSheetView::selectionRange(engine_);
  auto* sheet = new ExportSheetView(engine_, *exportRun_, start, duration);
  connect(sheet, &ExportSheetView::dismissRequested, this, &EditorWindowContent::dismissSheet);
  present(sheet);
}

void EditorWindowContent::showAboutSheet() {
  auto* sheet = new AboutSheet(BundleInfo::string(QStringLiteral("CFBundleShortVersionString")),
                               BundleInfo::string(QStringLiteral("CFBundleVersion")),
                               BundleInfo::string(QStringLiteral("NSHumanReadableCopyright")));
  connect(sheet, &AboutSheet::dismissRequested, this, &EditorWindowContent::dismissSheet);
  present(sheet);
}

void EditorWindowContent::present(QWidget* sheet) {
  dismissSheet();  // one sheet at a time
  SheetHost* host = SheetHost::present(window(), sheet);
  // Set after dismissSheet(), which clears both pointers; the other order would lose track of the
  // new sheet.
  sheet_ = sheet;
  sheetHost_ = host;
}

void EditorWindowContent::dismissSheet() {
  // The host may be gone already, which turns the guarded pointer null, so a second call does
  // nothing. Clearing both pointers makes presentedSheet() return null without waiting for the
  // host's deletion.
  if (sheetHost_) sheetHost_->dismiss();
  sheet_.clear();
  sheetHost_.clear();
}

}  // namespace tovalen
