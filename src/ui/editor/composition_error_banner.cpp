/*
 * Drives a strip whose height, row opacity and red tint all follow one number, reveal_, between 0
 * and 1. setMessage aims the animation at either end, and each step passes through setReveal,
 * which has the layout ask for the new height while placeContent slides the full-height row inside
 * it. Once a departure ends the widget is hidden. A click on the button only emits
 * dismissRequested; the strip stays until the owner calls setMessage without a message.
 */
#include "ui/editor/composition_error_banner.h"

#include "ui/editor/editor_accessibility.h"
#include "ui/editor/shell_look.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace tovalen {

CompositionErrorBanner::CompositionErrorBanner(QWidget* parent) : QWidget(parent) {
  EditorAccessibility::ensure();
  setObjectName(QStringLiteral("compositionErrorBanner"));
  setAccessibleName(QStringLiteral("Composition Error"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // The row lives in a child that slides inside the banner's own (growing) rectangle.
  content_ = new QWidget(this);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(8);
  row->addWidget(new Icons::IconView(QStringLiteral("exclamationmark.triangle.fill"), 13, NamedColor::yellow(), content_));
  text_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption), Qt::white, content_);
  text_->setWordWrap(true);
  text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * 2);
  text_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(text_, 1);
  dismiss_ = new IconButton(QStringLiteral("xmark"), 10, NamedColor::secondary(), QStringLiteral("Dismiss Error"), content_);
  dismiss_->setToolTip(QStringLiteral("Dismiss Error"));
  row->addWidget(dismiss_);
  connect(dismiss_, &QAbstractButton::clicked, this, &CompositionErrorBanner::dismissRequested);

  fade_ = new QGraphicsOpacityEffect(content_);
  fade_->setOpacity(0);
  content_->setGraphicsEffect(fade_);

  transition_ = new QVariantAnimation(this);
  transition_->setDuration(kTransitionMs);
  transition_->setEasingCurve(QEasingCurve::OutCubic);
  connect(transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setReveal(v.toDouble()); });
  // stop() does not emit finished, and presented_ is checked again here, so a departure that was
  // turned round does not hide the strip.
  connect(transition_, &QVariantAnimation::finished, this, [this] {
    if (!presented_) hide();
  });
  hide();
}

void CompositionErrorBanner::setMessage(const std::optional<QString>& message) {
  if (message) look::setPlainText(text_, *message);
  const bool presented = message.has_value();
  // A new text while the strip is already presented changes the label only and leaves a running
  // transition alone.
  if (presented == presented_) return;
  presented_ = presented;
  if (presented) show();
  transition_->stop();
  // Starts from the current progress: a reversal at 0.4 carries on from 0.4 without a jump.
  transition_->setStartValue(reveal_);
  transition_->setEndValue(presented ? 1.0 : 0.0);
  transition_->start();
}

QString CompositionErrorBanner::message() const { return text_->text(); }

void CompositionErrorBanner::finishTransition() {
  if (transition_->state() != QAbstractAnimation::Running) return;
  // Jumping to the end time delivers the end value and then finished, so a departing strip is
  // already hidden when this returns.
  transition_->setCurrentTime(transition_->duration());
}

void CompositionErrorBanner::setReveal(double value) {
  reveal_ = value;
  // Fully in, the row draws straight onto the window: no offscreen pass on every repaint.
  fade_->setEnabled(value < 1);
  fade_->setOpacity(value);
  updateGeometry();
  placeContent();
  update();
}

// At reveal_ 0.25 a row 40 high asks for 10; the fixed vertical policy makes the layout follow.
QSize CompositionErrorBanner::sizeHint() const {
  const QSize full = content_->sizeHint();
  return {full.width(), qRound(full.height() * reveal_)};
}

// Width 0 keeps a long message from forcing the window wider.
QSize CompositionErrorBanner::minimumSizeHint() const { return {0, sizeHint().height()}; }

void CompositionErrorBanner::resizeEvent(QResizeEvent*) { placeContent(); }

void CompositionErrorBanner::placeContent() {
  // The row's own height, entering from above: its bottom edge follows the banner's.
  const int full = content_->heightForWidth(width()) > 0 ? content_->heightForWidth(width()) : content_->sizeHint().height();
  // With the strip 10 high and the row 40, the row starts at -30 and shows its lowest 10.
  content_->setGeometry(0, height() - full, width(), full);
}

void CompositionErrorBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), NamedColor::withOpacity(NamedColor::red(), 0.35 * reveal_));
}

}  // namespace tovalen
