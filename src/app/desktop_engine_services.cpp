/*
 * Puts Qt dialogs, an alert and the media player behind the interfaces the editor engine calls.
 * desktopEngineServices() fills one EngineServices, and the engine then calls back through it. The
 * file panels return at once: each is built on the heap, shown without blocking, and hands its
 * outcome to a callback, with a shared flag so that it runs at most once. The replace question
 * relies on its box's finished signal instead.
 */
#include "app/desktop_engine_services.h"

#include "app/engine_cache_services.h"
#include "platform/av/ffmpeg_player.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tovalen {
namespace {

// Shows DIALOG (window-modally with MODAL), runs COMPLETION once with its outcome, then lets the
// dialog go.
void finishWith(QFileDialog* dialog, FileChooser::Completion completion, bool modal = false) {
  // Shared, not a plain captured bool: finish is copied into both connections below, and the
  // copies must see the same flag.
  auto done = std::make_shared<bool>(false);
  auto finish = [dialog, completion = std::move(completion), done](std::optional<QString> path) {
    if (*done) return;
    *done = true;
    // Deletion waits for the event loop, so the dialog, whose connections hold this closure, is
    // still there while the completion runs.
    dialog->deleteLater();
    completion(std::move(path));
  };
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [finish](const QString& path) { finish(path); });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [finish] { finish(std::nullopt); });
  if (modal) {
    dialog->open();
  } else {
    dialog->show();
  }
}

// Asked for at the moment a panel opens; null when no window of the program is active, which
// leaves the dialog without a parent.
QWidget* panelParent() { return QApplication::activeWindow(); }

}  // namespace

void DialogFileChooser::chooseSaveFile(const QString& presetName, const QString& message,
                                       const QString& extension, Completion completion) {
  auto* dialog = new QFileDialog(panelParent(), message);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // EXTENSION carries no dot: "mp4" gives the filter "*.mp4", and a name typed as "clip" comes
  // back as "clip.mp4".
  dialog->setNameFilter(QStringLiteral("*.") + extension);
  dialog->setDefaultSuffix(extension);
  dialog->selectFile(presetName);
  finishWith(dialog, std::move(completion));
}

void DialogFileChooser::chooseOpenFile(const QString& message, const QStringList& extensions,
                                       Completion completion) {
  auto* dialog = new QFileDialog(panelParent(), message);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // One filter for all: "mov" and "mp4" become "*.mov *.mp4", so both kinds are listed together.
  QStringList patterns;
  for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
  dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
  finishWith(dialog, std::move(completion));
}

void DialogFileChooser::chooseOpenItems(const QString& message, std::function<void(QStringList paths)> completion) {
  // Qt's dialog picks files or one folder, not both at once: this one picks pictures (several).
  auto* dialog = new QFileDialog(panelParent(), message);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.heic *.gif *.bmp *.tif *.tiff)"));
  auto done = std::make_shared<bool>(false);
  // The once-only scheme of finishWith, with a list in place of one path; cancelling gives an
  // empty list.
  auto finish = [dialog, completion = std::move(completion), done](const QStringList& paths) {
    if (*done) return;
    *done = true;
    dialog->deleteLater();
    completion(paths);
  };
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [finish](const QStringList& paths) { finish(paths); });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [finish] { finish({}); });
  dialog->show();
}

void DialogFileChooser::confirmReplace(const QString& path, std::function<void(bool replace)> answer) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Replace File?"),
                              QStringLiteral("\u201C") + path + QStringLiteral("\u201D already exists."),
                              QMessageBox::NoButton, panelParent());
  box->setTextFormat(Qt::PlainText);
  QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
  box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The clicked button is compared, not the result code, so Cancel and Escape both answer false.
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, replace, answer = std::move(answer)](int) { answer(box->clickedButton() == replace); });
  box->open();
}

void DialogFileChooser::chooseSaveImage(const QString& presetName, Completion completion) {
  auto* dialog = new QFileDialog(panelParent());
  // Set before the other properties, as Qt asks for this option.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg)"));
  dialog->selectFile(presetName);
  finishWith(dialog, std::move(completion), true);
}

void DialogFileChooser::chooseFolder(const QString& message, const QString& prompt, Completion completion) {
  auto* dialog = new QFileDialog(panelParent(), message);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setLabelText(QFileDialog::Accept, prompt);
  finishWith(dialog, std::move(completion), true);
}

std::function<std::unique_ptr<Player>()> realPlayerMaker(std::shared_ptr<Clock> clock) {
  // Each call makes a new player and a new sound output, both on the one shared clock, which the
  // closure keeps alive.
  return [clock] { return std::make_unique<FFmpegPlayer>(clock, AudioOutput::createDefault(clock)); };
}

EngineServices desktopEngineServices() {
  EngineServices services;
  services.fileChooser = std::make_shared<DialogFileChooser>();
  // The texts are copied into the timer's closure, since the caller's references may be gone by
  // the time it runs.
  services.showAlert = [](const QString& title, const QString& text) {
    // Shown after the calling operation has returned, as an informational alert.
    QTimer::singleShot(0, qApp, [title, text] {
      QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, panelParent());
      box.exec();
    });
  };
  installCacheServices(services);
  // The clock is set before makePlayer, which copies the pointer: the other way round, players
  // would get whatever stood there earlier.
  services.clock = SystemClock::create();
  services.makePlayer = realPlayerMaker(services.clock);
  return services;
}

}  // namespace tovalen
