#include "ui/kit/modal_overlay.h"

#include "platform/system/worker.h"
#include "ui/kit/typed_input.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>

namespace tovalen {

namespace {

// Every modal overlay alive, oldest first.
QList<ModalOverlay*>& liveOverlays() {
  static QList<ModalOverlay*> overlays;
  return overlays;
}

// The actions of the application rather than of a window's document, whose shortcuts an overlay
// leaves alone.
QList<QPointer<QAction>>& keptActions() {
  static QList<QPointer<QAction>> actions;
  return actions;
}

bool overlayShown(const ModalOverlay* overlay) { return overlay->isVisibleTo(overlay->window()); }

// The key combination of EVENT as a shortcut names it.
QKeySequence pressedKeys(const QKeyEvent& event) {
  return QKeySequence(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
}

// Whether a kept action has an enabled shortcut for PRESSED.
bool keptShortcut(const QKeySequence& pressed) {
  for (const QPointer<QAction>& action : keptActions()) {
    if (action && action->isEnabled() && action->shortcuts().contains(pressed)) return true;
  }
  return false;
}

// Whether W lies under OVERLAY: the covered widget itself or inside it, but not in the overlay.
bool behindOverlay(const ModalOverlay* overlay, const QWidget* w) {
  const QWidget* covered = overlay->parentWidget();
  if (!covered || (w != covered && !covered->isAncestorOf(w))) return false;
  return w != overlay && !overlay->isAncestorOf(w);
}

// Whether one of OVERLAY's controls has an enabled shortcut for the key of EVENT.
bool overlayHasShortcut(const ModalOverlay* overlay, const QKeyEvent& event) {
  const QKeySequence pressed = pressedKeys(event);
  for (const QShortcut* shortcut : overlay->findChildren<QShortcut*>()) {
    if (shortcut->isEnabled() && shortcut->keys().contains(pressed)) return true;
  }
  for (const QWidget* w : overlay->findChildren<QWidget*>()) {
    for (const QAction* action : w->actions()) {
      if (action->isEnabled() && action->shortcuts().contains(pressed)) return true;
    }
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    if (button && button->isEnabled() && button->shortcut() == pressed) return true;
  }
  return false;
}

// Whether W edits something: it holds a value that its keys change, rather than running an
// action (a plain button) or only showing something (a read-only text). Of a choice among
// buttons, only the current one counts: Space on another would change the choice.
bool editsSomething(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    const bool exclusive = button->autoExclusive() || (button->group() && button->group()->exclusive());
    return button->isCheckable() && (button->isChecked() || !exclusive);
  }
  return takesTypedText(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QAbstractSlider*>(w);
}

// The application's filter of key events: it sees each one before its receiver does, and keeps
// the keys of a window that shows a modal overlay for that overlay.
class ModalOverlayKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    acquirePostedEvent(event);  // it sees the calls workers post too
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) ||
        !watched->isWidgetType()) {
      return false;
    }
    const auto* receiver = static_cast<const QWidget*>(watched);
    const QWidget* window = receiver->window();
    const QWidget* focus = QApplication::focusWidget();
    bool shown = false;
    for (const ModalOverlay* overlay : liveOverlays()) {
      if (overlay->window() != window || !overlayShown(overlay)) continue;
      shown = true;
      if (type == QEvent::ShortcutOverride) {
        // Qt asks the focused control and then its parents whether they take the key before it
        // looks for a shortcut; the answer must be the same all the way up.
        if (focus && overlay->isAncestorOf(focus) && overlayHasShortcut(overlay, *static_cast<QKeyEvent*>(event))) {
          return false;
        }
      } else if (behindOverlay(overlay, receiver)) {
        event->accept();
        return true;
      }
    }
    if (!shown || type != QEvent::ShortcutOverride) return false;
    if (keptShortcut(pressedKeys(*static_cast<QKeyEvent*>(event)))) return false;
    // Taken as the focused control's plain key press: no shortcut of the window sees it.
    event->accept();
    return true;
  }
};

}  // namespace

ModalOverlay::ModalOverlay(QWidget* covered) : QWidget(covered) {
  static QPointer<ModalOverlayKeys> keys;
  if (!keys) {
    keys = new ModalOverlayKeys(qApp);
    qApp->installEventFilter(keys);
  }
  liveOverlays().append(this);
}

ModalOverlay::~ModalOverlay() { liveOverlays().removeOne(this); }

void ModalOverlay::keepShortcut(QAction* action) {
  keptActions().removeAll(nullptr);
  keptActions().append(action);
}

ModalOverlay* ModalOverlay::current(const QWidget* widget) {
  const QWidget* window = widget->window();
  const QList<ModalOverlay*>& overlays = liveOverlays();
  for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
    if ((*it)->window() == window && overlayShown(*it)) return *it;
  }
  return nullptr;
}

void ModalOverlay::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window shown again after it was minimised keeps the focus where it was.
  if (event->spontaneous()) return;
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !isAncestorOf(focus)) focusBefore_ = focus;
  takeRestingFocus();
}

QWidget* ModalOverlay::restingFocus() {
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        editsSomething(w)) {
      return w;
    }
  }
  return focusHome();
}

void ModalOverlay::takeRestingFocus() {
  QWidget* target = restingFocus();
  // Put there without a click: the window shows where the focus is, as after a Tab.
  window()->setAttribute(Qt::WA_KeyboardFocusChange);
  target->setFocus(Qt::OtherFocusReason);
  target->update();
}

bool ModalOverlay::focusNextPrevChild(bool next) {
  if (!isVisible()) {
    // Hidden while a control of the overlay has the focus (QWidget::hide asks here).
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled() && focusBefore_->window() == window()) {
      focusBefore_->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focus = QApplication::focusWidget()) {
      focus->clearFocus();
    }
    return true;
  }
  QWidget* focus = QApplication::focusWidget();
  if (focus && isAncestorOf(focus) && (!focus->isVisible() || !focus->isEnabled())) {
    // The control with the focus is going (hidden or disabled, which asks here): the focus goes
    // back to rest, not on to whatever control comes next.
    takeRestingFocus();
    return true;
  }
  QList<QWidget*> chain;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
  }
  if (chain.isEmpty()) return true;
  int i = chain.indexOf(focus);
  i = i < 0 ? 0 : (i + (next ? 1 : chain.size() - 1)) % chain.size();
  chain[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace tovalen
