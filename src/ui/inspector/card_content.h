// The content of one inspector card and what it is handed: the engine, the window's view state,
// the column's plan and the primary track. A card is made when the column's cards change and
// refreshed in place after that: refresh() puts the new values into its existing widgets without
// calling back, and leaves alone the one the user is working in.
#pragma once

#include "ui/inspector/inspector_cards.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tovalen {

class CheckToggle;
class ChoiceGroup;
class EditorViewState;
class GlowingProButton;
class NoltEditorEngine;

/// What a card is given at each build and refresh.
struct InspectorContext {
  NoltEditorEngine& engine;
  EditorViewState& state;
  const InspectorPlan& plan;
  const EditorTrack& primary;
};

class InspectorCardContent : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  /// Shows the values of CONTEXT in the card's widgets.
  virtual void refresh(const InspectorContext& context) = 0;
};

/// The content of the card KEY, or null for a card without content (its title alone).
InspectorCardContent* makeCardContent(InspectorCardKey key, const InspectorContext& context);

namespace inspectorlook {
/// A button in the glowing style tinted TINT, WIDTH x HEIGHT (width 0: stretches), at FONTSIZE.
GlowingProButton* button(const QString& text, double width, double height, double fontSize,
                         const QColor& tint = QColor());
/// A choice among a row's glowing buttons, owned by PARENT: the checked one has an accent label,
/// the others a secondary one. The card acts on its chosen() and shows the model's with setCurrent().
ChoiceGroup* choiceGroup(QObject* parent);
/// The small secondary label of a row ("Start (s)"), 11 px, optionally FIXEDWIDTH wide.
QWidget* rowLabel(const QString& text, int fixedWidth = 0);
/// A plain-text label in FONT and the secondary colour, in PARENT when given.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);
/// The vertical stack of a card's content in CARD, no margins, SPACING apart.
QVBoxLayout* cardColumn(QWidget* card, int spacing);
/// WIDGETS in a row, SPACING apart, left-aligned (a stretch after them); in PARENT when given.
QHBoxLayout* row(int spacing, std::initializer_list<QWidget*> widgets, QWidget* parent = nullptr);
/// A row of the label LABEL in a 60-point column, then WIDGETS, 8 apart ("Start (s)" and its field).
QHBoxLayout* labelledRow(const QString& label, std::initializer_list<QWidget*> widgets);
}  // namespace inspectorlook

}  // namespace tovalen
