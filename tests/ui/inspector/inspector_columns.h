// The inspector column over engines of its own, side by side in one window, each 280 wide: what
// the inspector showcases share. Add the columns, then show() runs the window until it is closed.
#pragma once

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tovalen::test {

class InspectorColumns {
 public:
  /// A column over an engine holding TRACKS, with PRIMARY and SELECTED selected.
  void add(const QList<EditorTrack>& tracks, const QUuid& primary, const QSet<QUuid>& selected) {
    EngineServices services;
    services.cacheFolder = [this] { return cache_.path(); };
    Column c{std::make_unique<NoltEditorEngine>(std::move(services)), nullptr};
    c.state = std::make_unique<EditorViewState>(*c.engine);
    c.engine->setTracks(tracks);
    c.engine->updateMasterDuration();
    c.engine->setSelection(primary, selected);
    columns_.push_back(std::move(c));
  }

  /// Shows the columns in a window titled TITLE, HEIGHT high, and runs it; the exit status.
  int show(const QString& title, int height) {
    QWidget window;
    window.setWindowTitle(title);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (Column& c : columns_) {
      auto* panel = new InspectorPanel(*c.engine, *c.state, &window);
      panel->setFixedWidth(280);
      row->addWidget(panel);
    }
    const int n = int(columns_.size());
    window.resize(n * 280 + std::max(0, n - 1) * 2, height);
    window.show();
    return QApplication::exec();
  }

 private:
  struct Column {
    std::unique_ptr<NoltEditorEngine> engine;
    std::unique_ptr<EditorViewState> state;
  };
  QTemporaryDir cache_;
  std::vector<Column> columns_;
};

}  // namespace tovalen::test
