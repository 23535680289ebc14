/*
 * Builds and paints the floating bar of snap and zoom controls for the timeline. Clicks and slider
 * moves go to the TimelineViewState or, for snapping, to its engine, and not straight to the other
 * widgets. Change signals from those two objects lead back to refresh(), which retints the snap
 * and fit buttons and moves the slider, so the controls also follow changes made elsewhere.
 * Painting is separate: the background is kept as an image and drawn again when the widget's size
 * or pixel ratio differs from the image's.
 */
#include "ui/timeline/timeline_toolbar.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/glass.h"
#include "ui/kit/icon_sheen.h"
#include "ui/kit/theme.h"
#include "ui/kit/video_glass_slider.h"
#include "ui/timeline/timeline_view_state.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tovalen {

namespace {
QColor inactive() { return NamedColor::withOpacity(Qt::white, 0.15); }
}  // namespace

GlassSymbolButton::GlassSymbolButton(const QString& symbol, double symbolSize, QWidget* parent)
    : GlowingProButton(Qt::white, 28, 26, 15, parent), symbol_(symbol), symbolSize_(symbolSize) {
  setFocusPolicy(Qt::TabFocus);
}

void GlassSymbolButton::setTints(const QColor& tile, const QColor& label) {
  // refresh() calls this after each view change, scrolling included; unchanged tints stop here
  // without asking for a repaint.
  if (tile == tintColor() && label == labelTint_) return;
  labelTint_ = label;
  setTintColor(tile);
  // The base class is told the tile colour alone, so a change of just the symbol's tint needs its
  // own repaint request.
  update();
}

void GlassSymbolButton::paintEvent(QPaintEvent* e) {
  GlowingProButton::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The base class has already painted, so a disabled button's 0.45 fades the symbol and not the
  // tile.
  p.setOpacity(isEnabled() ? 1 : 0.45);
  const QPixmap label = IconSheen::tintedGlassSymbol(symbol_, symbolSize_, labelTint_, glass::pixelRatio(p));
  // Measured in points, not pixels, to centre properly on dense screens: a pixmap 40 pixels wide
  // at ratio 2 counts as 20.
  const QSizeF size = label.deviceIndependentSize();
  p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), label);
}

TimelineToolbar::TimelineToolbar(TimelineViewState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAccessibleName(QStringLiteral("Timeline Toolbar"));
  auto* row = new QHBoxLayout(this);
  row->setSpacing(6);
  // The first 12 points on each side are room for the shadow, since a widget can't paint outside
  // its own rectangle; the controls start 22 points in from the sides and 18 from the top.
  row->setContentsMargins(kShadowMargin + 10, kShadowMargin + 6, kShadowMargin + 10, kShadowMargin + 6);

  snap_ = new GlassSymbolButton(QStringLiteral("scope"), 12, this);
  zoomOut_ = new GlassSymbolButton(QStringLiteral("minus.magnifyingglass"), 11, this);
  zoomOut_->setAccessibleName(QStringLiteral("Zoom Out"));
  zoomOut_->setTints(NamedColor::blue(), NamedColor::blue());
  slider_ = new VideoGlassSlider(state.zoomSliderValue(), 0, 1, NamedColor::blue(), {}, this);
  slider_->setFixedSize(90, 26);
  slider_->setAccessibleName(QStringLiteral("Zoom"));
  zoomIn_ = new GlassSymbolButton(QStringLiteral("plus.magnifyingglass"), 11, this);
  zoomIn_->setAccessibleName(QStringLiteral("Zoom In"));
  zoomIn_->setTints(NamedColor::blue(), NamedColor::blue());
  fit_ = new GlassSymbolButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), 11, this);
  fit_->setToolTip(QStringLiteral("Zoom to Fit (Shift+Z)"));
  fit_->setAccessibleName(fit_->toolTip());
  for (QWidget* w : {static_cast<QWidget*>(snap_), static_cast<QWidget*>(zoomOut_), static_cast<QWidget*>(slider_),
                     static_cast<QWidget*>(zoomIn_), static_cast<QWidget*>(fit_)}) {
    row->addWidget(w);
  }

  // The click handler keeps a reference to the engine itself, not to this local, so the engine has
  // to outlive the toolbar.
  NoltEditorEngine& engine = state.engine();
  connect(snap_, &QAbstractButton::clicked, this, [&engine] { engine.setIsSnapEnabled(!engine.isSnapEnabled()); });
  connect(zoomOut_, &QAbstractButton::clicked, this, [this] { state_.zoomOut(); });
  connect(zoomIn_, &QAbstractButton::clicked, this, [this] { state_.zoomIn(); });
  connect(fit_, &QAbstractButton::clicked, this, [this] { state_.zoomToFit(); });
  connect(slider_, &VideoGlassSlider::valueChanged, this, [this](float v) { state_.setZoomSliderValue(v); });
  connect(&state_, &TimelineViewState::viewChanged, this, &TimelineToolbar::refresh);
  connect(&engine, &NoltEditorEngine::isSnapEnabledChanged, this, &TimelineToolbar::refresh);
  connect(&engine, &NoltEditorEngine::masterDurationChanged, this, &TimelineToolbar::refresh);
  // Gives the snap button its first tints, tooltip and accessible name, which nothing above sets.
  refresh();
}

void TimelineToolbar::refresh() {
  const NoltEditorEngine& engine = state_.engine();
  const bool snapping = engine.isSnapEnabled();
  snap_->setTints(snapping ? Theme::accent() : inactive(), snapping ? Theme::accent() : QColor(Qt::white));
  snap_->setToolTip(snapping ? QStringLiteral("Snap: On (S)") : QStringLiteral("Snap: Off (S)"));
  snap_->setAccessibleName(snap_->toolTip());
  // Written as a negated comparison so that a NaN length counts as empty too.
  const bool empty = !(engine.masterDuration().seconds() > 0);
  fit_->setTints(empty ? inactive() : Theme::accent(), Theme::accent());
  fit_->setEnabled(!empty);
  // A drag on the slider comes back here through setZoomSliderValue() and viewChanged(); writing
  // the value then could move the handle under the pointer.
  if (!slider_->isDragging()) slider_->setValue(state_.zoomSliderValue());
}

void TimelineToolbar::paintEvent(QPaintEvent*) {
  // The background is drawn once per size and ratio: the lanes under the toolbar repaint on every
  // playback tick that scrolls, and the toolbar with them.
  QPainter out(this);
  const double dpr = glass::pixelRatio(out);
  if (background_.isNull() || background_.deviceIndependentSize() != QSizeF(size()) ||
      background_.devicePixelRatio() != dpr) {
    background_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that paintBackground() can draw in points, and read again
    // by the check above on the next paint.
    background_.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, which would show around the body.
    background_.fill(Qt::transparent);
    QPainter p(&background_);
    paintBackground(p);
  }
  out.drawImage(QPointF(0, 0), background_);
}

void TimelineToolbar::paintBackground(QPainter& p) const {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
  const glass::Shadows shadow{{QColor::fromRgbF(0, 0, 0, 0.55f), 8, {0, 4}}};
  const int m = glass::shadowMargin(shadow);
  p.drawImage(body.topLeft() - QPointF(m, m), glass::shadowImage(body.size(), 10, shadow, glass::pixelRatio(p)));
  glass::fill(p, body, 10, glass::vertical(body, {{0, NamedColor::grey(0.16)}, {1, NamedColor::grey(0.07)}}));
  // Stroked last, because the fill would cover a line that lies inside the body's edge.
  glass::strokeInside(p, body, 10, 0.75,
                      glass::vertical(body, {{0, NamedColor::withOpacity(Qt::white, 0.25)},
                                             {0.5, NamedColor::withOpacity(Theme::accent(), 0.3)},
                                             {1, NamedColor::withOpacity(Qt::black, 0.4)}}));
}

}  // namespace tovalen
