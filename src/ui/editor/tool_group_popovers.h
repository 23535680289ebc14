// What the popovers of the create and effects groups hold: the shape picker (five kinds under
// "Add Shape"), the transition popover (Cross-Dissolve and Dip to Black, three lengths each) and
// the style list (every look by name, a checkmark on the selected clip's). Each choice acts
// through the window's view state, which also closes the popover.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace tovalen {

class ChoiceGroup;
class EditorViewState;
class NoltEditorEngine;
class ProTextButton;

/// A plain row of a popover's list: an optional leading symbol, the title, and a trailing
/// checkmark in the accent colour while checked. Checkable rows are one choice of their list
/// (a ChoiceGroup) and report their check to assistive tools.
class PopoverRowButton : public QAbstractButton {
  Q_OBJECT
 public:
  PopoverRowButton(const QString& symbol, const QString& title, bool checkable, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  /// Whether the trailing checkmark shows.
  bool showsCheckmark() const { return isCheckable() && isChecked(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QString symbol_;
  bool hovered_ = false;
};

/// "Add Shape" and a row per kind; a row adds that shape at the playhead and closes the picker.
class ShapePickerView : public QWidget {
  Q_OBJECT
 public:
  explicit ShapePickerView(EditorViewState& state, QWidget* parent = nullptr);
  const QList<PopoverRowButton*>& rows() const { return rows_; }

 private:
  QList<PopoverRowButton*> rows_;
};

/// The two sections with their three duration buttons each.
class TransitionPopoverView : public QWidget {
  Q_OBJECT
 public:
  explicit TransitionPopoverView(EditorViewState& state, QWidget* parent = nullptr);
  /// Cross-Dissolve 0.5, 1.0, 2.0 s, then Dip to Black 0.5, 1.0, 2.0 s.
  const QList<ProTextButton*>& durationButtons() const { return buttons_; }

 private:
  QList<ProTextButton*> buttons_;
};

/// "Styles" and a row per look; follows the tracks and the selection while it is open.
class StyleListView : public QWidget {
  Q_OBJECT
 public:
  StyleListView(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);
  const QList<PopoverRowButton*>& rows() const { return rows_; }
  /// Puts the checkmark on the selected clip's look.
  void refresh();

 private:
  NoltEditorEngine& engine_;
  QList<PopoverRowButton*> rows_;
  ChoiceGroup* choice_;
};

}  // namespace tovalen
