/*
 * Turns a list of levels into centred bars and fills them as one path. paint asks drawBars for
 * bars of its rectangle's size, moves them into place and skips those outside the exposed range.
 * Nothing is cached, so the bars are computed again at each paint.
 */
#include "waveform_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tovalen {

std::vector<QRectF> WaveformView::drawBars(const QSizeF& size) const {
  std::vector<QRectF> bars;
  if (!samples || samples->empty()) return bars;
  const std::vector<float>& s = *samples;
  const size_t n = s.size();
  const double w = size.width();
  const double h = size.height();
  // Half the width in whole bars, truncated toward zero; widths beyond any count give all samples.
  const double halfWidth = std::trunc(w * 0.5);
  // The negated test also sends a NaN width to 0, and comparing with n before the cast keeps a
  // huge width out of the integer conversion.
  const size_t half = !(halfWidth > 0) ? 0 : halfWidth >= static_cast<double>(n) ? n : static_cast<size_t>(halfWidth);
  const size_t count = half > 7 ? std::min(n, half) : std::min<size_t>(n, 8);
  // count is at least 1 here because samples is not empty. With 1010 samples and a width of 100,
  // count is 50 and perBar 20, so the last 10 samples are not read.
  const size_t perBar = std::max<size_t>(1, n / count);
  const double slot = w / static_cast<double>(count);
  const double barWidth = std::max(slot - 1.0, 1.0);
  bars.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t first = i * perBar;
    const size_t last = std::min(n, first + perBar);
    float sum = 0;
    for (size_t k = first; k < last; ++k) sum += s[k] * s[k];
    const float level = last > first ? std::sqrt(sum / static_cast<float>(last - first)) : 0.0f;
    const double barHeight = std::max(1.0, h * static_cast<double>(level));  // a NaN level gives 1
    bars.emplace_back(slot * static_cast<double>(i) + 0.5, (h - barHeight) * 0.5, barWidth, barHeight);
  }
  return bars;
}

void WaveformView::paint(QPainter& p, const QRectF& rect, const QRectF& exposed) const {
  const std::vector<QRectF> bars = drawBars(rect.size());
  if (bars.empty()) return;
  QPainterPath path;
  // Bars are at least 1 wide and overlap when slots are narrower; the default odd-even rule would
  // leave holes there.
  path.setFillRule(Qt::WindingFill);
  for (const QRectF& bar : bars) {
    const QRectF placed = bar.translated(rect.topLeft());
    if (!exposed.isNull() && (placed.right() < exposed.left() || placed.left() > exposed.right())) continue;
    path.addRoundedRect(placed, 1, 1);
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(path, color);
  p.restore();
}

}  // namespace tovalen
