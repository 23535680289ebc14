// The top bar's tool groups, each a row of glass buttons over the engine and the window's view
// state: the transport group (play or pause, output preview, undo, redo), the edit group (split,
// freeze frame, join, delete, ripple delete), the slots of the create and effects groups (inline,
// or folded behind an "ellipsis" button with a popover) and the narrow tier's compact group
// (split and an "ellipsis" whose popover holds the rest of the edit group, both group slots and
// three effect shortcuts). Every tier builds its own rows; the rows of all tiers run the same
// actions and follow the same state, so they agree whichever is shown.
#pragma once

#include "ui/kit/glowing_button.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;

namespace tovalen {

class CheckToggle;
class EditorViewState;
class NoltEditorEngine;

/// A help text naming its shortcut the way this desktop writes it: "Split at Playhead (Ctrl+B)".
QString helpWithShortcut(const QString& help, const QKeySequence& shortcut);

/// A ShadowButton whose symbol is drawn with the toolbar icon styling in a tint of its own.
class StyledSymbolButton : public ShadowButton {
  Q_OBJECT
 public:
  StyledSymbolButton(const QColor& tint, double fontSize, bool isSquare, const QString& symbol,
                     const QString& accessibleName, QWidget* parent = nullptr);
  QString styledSymbol() const { return styledSymbol_; }
  QColor glyphTint() const { return glyphTint_; }
  /// Shows SYMBOL in GLYPHTINT on a tile tinted TILETINT.
  void setStyledSymbol(const QString& symbol, const QColor& glyphTint, const QColor& tileTint);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString styledSymbol_;
  QColor glyphTint_;
  double glyphSize_;
};

/// The play or pause button: 56 x 40, its glyph 16 px bold in a 28 px frame with the icon styling.
class PlayPauseButton : public GlowingProButton {
  Q_OBJECT
 public:
  explicit PlayPauseButton(QWidget* parent = nullptr);
  void setPlaying(bool playing);
  QString styledSymbol() const { return symbol_; }
  QColor glyphTint() const { return glyphTint_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString symbol_;
  QColor glyphTint_;
};

/// A row of a group: horizontal, vertically centred, with the toolbar groups' padding.
QHBoxLayout* groupRow(QWidget* group, int spacing);

class TransportGroup : public QWidget {
  Q_OBJECT
 public:
  TransportGroup(NoltEditorEngine& engine, QWidget* parent = nullptr);
  PlayPauseButton* playPause() const { return play_; }
  StyledSymbolButton* outputPreview() const { return preview_; }
  StyledSymbolButton* undo() const { return undo_; }
  StyledSymbolButton* redo() const { return redo_; }

 private:
  void follow();
  NoltEditorEngine& engine_;
  PlayPauseButton* play_;
  StyledSymbolButton* preview_;
  StyledSymbolButton* undo_;
  StyledSymbolButton* redo_;
};

class EditToolGroup : public QWidget {
  Q_OBJECT
 public:
  EditToolGroup(NoltEditorEngine& engine, QWidget* parent = nullptr);
  /// Split, freeze frame, join, delete, ripple delete.
  QList<StyledSymbolButton*> buttons() const { return buttons_; }

 private:
  void follow();
  NoltEditorEngine& engine_;
  QList<StyledSymbolButton*> buttons_;
};

/// A row of the create group (text, gap, snapshot, shape, draw mode) or of the effects group
/// (transition, style, auto-masking, tracking, mute, aspect, Create Short). Every tier's inline
/// slot and every popover that shows the group makes its own row; all of them follow the rules
/// of tool_group_rules.h and act through the view state. The toggles (draw mode, auto-masking,
/// tracking) are checkable, checked while on.
class ToolGroupRow : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { create, effects };
  ToolGroupRow(Kind kind, NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  const QList<StyledSymbolButton*>& buttons() const { return buttons_; }
  /// The button a popover of this row hangs from: the shape picker's (create), the transition
  /// popover's and the style list's (effects); null when the row has no such button.
  StyledSymbolButton* shapeButton() const { return kind_ == Kind::create ? buttons_[3] : nullptr; }
  StyledSymbolButton* transitionButton() const { return kind_ == Kind::effects ? buttons_[0] : nullptr; }
  StyledSymbolButton* styleButton() const { return kind_ == Kind::effects ? buttons_[1] : nullptr; }
  /// Reads the rules again and shows what they say.
  void refresh();

 private:
  /// Runs button INDEX's action, then shows the state it left.
  void run(qsizetype index);

  Kind kind_;
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QList<StyledSymbolButton*> buttons_;
  QList<CheckToggle*> toggles_;  // one per button, acting while the button is checkable
  std::vector<std::function<void()>> actions_;
};

/// The slot of the create or the effects group: inline, its row, or folded, an "ellipsis" button
/// that raises the group's overflow flag (the top bar hangs the popover with the row from it).
class ToolGroupSlot : public QWidget {
  Q_OBJECT
 public:
  using Kind = ToolGroupRow::Kind;
  ToolGroupSlot(Kind kind, bool collapsed, NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  bool isCollapsed() const { return overflow_ != nullptr; }
  /// The folded group's "ellipsis" button; null inline.
  StyledSymbolButton* overflowButton() const { return overflow_; }
  /// The inline row; null folded.
  ToolGroupRow* row() const { return row_; }

 private:
  Kind kind_;
  StyledSymbolButton* overflow_ = nullptr;
  ToolGroupRow* row_ = nullptr;
};

class CompactEditGroup : public QWidget {
  Q_OBJECT
 public:
  CompactEditGroup(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);
  GlowingProButton* split() const { return split_; }
  ShadowButton* more() const { return more_; }

  /// The popover's content, freshly made: the four rows.
  static QWidget* makeOverflowContent(NoltEditorEngine& engine, EditorViewState& state);

 private:
  void follow();
  NoltEditorEngine& engine_;
  GlowingProButton* split_;
  ShadowButton* more_;
};

}  // namespace tovalen
