// A widget a view drops leaves as a window that closes with Qt::WA_DeleteOnClose does: hidden at
// once, with the focus moved out of it, while it and its parent are whole; deleted only once
// control is back in the event loop, so a handler still running on its stack finds it alive; it
// and everything inside it count as retired (no event of ours about them goes out any more).
#include "ui/kit/accessibility.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tovalen;

namespace {

TEST(RetiredWidget, LeavesHiddenWithoutTheFocusAndGoesOnTheNextTurn) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* row = new QWidget;
  auto* field = new QLineEdit(row);
  (new QVBoxLayout(row))->addWidget(field);
  column->addWidget(row);
  auto* stays = new QLineEdit;
  column->addWidget(stays);
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());

  QPointer<QWidget> gone(row), inside(field);
  column->removeWidget(row);
  KitAccessibility::retire(row);
  // Hidden and out of the focus at once, still whole and in its parent for whoever holds it now.
  ASSERT_TRUE(gone);
  EXPECT_TRUE(row->isHidden());
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(row->parentWidget(), &window);
  EXPECT_TRUE(KitAccessibility::isRetired(row));
  EXPECT_TRUE(KitAccessibility::isRetired(field));
  EXPECT_FALSE(KitAccessibility::isRetired(stays));
  // Retired twice (two refreshes in one turn), it still goes once.
  KitAccessibility::retire(row);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(gone);
  EXPECT_FALSE(inside);
  EXPECT_FALSE(stays->isHidden());
  KitAccessibility::retire(nullptr);  // nothing to retire: nothing happens
}

}  // namespace
