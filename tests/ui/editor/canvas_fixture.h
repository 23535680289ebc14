// A preview canvas of 1000 x 1000 points shown in a window of its own over a headless engine and
// its view state, with the kit's animations off.
#pragma once

#include "engine/engine_test_support.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QTest>

#include <memory>

namespace tovalen::test {

class PreviewCanvasFixture : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ButtonMotion::setAnimationsEnabled(false);
    state = std::make_unique<EditorViewState>(*engine);
    canvas = std::make_unique<PreviewCanvas>(*engine, *state);
    canvas->resize(1000, 1000);
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
  }
  void TearDown() override {
    canvas.reset();
    state.reset();
    ButtonMotion::setAnimationsEnabled(true);
    EngineTest::TearDown();
  }

  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<PreviewCanvas> canvas;
};

}  // namespace tovalen::test
