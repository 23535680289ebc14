// The timeline's two prompts, shown while TimelineCommands says so:
// - "Insert Blank Space": a window-modal alert with the field "Duration in seconds" and the
//   buttons "Insert" (default) and "Cancel" (also Escape).
// - "Shift Time" / "Shift Time (Ripple)": a card over the panel on a dimmed backdrop, with the
//   field "Seconds (negative shifts left)" and the buttons "Cancel" (Escape, or a click on the
//   backdrop) and "Apply" (Return, also in the field). The message counts the selection as it is.
//   The card is modal over the panel and the window's keys (ui/kit/modal_overlay.h).
// Both fields keep what was typed for the next opening.
#pragma once

#include "ui/kit/modal_overlay.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tovalen {

class TimelineCommands;

class GapAlert : public QDialog {
  Q_OBJECT
 public:
  GapAlert(TimelineCommands& commands, QWidget* window);
  QLineEdit* field() const { return field_; }
  QPushButton* insertButton() const { return insert_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  void reject() override;

 private:
  TimelineCommands& commands_;
  QLineEdit* field_;
  QPushButton* insert_;
  QPushButton* cancel_;
  bool answered_ = false;
};

class ShiftCard : public ModalOverlay {
  Q_OBJECT
 public:
  /// The card over PANEL (it covers the panel and follows its size).
  ShiftCard(TimelineCommands& commands, QWidget* panel);
  QLineEdit* field() const { return field_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  /// Shows the card over the whole panel with the field focused and its text selected.
  void present();
  /// The card's rectangle inside the overlay.
  QRect cardRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void layoutCard();

  TimelineCommands& commands_;
  QWidget* card_;
  QLabel* title_;
  QLabel* message_;
  QLineEdit* field_;
  QPushButton* cancel_;
  QPushButton* apply_;
};

/// Shows and hides both prompts for PANEL as COMMANDS opens and closes them.
class TimelinePrompts : public QObject {
  Q_OBJECT
 public:
  TimelinePrompts(TimelineCommands& commands, QWidget& panel);
  GapAlert* gapAlert() const { return gap_; }
  ShiftCard* shiftCard() const { return shift_; }

 private:
  void sync();

  TimelineCommands& commands_;
  QWidget& panel_;
  QPointer<GapAlert> gap_;
  ShiftCard* shift_;
};

}  // namespace tovalen
