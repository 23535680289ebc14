/*
 * Shows a popover with a grid of emoji buttons and inserts the clicked one into a text widget.
 * openFor() settles the target first, then replaces any earlier popover with a newly built one.
 * Each button calls pick(), which closes the popover, inserts at the target's cursor and gives the
 * target the focus. Popover and target are held in QPointers, so either reads as null once its
 * widget is destroyed.
 */
#include "ui/inspector/emoji_picker.h"

#include "ui/kit/fonts.h"
#include "ui/kit/popover.h"

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>

namespace tovalen {

namespace {

// A null widget fails each cast, so having no focus counts as taking no text. Read-only fields are
// refused too, which sends the pick to the fallback.
bool takesText(QWidget* w) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<QTextEdit*>(w)) return !rich->isReadOnly();
  return false;
}

constexpr int kColumns = 8;

}  // namespace

const QStringList& EmojiPicker::offered() {
  static const QStringList emoji = QStringLiteral(
      "😀 😂 😍 😎 🤔 😮 😢 😡 👍 👎 👏 🙌 🙏 💪 👀 🎉 "
      "🔥 ✨ ⭐ ❤️ 💔 💯 ✅ ❌ ⚠️ ❓ 💡 📌 🎬 🎥 📷 🎵 "
      "🎤 🎧 🚀 🌍 ☀️ 🌙 🌈 ⚡ 🍕 ☕ 🎂 🎁 🏆 ⚽ 🐶 🐱")
                                       .split(QLatin1Char(' '), Qt::SkipEmptyParts);
  return emoji;
}

EmojiPicker::EmojiPicker(QObject* parent) : QObject(parent) {}

bool EmojiPicker::isOpen() const { return popover_ && popover_->isVisible(); }

void EmojiPicker::openFor(QWidget* anchor, QWidget* fallback) {
  QWidget* focused = QApplication::focusWidget();
  target_ = takesText(focused) ? focused : fallback;
  if (popover_) popover_->close();
  auto* grid = new QWidget;
  grid->setAccessibleName(QStringLiteral("Emoji"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  const QStringList& emoji = offered();
  for (qsizetype i = 0; i < emoji.size(); ++i) {
    auto* b = new QToolButton(grid);
    b->setText(emoji[i]);
    b->setAccessibleName(emoji[i]);
    b->setAutoRaise(true);
    // The buttons refuse focus, so a click on the grid does not itself take it from a text field.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFont(KitFont::emoji(20));
    b->setFixedSize(32, 32);
    const QString chosen = emoji[i];
    connect(b, &QToolButton::clicked, this, [this, chosen] { pick(chosen); });
    // Fills row by row: with 8 columns, index 10 lands in row 1, column 2.
    layout->addWidget(b, int(i / kColumns), int(i % kColumns));
  }
  popover_ = new Popover(grid, anchor->window());
  // The popover deletes itself once closed, and popover_ then turns null.
  popover_->setAttribute(Qt::WA_DeleteOnClose);
  popover_->showFor(anchor);
}

void EmojiPicker::pick(const QString& emoji) {
  QWidget* target = target_;
  if (popover_) popover_->close();
  if (!target) return;
  if (auto* line = qobject_cast<QLineEdit*>(target)) {
    line->insert(emoji);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(target)) {
    plain->insertPlainText(emoji);
  } else if (auto* rich = qobject_cast<QTextEdit*>(target)) {
    rich->insertPlainText(emoji);
  }
  // Typing can go on right after the inserted emoji.
  target->setFocus();
}

}  // namespace tovalen
