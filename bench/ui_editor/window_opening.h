// The editor window as the program builds it, and a project opened in it (or in the engine alone),
// timed until both are idle.
#pragma once

#include "picture_player.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/kit/motion.h"
#include "ui/timeline/timeline_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tovalen::bench {

/// The window as the program builds it, at its default size and shown: the editor view with the
/// timeline panel and the inspector in their slots.
struct ProgramWindow {
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<QWidget> window;  // goes before the view state it shows
  TimelinePanel* panel = nullptr;

  explicit ProgramWindow(NoltEditorEngine& engine) {
    state = std::make_unique<EditorViewState>(engine);
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new EditorCanvasView(engine, *state, {}, window.get());
    panel = new TimelinePanel(engine);
    view->setTimelineView(panel);
    view->setInspectorView(new InspectorPanel(engine, *state));
    layout->addWidget(view);
    window->resize(1440, 900);
    window->show();
    QApplication::processEvents();
  }
};

/// An edit of an opened project, timed in place of the opening: BEFORE first (untimed, until
/// idle; when given), then EDIT.
struct TimedEdit {
  std::function<void(NoltEditorEngine&)> before, edit;
};

/// One timed opening of the project at PATH (in the window unless WITHWINDOW is false) on a
/// manual clock until the composition is rebuilt, the canvas's drawings are shown and every event
/// handled; the window is made and
/// taken down untimed. LONGESTTURN grows to the longest time the event loop did not turn. With an
/// EDIT, the opening is untimed and the edit is timed instead until all is idle again
/// (LONGESTTURN then that of the edit). The number of tracks the engine held then,
/// or -1 when the project did not open.
inline qsizetype openUntilIdle(benchmark::State& s, const QString& path, bool withWindow, double& longestTurn,
                               const TimedEdit& edit = {}) {
  s.PauseTiming();
  ButtonMotion::setAnimationsEnabled(false);
  QTemporaryDir cache;
  PicturePlayer* player = nullptr;
  auto clock = std::make_shared<ManualClock>();
  auto engine = makePictureEngine(cache, player, clock);
  std::optional<ProgramWindow> window;
  if (withWindow) window.emplace(*engine);
  if (!edit.edit) s.ResumeTiming();
  QElapsedTimer turn;
  const auto untilIdle = [&](double& longest) {
    turn.start();
    const auto spin = [&] {
      QApplication::processEvents();
      longest = std::max(longest, turn.nsecsElapsed() / 1e6);
      turn.restart();
    };
    // The rebuild's wait and every delayed task on the manual clock, with the event loop turning
    // in between, until nothing is pending; then a few more turns for what the last one posted.
    for (int i = 0; i < 200 && engine->hasPendingWork(); ++i) {
      spin();
      clock->advance(std::chrono::milliseconds(100));
    }
    // The engine's work on other threads (the frame of a timeline without video): the waits for
    // it are not turns of the loop.
    for (int i = 0; i < 300'000 && engine->hasPendingWork(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      turn.restart();
      spin();
    }
    for (int i = 0; i < 5; ++i) spin();
    // The canvas's drawings made on other threads, each shown by a repaint once it arrives: the
    // waits in between are not turns of the loop.
    const PreviewCanvas* canvas = window ? window->window->findChild<PreviewCanvas*>() : nullptr;
    if (canvas && canvas->drawingLayersPending()) {
      while (canvas->drawingLayersPending()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        turn.restart();
        spin();
      }
      for (int i = 0; i < 5; ++i) spin();
    }
  };
  turn.start();
  const bool opened = engine->loadProject(QUrl::fromLocalFile(path));
  double openingTurn = turn.nsecsElapsed() / 1e6;
  untilIdle(openingTurn);
  if (edit.edit) {
    if (edit.before) {
      edit.before(*engine);
      untilIdle(openingTurn);
    }
    s.ResumeTiming();
    turn.start();
    edit.edit(*engine);
    longestTurn = std::max(longestTurn, turn.nsecsElapsed() / 1e6);
    untilIdle(longestTurn);
  } else {
    longestTurn = std::max(longestTurn, openingTurn);
  }
  const qsizetype tracks = opened ? engine->tracks().size() : -1;
  s.PauseTiming();
  window.reset();
  engine.reset();
  s.ResumeTiming();
  return tracks;
}

}  // namespace tovalen::bench
