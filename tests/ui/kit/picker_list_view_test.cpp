// The open list of a picker with unavailable entries: assistive technology reads an unavailable
// row as not enabled, not selectable and described by its reason, and cannot select it; the
// keyboard and the mouse still pass over it; the picker keeps the delegate it draws with.
#include "ui/kit/picker_list_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

namespace tovalen {
namespace {

struct Picker {
  QComboBox box;
  Picker() {
    box.addItems({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"), QStringLiteral("Delta")});
    QStandardItem* gamma = qobject_cast<QStandardItemModel*>(box.model())->item(2);
    gamma->setEnabled(false);
    gamma->setData(QStringLiteral("Not installed"), Qt::AccessibleDescriptionRole);
    box.setAccessibleName(QStringLiteral("Letter"));
    box.setCurrentIndex(1);
  }
};

TEST(PickerListView, TakesThePickersPlaceKeepingItsDelegate) {
  Picker p;
  auto* delegate = new QStyledItemDelegate(&p.box);
  p.box.setItemDelegate(delegate);
  PickerListView* list = PickerListView::install(&p.box);
  EXPECT_EQ(p.box.view(), list);
  EXPECT_EQ(list->picker(), &p.box);
  EXPECT_EQ(p.box.itemDelegate(), delegate);
  EXPECT_EQ(list->model(), p.box.model());
  EXPECT_EQ(PickerListView::install(&p.box), list);  // once only

  // The picker's own delegate outlives the list it belonged to.
  Picker q;
  QAbstractItemDelegate* own = q.box.itemDelegate();
  ASSERT_NE(own, nullptr);
  PickerListView::install(&q.box);
  EXPECT_EQ(q.box.itemDelegate(), own);
  q.box.showPopup();
  q.box.view()->viewport()->grab();  // paints with it
  q.box.hidePopup();
}

TEST(PickerListView, AssistiveTechnologyReadsAnUnavailableRowAsUnavailable) {
  Picker p;
  PickerListView* list = PickerListView::install(&p.box);
  p.box.showPopup();
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::List);
  EXPECT_EQ(face->parent(), QAccessible::queryAccessibleInterface(&p.box));
  ASSERT_NE(face->tableInterface(), nullptr);
  EXPECT_EQ(face->tableInterface()->rowCount(), 4);
  EXPECT_EQ(face->tableInterface()->columnCount(), 1);
  ASSERT_EQ(face->childCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    QAccessibleInterface* row = face->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(face->tableInterface()->cellAt(i, 0), row);
    EXPECT_EQ(face->indexOfChild(row), i);
    EXPECT_EQ(row->text(QAccessible::Name), p.box.itemText(i));
    const bool available = i != 2;
    EXPECT_EQ(row->state().disabled, !available);
    EXPECT_EQ(row->state().selectable, available);
    EXPECT_EQ(row->state().focusable, available);
    EXPECT_EQ(row->text(QAccessible::Description), available ? QString() : QStringLiteral("Not installed"));
    ASSERT_NE(row->tableCellInterface(), nullptr);
    EXPECT_EQ(row->tableCellInterface()->rowIndex(), i);
    EXPECT_EQ(row->tableCellInterface()->table(), face);
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_EQ(row->actionInterface()->actionNames().isEmpty(), !available);
    const QRect r = row->rect();
    EXPECT_EQ(face->childAt(r.center().x(), r.center().y()), row);
  }
  EXPECT_EQ(face->focusChild(), face->child(1));
  EXPECT_EQ(face->tableInterface()->selectedRows(), QList<int>{1});
  // An unavailable row cannot be selected over the bus either.
  EXPECT_FALSE(face->tableInterface()->selectRow(2));
  face->child(2)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(face->tableInterface()->selectedRows(), QList<int>{1});
  EXPECT_TRUE(face->tableInterface()->selectRow(3));
  EXPECT_EQ(face->tableInterface()->selectedRows(), QList<int>{3});

  // A row added while the list is read is read in its place.
  p.box.insertItem(0, QStringLiteral("Omega"));
  ASSERT_EQ(face->childCount(), 5);
  EXPECT_EQ(face->child(0)->text(QAccessible::Name), QStringLiteral("Omega"));
  EXPECT_TRUE(face->child(3)->state().disabled);
  EXPECT_EQ(face->child(3)->text(QAccessible::Name), QStringLiteral("Gamma"));
  p.box.hidePopup();
  EXPECT_TRUE(face->child(0)->state().invisible);
}

TEST(PickerListView, TheKeyboardAndTheMousePassOverAnUnavailableRow) {
  Picker p;
  PickerListView* list = PickerListView::install(&p.box);
  QSignalSpy activated(&p.box, &QComboBox::activated);
  p.box.showPopup();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex().row(), 3);  // over Gamma
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentIndex().row(), 1);
  // A click on Gamma chooses nothing there.
  const QPoint gamma = list->visualRect(p.box.model()->index(2, 0)).center();
  QTest::mouseMove(list->viewport(), gamma);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, gamma);
  EXPECT_NE(p.box.currentIndex(), 2);
  for (const QList<QVariant>& args : activated) EXPECT_NE(args.at(0).toInt(), 2);
  if (!p.box.view()->isVisible()) p.box.showPopup();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(p.box.currentIndex(), 3);
}

}  // namespace
}  // namespace tovalen
