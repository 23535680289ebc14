// The rule of every checkable control: what it chooses follows its checked state. A click, a key
// and an assistive tool's "Toggle" (which flips the check without a click) all change that state,
// so each acts alike, and once. The model's own updates of the check are shown without acting, and
// a choice the model did not take (its action changed nothing the control shows) is undone on the
// control: the check never says what the model does not hold.
//
// ChoiceGroup: one choice among buttons, exclusive (assistive tools read them as radio buttons);
// none may be current (a mixed selection). Choosing the current choice again (a click on it, or a
// toggle, which would uncheck it) chooses it again and leaves it checked. CheckToggle: one button
// that is on or off.
#pragma once

#include <QAbstractButton>
#include <QObject>

#include <functional>
#include <optional>

class QButtonGroup;

namespace tovalen {

class ChoiceGroup : public QObject {
  Q_OBJECT
 public:
  /// How a button looks for its check: called whenever a button's check changes, by whoever.
  using Look = std::function<void(QAbstractButton* button, bool checked)>;

  explicit ChoiceGroup(QObject* parent = nullptr);

  /// Adds BUTTON as the choice ID (checkable, exclusive with the others).
  void addButton(QAbstractButton* button, int id);
  QAbstractButton* button(int id) const;
  QList<QAbstractButton*> buttons() const;
  /// The choice that shows checked, if one does.
  std::optional<int> checkedId() const;
  /// Shows ID as the current choice (none: no button checked), as the model holds it: chosen()
  /// is not emitted.
  void setCurrent(std::optional<int> id);
  /// Draws every button by LOOK from now on (each is drawn for its check at once).
  void setLook(Look look);

 signals:
  /// The user chose ID, by a click, a key or an assistive tool: once per choice, also when ID
  /// was the current choice already.
  void chosen(int id);

 private:
  void followToggle(int id, bool checked);
  /// Checks ID alone (none: nothing), without acting.
  void showChecked(std::optional<int> id);

  QButtonGroup* group_;
  Look look_;
  std::optional<int> current_;  // as the model holds it, last shown
  bool showing_ = false;        // the group itself is changing the checks
  int shows_ = 0;               // setCurrent calls so far
};

class CheckToggle : public QObject {
  Q_OBJECT
 public:
  /// Makes BUTTON a toggle (it becomes the toggle's parent).
  explicit CheckToggle(QAbstractButton* button);

  QAbstractButton* button() const { return button_; }
  /// Shows ON as the model holds it: toggled() is not emitted.
  void setOn(bool on);
  bool isOn() const { return button_->isChecked(); }

 signals:
  /// The user turned the toggle ON or off, by a click, a key or an assistive tool.
  void toggled(bool on);

 private:
  QAbstractButton* button_;
  bool on_ = false;
  bool showing_ = false;
  int shows_ = 0;
};

}  // namespace tovalen
