// The inspector column: the header, a divider and a scrolling stack of cards for the selected
// clip (or the Object Tracking card in tracking mode, or the empty state).
//
// The column follows the engine: which cards are shown is chooseInspectorCards() of its state.
// Card widgets are made again only when the list of cards or the primary clip changes; any
// other change of the engine puts the new values into the existing widgets (titles included),
// so typed text, a caret, a slider drag or a dialog a card opened survive edits made meanwhile.
#pragma once

#include "ui/inspector/inspector_cards.h"

#include <QList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tovalen {

class EditorViewState;
class InspectorCard;
class InspectorCardContent;
class NoltEditorEngine;

class InspectorPanel : public QWidget {
  Q_OBJECT
 public:
  InspectorPanel(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);

  /// What the column shows now.
  const InspectorPlan& plan() const { return plan_; }
  /// The cards shown, in order.
  const QList<InspectorCard*>& cards() const { return cards_; }
  /// The card KEY, or null when it is not shown.
  InspectorCard* card(InspectorCardKey key) const;
  /// The content of the card KEY (null when not shown).
  InspectorCardContent* content(InspectorCardKey key) const;
  QWidget* emptyState() const { return emptyState_; }
  QScrollArea* scrollArea() const { return scroll_; }
  /// How many times the card widgets were made (tests and benchmarks).
  int buildCount() const { return buildCount_; }

  /// Reads the engine and updates the column (done on every change the column follows).
  void refresh();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void build(const QList<InspectorCardKey>& keptKeys = {});
  void clearCards();
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  InspectorPlan plan_;
  bool built_ = false;
  bool stale_ = true;  // a change came while the column was hidden
  int buildCount_ = 0;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* stack_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QList<InspectorCard*> cards_;
  QList<InspectorCardContent*> contents_;
};

}  // namespace tovalen
