#include "app/editor_window_content.h"

#include "app/app_notifications.h"
#include "app/bundle_info.h"
#include "engine/nolt_editor_engine.h"
#include "export/local_export_run.h"
#include "platform/system/notification_center.h"
#include "ui/editor/about_sheet.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/editor/preview_player_view.h"
#include "ui/editor/shell_look.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tovalen {

EditorWindowContent::EditorWindowContent(NoltEditorEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), exportRun_(std::make_unique<LocalExportRun>(engine)) {
  setObjectName(QStringLiteral("editorContent"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  // The empty timeline's invitation.
  dropZone_ = new QWidget(this);
  dropZone_->setObjectName(QStringLiteral("emptyDropZone"));
  // The preview area stays black around the invitation, as around a picture.
  QPalette black = dropZone_->palette();
  black.setColor(QPalette::Window, Qt::black);
  dropZone_->setPalette(black);
  dropZone_->setAutoFillBackground(true);
  auto* zone = new QVBoxLayout(dropZone_);
  zone->setSpacing(16);
  zone->addStretch(1);
  QLabel* icon = look::symbolLabel(QStringLiteral("film.stack"), 64, QColor(142, 142, 147, 153), dropZone_);
  zone->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(dropZone_);
  look::setPlainText(title, QStringLiteral("Start Creating"));
  title->setFont(look::textFont(look::TextStyle::title2, QFont::DemiBold));
  zone->addWidget(title, 0, Qt::AlignHCenter);
  auto* hint = new QLabel(dropZone_);
  look::setPlainText(hint, QStringLiteral("Drag and drop video clips, audio, or images here to begin."));
  hint->setFont(look::textFont(look::TextStyle::subheadline));
  look::setTextColor(hint, QColor(142, 142, 147));
  zone->addWidget(hint, 0, Qt::AlignHCenter);
  zone->addSpacing(10);
  auto* import = new QPushButton(QStringLiteral("+  Import Media"), dropZone_);
  import->setAccessibleName(QStringLiteral("Import Media"));
  import->setFont(look::systemFont(15, QFont::DemiBold));
  connect(import, &QPushButton::clicked, this, &EditorWindowContent::importMedia);
  zone->addWidget(import, 0, Qt::AlignHCenter);
  zone->addStretch(1);
  stack_->addWidget(dropZone_);

  auto* preview = new PreviewPlayerView(engine.player(), this);
  preview_ = preview;
  stack_->addWidget(preview_);
  // A reset gives the engine a new player: the preview follows it.
  connect(&engine, &NoltEditorEngine::playerChanged, preview, [&engine, preview] { preview->setPlayer(engine.player()); });
  connect(&engine, &NoltEditorEngine::tracksChanged, this, [this] { showEmptyState(engine_.tracks().isEmpty()); });
  showEmptyState(engine.tracks().isEmpty());

  NotificationCenter& center = NotificationCenter::instance();
  center.addObserver(QString::fromLatin1(Notifications::TriggerImportMedia), this, [this](const QVariantMap&) { importMedia(); });
  center.addObserver(QString::fromLatin1(Notifications::TriggerExport), this, [this](const QVariantMap&) { showExportSheet(); });
  center.addObserver(QString::fromLatin1(Notifications::ShowAboutSheet), this, [this](const QVariantMap&) { showAboutSheet(); });
}

EditorWindowContent::~EditorWindowContent() {
  delete sheetFrame_.data();
}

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
  QPointer<EditorWindowContent> self(this);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    for (const QString& file : files) engine_.loadMedia(QUrl::fromLocalFile(file));
  });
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
  // A window-modal dialog holds the sheet; closing it any way discards the sheet.
  auto* frame = new QDialog(window());
  frame->setObjectName(QStringLiteral("sheetFrame"));
  frame->setWindowTitle(sheet->accessibleName());
  frame->setWindowModality(Qt::WindowModal);
  frame->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(sheet);
  sheet_ = sheet;
  sheetFrame_ = frame;
  frame->show();
}

void EditorWindowContent::dismissSheet() {
  if (sheetFrame_) sheetFrame_->close();
  sheet_.clear();
  sheetFrame_.clear();
}

}  // namespace tovalen
