// The waveform of an audio clip: a row of thin vertical bars centred on the middle line, each as
// tall as the loudness of the stretch of samples it stands for.
//
// However many samples there are, the row fits the width it is given: one bar per 2 points of
// width (at least 8 when there are that many samples, never more bars than samples), each bar the
// root-mean-square level of an equal run of samples, formed in single precision. Samples that do
// not fill a whole run at the end are left out. Levels are not rescaled: silence draws 1-point
// bars on the middle line, a level above 1 a bar taller than the row.
//
// The view is a plain value: copying it shares the sample list. It takes no clicks; the clip
// under it does.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <vector>

class QPainter;

namespace tovalen {

struct WaveformView {
  using Samples = std::shared_ptr<const std::vector<float>>;

  Samples samples;  ///< levels in time order (none: nothing is drawn)
  QColor color;     ///< fill of every bar

  /// The bars of a row SIZE big, left to right, in the row's own coordinates.
  std::vector<QRectF> drawBars(const QSizeF& size) const;
  /// Draws the bars into RECT; only bars that meet EXPOSED (default: all) are drawn.
  void paint(QPainter& p, const QRectF& rect, const QRectF& exposed = QRectF()) const;
};

}  // namespace tovalen
