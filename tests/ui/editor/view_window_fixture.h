// A view of the editor in a window of its own over a headless engine and its view state: the
// window lays out its column without margins at a given size, shown and exposed, with the kit's
// animations off. A fixture fills the column with the view it tests.
#pragma once

#include "engine/engine_test_support.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QSize>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace tovalen::test {

class ViewWindowFixture : public EngineTest {
 protected:
  explicit ViewWindowFixture(QSize size) : size_(size) {}

  /// Puts the tested view (made over `engine` and `state`, a child of `window`) into COLUMN.
  virtual void fill(QVBoxLayout* column) = 0;

  void SetUp() override {
    EngineTest::SetUp();
    ButtonMotion::setAnimationsEnabled(false);
    state = std::make_unique<EditorViewState>(*engine);
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    fill(column);
    window->resize(size_);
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

  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<QWidget> window;

 protected:
  QSize size_;
};

}  // namespace tovalen::test
