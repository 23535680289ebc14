// The inspector column over a real engine, shown in a window, and the user's gestures on its
// cards: a click, an assistive tool's toggle, a slider drag in pointer steps, the undo steps
// recorded.
#pragma once

#include "engine/engine_test_support.h"
#include "support/accessible_action.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/motion.h"
#include "ui/kit/video_glass_slider.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

namespace tovalen::test {

class InspectorPanelTest : public EngineTest {
 public:
  using Key = InspectorCardKey;

 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ButtonMotion::setAnimationsEnabled(false);
    state = std::make_unique<EditorViewState>(*engine);
    panel = std::make_unique<InspectorPanel>(*engine, *state);
    panel->resize(280, 1400);
    panel->show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }
  void TearDown() override {
    panel.reset();
    state.reset();
    ButtonMotion::setAnimationsEnabled(true);
    EngineTest::TearDown();
  }

  void show(const QList<EditorTrack>& tracks, const QUuid& primary, QSet<QUuid> selected = {}) {
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    engine->setSelection(primary, selected.isEmpty() ? QSet<QUuid>{primary} : selected);
    ASSERT_TRUE(settle());
  }
  template <typename T>
  T* content(Key key) const {
    auto* c = qobject_cast<T*>(panel->content(key));
    if (!c) throw std::runtime_error("card not shown");
    return c;
  }
  /// Types TEXT into FIELD (replacing what it shows) and, when RETURN, presses Return.
  static void type(NumberField* field, const QString& text, bool pressReturn = true) {
    QLineEdit* edit = field->lineEdit();
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(edit, text);
    }
    if (pressReturn) QTest::keyClick(edit, Qt::Key_Return);
  }
  /// Drags SLIDER from its thumb by the pointer steps DX (each its own event-loop pass).
  static void drag(VideoGlassSlider* s, const QList<double>& dx, bool release = true) {
    const QPointF from(s->thumbX() + VideoGlassSlider::thumbW / 2, 10);
    QTest::mousePress(s, Qt::LeftButton, {}, from.toPoint());
    for (double x : dx) {
      const QPointF at = from + QPointF(x, 0);
      QMouseEvent move(QEvent::MouseMove, at, s->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(s, &move);
      drainEvents();
    }
    if (release) QTest::mouseRelease(s, Qt::LeftButton, {}, (from + QPointF(dx.isEmpty() ? 0 : dx.back(), 0)).toPoint());
  }
  /// The labels of the buttons of BUTTONS that report themselves checked to assistive tools: the
  /// current choice of an option row.
  static QStringList checkedTexts(const QList<GlowingProButton*>& buttons) {
    QStringList on;
    for (GlowingProButton* b : buttons)
      if (reportsChecked(b)) on.append(b->text());
    return on;
  }
  /// Clicks B; the next step begins in the next pass of the event loop, as a user's next click.
  static void click(QAbstractButton* b) {
    QTest::mouseClick(b, Qt::LeftButton);
    drainEvents();
  }
  /// Runs B's "Toggle" as an AT-SPI client does, then lets the event loop turn as after a click.
  static void toggle(QAbstractButton* b) {
    ASSERT_TRUE(toggleByAccessibility(b)) << b->text().toStdString();
    drainEvents();
  }
  /// Undo steps recorded since the stacks were last emptied (the open group closed).
  int steps() {
    drainEvents();
    return engine->undoManager()->undoCount();
  }

  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<InspectorPanel> panel;
};

}  // namespace tovalen::test
