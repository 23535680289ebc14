/*
 * Covers a top-level window with an overlay that dims it and paints a panel and shadow beneath the
 * hosted sheet. relayout() places both widgets, at construction and again when eventFilter() sees
 * the window resize. Escape clicks the sheet's marked close button if there is one and otherwise
 * calls dismiss(), whose flag makes it act once and keeps the host out of current() from then on.
 * The sheet is held by a QPointer because it can be deleted before its host.
 */
#include "ui/kit/sheet_host.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

namespace tovalen {

namespace {
// The property that marks a sheet's close button.
constexpr char kCloseButton[] = "tovalenSheetClose";

const glass::Shadows& sheetShadows() {
  static const glass::Shadows s{{QColor::fromRgbF(0, 0, 0, 0.5f), 16, {0, 6}}};
  return s;
}
}  // namespace

SheetHost* SheetHost::present(QWidget* window, QWidget* sheet) {
  return new SheetHost(window->window(), sheet);
}

SheetHost* SheetHost::current(QWidget* window) {
  const auto hosts = window->window()->findChildren<SheetHost*>(QString(), Qt::FindDirectChildrenOnly);
  // Later children come last, so walking backwards meets the newest host first. A dismissed host
  // can still be a child of the window and is passed over.
  for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) {
    if (!(*it)->dismissed_) return *it;
  }
  return nullptr;
}

SheetHost::SheetHost(QWidget* window, QWidget* sheet) : ModalOverlay(window), sheet_(sheet) {
  KitAccessibility::ensure();
  // Without this, mouse events the host leaves unaccepted would travel up to the window behind it.
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::NoFocus);
  // Reparenting gives the host ownership and also hides the sheet, which is why it needs its own
  // show() below.
  sheet->setParent(this);
  setAccessibleName(sheet->accessibleName().isEmpty() ? sheet->windowTitle() : sheet->accessibleName());
  window->installEventFilter(this);
  relayout();
  sheet->show();
  // Shown, the focus moves into the sheet (ModalOverlay::restingFocus).
  show();
  raise();
}

void SheetHost::setCloseButton(QAbstractButton* button) { button->setProperty(kCloseButton, true); }

QAbstractButton* SheetHost::closeButton() const {
  if (!sheet_) return nullptr;
  for (QAbstractButton* button : sheet_->findChildren<QAbstractButton*>()) {
    if (button->property(kCloseButton).toBool()) return button;
  }
  return nullptr;
}

QWidget* SheetHost::focusHome() { return sheet_ ? sheet_.data() : this; }

QRect SheetHost::sheetGeometry() const { return sheet_ ? sheet_->geometry() : QRect(); }

void SheetHost::relayout() {
  QWidget* window = parentWidget();
  setGeometry(window->rect());
  if (!sheet_) return;
  // The requested rectangle is capped by the window: a 600 by 900 hint in an 800 by 500 window
  // gives x = 100, width 600 and height 500. Width is settled first because a height-for-width
  // sheet needs the final, perhaps narrowed, value.
  const QSize hint = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint());
  const int w = std::min(std::max(hint.width(), sheet_->minimumWidth()), width());
  const int h = std::min(sheet_->hasHeightForWidth() ? sheet_->heightForWidth(w) : hint.height(), height() - kTopGap);
  sheet_->setGeometry((width() - w) / 2, kTopGap, w, std::max(h, 0));
}

void SheetHost::dismiss() {
  if (dismissed_) return;
  // Set before the signal, so a slot that calls dismiss() again returns at once. The host is
  // retired last, after directly connected slots have run.
  dismissed_ = true;
  hide();
  emit dismissed();
  KitAccessibility::retire(this);
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    relayout();
  }
  if (watched == sheet_ && event->type() == QEvent::LayoutRequest) relayout();
  return false;
}

void SheetHost::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Whatever the close button does (a sheet may close itself through its owner), Escape does:
    // nothing more, nothing less.
    if (QAbstractButton* close = closeButton()) {
      if (close->isVisibleTo(sheet_) && close->isEnabled()) close->click();
    } else {
      dismiss();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void SheetHost::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SheetHost::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.35f));
  if (!sheet_) return;
  const QRectF r(sheet_->geometry());
  const int m = glass::shadowMargin(sheetShadows());
  const double dpr = glass::pixelRatio(p);
  // The key is built from the size and pixel ratio, so plain repaints reuse the pixmap and a
  // resized sheet gets a new one.
  const QString key = glass::cacheKey("sheet-shadow", r.size(), dpr, {});
  QPixmap shadow;
  if (!QPixmapCache::find(key, &shadow)) {
    shadow = QPixmap::fromImage(glass::shadowImage(r.size(), kRadius, sheetShadows(), dpr));
    QPixmapCache::insert(key, shadow);
  }
  p.drawPixmap(r.topLeft() - QPointF(m, m), shadow);
  // The sheet hangs from the window's top edge: square corners there, round ones below.
  p.save();
  p.setClipRect(r);
  // The filled shape starts kRadius above the sheet and the clip cuts that strip away, taking the
  // upper rounding with it: for a sheet at y = 0 it starts at -10.
  glass::fill(p, r.adjusted(0, -kRadius, 0, 0), kRadius, Theme::sheetBackground());
  p.restore();
}

}  // namespace tovalen
