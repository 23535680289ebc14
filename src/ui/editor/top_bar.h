// The editor window's top bar: from left to right the brand button (it opens the About sheet),
// the timecode in its cyan glass chip, then the tool area: the responsive toolbar and, at the
// right end, the project group, which is never folded.
//
// The toolbar offers four tiers, widest first; the first whose ideal width fits the room the bar
// leaves it is shown (the last when none fits), chosen again on every resize and every change of
// a size hint, never on a mere tick of the timecode:
//   1  transport, edit, create, effects
//   2  transport, edit, create, effects folded behind "ellipsis"
//   3  transport, edit, create folded, effects folded
//   4  transport, the compact group ("ellipsis" opens the rest)
// Each tier has its own buttons on the same actions and state. A folded group's popover is bound
// to its flag of the view state; a tier switch moves an open popover to the new tier's button for
// it, or closes it (clearing the flag) when the new tier has none.
#pragma once

#include "ui/kit/popover.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QAbstractButton;

namespace tovalen {

class CompactEditGroup;
class EditToolGroup;
class EditorViewState;
class GlassChip;
class NoltEditorEngine;
class ProjectToolGroup;
class TimecodeField;
class ToolGroupSlot;
class TransportGroup;

class TopBarView : public QWidget {
  Q_OBJECT
 public:
  /// The popovers the bar hangs from its buttons: the folded groups' and the compact group's,
  /// and those of the groups' own buttons (which may sit inside one of the former).
  enum class Overflow { media, effects, compact, shapePicker, transition, style };
  static constexpr int kPopoverCount = 6;
  static constexpr int kTierCount = 4;
  static constexpr int kMinSpacer = 16;

  /// The bar over ENGINE and STATE; it takes PROJECTGROUP for its right end.
  TopBarView(NoltEditorEngine& engine, EditorViewState& state, ProjectToolGroup* projectGroup,
             QWidget* parent = nullptr);
  ~TopBarView() override;

  /// The tier (0 to 3) whose ideal width first fits ROOM; the last when none does.
  static int chooseTier(const std::array<int, kTierCount>& idealWidths, int room);

  int currentTier() const { return current_; }
  /// Choices made so far (one per resize or size-hint change).
  int tierChoices() const { return choices_; }
  QWidget* tier(int index) const { return tiers_[size_t(index)]; }
  /// The room the toolbar had at the last choice, and the width it was given.
  int toolbarRoom() const { return room_; }
  QWidget* brandButton() const;
  TimecodeField* timecode() const { return timecode_; }
  GlassChip* timecodeChip() const { return chip_; }
  ProjectToolGroup* projectGroup() const { return project_; }
  TransportGroup* transportGroup(int tier) const { return transport_[size_t(tier)]; }
  /// The edit group of tiers 0 to 2 (null in the narrow tier).
  EditToolGroup* editGroup(int tier) const { return edit_[size_t(tier)]; }
  ToolGroupSlot* createSlot(int tier) const { return create_[size_t(tier)]; }
  ToolGroupSlot* effectsSlot(int tier) const { return effects_[size_t(tier)]; }
  CompactEditGroup* compactGroup() const { return compact_; }
  /// The popover shown for WHICH, if any.
  Popover* popover(Overflow which) const { return popovers_[size_t(which)]; }
  /// The popovers up now, in the order of Overflow.
  QList<QWidget*> shownPopovers() const;
  /// The button in the tier shown now that WHICH's popover hangs from (null when there is none).
  QWidget* anchorFor(Overflow which) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void relayout();
  void followFlag(Overflow which);
  void placePopovers();
  /// Closes the popovers whose button is no longer on screen (inside a popover that closed).
  void closeOrphanedPopovers();
  bool flag(Overflow which) const;
  void setFlag(Overflow which, bool value);
  QWidget* makePopoverContent(Overflow which);

  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QAbstractButton* brand_;
  GlassChip* chip_;
  TimecodeField* timecode_;
  ProjectToolGroup* project_;
  std::array<QWidget*, kTierCount> tiers_{};
  std::array<TransportGroup*, kTierCount> transport_{};
  std::array<EditToolGroup*, kTierCount> edit_{};
  std::array<ToolGroupSlot*, kTierCount> create_{};
  std::array<ToolGroupSlot*, kTierCount> effects_{};
  CompactEditGroup* compact_ = nullptr;
  std::array<QPointer<Popover>, kPopoverCount> popovers_{};
  int current_ = -1;
  int choices_ = 0;
  int room_ = 0;
  bool relayingOut_ = false;
};

}  // namespace tovalen
