/*
 * Supplies the fixed texts and buttons of the editor window's dialogs, one case for each kind. The
 * order of the buttons matters beyond their looks: EditorViewState::answerAlert acts on the index
 * of the chosen one, so reordering a list here changes what a click does.
 */
#include "ui/editor/state/editor_alerts.h"

namespace tovalen {

QString insertGapAlertMessage() {
  return QStringLiteral("How many seconds of blank space do you want to insert at the playhead?");
}

AlertContent editorAlertContent(EditorAlertKind alert) {
  using R = AlertButtonRole;
  switch (alert) {
    case EditorAlertKind::addMedia:
      return {QStringLiteral("Add Media"),
              QStringLiteral("How would you like to add this video?"),
              std::nullopt,
              {{QStringLiteral("Append to Timeline"), R::none},
               {QStringLiteral("Create Overlay Layer"), R::none},
               {QStringLiteral("Cancel"), R::cancel}},
              true};
    // The typed length does not come back with the answer: index 0 makes the view state read it
    // from its own gap field.
    case EditorAlertKind::insertBlankSpace:
      return {QStringLiteral("Insert Blank Space"),
              insertGapAlertMessage(),
              QStringLiteral("Duration in seconds"),
              {{QStringLiteral("Insert"), R::none}, {QStringLiteral("Cancel"), R::cancel}},
              false};
    // There is no cancel button. Index 0 recovers and index 1 deletes the auto-save file; any
    // other answer closes the prompt and leaves the file where it is.
    case EditorAlertKind::unsavedProjectFound:
      return {QStringLiteral("Unsaved Project Found"),
              QStringLiteral("It looks like Tovalen quit unexpectedly while you were working on a project. Would you "
                             "like to recover your unsaved changes?"),
              std::nullopt,
              {{QStringLiteral("Recover Project"), R::none}, {QStringLiteral("Discard"), R::destructive}},
              false};
    // Index 1 drops the open project and still goes on with the switch; index 2 gives up the
    // switch.
    case EditorAlertKind::saveChangesBeforeClosing:
      return {QStringLiteral("Save changes before closing?"),
              QStringLiteral("Your current project has active tracks. Do you want to save it before opening a new one?"),
              std::nullopt,
              {{QStringLiteral("Save & Continue"), R::none},
               {QStringLiteral("Discard"), R::destructive},
               {QStringLiteral("Cancel"), R::cancel}},
              false};
    // Index 0 is the sole answer that resets the project, so dismissing the dialog is the way to
    // back out.
    case EditorAlertKind::closeProject:
      return {QStringLiteral("Close Project"),
              QStringLiteral("Are you sure you want to close this project? Unsaved changes will be lost."),
              std::nullopt,
              {{QStringLiteral("Close Project"), R::destructive}},
              true};
    case EditorAlertKind::saveFailed:
      return {QStringLiteral("The project could not be saved."), QString(), std::nullopt,
              {{QStringLiteral("OK"), R::cancel}}, false};
  }
  // Reached only with a value outside the enumeration. The switch has no default, so a compiler
  // can warn when a new kind lacks its case.
  return {};
}

}  // namespace tovalen
