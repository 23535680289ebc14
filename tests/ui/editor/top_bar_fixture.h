// A top bar in a window of its own over a headless engine and its view state, 2400 wide, with
// the kit's animations off; setWidth() lays it out at another width at once.
#pragma once

#include "view_window_fixture.h"

#include "ui/editor/project_tool_group.h"
#include "ui/editor/top_bar.h"

#include <QApplication>

namespace tovalen::test {

class TopBarFixture : public ViewWindowFixture {
 protected:
  /// The window's height (the popovers of a check may need room under the bar).
  explicit TopBarFixture(int height = 200) : ViewWindowFixture(QSize(2400, height)) {}

  void fill(QVBoxLayout* column) override {
    bar = new TopBarView(*engine, *state, new ProjectToolGroup(*engine), window.get());
    column->addWidget(bar);
    column->addStretch(1);
  }

  void setWidth(int width) {
    window->resize(width, size_.height());
    window->layout()->activate();
    QApplication::processEvents();
  }

  TopBarView* bar = nullptr;
};

}  // namespace tovalen::test
