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

class QHBoxLayout;

namespace tovalen {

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

/// The slot of the create or the effects group: inline, its row (no buttons yet), or folded, an
/// "ellipsis" button whose popover holds that row. The button is unavailable while the row is
/// empty: there would be nothing to show.
class ToolGroupSlot : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { create, effects };
  ToolGroupSlot(Kind kind, bool collapsed, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  bool isCollapsed() const { return overflow_ != nullptr; }
  /// The folded group's "ellipsis" button; null inline.
  StyledSymbolButton* overflowButton() const { return overflow_; }

 private:
  Kind kind_;
  StyledSymbolButton* overflow_ = nullptr;
};

/// A fresh row of the create or effects group in its inline form (for the inline slot and the
/// popovers).
QWidget* inlineToolGroup(ToolGroupSlot::Kind kind, QWidget* parent);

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
