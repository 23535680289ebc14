#include "ui/editor/open_panels.h"

#include "ui/editor/state/editor_view_state.h"

#include <QFileDialog>

#include <memory>

namespace tovalen::OpenPanels {
namespace {

QFileDialog* showPanel(QWidget* window, const QString& title, const EditorViewState::PanelSettings& settings,
                       Completion completion) {
  auto* panel = new QFileDialog(window ? window->window() : nullptr, settings.message.isEmpty() ? title : settings.message);
  panel->setObjectName(QStringLiteral("openPanel"));
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setNameFilter(EditorViewState::panelNameFilter(settings));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The completion runs once, whether files were chosen or the panel was closed.
  auto done = std::make_shared<bool>(false);
  QObject::connect(panel, &QFileDialog::finished, panel,
                   [panel, done, completion = std::move(completion)](int result) {
                     if (*done) return;
                     *done = true;
                     std::optional<QList<QUrl>> chosen;
                     if (result == QDialog::Accepted) {
                       chosen.emplace();
                       for (const QString& file : panel->selectedFiles()) chosen->append(QUrl::fromLocalFile(file));
                     }
                     if (completion) completion(std::move(chosen));
                   });
  panel->open();
  return panel;
}

}  // namespace

QFileDialog* showImportMediaPanel(QWidget* window, Completion completion) {
  return showPanel(window, QStringLiteral("Import Media"), EditorViewState::importMediaPanelSettings(),
                   std::move(completion));
}

QFileDialog* showOpenOrImportPanel(QWidget* window, Completion completion) {
  return showPanel(window, QStringLiteral("Open Project or Import Media"), EditorViewState::openOrImportPanelSettings(),
                   std::move(completion));
}

}  // namespace tovalen::OpenPanels
