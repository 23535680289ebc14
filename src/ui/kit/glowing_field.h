// The frame of the inspector's editable text fields: a dark grey box (corner radius 4) with a
// light-to-dark outline around a borderless line or text editor (padding 8 left and right, 4 top
// and bottom). The frame looks the same with and without the keyboard focus.
#pragma once

#include <QWidget>

namespace tovalen {

class GlowingInspectorField : public QWidget {
  Q_OBJECT
 public:
  /// Frames EDITOR (a QLineEdit, QPlainTextEdit or any widget): it loses its own frame and
  /// background and takes white text. The field's accessible name is given to the editor.
  explicit GlowingInspectorField(QWidget* editor, QWidget* parent = nullptr);
  QWidget* editor() const { return editor_; }

  static constexpr int kPadX = 8;
  static constexpr int kPadY = 4;
  static constexpr double kRadius = 4;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* editor_;
};

}  // namespace tovalen
