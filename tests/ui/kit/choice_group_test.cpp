#include "ui/kit/choice_group.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/theme.h"

#include "kit_test_support.h"
#include "support/accessible_action.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace tovalen;

namespace {

// Three pills as one choice over a model that holds one value and records each change it takes.
struct PillChoice {
  QWidget row;
  ChoiceGroup group{&row};
  QList<OptionPill*> pills;
  int model = 0;
  QList<int> applied;   // every choice the model took, in order
  bool refuses = false;  // the model takes nothing

  PillChoice() {
    auto* layout = new QHBoxLayout(&row);
    for (int i = 0; i < 3; ++i) {
      pills.append(new OptionPill(QStringLiteral("Choice %1").arg(i), Theme::accent(), &row));
      layout->addWidget(pills.last());
      group.addButton(pills.last(), i);
    }
    group.setCurrent(model);
    // As a view does: the model changes and shows its value on the controls at once.
    QObject::connect(&group, &ChoiceGroup::chosen, &row, [this](int id) {
      if (refuses) return;
      model = id;
      applied.append(id);
      group.setCurrent(model);
    });
  }

  QList<int> checked() const {
    QList<int> on;
    for (int i = 0; i < pills.size(); ++i)
      if (test::reportsChecked(pills[i])) on.append(i);
    return on;
  }
};

class ChoiceGroupTest : public kit_test::ControlTest {};

}  // namespace

TEST_F(ChoiceGroupTest, EveryWayOfChoosingActsOnceAndLeavesOneChecked) {
  // A click, the space key, an assistive tool's toggle and its press: each makes the choice once.
  struct Way {
    const char* name;
    std::function<void(QWidget*)> choose;
  };
  const Way ways[] = {
      {"click", [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }},
      {"space", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Space); }},
      {"accessible toggle", [](QWidget* w) { ASSERT_TRUE(test::toggleByAccessibility(w)); }},
      {"programmatic toggle", [](QWidget* w) { static_cast<QAbstractButton*>(w)->toggle(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    PillChoice c;
    c.row.show();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.pills[2]);
    EXPECT_EQ(face->role(), QAccessible::RadioButton);
    EXPECT_TRUE(face->state().checkable);
    way.choose(c.pills[2]);
    EXPECT_EQ(c.applied, QList<int>{2});
    EXPECT_EQ(c.checked(), QList<int>{2});
    // The chosen pill is drawn selected, the one before is not.
    EXPECT_EQ(c.pills[2]->textColour(), QColor(Qt::black));
    EXPECT_EQ(c.pills[0]->textColour(), NamedColor::secondary());
    // Choosing the current choice again chooses it again, once, and leaves it checked.
    way.choose(c.pills[2]);
    EXPECT_EQ(c.applied, (QList<int>{2, 2}));
    EXPECT_EQ(c.checked(), QList<int>{2});
  }
}

TEST_F(ChoiceGroupTest, TheModelsUpdatesShowWithoutActing) {
  PillChoice c;
  c.group.setCurrent(1);
  EXPECT_TRUE(c.applied.isEmpty());
  EXPECT_EQ(c.checked(), QList<int>{1});
  EXPECT_EQ(c.group.checkedId(), 1);
  // A mixed selection has no current choice: nothing checked, and any choice can be made.
  c.group.setCurrent(std::nullopt);
  EXPECT_TRUE(c.checked().isEmpty());
  EXPECT_EQ(c.group.checkedId(), std::nullopt);
  QTest::mouseClick(c.pills[1], Qt::LeftButton);
  EXPECT_EQ(c.applied, QList<int>{1});
  EXPECT_EQ(c.checked(), QList<int>{1});
  // Later clicks keep the group exclusive.
  QTest::mouseClick(c.pills[0], Qt::LeftButton);
  EXPECT_EQ(c.applied, (QList<int>{1, 0}));
  EXPECT_EQ(c.checked(), QList<int>{0});
}

TEST_F(ChoiceGroupTest, AChoiceTheModelDoesNotTakeShowsTheModelsAgain) {
  PillChoice c;
  c.refuses = true;
  ASSERT_TRUE(test::toggleByAccessibility(c.pills[2]));
  QTest::mouseClick(c.pills[1], Qt::LeftButton);
  EXPECT_TRUE(c.applied.isEmpty());
  EXPECT_EQ(c.checked(), QList<int>{0});
  EXPECT_EQ(c.pills[2]->textColour(), NamedColor::secondary());
  // The model answering later (queued) is shown when it comes.
  c.refuses = false;
  QObject::disconnect(&c.group, &ChoiceGroup::chosen, nullptr, nullptr);
  QObject::connect(&c.group, &ChoiceGroup::chosen, &c.row, [&c](int id) {
    QMetaObject::invokeMethod(&c.row, [&c, id] { c.group.setCurrent(id); }, Qt::QueuedConnection);
  });
  ASSERT_TRUE(test::toggleByAccessibility(c.pills[2]));
  QApplication::processEvents();
  EXPECT_EQ(c.checked(), QList<int>{2});
}

TEST_F(ChoiceGroupTest, LookFollowsTheCheckWhoeverSetsIt) {
  QWidget row;
  ChoiceGroup group(&row);
  QList<GlowingProButton*> buttons;
  for (int i = 0; i < 2; ++i) {
    buttons.append(new GlowingProButton(NamedColor::cyan(), 40, 24, 11, &row));
    group.addButton(buttons.last(), i);
  }
  group.setLook([](QAbstractButton* b, bool on) {
    static_cast<GlowingProButton*>(b)->setTintColor(on ? Theme::accent() : NamedColor::blue());
  });
  EXPECT_EQ(buttons[0]->tintColor(), NamedColor::blue());
  group.setCurrent(0);
  EXPECT_EQ(buttons[0]->tintColor(), Theme::accent());
  QObject::connect(&group, &ChoiceGroup::chosen, &row, [&group](int id) { group.setCurrent(id); });
  ASSERT_TRUE(test::toggleByAccessibility(buttons[1]));
  EXPECT_EQ(buttons[1]->tintColor(), Theme::accent());
  EXPECT_EQ(buttons[0]->tintColor(), NamedColor::blue());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(buttons[1])->role(), QAccessible::RadioButton);
}

TEST_F(ChoiceGroupTest, ToggleActsOnceByEveryWayAndShowsTheModel) {
  QWidget parent;
  auto* button = new GlowingProButton(NamedColor::cyan(), 32, 32, 14, &parent);
  auto* toggle = new CheckToggle(button);
  bool model = false;
  int changes = 0;
  bool refuses = false;
  QObject::connect(toggle, &CheckToggle::toggled, &parent, [&](bool on) {
    if (refuses) return;
    model = on;
    ++changes;
    toggle->setOn(model);
  });
  EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::CheckBox);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(model);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(test::toggleByAccessibility(button));
  EXPECT_FALSE(model);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(test::reportsChecked(button));
  // The model's own change shows without acting.
  toggle->setOn(true);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(test::reportsChecked(button));
  // A flip the model does not take is undone on the button.
  refuses = true;
  ASSERT_TRUE(test::toggleByAccessibility(button));
  EXPECT_TRUE(button->isChecked());
  EXPECT_EQ(changes, 2);
}
