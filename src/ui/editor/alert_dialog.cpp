/*
 * Turns an alert's content into a window-modal dialog and reports which button was picked. The
 * constructor builds the widgets in the content's order, and present() opens the dialog without
 * blocking. Clicks and Escape both end in choose(), which accepts one answer, closes the dialog
 * and then emits the button's index. That index is a position in content_.buttons, so the list
 * must not change once the buttons are connected.
 */
#include "ui/editor/alert_dialog.h"

#include "ui/editor/shell_look.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tovalen {

// The parent is the top-level window, not the widget passed in; current() relies on this when it
// searches direct children only.
AlertDialog::AlertDialog(QWidget* window, AlertContent content)
    : QDialog(window ? window->window() : nullptr), content_(std::move(content)) {
  // A confirmation dialog can always be dismissed: the desktop's own Cancel closes it and changes
  // nothing (its index lies past the alert's own buttons).
  const bool hasCancel = std::any_of(content_.buttons.begin(), content_.buttons.end(),
                                     [](const AlertButton& b) { return b.role == AlertButtonRole::cancel; });
  // Appended before the button loop, so it gets a widget and an index like the rest: after two
  // buttons of the alert's own, Cancel reports 2.
  if (content_.isConfirmationDialog && !hasCancel) content_.buttons.append({QStringLiteral("Cancel"), AlertButtonRole::cancel});
  setObjectName(QStringLiteral("alertDialog"));
  setWindowTitle(content_.title);
  setAccessibleName(content_.title);
  setAccessibleDescription(content_.message);
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(360);
  setMaximumWidth(460);
  // Dark whatever the desktop's look: the sheets' background, white text, dark buttons and field.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, look::sheetBackground());
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Button, NamedColor::grey(0.2));
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Base, NamedColor::grey(0.12));
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::PlaceholderText, NamedColor::secondary());
  setPalette(palette);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(10);
  auto* heading = look::textLabel(content_.title, look::textFont(look::TextStyle::headline), Qt::white, this);
  heading->setObjectName(QStringLiteral("alertTitle"));
  heading->setWordWrap(true);
  column->addWidget(heading);
  // Outside text (a save's reason) stays text.
  message_ = look::textLabel(content_.message, look::textFont(look::TextStyle::body), Qt::white, this);
  message_->setObjectName(QStringLiteral("alertMessage"));
  message_->setWordWrap(true);
  message_->setVisible(!content_.message.isEmpty());
  column->addWidget(message_);
  if (content_.fieldPlaceholder) {
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("alertField"));
    field_->setPlaceholderText(*content_.fieldPlaceholder);
    field_->setAccessibleName(*content_.fieldPlaceholder);
    column->addWidget(field_);
  }

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch();
  bool hasDefault = false;
  for (int i = 0; i < content_.buttons.size(); ++i) {
    const AlertButton& b = content_.buttons[i];
    // "&" is shown as itself ("Save & Continue"), not taken as a shortcut marker.
    auto* push = new QPushButton(QString(b.text).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    push->setAccessibleName(b.text);
    // Qt makes a dialog's push buttons auto-default, which would let a focused button take over
    // Return. With that off, Return goes to the one default set below; an alert with only cancel
    // and destructive buttons has none.
    push->setAutoDefault(false);
    if (b.role == AlertButtonRole::destructive) look::setTextColor(push, NamedColor::red());
    if (b.role == AlertButtonRole::none && !hasDefault) {
      push->setDefault(true);
      hasDefault = true;
    }
    connect(push, &QPushButton::clicked, this, [this, i] { choose(i); });
    row->addWidget(push);
    buttons_.append(push);
  }
  column->addSpacing(4);
  column->addLayout(row);
}

void AlertDialog::present() {
  open();
  // Done here and not in the constructor, so text the caller puts into field() before presenting
  // is selected too.
  if (field_) {
    field_->setFocus();
    field_->selectAll();
  }
}

AlertDialog* AlertDialog::current(QWidget* window) {
  if (!window) return nullptr;
  const QList<AlertDialog*> dialogs = window->window()->findChildren<AlertDialog*>(Qt::FindDirectChildrenOnly);
  // Children are listed in order of creation, so walking backwards finds the newest first. An
  // answered dialog may exist until its deferred deletion, hence the check of chosen_.
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
    if ((*it)->isVisible() && !(*it)->chosen_) return *it;
  }
  return nullptr;
}

// QDialog also calls this when the window is closed by its frame. Without a cancel button nothing
// happens, the dialog stays visible and Qt ignores the close.
void AlertDialog::reject() {
  for (int i = 0; i < content_.buttons.size(); ++i) {
    if (content_.buttons[i].role == AlertButtonRole::cancel) {
      choose(i);
      return;
    }
  }
}

void AlertDialog::choose(int index) {
  if (chosen_) return;
  // Set before done(), so that anything running during the close can neither answer again nor get
  // this dialog from current().
  chosen_ = true;
  // The index becomes the dialog's result code, where 0 and 1 are also QDialog's Rejected and
  // Accepted. Handlers should therefore listen to answered, not to accepted or rejected. Deletion
  // on close is deferred to the event loop, so the object still exists for the emit.
  done(index);
  emit answered(index);
}

}  // namespace tovalen
