// The open list of a picker (a QComboBox) some of whose entries may be unavailable (their item
// not enabled): drawn as the picker's own list, and read by assistive technology as a list whose
// unavailable rows are not enabled, not selectable and not focusable, described by their
// Qt::AccessibleDescriptionRole (Qt's own list reports every row enabled whatever its flags).
// The keyboard and the mouse pass over an unavailable row as in the picker's own list.
#pragma once

#include <QComboBox>
#include <QListView>
#include <QPointer>

namespace tovalen {

class PickerListView : public QListView {
  Q_OBJECT
 public:
  explicit PickerListView(QComboBox* picker);

  /// Gives PICKER a PickerListView as its open list, keeping the item delegate it draws its
  /// entries with; returns the list (PICKER's own if it has one already).
  static PickerListView* install(QComboBox* picker);

  QComboBox* picker() const { return picker_; }

 protected:
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QComboBox> picker_;
};

}  // namespace tovalen
