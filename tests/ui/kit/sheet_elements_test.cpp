#include "ui/kit/brand_title.h"
#include "ui/kit/glass.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/popover.h"
#include "ui/kit/sheet_card.h"
#include "ui/kit/sheet_header.h"
#include "ui/kit/sheet_host.h"
#include "ui/kit/theme.h"

#include "kit_test_support.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace tovalen;

namespace {

QAccessibleInterface* accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// A child of fixed size, standing in for the content a caller puts into a decoration.
QWidget* block(int w, int h) {
  auto* b = new QWidget;
  b->setFixedSize(w, h);
  return b;
}

// A control of the window behind a sheet that acts on the keys pressed on it (as the timeline
// and the canvas do): it counts those that type a character.
class KeyTakerBehindSheet : public QWidget {
 public:
  explicit KeyTakerBehindSheet(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!event->text().isEmpty()) ++presses;
    event->accept();
  }
};

}  // namespace

TEST(RimHighlightTest, StaysInsideItsShapeAndLightsOnlyTheTop) {
  for (double dpr : {1.0, 2.0}) {
    QImage image(QSize(100, 60) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const QRectF shape(10, 10, 80, 40);
    {
      QPainter p(&image);
      glass::rimHighlight(p, shape, 12, 0.45, 0.08);
    }
    int outside = 0, lowerLit = 0, topLit = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const int a = qAlpha(image.pixel(x, y));
        const QPointF at((x + 0.5) / dpr, (y + 0.5) / dpr);
        // Antialiasing of the curved corners may touch a neighbour pixel by a few percent.
        if (!shape.contains(at)) outside += a > 20;
        else if (at.y() > 10 + 40 * 0.62) lowerLit += a > 0;
        else if (at.y() < 11) topLit += a > 0;
      }
    }
    EXPECT_EQ(outside, 0) << dpr;
    EXPECT_EQ(lowerLit, 0) << dpr;
    EXPECT_GT(topLit, 0) << dpr;
  }
}

TEST(SheetCardTest, TitleInCapitalsAroundContentWithItsPadding) {
  SheetCard card(QStringLiteral("Export settings"));
  EXPECT_EQ(card.title(), QStringLiteral("Export settings"));
  EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("EXPORT SETTINGS"));
  EXPECT_EQ(card.titleLabel()->font().weight(), QFont::Bold);
  const QSize empty = card.sizeHint();
  EXPECT_EQ(empty.height(), card.titleLabel()->sizeHint().height() + 32);

  card.addContent(block(200, 50));
  card.resize(card.sizeHint());
  EXPECT_EQ(card.sizeHint().height(), empty.height() + 12 + 50);
  EXPECT_EQ(card.sizeHint().width(), std::max(200, card.titleLabel()->sizeHint().width()) + 32);
  card.show();
  EXPECT_EQ(card.titleLabel()->geometry().topLeft(), QPoint(16, 16));

  // Painted: the grey base shows at the bottom middle, darker than at the top.
  const QImage shot = kit_test::render(card, 2);
  const QColor top = shot.pixelColor(shot.width() / 2, 8);
  const QColor bottom = shot.pixelColor(shot.width() / 2, shot.height() - 8);
  EXPECT_EQ(bottom.alpha(), 255);
  EXPECT_GT(top.lightness(), bottom.lightness());
  EXPECT_EQ(SheetCard::look().radius, 12);
  EXPECT_EQ(accessible(&card)->role(), QAccessible::Grouping);
  EXPECT_EQ(accessible(&card)->text(QAccessible::Name), QStringLiteral("Export settings"));
}

TEST(GlassPillTest, PaddingAroundItsContent) {
  GlassPill empty(nullptr);
  EXPECT_EQ(empty.sizeHint(), QSize(20, 16));
  GlassPill row(block(120, 20));
  EXPECT_EQ(row.sizeHint(), QSize(140, 36));
  EXPECT_GT(row.haloMargin(), 2);
}

TEST(GlassChipTest, PaddingAroundItsContent) {
  GlassChip empty(nullptr, NamedColor::cyan());
  EXPECT_EQ(empty.sizeHint(), QSize(24, 12));
  GlassChip chip(block(60, 20), NamedColor::cyan());
  EXPECT_EQ(chip.sizeHint(), QSize(84, 32));
  const GlassTileLook look = chip.look();
  EXPECT_EQ(look.radius, 10);
  EXPECT_TRUE(kit_test::sameColour(look.wash, NamedColor::withOpacity(NamedColor::cyan(), 0.07)));
  ASSERT_EQ(look.shadows.size(), 3u);
  EXPECT_EQ(look.shadows[1], (glass::Shadow{NamedColor::withOpacity(NamedColor::cyan(), 0.4), 6, {0, 0}}));
}

TEST(SheetHeaderTest, BrandIconTitleAndClose) {
  int dismissed = 0;
  SheetHeader withIcon(QStringLiteral("Create Short (9:16)"), QStringLiteral("crop"), [&] { ++dismissed; });
  SheetHeader plain(QStringLiteral("AI Image Generator"), std::nullopt, [&] { ++dismissed; });
  for (SheetHeader* h : {&withIcon, &plain}) {
    h->resize(600, h->sizeHint().height());
    h->show();
    EXPECT_EQ(h->brandTitle()->brandText(), QStringLiteral("Tovalen"));
    EXPECT_EQ(h->brandTitle()->title(), h->title());
    EXPECT_EQ(h->chip()->geometry().left(), 20);
    EXPECT_EQ(h->closeButton()->geometry().right(), 600 - 20 - 1);
    EXPECT_EQ(accessible(h->closeButton())->text(QAccessible::Name), QStringLiteral("Close"));
    EXPECT_EQ(accessible(h->closeButton())->role(), QAccessible::Button);
  }
  // Without a symbol the title follows the brand word 4 points on; with one, the symbol sits between.
  const BrandTitle* p = plain.brandTitle();
  EXPECT_DOUBLE_EQ(p->titleRect().left(), p->brandRect().right() + 4);
  EXPECT_TRUE(p->symbolRect().isNull());
  const BrandTitle* w = withIcon.brandTitle();
  EXPECT_DOUBLE_EQ(w->symbolRect().left(), w->brandRect().right() + 4);
  EXPECT_DOUBLE_EQ(w->titleRect().left(), w->symbolRect().right() + 4);
  EXPECT_EQ(accessible(const_cast<BrandTitle*>(w))->role(), QAccessible::StaticText);

  QTest::mouseClick(withIcon.closeButton(), Qt::LeftButton);
  QTest::mouseClick(withIcon.closeButton(), Qt::LeftButton);
  EXPECT_EQ(dismissed, 2);
}

TEST(SheetHostTest, ModalAtTheTopKeepsFocusAndClosesOnEscape) {
  QWidget window;
  window.resize(800, 600);
  auto* behind = new QLineEdit(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  behind->setFocus();

  auto* sheet = new QWidget;
  sheet->setAccessibleName(QStringLiteral("Export"));
  sheet->setFixedWidth(420);
  auto* col = new QVBoxLayout(sheet);
  auto* first = new QLineEdit;
  auto* second = new QLineEdit;
  col->addWidget(first);
  col->addWidget(second);
  SheetHost* host = SheetHost::present(&window, sheet);
  QSignalSpy dismissed(host, &SheetHost::dismissed);
  EXPECT_EQ(SheetHost::current(behind), host);
  EXPECT_EQ(host->geometry(), window.rect());
  EXPECT_EQ(host->sheetGeometry().width(), 420);
  EXPECT_EQ(host->sheetGeometry().left(), (800 - 420) / 2);
  EXPECT_EQ(host->sheetGeometry().top(), SheetHost::kTopGap);
  EXPECT_EQ(QApplication::focusWidget(), first);
  EXPECT_EQ(accessible(host)->role(), QAccessible::Dialog);
  EXPECT_EQ(accessible(host)->text(QAccessible::Name), QStringLiteral("Export"));

  // Tab cycles inside the sheet and never reaches the field behind it.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
  }
  // A resized window keeps the sheet centred.
  window.resize(1000, 700);
  EXPECT_EQ(host->sheetGeometry().left(), (1000 - 420) / 2);

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(dismissed.count(), 1);
  host->dismiss();
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_EQ(SheetHost::current(&window), nullptr);
}

// A window shown and active, as the user has it, in which sheets are presented.
struct SheetWindow {
  SheetWindow() {
    window.resize(800, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  /// Presents a sheet of a header whose close button closes it (and counts its presses), then
  /// CONTROLS, top to bottom.
  SheetHost* present(const QList<QWidget*>& controls) {
    sheet = new QWidget;
    sheet->setFixedWidth(420);
    auto* column = new QVBoxLayout(sheet);
    header = new SheetHeader(QStringLiteral("Export"), std::nullopt, [this] {
      ++closePresses;
      if (host) host->dismiss();
    });
    column->addWidget(header);
    for (QWidget* c : controls) column->addWidget(c);
    host = SheetHost::present(&window, sheet);
    return host;
  }
  void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

  QWidget window;
  QWidget* sheet = nullptr;
  SheetHeader* header = nullptr;
  QPointer<SheetHost> host;
  int closePresses = 0;
};

TEST(SheetHostTest, OpensWithTheFocusOnWhatItEditsSoThatSpaceClosesNothing) {
  // The close button comes first in every sheet; the focus skips it and every plain button.
  const auto readOnly = [] {
    auto* field = new QLineEdit(QStringLiteral("shown only"));
    field->setReadOnly(true);
    return field;
  };
  struct Case {
    const char* name;
    std::function<QList<QWidget*>()> controls;
    int focused;  // the index of the control with the focus; -1: the sheet itself
  };
  const Case cases[] = {
      {"a field after a button and a read-only field",
       [&] { return QList<QWidget*>{new QPushButton(QStringLiteral("Generate")), readOnly(), new QLineEdit}; }, 2},
      {"the current choice of pills after a button, not the first pill",
       [] {
         auto* chosen = new OptionPill(QStringLiteral("Audio"), Qt::cyan);
         chosen->setSelected(true);
         return QList<QWidget*>{new GlassChipButton(QString(), QStringLiteral("Import"), QFont(), Qt::cyan),
                                new OptionPill(QStringLiteral("Video"), Qt::cyan), chosen};
       },
       2},
      {"nothing that edits", [] { return QList<QWidget*>{new QLabel(QStringLiteral("Version 1.0"))}; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetWindow w;
    const QList<QWidget*> controls = c.controls();
    SheetHost* host = w.present(controls);
    QSignalSpy dismissed(host, &SheetHost::dismissed);
    QWidget* expected = c.focused < 0 ? w.sheet : controls[c.focused];
    EXPECT_EQ(QApplication::focusWidget(), expected);
    EXPECT_NE(QApplication::focusWidget(), w.header->closeButton());
    // Put there without a click: the focus shows.
    EXPECT_TRUE(w.window.testAttribute(Qt::WA_KeyboardFocusChange));

    w.press(Qt::Key_Space);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(SheetHost::current(&w.window), host);
    EXPECT_EQ(w.closePresses, 0);
    // Tab still reaches the close button, and Space on it closes the sheet.
    for (int i = 0; i < 4 && QApplication::focusWidget() != w.header->closeButton(); ++i) w.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.header->closeButton());
    w.press(Qt::Key_Space);
    EXPECT_EQ(w.closePresses, 1);
    EXPECT_EQ(dismissed.count(), 1);
  }
}

TEST(SheetHostTest, TheFocusOfAControlThatGoesAwayGoesBackToRestNotToTheCloseButton) {
  // A button that starts a run is disabled, or a block of rows hidden, while it has the focus.
  const std::pair<const char*, std::function<void(QWidget* button, QWidget* rows)>> cases[] = {
      {"disabled", [](QWidget* button, QWidget*) { button->setEnabled(false); }},
      {"hidden with its rows", [](QWidget*, QWidget* rows) { rows->hide(); }},
  };
  for (const auto& [name, goAway] : cases) {
    SCOPED_TRACE(name);
    SheetWindow w;
    auto* field = new QLineEdit;
    auto* rows = new QWidget;
    auto* start = new GlassChipButton(QString(), QStringLiteral("Choose Location & Export"), QFont(), Qt::cyan, rows);
    (new QVBoxLayout(rows))->addWidget(start);
    auto* later = new QPushButton(QStringLiteral("Cancel Render"));
    SheetHost* host = w.present({field, rows, later});
    QSignalSpy dismissed(host, &SheetHost::dismissed);
    start->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), start);
    goAway(start, rows);
    EXPECT_EQ(QApplication::focusWidget(), field);
    w.press(Qt::Key_Space);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(w.closePresses, 0);
  }
}

TEST(SheetHostTest, EscapeDoesWhatTheCloseButtonDoes) {
  SheetWindow w;
  SheetHost* host = w.present({new QLineEdit});
  QSignalSpy dismissed(host, &SheetHost::dismissed);
  EXPECT_EQ(host->closeButton(), w.header->closeButton());
  // While the close button cannot be pressed, neither can Escape close the sheet.
  w.header->closeButton()->setEnabled(false);
  w.press(Qt::Key_Escape);
  EXPECT_EQ(w.closePresses, 0);
  EXPECT_EQ(dismissed.count(), 0);
  w.header->closeButton()->setEnabled(true);
  w.press(Qt::Key_Escape);
  EXPECT_EQ(w.closePresses, 1);
  EXPECT_EQ(dismissed.count(), 1);
}

TEST(SheetHostTest, TheWindowsShortcutsAndKeysDoNothingBehindItUntilItCloses) {
  QWidget window;
  window.resize(800, 600);
  auto* behind = new KeyTakerBehindSheet(&window);
  // The window's shortcuts: a menu item's of the window, and one of the whole program.
  auto* undo = new QAction(&window);
  undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  window.addAction(undo);
  auto* play = new QShortcut(QKeySequence(Qt::Key_Space), &window);
  play->setContext(Qt::ApplicationShortcut);
  // A command of the application rather than of the window's document keeps its key.
  auto* settings = new QAction(&window);
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  window.addAction(settings);
  ModalOverlay::keepShortcut(settings);
  QSignalSpy undone(undo, &QAction::triggered);
  QSignalSpy played(play, &QShortcut::activated);
  QSignalSpy settingsOpened(settings, &QAction::triggered);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  behind->setFocus();

  auto* sheet = new QWidget;
  auto* col = new QVBoxLayout(sheet);
  auto* field = new QLineEdit;
  auto* choose = new QPushButton(QStringLiteral("Choose"));
  col->addWidget(field);
  col->addWidget(choose);
  auto* insert = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), sheet);
  QSignalSpy inserted(insert, &QShortcut::activated);
  QSignalSpy chosen(choose, &QAbstractButton::clicked);
  SheetHost* host = SheetHost::present(&window, sheet);

  // Keys typed into the sheet reach its controls, and its own shortcut fires; the window's do not.
  QTest::keyClicks(field, QStringLiteral("a z"));
  EXPECT_EQ(field->text(), QStringLiteral("a z"));
  choose->setFocus();
  QTest::keyClick(choose, Qt::Key_Space);
  QTest::keyClick(choose, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(choose, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(chosen.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(played.count(), 0);
  EXPECT_EQ(undone.count(), 0);
  QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(settingsOpened.count(), 1);
  // A key sent to a control behind the sheet is dropped.
  QTest::keyClick(behind, Qt::Key_L);
  EXPECT_EQ(behind->presses, 0);

  // Closed, the focus is back where it was and every key acts as before.
  host->dismiss();
  EXPECT_EQ(QApplication::focusWidget(), behind);
  QTest::keyClick(behind, Qt::Key_L);
  QTest::keyClick(behind, Qt::Key_Space);
  QTest::keyClick(behind, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(behind->presses, 1);
  EXPECT_EQ(played.count(), 1);
  EXPECT_EQ(undone.count(), 1);
}

TEST(PopoverTest, ArrowAtTheAnchorsBottomAndClosedReported) {
  QWidget window;
  window.resize(400, 300);
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(100, 40, 32, 32);
  window.show();
  auto* popover = new Popover(block(160, 80), &window);
  QSignalSpy closed(popover, &Popover::closed);
  popover->showFor(anchor);
  EXPECT_EQ(popover->arrowTip(), anchor->mapToGlobal(QPoint(16, 32)));
  EXPECT_EQ(popover->geometry().top(), anchor->mapToGlobal(QPoint(0, 32)).y());
  EXPECT_EQ(popover->content()->width(), 160);
  popover->close();
  EXPECT_EQ(closed.count(), 1);
}
