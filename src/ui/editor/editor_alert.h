// The editor window's questions: a small window-modal dialog with a bold title, a message, an
// optional text field and a row of buttons in exactly the order given. A cancel button answers
// Escape; a destructive button is drawn in red; the first button that is neither answers Return.
// Choosing a button closes the dialog first and then runs its action. Opened with open(), so the
// caller's handler returns at once and the window keeps running its event loop.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovalen {

class EditorAlert : public QDialog {
  Q_OBJECT
 public:
  enum class Role { Plain, Cancel, Destructive };
  struct Button {
    QString text;
    Role role = Role::Plain;
    std::function<void()> action;
  };

  /// Builds the alert over WINDOW (its top-level window); it deletes itself once closed.
  EditorAlert(QWidget* window, const QString& title, const QString& message, QList<Button> buttons);

  /// Adds the text field under the message, showing TEXT, with PLACEHOLDER when empty.
  QLineEdit* addField(const QString& placeholder, const QString& text);
  /// Shows the alert window-modally without waiting for the answer.
  void present();

  QLineEdit* field() const { return field_; }
  QLabel* messageLabel() const { return message_; }
  const QList<QPushButton*>& buttons() const { return pushButtons_; }
  Role role(int index) const { return buttons_.value(index).role; }
  /// The alert's title (also its window title).
  QString title() const { return title_; }

  /// The alert shown now over WINDOW's top-level window, if any (the newest).
  static EditorAlert* current(QWidget* window);

 signals:
  /// Button INDEX was chosen (emitted after the dialog closed, before its action runs).
  void answered(int index);

 public slots:
  /// Escape: the cancel button when there is one; otherwise the alert stays.
  void reject() override;

 private:
  void choose(int index);

  QString title_;
  QLabel* message_;
  QLineEdit* field_ = nullptr;
  QList<Button> buttons_;
  QList<QPushButton*> pushButtons_;
  bool chosen_ = false;
};

}  // namespace tovalen
