// An assistive tool asks for a node's children one at a time by index, under a child count it read
// earlier: in between, a scroll bar may have gone with the page it showed on. Every node of the
// tree answers an index past the children it has now with no child, whatever kind of widget it
// is; a scroll area keeps the children, role and order Qt gives it.
#include "ui/kit/accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QComboBox>
#include <QGraphicsView>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

using namespace tovalen;

namespace {

struct Kind {
  const char* name;
  std::function<QWidget*(QWidget* page)> make;  // the widget, made in PAGE
  int childrenWhileShown;                         // its children while its page shows
  int childrenOnceHidden;                         // and once the page is hidden
};

template <class Area>
QWidget* withBothBars(QWidget* page) {
  auto* area = new Area(page);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return area;
}

class AccessibleChildren : public ::testing::TestWithParam<Kind> {};

TEST_P(AccessibleChildren, AnIndexPastTheChildrenCountedEarlierNamesNoChild) {
  KitAccessibility::ensure();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* page = new QWidget;
  column->addWidget(page);
  (new QVBoxLayout(page))->addWidget(GetParam().make(page));
  QWidget* widget = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
  ASSERT_NE(widget, nullptr);
  window.resize(300, 200);
  window.show();
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(node, nullptr);
  const int counted = node->childCount();
  EXPECT_EQ(counted, GetParam().childrenWhileShown);

  page->hide();  // the step moves on: the page and its scroll bars no longer show
  const int now = node->childCount();
  EXPECT_EQ(now, GetParam().childrenOnceHidden);
  for (int i = 0; i < std::max(counted, now) + 2; ++i) {
    QAccessibleInterface* child = node->child(i);
    if (i < now) {
      ASSERT_NE(child, nullptr) << "child " << i;
      EXPECT_EQ(node->indexOfChild(child), i) << "child " << i;
    } else {
      EXPECT_EQ(child, nullptr) << "child " << i << " of " << now;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfNode, AccessibleChildren,
    ::testing::Values(
        // Viewport and the two scroll bars while shown; the viewport alone once hidden.
        Kind{"ScrollArea", withBothBars<QScrollArea>, 3, 1},
        Kind{"GraphicsView", withBothBars<QGraphicsView>, 3, 1},
        Kind{"AbstractScrollArea", withBothBars<QAbstractScrollArea>, 3, 1},
        Kind{"TextEdit", withBothBars<QPlainTextEdit>, 3, 3},
        Kind{"ListView",
             [](QWidget* page) {
               auto* list = new QListView(page);
               list->setModel(new QStringListModel({"a", "b", "c"}, list));
               return list;
             },
             3, 3},
        Kind{"TreeView",
             [](QWidget* page) {
               auto* tree = new QTreeView(page);
               tree->setModel(new QStringListModel({"a", "b"}, tree));
               return tree;
             },
             3, 3},  // the header, then a cell a row
        Kind{"ComboBox",
             [](QWidget* page) {
               auto* combo = new QComboBox(page);
               combo->addItems({"a", "b"});
               return combo;
             },
             1, 1},
        Kind{"TabBar",
             [](QWidget* page) {
               auto* tabs = new QTabBar(page);
               tabs->addTab("a");
               tabs->addTab("b");
               return tabs;
             },
             4, 4},
        Kind{"StackedWidget",
             [](QWidget* page) {
               auto* stack = new QStackedWidget(page);
               stack->addWidget(new QWidget);
               stack->addWidget(new QWidget);
               return stack;
             },
             2, 2},
        Kind{"PlainWidget",
             [](QWidget* page) {
               auto* box = new QWidget(page);
               new QWidget(box);
               new QWidget(box);
               return box;
             },
             2, 2}),
    [](const ::testing::TestParamInfo<Kind>& row) { return std::string(row.param.name); });

TEST(AccessibleChildren, TheProgramNamesNoWindowPastItsWindows) {
  QWidget window;
  window.show();
  QAccessibleInterface* program = QAccessible::queryAccessibleInterface(qApp);
  ASSERT_NE(program, nullptr);
  const int windows = program->childCount();
  EXPECT_GE(windows, 1);
  window.hide();
  EXPECT_EQ(program->child(windows), nullptr);
  EXPECT_EQ(program->child(windows + 1), nullptr);
}

TEST(ScrollAreaAccessible, IsTheClientQtPresentsWithItsChildrenInQtsOrder) {
  KitAccessibility::ensure();
  QScrollArea area;
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area.resize(200, 150);
  area.show();
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&area);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->isValid());
  EXPECT_EQ(node->role(), QAccessible::Client);
  ASSERT_EQ(node->childCount(), 3);
  EXPECT_EQ(node->child(0)->object(), area.viewport());
  EXPECT_EQ(node->child(1)->object(), area.horizontalScrollBar()->parentWidget());
  EXPECT_EQ(node->child(2)->object(), area.verticalScrollBar()->parentWidget());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(node->child(i)->parent(), node);
  const QRect viewport(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size());
  EXPECT_EQ(node->childAt(viewport.center().x(), viewport.center().y()), node->child(0));
  EXPECT_EQ(node->indexOfChild(nullptr), -1);
}

}  // namespace
