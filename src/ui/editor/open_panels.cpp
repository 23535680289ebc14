#include "ui/editor/open_panels.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace tovalen::OpenPanels {
namespace {

QString patterns(const QStringList& extensions) {
  QStringList out;
  // Both cases: the panel compares names as the file system does (case-sensitive here).
  for (const QString& extension : extensions) out << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
  return out.join(QLatin1Char(' '));
}

QFileDialog* showPanel(QWidget* window, const QString& title, const QStringList& filters, Completion completion) {
  auto* panel = new QFileDialog(window ? window->window() : nullptr, title);
  panel->setObjectName(QStringLiteral("openPanel"));
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setNameFilters(filters);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The completion runs once, whether files were chosen or the panel was closed.
  auto done = std::make_shared<bool>(false);
  auto finish = [done, completion = std::move(completion)](std::optional<QList<QUrl>> chosen) {
    if (*done) return;
    *done = true;
    if (completion) completion(std::move(chosen));
  };
  QObject::connect(panel, &QFileDialog::finished, panel, [panel, finish](int result) {
    if (result != QDialog::Accepted) {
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
  return {
      // movies
      QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("qt"), QStringLiteral("mkv"),
      QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("mts"), QStringLiteral("m2ts"), QStringLiteral("mpg"),
      QStringLiteral("mpeg"), QStringLiteral("vob"), QStringLiteral("flv"), QStringLiteral("3gp"),
      // sound
      QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("wav"), QStringLiteral("aif"),
      QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("opus"),
      QStringLiteral("caf"),
      // pictures
      QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("heic"),
      QStringLiteral("heif"), QStringLiteral("bmp"), QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("webp"),
  };
}

QStringList projectOrMediaExtensions() {
  return mediaExtensions() << QStringLiteral("nolt") << QStringLiteral("srt") << QStringLiteral("vtt");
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
