// Drawing a toolbar-like row of twelve glass buttons with their glows at pixel ratio 2: with the
// layers cached (every frame after the first) and with the cache emptied before each frame (the
// first frame, or a change of size or ratio).
#include "ui/kit/glowing_button.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmapCache>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tovalen;

namespace {

std::unique_ptr<QWidget> toolbarRow() {
  auto row = std::make_unique<QWidget>();
  auto* layout = new QHBoxLayout(row.get());
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  for (int i = 0; i < 12; ++i) {
    layout->addWidget(new ShadowButton(i % 2 ? NamedColor::cyan() : NamedColor::orange(), 14, i % 3 != 0, {},
                                       QStringLiteral("scissors"), QStringLiteral("Split")));
  }
  row->resize(row->sizeHint());
  row->show();
  return row;
}

void paintRow(benchmark::State& state, bool cold) {
  ButtonMotion::setAnimationsEnabled(false);
  auto row = toolbarRow();
  QImage image(row->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  for (auto _ : state) {
    if (cold) QPixmapCache::clear();
    image.fill(Qt::transparent);
    row->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_GlassRowCached(benchmark::State& state) { paintRow(state, false); }
void BM_GlassRowCold(benchmark::State& state) { paintRow(state, true); }
BENCHMARK(BM_GlassRowCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlassRowCold)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tovalen::bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
