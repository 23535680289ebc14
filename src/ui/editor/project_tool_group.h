// The project group at the right end of the top bar: Close Project, Open Project or Import Media,
// Save Project, Export Video and Toggle Inspector, as glass icon buttons with dividers between
// close and open, save and export, and before the inspector toggle. Close, Save and Export are
// unavailable while the timeline is empty. The group only asks: the editor view decides.
#pragma once

#include <QWidget>

namespace tovalen {

class NoltEditorEngine;
class ShadowButton;

class ProjectToolGroup : public QWidget {
  Q_OBJECT
 public:
  explicit ProjectToolGroup(NoltEditorEngine& engine, QWidget* parent = nullptr);

  /// The open button is unavailable while a panel is pending or open.
  void setOpenAvailable(bool available);
  /// The inspector toggle is drawn in cyan exactly while the inspector shows.
  void setInspectorVisible(bool visible);

  ShadowButton* closeButton() const { return close_; }
  ShadowButton* openButton() const { return open_; }
  ShadowButton* saveButton() const { return save_; }
  ShadowButton* exportButton() const { return export_; }
  ShadowButton* inspectorButton() const { return inspector_; }

 signals:
  void closeRequested();
  void openRequested();
  void saveRequested();
  void exportRequested();
  void inspectorToggleRequested();

 private:
  void followTracks();

  NoltEditorEngine& engine_;
  ShadowButton* close_;
  ShadowButton* open_;
  ShadowButton* save_;
  ShadowButton* export_;
  ShadowButton* inspector_;
};

}  // namespace tovalen
