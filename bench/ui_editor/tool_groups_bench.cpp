// The top bar's create and effects groups over a timeline of 2,000 tracks (the bar at 2400 px
// with every tier built, as in the window):
// - BM_PopoverFirstPaint/N: from the click on a group's button to the first paint of its popover
//   (the popover made, laid out, shown and rendered once); N: 0 the shape picker, 1 the
//   transition popover, 2 the style list, 3 the folded create group, 4 the folded effects group,
//   5 the shape picker opened inside the folded create group. "max_ms" is the slowest; the budget
//   is 50 ms.
// - BM_SelectionChangeRefresh: a change of the selected clip and everything it makes the top bar
//   do (every row of every tier reads its rules again); the budget is 1 ms. "rules_us" is the
//   rules of both groups alone.
#include "engine/nolt_editor_engine.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/tool_group_rules.h"
#include "ui/editor/toolbar_groups.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/motion.h"
#include "ui/kit/popover.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace tovalen;

namespace {

constexpr int kTracks = 2000;

QList<EditorTrack> manyTracks() {
  QList<EditorTrack> tracks;
  for (int i = 0; i < kTracks; ++i) {
    EditorTrack t;
    t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip%1.mp4").arg(i % 20));
    t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(4, 600)};
    t.startTimeInTimeline = MediaTime::fromSeconds(4.0 * (i / 10), 600);
    t.layerIndex = i % 10;
    t.style = TrackStyle(i % 12);
    tracks.append(t);
  }
  return tracks;
}

struct Bar {
  QTemporaryDir cache;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<QWidget> window;
  TopBarView* bar = nullptr;

  Bar() {
    ButtonMotion::setAnimationsEnabled(false);
    EngineServices services;
    services.cacheFolder = [this] { return cache.path(); };
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
    state = std::make_unique<EditorViewState>(*engine);
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    bar = new TopBarView(*engine, *state, new ProjectToolGroup(*engine), window.get());
    layout->addWidget(bar);
    layout->addStretch(1);
    window->resize(2400, 500);
    window->show();
    engine->setTracks(manyTracks());
    engine->setSelectedTrackID(engine->tracks()[kTracks / 2].id());
    QApplication::processEvents();
  }
  void setWidthForTier(int tier) {
    for (int width = 2400; width >= 600; width -= 20) {
      window->resize(width, 500);
      window->layout()->activate();
      QApplication::processEvents();
      if (bar->currentTier() == tier) return;
    }
  }
};

void BM_PopoverFirstPaint(benchmark::State& s) {
  Bar b;
  const int which = int(s.range(0));
  b.setWidthForTier(which == 3 || which == 5 ? 2 : which == 4 ? 1 : 0);
  const auto button = [&]() -> QAbstractButton* {
    switch (which) {
      case 0: return b.bar->createSlot(0)->row()->shapeButton();
      case 1: return b.bar->effectsSlot(0)->row()->transitionButton();
      case 2: return b.bar->effectsSlot(0)->row()->styleButton();
      case 3: return b.bar->createSlot(2)->overflowButton();
      case 4: return b.bar->effectsSlot(1)->overflowButton();
      default: {
        Popover* media = b.bar->popover(TopBarView::Overflow::media);
        return media ? media->findChild<ToolGroupRow*>()->shapeButton() : nullptr;
      }
    }
  };
  const TopBarView::Overflow shown[] = {TopBarView::Overflow::shapePicker, TopBarView::Overflow::transition,
                                        TopBarView::Overflow::style,       TopBarView::Overflow::media,
                                        TopBarView::Overflow::effects,     TopBarView::Overflow::shapePicker};
  if (which == 5) {
    b.state->setShowingMediaOverflow(true);
    QApplication::processEvents();
  }
  double slowest = 0;
  QImage image;
  for (auto _ : s) {
    QAbstractButton* target = button();
    if (!target) {
      s.SkipWithError("no button");
      break;
    }
    QElapsedTimer t;
    t.start();
    target->click();
    Popover* popover = b.bar->popover(shown[which]);
    if (!popover) {
      s.SkipWithError("no popover");
      break;
    }
    const double dpr = popover->devicePixelRatioF();
    image = QImage(popover->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      popover->render(&p);
    }
    const double ms = t.nsecsElapsed() / 1e6;
    s.SetIterationTime(ms / 1000);
    slowest = std::max(slowest, ms);
    popover->close();
    QApplication::processEvents();
    if (which == 5 && !b.state->showingMediaOverflow()) {
      b.state->setShowingMediaOverflow(true);
      QApplication::processEvents();
    }
  }
  s.counters["max_ms"] = slowest;
}

void BM_SelectionChangeRefresh(benchmark::State& s) {
  Bar b;
  const QUuid ids[] = {b.engine->tracks()[10].id(), b.engine->tracks()[kTracks - 10].id()};
  int i = 0;
  double slowest = 0;
  for (auto _ : s) {
    QElapsedTimer t;
    t.start();
    b.engine->setSelectedTrackID(ids[i++ % 2]);
    slowest = std::max(slowest, t.nsecsElapsed() / 1e6);
  }
  QElapsedTimer rules;
  rules.start();
  constexpr int kRuleRuns = 1000;
  for (int r = 0; r < kRuleRuns; ++r) {
    benchmark::DoNotOptimize(createGroupControls(*b.engine, false));
    benchmark::DoNotOptimize(effectsGroupControls(*b.engine));
  }
  s.counters["rules_us"] = rules.nsecsElapsed() / 1e3 / kRuleRuns;
  s.counters["max_ms"] = slowest;
}

BENCHMARK(BM_PopoverFirstPaint)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionChangeRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
