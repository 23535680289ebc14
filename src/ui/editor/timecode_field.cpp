/*
 * Shows the playhead time as a readout that can be dragged to scrub or clicked to type into. The
 * widget keeps just the drawn text, its width and the mouse press; editing, hovering and scrubbing
 * live in the view state. Mouse and key handlers call the state, and its signals come back through
 * followState, which shows or hides the child editor. Time changes take the shorter path through
 * followTime.
 */
#include "ui/editor/timecode_field.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/timecode.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <utility>

namespace tovalen {
namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 4;
constexpr int kEditorWidth = 120;

QFont readoutFont() {
  QFont f = KitFont::style(TextStyle::Title2);
  f.setWeight(QFont::Bold);
  // The system faces draw their digits at one width, so the readout keeps its width while the
  // time runs (its width is measured again only when the text's length changes).
  return f;
}

}  // namespace

TimecodeField::TimecodeField(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : QWidget(parent), engine_(engine), state_(state) {
  setObjectName(QStringLiteral("timecodeReadout"));
  setAttribute(Qt::WA_Hover);
  setFont(readoutFont());
  editor_ = new QLineEdit(this);
  editor_->setObjectName(QStringLiteral("timecodeField"));
  editor_->setAccessibleName(QStringLiteral("Timecode"));
  editor_->setFont(readoutFont());
  editor_->setAlignment(Qt::AlignCenter);
  editor_->setFixedWidth(kEditorWidth);
  editor_->setFrame(false);
  QPalette palette = editor_->palette();
  palette.setColor(QPalette::Text, Theme::accent());
  palette.setColor(QPalette::Base, NamedColor::withOpacity(Qt::black, 0.25));
  editor_->setPalette(palette);
  editor_->hide();
  editor_->installEventFilter(this);
  // textEdited fires for typing but not for setText(), so filling the editor from code does not
  // loop back through here.
  connect(editor_, &QLineEdit::textEdited, &state_, &EditorViewState::setTimecodeInput);
  connect(editor_, &QLineEdit::returnPressed, &state_, &EditorViewState::commitTimecodeInput);

  connect(&engine_, &NoltEditorEngine::currentTimeChanged, this, &TimecodeField::followTime);
  connect(&engine_, &NoltEditorEngine::projectFPSChanged, this, &TimecodeField::followTime);
  connect(&engine_, &NoltEditorEngine::tracksChanged, this, &TimecodeField::followState);
  connect(&state_, &EditorViewState::isEditingTimecodeChanged, this, &TimecodeField::followState);
  connect(&state_, &EditorViewState::isHoveringTimecodeChanged, this, &TimecodeField::followState);
  // The text and width come first, because followState may copy the text into the editor and a
  // layout may ask for the size.
  followTime();
  followState();
}

bool TimecodeField::hasMedia() const { return !engine_.tracks().isEmpty(); }

QString TimecodeField::helpText() const {
  return hasMedia() ? QStringLiteral("Drag left/right to scrub • Click to type a timecode")
                    : QStringLiteral("Import media to enable timecode navigation");
}

QColor TimecodeField::textColour() const {
  if (!hasMedia()) return NamedColor::withOpacity(NamedColor::secondary(), 0.35);
  if (state_.isHoveringTimecode()) return NamedColor::withOpacity(Theme::accent(), 0.8);
  return Theme::textPrimary();
}

int TimecodeField::readoutWidth() const {
  // Measured with every digit as "0", so the width follows the text's length only.
  QString shape = text_;
  for (QChar& c : shape)
    if (c.isDigit()) c = u'0';
  return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(shape)));
}

QSize TimecodeField::sizeHint() const {
  const QFontMetrics fm(font());
  // Widens for the editor while editing. A 90 px readout asks for 90 + 24 = 114 px, and for 120 +
  // 24 = 144 px once the editor is open.
  const int content = state_.isEditingTimecode() ? std::max(kEditorWidth, width_) : width_;
  return QSize(content + 2 * kPadX, fm.height() + 2 * kPadY);
}

void TimecodeField::followTime() {
  const QString text = state_.timecodeReadout();
  // Time can change more often than the text does, and stopping here saves measuring, announcing
  // and repainting for the same readout.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  const int width = readoutWidth();
  if (width != width_) {
    // Only a change of width (another hour digit) asks the bar to lay out again.
    width_ = width;
    ++geometryUpdates_;
    updateGeometry();
  }
  QAccessibleEvent event(this, QAccessible::NameChanged);
  KitAccessibility::tell(event);
  update();
}

void TimecodeField::followState() {
  const bool editing = state_.isEditingTimecode();
  const bool media = hasMedia();
  // Disabling a widget disables its children too, so editing keeps this one enabled if the last
  // track goes while the user is typing.
  setEnabled(media || editing);
  setToolTip(helpText());
  setAccessibleDescription(helpText());
  // The cursor belongs to the readout alone: set while hovered with media, unset otherwise.
  if (media && state_.isHoveringTimecode() && !editing) {
    setCursor(Qt::SizeHorCursor);
  } else {
    unsetCursor();
  }
  // Acts just on a change between shown and hidden. Without this test a hover or track change
  // during editing would overwrite what the user has typed.
  if (editing != editor_->isVisible()) {
    if (editing) {
      editor_->setText(text_);
      state_.setTimecodeInput(text_);
      editor_->show();
      // Focused, with its text selected, once the event loop has shown it.
      QTimer::singleShot(0, editor_, [editor = editor_] {
        editor->setFocus(Qt::OtherFocusReason);
        editor->selectAll();
      });
    } else {
      editor_->hide();
    }
    updateGeometry();
    ++geometryUpdates_;
  }
  placeEditor();
  update();
}

void TimecodeField::placeEditor() {
  // The editor is never taller than the widget, and both offsets centre it: in a widget 144 px
  // wide it starts at x = 12.
  const int h = std::min(editor_->sizeHint().height(), height());
  editor_->setGeometry((width() - kEditorWidth) / 2, (height() - h) / 2, kEditorWidth, h);
}

void TimecodeField::resizeEvent(QResizeEvent*) { placeEditor(); }

void TimecodeField::hideEvent(QHideEvent*) {
  // A drag whose release never comes (the bar hidden under it) still ends.
  pressAt_.reset();
  // The flag is cleared before the state is told, so a scrub is not ended twice if that call leads
  // back here.
  if (std::exchange(scrubbing_, false)) state_.endTimecodeScrub();
}

void TimecodeField::paintEvent(QPaintEvent*) {
  // The editor covers this area while visible, and text drawn behind its translucent base would
  // show through.
  if (editor_->isVisible()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font());
  p.setPen(textColour());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

void TimecodeField::enterEvent(QEnterEvent* e) {
  state_.timecodeHoverChanged(true);
  QWidget::enterEvent(e);
}

void TimecodeField::leaveEvent(QEvent* e) {
  state_.timecodeHoverChanged(false);
  QWidget::leaveEvent(e);
}

void TimecodeField::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || state_.isEditingTimecode()) return QWidget::mousePressEvent(e);
  // Kept in global coordinates, so the distance stays right even if the widget moves during the
  // drag.
  pressAt_ = e->globalPosition().toPoint();
  scrubbing_ = false;
}

void TimecodeField::mouseMoveEvent(QMouseEvent* e) {
  if (!pressAt_) return QWidget::mouseMoveEvent(e);
  const QPointF moved = e->globalPosition() - QPointF(*pressAt_);
  // The threshold applies just until scrubbing starts; after that, moving back near the press
  // point still scrubs. Distance counts in both directions, but only the horizontal part is passed
  // on, measured from the press and not from the last move.
  if (!scrubbing_ && std::hypot(moved.x(), moved.y()) < timecode::kScrubThreshold) return;
  scrubbing_ = true;
  state_.scrubTimecode(moved.x());
}

void TimecodeField::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressAt_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  pressAt_.reset();
  // A finished scrub returns here, so letting go over the readout does not also open the editor.
  if (scrubbing_) {
    scrubbing_ = false;
    state_.endTimecodeScrub();
    return;
  }
  // A press that never became a scrub is a click, and letting go outside the readout cancels it.
  if (rect().contains(e->position().toPoint())) state_.beginTimecodeEdit(text_);
}

bool TimecodeField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      // The field takes Escape before any shortcut of the window does.
      event->accept();
      // Escape arrives first as ShortcutOverride, which is just accepted, and then as KeyPress,
      // which cancels. Acting on the second alone avoids cancelling twice, and returning true
      // keeps that key press from the line editor.
      if (event->type() == QEvent::KeyPress) state_.cancelTimecodeEdit();
      return event->type() == QEvent::KeyPress;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovalen
