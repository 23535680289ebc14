/*
 * Draws a horizontal slider and turns drags and assistive-technology writes into a clamped value.
 * thumbX() maps the value and its bounds to pixels, and the fill, thumb and halo are placed from
 * it. User changes pass through writeValue(), which emits valueChanged(), while setValue() and
 * setRange() serve the owner and emit nothing. A change of look needs both update() for the widget
 * and haloChanged() for the glow painted through GlassHalo.
 */
#include "ui/kit/video_glass_slider.h"

#include "ui/kit/theme.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {


// Reads the slider to assistive technology as a slider with its value and bounds; setting the
// value goes through the same clamped write as a drag.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Slider) {}
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast matters: the value interface is the second base class, so its address differs from
    // that of the QAccessibleWidget part, and a void pointer can't be adjusted later.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  VideoGlassSlider* slider() const { return static_cast<VideoGlassSlider*>(widget()); }
  QVariant currentValue() const override { return double(slider()->value()); }
  void setCurrentValue(const QVariant& v) override { slider()->writeValue(v.toFloat()); }
  QVariant maximumValue() const override { return double(slider()->upper()); }
  QVariant minimumValue() const override { return double(slider()->lower()); }
  QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface* sliderFactory(const QString& className, QObject* object) {
  // Qt asks with the class name and then those of its base classes, so subclasses of the slider
  // match too. Null lets Qt try other factories.
  if (className == QLatin1String("tovalen::VideoGlassSlider") && object->isWidgetType()) {
    return new SliderAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

VideoGlassSlider::VideoGlassSlider(float value, float lower, float upper, const QColor& tint,
                                   std::function<void(bool)> onEditingChanged, QWidget* parent)
    : QWidget(parent),
      GlassHalo(this),
      value_(value),
      lower_(lower),
      upper_(upper),
      tint_(tint),
      onEditingChanged_(std::move(onEditingChanged)),
      motion_(new ButtonMotion(this, 0.0, 0.15, 0.8)) {
  // A static initialiser runs once per process, so the first slider installs the factory and later
  // ones don't add it again.
  static const bool installed = [] {
    QAccessible::installFactory(sliderFactory);
    return true;
  }();
  (void)installed;
  // Animation steps have to refresh both parts, since the drag progress shows in the thumb's rim
  // and in the halo.
  motion_->setRepaint([this] {
    update();
    haloChanged();
  });
  setAttribute(Qt::WA_Hover);
  setFixedHeight(int(thumbH));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores the value unclamped and sends no signal, so an owner that echoes valueChanged() back here
// starts no loop.
void VideoGlassSlider::setValue(float value) {
  if (value == value_) return;
  value_ = value;
  update();
  haloChanged();
}

void VideoGlassSlider::setRange(float lower, float upper) {
  // mouseMoveEvent() scales by the current bounds but starts from the value at the press, so a new
  // range in mid-drag would make the thumb jump. A range passed during a drag is not kept for
  // later.
  if (isDragging_ || (lower == lower_ && upper == upper_)) return;
  lower_ = lower;
  upper_ = upper;
  update();
  haloChanged();
}

bool VideoGlassSlider::degenerate() const {
  // The negated comparisons also catch NaN, which fails every ordering test. The finite test
  // catches bounds whose difference overflows a float, such as -3e38 and 3e38.
  return !(upper_ > lower_) || !std::isfinite(upper_ - lower_) || !(usableWidth() > 0);
}

double VideoGlassSlider::thumbX() const {
  if (degenerate()) return 0;
  // Gives the thumb's left edge: value 3 in the range 0 to 4 with a usable width of 100 gives f =
  // 0.75 and x = 75.
  const float f = (value_ - lower_) / (upper_ - lower_);
  return usableWidth() * double(f);
}

// The drag state is a parameter, not read from isDragging_, because paintHalo() needs both
// versions in one frame to blend them.
glass::Shadow VideoGlassSlider::thumbGlowFor(bool dragging) const {
  const double a = dragging ? 0.65 : isHovered_ ? 0.45 : 0.25;
  return {NamedColor::withOpacity(tint_, a), dragging ? 6.0 : 3.0, {0, 0}};
}

glass::Shadow VideoGlassSlider::fillGlowFor(bool dragging) const {
  return {NamedColor::withOpacity(tint_, dragging ? 0.55 : 0.3), 3, {0, 0}};
}

// The motion's scale goes from 1 at rest towards 0 when pressed, so a scale of 0.3 means 0.7 of
// the way. The clamp keeps the blend weights within 0 and 1 if the spring overshoots.
double VideoGlassSlider::dragAmount() const { return std::clamp(1.0 - motion_->scale(), 0.0, 1.0); }

void VideoGlassSlider::writeValue(float value) {
  // Without the NaN test the clamp below would quietly turn NaN into lower_.
  if (degenerate() || std::isnan(value)) return;
  const float v = std::max(lower_, std::min(value, upper_));
  if (v == value_) return;
  value_ = v;
  update();
  haloChanged();
  emit valueChanged(v);
}

QSize VideoGlassSlider::sizeHint() const { return QSize(90, int(thumbH)); }
QSize VideoGlassSlider::minimumSizeHint() const { return QSize(int(thumbW), int(thumbH)); }

QRectF VideoGlassSlider::thumbRect() const { return QRectF(thumbX(), 0, thumbW, thumbH); }

QRectF VideoGlassSlider::fillRect() const {
  // The right edge lands at thumbX() + thumbW, the thumb's own right edge, where the thumb painted
  // later covers the end. The maximum keeps half a thumb's width when a value below the range
  // makes thumbX() negative.
  const double w = std::max(thumbW / 2, thumbX() + thumbW / 2);
  return QRectF(thumbW / 2, (thumbH - trackH) / 2, w, trackH);
}

int VideoGlassSlider::haloMargin() const {
  // Uses the dragging glow's radius of 6, the larger of the two, so the margin holds in both
  // states.
  return glass::shadowMargin({{tint_, 6, {0, 0}}, {Theme::black(0.5), 3, {0, 2}}});
}

void VideoGlassSlider::paintHalo(QPainter& p) const {
  const double dpr = glass::pixelRatio(p);
  auto draw = [&](const QRectF& r, double radius, const glass::Shadows& shadows) {
    if (r.width() <= 0) return;
    const int m = glass::shadowMargin(shadows);
    QString key = glass::cacheKey("slider-shadow", r.size(), dpr, {radius});
    // Hover, drag and tint change the shadows while the size stays the same, so they must be in
    // the key. The horizontal offset is left out because it is 0 in the shadows drawn here.
    for (const glass::Shadow& s : shadows) {
      key += QStringLiteral("|%1,%2,%3").arg(s.radius).arg(s.offset.y()).arg(s.colour.rgba64(), 0, 16);
    }
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
      pm = QPixmap::fromImage(glass::shadowImage(r.size(), radius, shadows, dpr));
      QPixmapCache::insert(key, pm);
    }
    p.drawPixmap(r.topLeft() - QPointF(m, m), pm);
  };
  // The resting and the dragging glows, blended by the spring's progress.
  const double d = dragAmount();
  for (bool dragging : {false, true}) {
    // At d = 0.25 the resting glows get weight 0.75 and the dragging ones 0.25; a pass with no
    // weight is skipped.
    const double weight = dragging ? d : 1 - d;
    if (weight <= 0) continue;
    p.save();
    p.setOpacity(p.opacity() * weight);
    draw(fillRect(), trackH / 2, {fillGlowFor(dragging)});
    draw(thumbRect(), 5, {thumbGlowFor(dragging), {Theme::black(0.5), 3, {0, 2}}});
    p.restore();
  }
}

void VideoGlassSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Track, from the thumb's centre at the lower bound to its centre at the upper bound.
  const QRectF track(thumbW / 2, (thumbH - trackH) / 2, std::max(0.0, width() - thumbW), trackH);
  glass::fill(p, track, trackH / 2, Theme::black(0.55));
  glass::strokeInside(p, track, trackH / 2, 0.5, Theme::white(0.08));
  // Fill up to the thumb.
  const QRectF fill = fillRect();
  QLinearGradient across(fill.topLeft(), fill.topRight());
  across.setColorAt(0, NamedColor::withOpacity(tint_, 0.45));
  across.setColorAt(1, NamedColor::withOpacity(tint_, 0.85));
  glass::fill(p, fill, trackH / 2, QBrush(across));
  // Thumb: base, gloss, rim.
  const QRectF thumb = thumbRect();
  glass::fill(p, thumb, 5, QBrush(glass::vertical(thumb, {{0, NamedColor::grey(0.28)}, {1, NamedColor::grey(0.08)}})));
  glass::fill(p, thumb, 5, QBrush(glass::vertical(thumb, {{0, Theme::white(0.3)}, {0.5, Theme::white(0)}})));
  glass::strokeInside(p, thumb, 5, 0.75,
                      QBrush(glass::vertical(thumb, {{0, Theme::white(0.4 + 0.2 * dragAmount())},
                                                     {0.25, NamedColor::withOpacity(tint_, 0.85)},
                                                     {1.0, NamedColor::withOpacity(tint_, 0.7)}})));
}

void VideoGlassSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  isDragging_ = true;
  motion_->setPressed(true);
  // Moves are measured from this point, value and width, so pressing away from the thumb doesn't
  // make it jump to the pointer.
  dragOriginX_ = e->position().x();
  dragOriginVal_ = value_;
  dragUsable_ = usableWidth();
  // Called before the first write, so the owner hears that editing has begun before any
  // valueChanged().
  if (onEditingChanged_) onEditingChanged_(true);
  // The first change of the drag writes the start value, clamped into the range.
  writeValue(dragOriginVal_);
  update();
  haloChanged();
}

void VideoGlassSlider::mouseMoveEvent(QMouseEvent* e) {
  if (!isDragging_) return;
  if (!(dragUsable_ > 0) || !(upper_ > lower_)) return;
  // With range 0 to 10, start value 4 and usable width 200, moving 50 to the right gives t = 0.25
  // and 10 * 0.25 + 4 = 6.5. Past a bound writeValue() clamps, and the pointer has to come back
  // over the excess before the value moves again.
  const float t = float((e->position().x() - dragOriginX_) / dragUsable_);
  writeValue((upper_ - lower_) * t + dragOriginVal_);
}

void VideoGlassSlider::mouseReleaseEvent(QMouseEvent* e) {
  if (!isDragging_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  // Cleared before the callback, so the owner can call setRange() from it.
  isDragging_ = false;
  motion_->setPressed(false);
  if (onEditingChanged_) onEditingChanged_(false);
  update();
  haloChanged();
}

void VideoGlassSlider::enterEvent(QEnterEvent* e) {
  isHovered_ = true;
  update();
  haloChanged();
  QWidget::enterEvent(e);
}

void VideoGlassSlider::leaveEvent(QEvent* e) {
  isHovered_ = false;
  update();
  haloChanged();
  QWidget::leaveEvent(e);
}

}  // namespace tovalen
