// The main window's content until the editor view takes its place: the preview of the engine's
// player, or the invitation to import media while the timeline is empty. It answers the menu's
// notifications for the media import panel, the export sheet and the about sheet, and keeps the
// local export run, which outlives the sheet that started it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace tovalen {

class LocalExportRun;
class NoltEditorEngine;
class SheetHost;

class EditorWindowContent : public QWidget {
  Q_OBJECT
 public:
  explicit EditorWindowContent(NoltEditorEngine& engine, QWidget* parent = nullptr);
  ~EditorWindowContent() override;

  /// The media import panel: every file chosen goes to the end of the timeline.
  void importMedia();
  /// Opens the export sheet on the selected clip's range, or the whole timeline.
  void showExportSheet();
  /// Opens the about sheet with the program's version texts.
  void showAboutSheet();

  /// The sheet shown now, if any.
  QWidget* presentedSheet() const { return sheet_.data(); }
  LocalExportRun& exportRun() { return *exportRun_; }

 private:
  void present(QWidget* sheet);
  void dismissSheet();
  void showEmptyState(bool empty);

  NoltEditorEngine& engine_;
  std::unique_ptr<LocalExportRun> exportRun_;
  QStackedLayout* stack_ = nullptr;
  QWidget* dropZone_ = nullptr;
  QWidget* preview_ = nullptr;
  QPointer<QWidget> sheet_;
  QPointer<SheetHost> sheetHost_;
  bool importPanelOpen_ = false;
};

}  // namespace tovalen
