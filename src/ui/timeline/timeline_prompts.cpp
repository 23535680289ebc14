/*
 * Puts the timeline's two prompts on screen and feeds the answers back to TimelineCommands, which
 * owns the open flags and the typed texts. Control runs in a loop: a button or key calls a
 * command, promptsChanged fires, and TimelinePrompts::sync compares the flags with the widgets and
 * shows or hides to match. The gap prompt is a window-modal dialog built anew for each opening,
 * while the shift card is one child of the panel that is hidden and shown again. Nothing here
 * parses numbers; the texts go to the commands as typed.
 */
#include "ui/timeline/timeline_prompts.h"

#include "engine/nolt_editor_engine.h"
#include "ui/timeline/timeline_commands.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovalen {

// --- The alert ---------------------------------------------------------------------------------

GapAlert::GapAlert(TimelineCommands& commands, QWidget* window) : QDialog(window), commands_(commands) {
  setWindowTitle(QStringLiteral("Insert Blank Space"));
  setAccessibleName(QStringLiteral("Insert Blank Space"));
  setWindowModality(Qt::WindowModal);
  // The dialog deletes itself once answered, so anything that must outlast it, such as the typed
  // text, has to be in the commands by then.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Insert Blank Space"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* message =
      new QLabel(QStringLiteral("How many seconds of blank space do you want to insert at the playhead?"), this);
  message->setWordWrap(true);
  message->setTextFormat(Qt::PlainText);
  field_ = new QLineEdit(commands.gapDurationString(), this);
  field_->setPlaceholderText(QStringLiteral("Duration in seconds"));
  field_->setAccessibleName(QStringLiteral("Duration in seconds"));
  insert_ = new QPushButton(QStringLiteral("Insert"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  // As the default button, Insert also answers Return pressed in the field.
  insert_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(insert_);
  column->addWidget(title);
  column->addWidget(message);
  column->addWidget(field_);
  column->addLayout(buttons);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { commands_.setGapDurationString(text); });
  // Marking the alert answered first lets one answer through, however often the button fires.
  // accept() comes before the command because it hides the dialog: a sync set off by the command
  // then finds it invisible and drops it instead of rejecting it. Deletion waits for the event
  // loop, so commands_ can still be used after accept().
  connect(insert_, &QPushButton::clicked, this, [this] {
    if (answered_) return;
    answered_ = true;
    commands_.setGapDurationString(field_->text());
    accept();
    commands_.insertGapFromAlert();
  });
  connect(cancel_, &QPushButton::clicked, this, &GapAlert::reject);
  field_->selectAll();
  field_->setFocus();
}

// Hides the dialog first, then reports the cancel once. After Insert, answered_ is already set, so
// a late reject cannot turn the insertion into a cancel.
void GapAlert::reject() {
  // Escape, Cancel, the window's close button, or the state closing the alert.
  QDialog::reject();
  if (answered_) return;
  answered_ = true;
  commands_.setGapDurationString(field_->text());
  commands_.cancelGapAlert();
}

// --- The card ----------------------------------------------------------------------------------

namespace {

constexpr int kCardWidth = 340;
constexpr int kPadding = 18;

// The card's own surface: a rounded gradient with a thin border of white, cyan and black.
class CardSurface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1-pixel border whole: at width 340 the path runs from
    // 0.5 to 339.5, and the stroke covers 0 to 1 and 339 to 340.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    fill.setColorAt(1, QColor::fromRgbF(0.06f, 0.06f, 0.06f));
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    p.fillPath(path, fill);
    QLinearGradient border(r.topLeft(), r.bottomLeft());
    border.setColorAt(0, QColor(255, 255, 255, 89));
    border.setColorAt(0.5, QColor(0, 255, 255, 89));
    border.setColorAt(1, QColor(0, 0, 0, 89));
    p.setPen(QPen(QBrush(border), 1));
    p.drawPath(path);
  }
};

// Each arg() replaces both uses of its placeholder, so fill and border share one colour, but only
// the fill takes the tint's alpha. A tint of (0, 200, 220, 150) gives a fill at alpha 150 and a
// border at 160.
QPushButton* cardButton(const QString& title, const QColor& tint, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFixedSize(90, 28);
  b->setStyleSheet(QStringLiteral("QPushButton { color: white; font-size: 12px; border-radius: 8px;"
                                  " background: rgba(%1,%2,%3,%4); border: 1px solid rgba(%1,%2,%3,160); }")
                       .arg(tint.red())
                       .arg(tint.green())
                       .arg(tint.blue())
                       .arg(tint.alpha()));
  return b;
}

}  // namespace

ShiftCard::ShiftCard(TimelineCommands& commands, QWidget* panel) : ModalOverlay(panel), commands_(commands) {
  setAccessibleName(QStringLiteral("Shift Time Backdrop"));
  setAttribute(Qt::WA_NoSystemBackground);
  card_ = new CardSurface(this);
  card_->setAccessibleName(QStringLiteral("Shift Time"));
  card_->setFixedWidth(kCardWidth);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(14);
  title_ = new QLabel(card_);
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: bold;"));
  message_ = new QLabel(card_);
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,184); font-size: 11px;"));
  field_ = new QLineEdit(card_);
  field_->setPlaceholderText(QStringLiteral("Seconds (negative shifts left)"));
  field_->setAccessibleName(QStringLiteral("Seconds (negative shifts left)"));
  field_->setStyleSheet(QStringLiteral("QLineEdit { color: white; font-size: 13px; font-weight: 500;"
                                       " background: rgba(255,255,255,20); border: 1px solid rgba(0,255,255,110);"
                                       " border-radius: 6px; padding: 4px 6px; }"));
  cancel_ = cardButton(QStringLiteral("Cancel"), QColor(255, 255, 255, 89), card_);
  apply_ = cardButton(QStringLiteral("Apply"), QColor(0, 200, 220, 150), card_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  column->addWidget(title_);
  column->addWidget(message_);
  column->addWidget(field_);
  column->addLayout(buttons);
  // textEdited fires for the user's typing but not for setText, so refresh() can fill the field
  // without writing back to the commands.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { commands_.setShiftSecondsString(text); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { commands_.applyShift(); });
  connect(apply_, &QPushButton::clicked, this, [this] { commands_.applyShift(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { commands_.closeShiftSheet(); });
  // The title and message describe the selection, so they are rebuilt if it changes while the card
  // exists.
  connect(&commands_.engine(), &NoltEditorEngine::selectedTrackIDsChanged, this, &ShiftCard::refresh);
  panel->installEventFilter(this);
  field_->installEventFilter(this);
  hide();
}

QRect ShiftCard::cardRect() const { return card_->geometry(); }

void ShiftCard::present() {
  show();
  raise();
  refresh();
  field_->setFocus();
  field_->selectAll();
}

// Also runs on selection changes while the user may be typing. The text is set only when it
// differs, since setText would move the cursor and drop the selection.
void ShiftCard::refresh() {
  title_->setText(commands_.shiftTitle());
  message_->setText(commands_.shiftMessage());
  if (field_->text() != commands_.shiftSecondsString()) field_->setText(commands_.shiftSecondsString());
  layoutCard();
}

// Covers the whole panel and centres the card in it. The wrapped message makes the height depend
// on the width, hence heightForWidth, with the size hint as fallback when it gives nothing
// positive. In a 1200 by 400 panel, a card 160 high lands at (430, 120).
void ShiftCard::layoutCard() {
  if (QWidget* panel = parentWidget()) setGeometry(panel->rect());
  const QSize size(kCardWidth, card_->heightForWidth(kCardWidth) > 0 ? card_->heightForWidth(kCardWidth)
                                                                      : card_->sizeHint().height());
  card_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool ShiftCard::eventFilter(QObject* watched, QEvent* event) {
  // A hidden card can skip resizes because present() lays it out again through refresh().
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) layoutCard();
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    // Escape in the field closes the card like its Cancel button.
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      commands_.closeShiftSheet();
      return true;
    }
  }
  return ModalOverlay::eventFilter(watched, event);
}

void ShiftCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 115));
}

void ShiftCard::mousePressEvent(QMouseEvent* event) {
  // Presses on the card's labels or bare surface bubble up to here, so the position decides
  // whether the backdrop was really hit. Accepting either way keeps the press from reaching the
  // timeline beneath.
  if (!card_->geometry().contains(event->position().toPoint())) commands_.closeShiftSheet();
  event->accept();
}

void ShiftCard::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: commands_.closeShiftSheet(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: commands_.applyShift(); break;
    // Other keys return before accept(), so they can travel on to the parent.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

// --- Both --------------------------------------------------------------------------------------

TimelinePrompts::TimelinePrompts(TimelineCommands& commands, QWidget& panel)
    : QObject(&panel), commands_(commands), panel_(panel), shift_(new ShiftCard(commands, &panel)) {
  connect(&commands_, &TimelineCommands::promptsChanged, this, &TimelinePrompts::sync);
}

// Safe to run repeatedly: it acts only where flags and widgets disagree. Clearing gap_ merely
// forgets the old alert, which deletes itself.
void TimelinePrompts::sync() {
  // An answered alert is on its way out; the next opening makes a new one.
  if (gap_ && !gap_->isVisible()) gap_.clear();
  if (commands_.showingShiftAlert()) {
    if (!shift_->isVisible()) shift_->present();
  } else if (shift_->isVisible()) {
    shift_->hide();
  }
  if (commands_.showingGapAlert() && !gap_) {
    gap_ = new GapAlert(commands_, panel_.window());
    // open() returns at once, so the answer arrives later through the dialog's buttons or
    // reject().
    gap_->open();
  } else if (!commands_.showingGapAlert() && gap_) {
    // Reached when the flag drops while the alert is still up, that is, when something other than
    // its own buttons closed it.
    gap_->reject();
  }
}

}  // namespace tovalen
