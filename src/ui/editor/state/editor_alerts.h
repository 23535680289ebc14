// The editor window's alerts and confirmation dialogs as data: title, message, an optional text
// field, and the buttons in the order they are shown with their roles. The window builds its
// dialogs from these and reports the chosen button back to EditorViewState::answerAlert.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tovalen {

/// Every question the editor window asks.
enum class EditorAlertKind {
  addMedia,                  ///< "Add Media": how a single dropped file joins a timeline with clips
  insertBlankSpace,          ///< "Insert Blank Space": a gap of a typed length at the playhead
  unsavedProjectFound,       ///< "Unsaved Project Found": the recovery prompt
  saveChangesBeforeClosing,  ///< "Save changes before closing?": a project replaces one with tracks
  closeProject,              ///< "Close Project": the project group's confirmation
  saveFailed,                ///< a save the user asked for did not write; the engine's reason
};

/// What a button does to the dialog, as the desktop shows it (a cancel button answers Escape, a
/// destructive one is drawn as such).
enum class AlertButtonRole { none, cancel, destructive };

struct AlertButton {
  QString text;
  AlertButtonRole role = AlertButtonRole::none;
  friend bool operator==(const AlertButton&, const AlertButton&) = default;
};

struct AlertContent {
  QString title;
  QString message;
  /// The placeholder of the dialog's text field; none when it has no field.
  std::optional<QString> fieldPlaceholder;
  /// In the order shown.
  QList<AlertButton> buttons;
  /// A confirmation dialog (a sheet of choices) rather than an alert.
  bool isConfirmationDialog = false;
};

/// The fixed texts and buttons of ALERT (saveFailed carries no message: the window's state holds
/// the engine's reason).
AlertContent editorAlertContent(EditorAlertKind alert);

/// The message of "Insert Blank Space", which the timeline's own gap alert shows too.
QString insertGapAlertMessage();

}  // namespace tovalen
