// A paint device of 1920 x 1080 that draws nothing and counts what a painter hands its engine:
// the images, and the largest number of points in one call (a path's elements, a polygon's or a
// polyline's points), which shows whether a drawer handed over a whole long path at once.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>

#include <algorithm>

namespace tovalen::test {

class CountingPaintDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine_; }
  /// The most points one call handed the engine (an image, a pixmap or an ellipse count 1).
  int largestCall() const { return engine_.largest; }
  /// How many images were drawn.
  int images() const { return engine_.images; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return 1920;
      case PdmHeight: return 1080;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return User; }
    void drawPath(const QPainterPath& path) override { count(path.elementCount()); }
    void drawPolygon(const QPointF*, int n, PolygonDrawMode) override { count(n); }
    void drawPolygon(const QPoint*, int n, PolygonDrawMode) override { count(n); }
    void drawLines(const QLineF*, int n) override { count(2 * n); }
    void drawEllipse(const QRectF&) override { count(1); }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { count(1); }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
      ++images;
      count(1);
    }
    void count(int n) { largest = std::max(largest, n); }
    int largest = 0;
    int images = 0;
  };
  mutable Engine engine_;
};

}  // namespace tovalen::test
