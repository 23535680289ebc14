#include "ui/kit/choice_group.h"

#include <QButtonGroup>
#include <QPointer>
#include <QScopedValueRollback>

namespace tovalen {

namespace {

// Runs ACT as the user's change. When nothing showed the model's state meanwhile (SHOWS did not
// move: the model took nothing, or answers later), SHOW puts the model's last state back on the
// controls. OWNER may go inside ACT (its card rebuilt); then nothing more is done.
void actAsUser(QObject* owner, const int& shows, const std::function<void()>& act,
               const std::function<void()>& show) {
  const QPointer<QObject> alive(owner);
  const int before = shows;
  act();
  if (alive && shows == before) show();
}

}  // namespace

ChoiceGroup::ChoiceGroup(QObject* parent) : QObject(parent), group_(new QButtonGroup(this)) {
  // The group keeps the choice exclusive itself: Qt's exclusive groups refuse to uncheck the
  // checked button, so a toggle of the current choice would do nothing where its click acts.
  group_->setExclusive(false);
  connect(group_, &QButtonGroup::idToggled, this, &ChoiceGroup::followToggle);
}

void ChoiceGroup::addButton(QAbstractButton* button, int id) {
  button->setCheckable(true);
  // Read as radio buttons; the group, not the parent, decides what is exclusive.
  button->setAutoExclusive(true);
  {
    const QScopedValueRollback<bool> quiet(showing_, true);
    button->setChecked(current_ == id);
  }
  group_->addButton(button, id);
  if (look_) look_(button, button->isChecked());
}

QAbstractButton* ChoiceGroup::button(int id) const { return group_->button(id); }

QList<QAbstractButton*> ChoiceGroup::buttons() const { return group_->buttons(); }

std::optional<int> ChoiceGroup::checkedId() const {
  for (QAbstractButton* b : group_->buttons())
    if (b->isChecked()) return group_->id(b);
  return std::nullopt;
}

void ChoiceGroup::setCurrent(std::optional<int> id) {
  ++shows_;
  current_ = id;
  showChecked(id);
}

void ChoiceGroup::showChecked(std::optional<int> id) {
  const QScopedValueRollback<bool> quiet(showing_, true);
  QAbstractButton* target = id ? group_->button(*id) : nullptr;
  for (QAbstractButton* b : group_->buttons())
    if (b != target && b->isChecked()) b->setChecked(false);
  if (target && !target->isChecked()) target->setChecked(true);
}

void ChoiceGroup::setLook(Look look) {
  look_ = std::move(look);
  for (QAbstractButton* b : group_->buttons()) look_(b, b->isChecked());
}

void ChoiceGroup::followToggle(int id, bool checked) {
  if (look_)
    if (QAbstractButton* b = group_->button(id)) look_(b, checked);
  if (showing_) return;
  // A new choice checks itself alone; the current one, unchecked by its click or toggle, is
  // chosen again and stays checked.
  showChecked(id);
  actAsUser(this, shows_, [this, id] { emit chosen(id); }, [this] { showChecked(current_); });
}

CheckToggle::CheckToggle(QAbstractButton* button) : QObject(button), button_(button) {
  button->setCheckable(true);
  connect(button, &QAbstractButton::toggled, this, [this](bool on) {
    if (showing_) return;
    actAsUser(this, shows_, [this, on] { emit toggled(on); }, [this] { setOn(on_); });
  });
}

void CheckToggle::setOn(bool on) {
  ++shows_;
  on_ = on;
  const QScopedValueRollback<bool> quiet(showing_, true);
  if (button_->isChecked() != on) button_->setChecked(on);
}

}  // namespace tovalen
