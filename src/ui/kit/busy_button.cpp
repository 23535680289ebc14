/*
 * A button that swaps its label for a spinning ring while an action runs, with an accessible
 * interface that reports the same state. Two independent flags, busy and available, feed
 * applyEnabled(), which alone decides whether the button is enabled. setBusy() also runs the
 * animation, whose ticks store an angle and request a repaint. paintEvent() draws the base tile
 * first, then either the ring or the label.
 */
#include "ui/kit/busy_button.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/motion.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace tovalen {

namespace {

// A push button to assistive technology, busy (and not enabled) while its action runs.
class BusyButtonAccessible : public QAccessibleWidget {
 public:
  explicit BusyButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  BusyButton* button() const { return static_cast<BusyButton*>(widget()); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = true;
    if (button()->isBusy()) {
      s.busy = true;
      s.disabled = true;
    }
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && !widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    // The description reads as progress only while busy; at other times the base class answers.
    if (t == QAccessible::Description && button()->isBusy()) return QStringLiteral("In progress");
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // The press action is offered only while a press would have an effect, in step with the check
    // in doAction().
    if (widget()->isEnabled()) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& action) override {
    // A request for a menu counts as a press. On a disabled button either request ends here
    // without a click and is not passed to the base class.
    if (action == pressAction() || action == showMenuAction()) {
      if (widget()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

QAccessibleInterface* busyButtonFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::BusyButton") && object->isWidgetType())
    return new BusyButtonAccessible(static_cast<QWidget*>(object));
  // Null means that this factory does not handle the class, which leaves Qt to try the others.
  return nullptr;
}

constexpr double kSpinnerSide = 14;
constexpr double kSymbolGap = 6;

}  // namespace

BusyButton::BusyButton(const QString& name, const QString& symbol, const QString& title, const QColor& tint,
                       double height, double fontSize, LabelAlignment alignment, QWidget* parent)
    : GlowingProButton(tint, 0, height, fontSize, parent),
      title_(title),
      labelSymbol_(symbol),
      alignment_(alignment),
      titleSize_(fontSize),
      spin_(new QVariantAnimation(this)) {
  // A static local is initialised once, so the first button made registers the factory and later
  // ones do not add it again.
  static const bool installed = [] {
    QAccessible::installFactory(busyButtonFactory);
    return true;
  }();
  (void)installed;
  setAccessibleName(name);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(900);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    spinAngle_ = v.toDouble();
    update();
  });
}

void BusyButton::setBusy(bool busy) {
  // Repeating the current state must not restart the spinner or announce a change that did not
  // happen.
  if (busy == busy_) return;
  busy_ = busy;
  // With animations off, the ring is still drawn but stands still at angle 0.
  if (busy_ && ButtonMotion::animationsEnabled()) {
    spin_->start();
  } else {
    spin_->stop();
    spinAngle_ = 0;
  }
  // The enabled state is settled before the event goes out, so a tool that queries the button in
  // response reads the new state.
  applyEnabled();
  QAccessible::State changed;
  // In a state change event these flags name which states changed, not their new values, so they
  // are set both on entering and on leaving busy.
  changed.busy = true;
  changed.disabled = true;
  QAccessibleStateChangeEvent event(this, changed);
  KitAccessibility::tell(event);
  update();
}

// A change made while busy is remembered but has no visible effect yet: the button stays disabled
// until setBusy(false) applies it.
void BusyButton::setAvailable(bool available) {
  if (available == available_) return;
  available_ = available;
  applyEnabled();
}

void BusyButton::applyEnabled() { setEnabled(available_ && !busy_); }

QSize BusyButton::sizeHint() const {
  const QFontMetrics fm(font());
  // At a title size of 12, the symbol takes ceil(13.8 + 6) = 20. The 24 added below leaves 12 on
  // each side, matching the inset of a leading label.
  const int symbol = labelSymbol_.isEmpty() ? 0 : int(std::ceil(titleSize_ * 1.15 + kSymbolGap));
  return QSize(symbol + fm.horizontalAdvance(title_) + 24, tileHeight());
}

void BusyButton::paintEvent(QPaintEvent* event) {
  GlowingProButton::paintEvent(event);  // the tile, with an empty label
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(rect());
  if (busy_) {
    // A small indeterminate indicator: a three-quarter ring turning once in 0.9 s.
    const QRectF ring(r.center().x() - kSpinnerSide / 2, r.center().y() - kSpinnerSide / 2, kSpinnerSide,
                      kSpinnerSide);
    QPen track(QColor::fromRgbF(1, 1, 1, 0.18), 2);
    p.setPen(track);
    // The ring is drawn with a pen 2 wide, so insetting it by 1 keeps the whole stroke inside the
    // spinner's square.
    p.drawEllipse(ring.adjusted(1, 1, -1, -1));
    QPen arc(QColor::fromRgbF(1, 1, 1, 0.85), 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt measures arcs in sixteenths of a degree, counterclockwise, so the negated angle makes the
    // ring turn clockwise: at 90 degrees the arc starts at -1440.
    p.drawArc(ring.adjusted(1, 1, -1, -1), int(-spinAngle_ * 16), 270 * 16);
    return;
  }
  p.setOpacity(drawnOpacity() * (isEnabled() ? 1 : 0.45));
  const double side = labelSymbol_.isEmpty() ? 0 : titleSize_ * 1.15;
  const QFontMetricsF fm(font());
  const double titleWidth = title_.isEmpty() ? 0 : fm.horizontalAdvance(title_);
  // The gap counts only between two parts that are both present. A symbol 13.8 wide and a title 40
  // wide total 59.8, so centred in a button 100 wide they start at 20.1.
  const double total = side + (side > 0 && titleWidth > 0 ? kSymbolGap : 0) + titleWidth;
  double x = alignment_ == LabelAlignment::leading ? r.left() + 12 : r.center().x() - total / 2;
  if (side > 0) {
    Icons::paint(p, labelSymbol_, QRectF(x, r.center().y() - side / 2, side, side), Qt::white,
                 Icons::Weight::Semibold);
    x += side + kSymbolGap;
  }
  if (titleWidth > 0) {
    p.setPen(Qt::white);
    p.setFont(font());
    // The extra unit of width leaves some slack, since text drawn into a rectangle is clipped to
    // it.
    p.drawText(QRectF(x, r.top(), titleWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               title_);
  }
}

}  // namespace tovalen
