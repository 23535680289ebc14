/*
 * Builds both panels through one function, which sets up the file dialog and turns its result into
 * a single completion call. The public functions differ in title and filter, whose patterns come
 * from the extension lists.
 */
#include "ui/editor/open_panels.h"

#include "engine/import_file_kinds.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace tovalen::OpenPanels {
namespace {

// "mov" gives "*.mov *.MOV"; the space is what separates patterns inside a Qt name filter.
QString patterns(const QStringList& extensions) {
  QStringList out;
  // Both cases: the panel compares names as the file system does (case-sensitive here).
  for (const QString& extension : extensions) out << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
  return out.join(QLatin1Char(' '));
}

QFileDialog* showPanel(QWidget* window, const QString& title, const QStringList& filters, Completion completion) {
  // The parent is the top-level window, not the widget passed in; a null window gives a panel
  // without a parent.
  auto* panel = new QFileDialog(window ? window->window() : nullptr, title);
  panel->setObjectName(QStringLiteral("openPanel"));
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setNameFilters(filters);
  // The returned pointer is valid only until the panel closes.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The completion runs once, whether files were chosen or the panel was closed.
  auto done = std::make_shared<bool>(false);
  // The flag sits behind a shared pointer because copies of this closure must share it, and a bool
  // captured by value would be constant here.
  auto finish = [done, completion = std::move(completion)](std::optional<QList<QUrl>> chosen) {
    if (*done) return;
    *done = true;
    if (completion) completion(std::move(chosen));
  };
  QObject::connect(panel, &QFileDialog::finished, panel, [panel, finish](int result) {
    if (result != QDialog::Accepted) {
      // Cancelling passes no list at all, which a caller can tell from an empty one.
      finish(std::nullopt);
      return;
    }
    QList<QUrl> urls;
    for (const QString& file : panel->selectedFiles()) urls << QUrl::fromLocalFile(file);
    finish(urls);
  });
  panel->open();
  return panel;
}

}  // namespace

QStringList mediaExtensions() {
  return importFileExtensions({ImportFileKind::picture, ImportFileKind::movie, ImportFileKind::sound});
}

QStringList projectOrMediaExtensions() {
  return mediaExtensions() << importFileExtensions({ImportFileKind::project, ImportFileKind::subtitles});
}

QFileDialog* showImportMediaPanel(QWidget* window, Completion completion) {
  return showPanel(window, QStringLiteral("Import Media"),
                   {QStringLiteral("Media (") + patterns(mediaExtensions()) + QLatin1Char(')')}, std::move(completion));
}

QFileDialog* showOpenOrImportPanel(QWidget* window, Completion completion) {
  return showPanel(window, QStringLiteral("Open a project file, or select media files to import"),
                   {QStringLiteral("Projects and Media (") + patterns(projectOrMediaExtensions()) + QLatin1Char(')')},
                   std::move(completion));
}

}  // namespace tovalen::OpenPanels
