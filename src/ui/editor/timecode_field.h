// The top bar's timecode: the playhead as HH:MM:SS:FF in the project's frame rate, and the field
// it is. Hovering it (with tracks) shows the horizontal-resize cursor on the readout itself and
// the accent colour; a click (a press that moves less than 3 px) opens a 120 px line edit holding
// the readout's text, focused with its text selected on the next turn of the event loop, where
// Return seeks to what was typed and Escape leaves; a drag scrubs the playhead 0.1 s a pixel from
// where the drag began, between 0 and the timeline's end. With an empty timeline the readout is
// dimmed and unavailable. The rules live in the view state (timecode_field_state.cpp).
#pragma once

#include <QPoint>
#include <QString>

#include <optional>
#include <QWidget>

class QLineEdit;

namespace tovalen {

class EditorViewState;
class NoltEditorEngine;

class TimecodeField : public QWidget {
  Q_OBJECT
 public:
  TimecodeField(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);

  /// The readout's text as shown.
  QString text() const { return text_; }
  /// The help text shown as the tool tip (and the readout's accessible description).
  QString helpText() const;
  /// The colour the readout's text is drawn in now.
  QColor textColour() const;
  /// The line edit of the editing state (hidden while the readout shows).
  QLineEdit* editor() const { return editor_; }
  /// Times the readout asked its parent's layout for a new size (its width changed).
  int geometryUpdates() const { return geometryUpdates_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void followTime();
  void followState();
  bool hasMedia() const;
  int readoutWidth() const;
  void placeEditor();

  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QLineEdit* editor_;
  QString text_;
  int width_ = 0;
  int geometryUpdates_ = 0;
  std::optional<QPoint> pressAt_;  // global position of the press while the button is down
  bool scrubbing_ = false;
};

}  // namespace tovalen
