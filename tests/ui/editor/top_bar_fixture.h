// A top bar in a window of its own over a headless engine and its view state, 2400 wide, with
// the kit's animations off; setWidth() lays it out at another width at once.
#pragma once

#include "engine/engine_test_support.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace tovalen::test {

class TopBarFixture : public EngineTest {
 protected:
  /// The window's height (the popovers of a check may need room under the bar).
  explicit TopBarFixture(int height = 200) : height_(height) {}

  void SetUp() override {
    EngineTest::SetUp();
    ButtonMotion::setAnimationsEnabled(false);
    state = std::make_unique<EditorViewState>(*engine);
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    bar = new TopBarView(*engine, *state, new ProjectToolGroup(*engine), window.get());
    layout->addWidget(bar);
    layout->addStretch(1);
    window->resize(2400, height_);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    state.reset();
    ButtonMotion::setAnimationsEnabled(true);
    EngineTest::TearDown();
  }

  void setWidth(int width) {
    window->resize(width, height_);
    window->layout()->activate();
    QApplication::processEvents();
  }

  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<QWidget> window;
  TopBarView* bar = nullptr;

 private:
  int height_;
};

}  // namespace tovalen::test
