// The editor window's questions as dialogs: a small window-modal dialog with a bold title, the
// message, an optional text field and the buttons in exactly the order the alert gives them. A
// cancel button answers Escape; a destructive one is drawn in red; the first plain button answers
// Return. A confirmation dialog without a cancel button gets one ("Cancel", past its own
// buttons). Choosing a button closes the dialog first and then reports the button's index. Shown
// with open(), so the caller's handler returns at once and the window keeps running.
#pragma once

#include "ui/editor/state/editor_alerts.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovalen {

class AlertDialog : public QDialog {
  Q_OBJECT
 public:
  /// The dialog for CONTENT over WINDOW (its top-level window); it deletes itself once closed.
  AlertDialog(QWidget* window, AlertContent content);

  /// Shows the dialog window-modally without waiting for the answer; the field, if any, takes
  /// the focus with its text selected.
  void present();

  /// The content shown (with the added Cancel of a confirmation dialog).
  const AlertContent& content() const { return content_; }
  QLineEdit* field() const { return field_; }
  QLabel* messageLabel() const { return message_; }
  const QList<QPushButton*>& buttons() const { return buttons_; }

  /// The dialog shown now over WINDOW's top-level window, if any (the newest).
  static AlertDialog* current(QWidget* window);

 signals:
  /// Button INDEX was chosen (emitted once, after the dialog closed).
  void answered(int index);

 public slots:
  /// Escape: the cancel button when there is one; otherwise the question stays.
  void reject() override;

 private:
  void choose(int index);

  AlertContent content_;
  QLabel* message_;
  QLineEdit* field_ = nullptr;
  QList<QPushButton*> buttons_;
  bool chosen_ = false;
};

}  // namespace tovalen
