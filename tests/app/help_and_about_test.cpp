// The help page and the about sheet: their version texts with and without the bundle's entries,
// their fixed sizes, and the help page's sections in order.
#include "app/bundle_info.h"
#include "app/help_view.h"
#include "ui/editor/about_sheet.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using tovalen::AboutSheet;
using tovalen::TovalenHelpView;

namespace {

QStringList labelTexts(const QWidget& root) {
  QStringList out;
  for (const QLabel* l : root.findChildren<QLabel*>()) out << l->text();
  return out;
}

TEST(HelpView, VersionLineSectionsAndSize) {
  const struct {
    std::optional<QString> version;
    const char* line;
  } cases[] = {
      {QStringLiteral("1.2"), "Version 1.2 • User Guide & Documentation"},
      {std::nullopt, "Version — • User Guide & Documentation"},
  };
  for (const auto& c : cases) {
    TovalenHelpView view(c.version);
    EXPECT_EQ(view.findChild<QLabel*>("helpVersionLine")->text(), QString::fromUtf8(c.line));
  }
  // The program's own page shows the version compiled in.
  TovalenHelpView view;
  const std::optional<QString> version = tovalen::BundleInfo::string("CFBundleShortVersionString");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(view.findChild<QLabel*>("helpVersionLine")->text(), TovalenHelpView::versionLine(version));

  EXPECT_EQ(view.minimumSize(), QSize(700, 600));
  EXPECT_EQ(view.sizeHint(), QSize(800, 700));
  const QStringList texts = labelTexts(view);
  qsizetype at = -1;
  for (const char* title : {"1. Timeline & Basic Editing", "2. Canvas Titling & Layouts", "3. Audio Mixing",
                            "4. AI-Powered Features", "5. Exporting & Publishing", "6. Keyboard Shortcuts & Navigation"}) {
    const qsizetype found = texts.indexOf(QString::fromUtf8(title));
    EXPECT_GT(found, at) << title;
    at = found;
  }
  // Shortcuts read the way this desktop writes them.
  EXPECT_FALSE(texts.join('\n').contains("Cmd"));
  EXPECT_TRUE(texts.join('\n').contains("Ctrl+B"));

  // A page taller than the window scrolls; long bodies wrap inside the page's width.
  view.resize(700, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
  EXPECT_LE(view.widget()->width(), 700);
}

TEST(AboutSheet, ShowsTheBundleTextsOrTheirStandIns) {
  const struct {
    std::optional<QString> version, build, copyright;
    const char* versionLine;
    const char* buildLine;
    QString copyrightLine;
  } cases[] = {
      {"1.2", "45", "© 2026 Someone", "Version 1.2", "Build 45", "© 2026 Someone"},
      {"1.2", std::nullopt, std::nullopt, "Version 1.2", "Build —", AboutSheet::kBuiltInCopyright},
      {std::nullopt, "7", "<b>not markup</b>", "Version —", "Build 7", "<b>not markup</b>"},
  };
  for (const auto& c : cases) {
    AboutSheet sheet(c.version, c.build, c.copyright);
    EXPECT_EQ(sheet.findChild<QLabel*>("aboutVersion")->text(), QString::fromUtf8(c.versionLine));
    EXPECT_EQ(sheet.findChild<QLabel*>("aboutBuild")->text(), QString::fromUtf8(c.buildLine));
    QLabel* copyright = sheet.findChild<QLabel*>("aboutCopyright");
    EXPECT_EQ(copyright->text(), c.copyrightLine);
    EXPECT_EQ(copyright->textFormat(), Qt::PlainText);
  }
  // A long copyright line wraps: the sheet stays 420 wide and grows taller.
  AboutSheet shortSheet("1", "1", "Short.");
  AboutSheet longSheet("1", "1", QString("A very long copyright line that goes on. ").repeated(8));
  shortSheet.adjustSize();
  longSheet.adjustSize();
  EXPECT_EQ(shortSheet.width(), 420);
  EXPECT_EQ(longSheet.width(), 420);
  EXPECT_GT(longSheet.height(), shortSheet.height());
  // The card is 372 wide: 24 points of margin on each side.
  EXPECT_EQ(longSheet.findChild<QWidget*>("aboutCard")->width(), 372);
}

}  // namespace
