// Three top bars, each in a window of its own over its own engine and view state, sized so that
// the first shows the create and effects groups inline, the second folds both behind their
// "ellipsis" buttons and the third shows the compact group. Each timeline holds two clips end to
// end and a title, the first clip selected, with the look "Cartoon". The process check reads the
// bars and their popovers over AT-SPI and photographs them. Runs until it is closed or killed.
#include "engine/nolt_editor_engine.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using namespace tovalen;

namespace {

EditorTrack clip(double start, double seconds, int64_t lane) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

struct Bar {
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<QWidget> window;
  TopBarView* bar = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovalen-tool-groups-showcase"));
  ButtonMotion::setAnimationsEnabled(false);
  QTemporaryDir cache;
  std::vector<Bar> bars;
  const int tiers[] = {0, 2, 3};
  int y = 0;
  for (int i = 0; i < 3; ++i) {
    Bar b;
    EngineServices services;
    services.cacheFolder = [&cache] { return cache.path(); };
    b.engine = std::make_unique<NoltEditorEngine>(std::move(services));
    b.state = std::make_unique<EditorViewState>(*b.engine);
    EditorTrack first = clip(0, 4, 0);
    first.style = TrackStyle::comic;
    EditorTrack title = clip(1, 3, 1);
    title.assetURL.reset();
    title.textPayload = QStringLiteral("Title");
    b.engine->setTracks({first, clip(4, 4, 0), title});
    b.engine->updateMasterDuration();
    b.engine->setSelectedTrackID(first.id());
    b.window = std::make_unique<QWidget>();
    b.window->setWindowTitle(QStringLiteral("Tovalen Tool Groups %1").arg(tiers[i] + 1));
    auto* layout = new QVBoxLayout(b.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    b.bar = new TopBarView(*b.engine, *b.state, new ProjectToolGroup(*b.engine), b.window.get());
    layout->addWidget(b.bar);
    b.window->move(0, y);
    b.window->resize(2400, b.bar->sizeHint().height());
    b.window->show();
    QApplication::processEvents();
    // The widest width that shows the tier wanted.
    for (int width = 2400; width >= 600 && b.bar->currentTier() != tiers[i]; width -= 10) {
      b.window->resize(width, b.bar->sizeHint().height());
      b.window->layout()->activate();
      QApplication::processEvents();
    }
    y += b.window->height() + 120;
    bars.push_back(std::move(b));
  }
  return QApplication::exec();
}
