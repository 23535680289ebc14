/*
 * Builds a window-modal question from a list of buttons and reports a single answer. Clicks and
 * Escape both end in choose(), which closes the dialog, emits the chosen index and then runs that
 * button's action. That index is the position in the list given to the constructor, and it ties
 * each push button to its role and action. A text field, if wanted, is added before present() so
 * that it receives the focus.
 */
#include "ui/editor/editor_alert.h"

#include "ui/editor/shell_look.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tovalen {

EditorAlert::EditorAlert(QWidget* window, const QString& title, const QString& message, QList<Button> buttons)
    : QDialog(window ? window->window() : nullptr), title_(title), buttons_(std::move(buttons)) {
  setObjectName(QStringLiteral("editorAlert"));
  setWindowTitle(title);
  setAccessibleName(title);
  setAccessibleDescription(message);
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(360);
  setMaximumWidth(460);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(10);
  auto* heading = look::textLabel(title, look::textFont(look::TextStyle::headline), Qt::white, this);
  heading->setObjectName(QStringLiteral("alertTitle"));
  column->addWidget(heading);
  message_ = look::textLabel(message, look::textFont(look::TextStyle::body), Qt::white, this);
  message_->setObjectName(QStringLiteral("alertMessage"));
  message_->setWordWrap(true);
  column->addWidget(message_);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch();
  bool hasDefault = false;
  for (int i = 0; i < buttons_.size(); ++i) {
    const Button& b = buttons_[i];
    auto* push = new QPushButton(b.text, this);
    push->setAccessibleName(b.text);
    // In a dialog a focused auto-default button would take Return, even a cancel or destructive
    // one. With roles Cancel, Destructive, Plain, Plain, only index 2 becomes the default.
    push->setAutoDefault(false);
    if (b.role == Role::Destructive) look::setTextColor(push, NamedColor::red());
    if (b.role == Role::Plain && !hasDefault) {
      push->setDefault(true);
      hasDefault = true;
    }
    connect(push, &QPushButton::clicked, this, [this, i] { choose(i); });
    row->addWidget(push);
    pushButtons_.append(push);
  }
  column->addSpacing(4);
  column->addLayout(row);
}

QLineEdit* EditorAlert::addField(const QString& placeholder, const QString& text) {
  if (!field_) {
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("alertField"));
    field_->setAccessibleName(placeholder);
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The title is item 0 and the message item 1, so index 2 puts the field above the spacing and
    // the button row.
    column->insertWidget(2, field_);
  }
  field_->setPlaceholderText(placeholder);
  field_->setText(text);
  field_->selectAll();
  return field_;
}

void EditorAlert::present() {
  open();
  if (field_) field_->setFocus();
}

EditorAlert* EditorAlert::current(QWidget* window) {
  if (!window) return nullptr;
  const QList<EditorAlert*> alerts = window->window()->findChildren<EditorAlert*>(Qt::FindDirectChildrenOnly);
  // Children are listed in the order they were added, so walking backwards finds the newest first.
  for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) {
    if ((*it)->isVisible() && !(*it)->chosen_) return *it;
  }
  return nullptr;
}

// QDialog also calls this when the window is closed; without a cancel button nothing hides the
// dialog, so it stays open.
void EditorAlert::reject() {
  for (int i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i].role == Role::Cancel) {
      choose(i);
      return;
    }
  }
}

void EditorAlert::choose(int index) {
  if (chosen_) return;
  chosen_ = true;
  // Copied because closing schedules deletion and a slot on answered() may destroy the alert
  // before the action runs.
  const std::function<void()> action = buttons_[index].action;
  done(index);
  emit answered(index);
  if (action) action();
}

}  // namespace tovalen
