// The emoji picker: a popover with a grid of emoji that inserts the one clicked into the text
// field that had the keyboard focus when it was opened (the card's own emoji field when none
// had). Linux has no system character palette to ask for, so the program brings its own.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace tovalen {

class Popover;

class EmojiPicker : public QObject {
  Q_OBJECT
 public:
  /// The emoji offered, in order.
  static const QStringList& offered();

  explicit EmojiPicker(QObject* parent = nullptr);
  /// Opens under ANCHOR; a pick goes into the focused text field, else into FALLBACK.
  void openFor(QWidget* anchor, QWidget* fallback);
  /// Inserts EMOJI into the target as a paste does (tests and the grid's buttons).
  void pick(const QString& emoji);
  bool isOpen() const;
  /// The field a pick goes into.
  QWidget* target() const { return target_; }

 private:
  QPointer<Popover> popover_;
  QPointer<QWidget> target_;
};

}  // namespace tovalen
