#include "platform/system/font_catalog.h"
#include "ui/kit/pro_font_picker.h"

#include "kit_test_support.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tovalen;

namespace {

bool hasMember(const std::vector<FontCatalog::Member>& list, const QString& postscriptName) {
  for (const auto& m : list) {
    if (m.postscriptName == postscriptName) return true;
  }
  return false;
}

}  // namespace

TEST(FontCatalogTest, FamiliesMembersAndTheHelveticaAlias) {
  const QStringList families = FontCatalog::families();
  EXPECT_TRUE(families.contains(QStringLiteral("Liberation Sans")));
  QStringList unique = families;
  EXPECT_EQ(unique.removeDuplicates(), 0);
  // Listed by name, as a font menu lists them, whatever order fontconfig keeps.
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  })) << families.join(QStringLiteral(", ")).toStdString();

  const std::optional<QString> helvetica = FontCatalog::resolveFamily(QStringLiteral("Helvetica"));
  ASSERT_TRUE(helvetica.has_value());
  EXPECT_TRUE(families.contains(*helvetica)) << helvetica->toStdString();
  EXPECT_FALSE(FontCatalog::resolveFamily(QStringLiteral("Surely No Such Family")).has_value());
  EXPECT_FALSE(FontCatalog::members(QStringLiteral("Surely No Such Family")).has_value());

  const auto members = FontCatalog::members(QStringLiteral("Liberation Sans"));
  ASSERT_TRUE(members.has_value());
  ASSERT_GE(members->size(), 4u);
  EXPECT_EQ(members->front(), (FontCatalog::Member{QStringLiteral("LiberationSans"), QStringLiteral("Regular")}));
  EXPECT_TRUE(hasMember(*members, QStringLiteral("LiberationSans-BoldItalic")));

  EXPECT_EQ(FontCatalog::familyOf(QStringLiteral("LiberationSans-Bold")), QStringLiteral("Liberation Sans"));
  EXPECT_FALSE(FontCatalog::familyOf(QString()).has_value());
  EXPECT_FALSE(FontCatalog::familyOf(QStringLiteral("NoSuchFace-Bold")).has_value());
  // The alias's "Family-Style" names find the substituted face's member.
  EXPECT_EQ(FontCatalog::familyOf(QStringLiteral("Helvetica-Bold")), helvetica);
  EXPECT_EQ(FontCatalog::face(QStringLiteral("Helvetica-Bold"))->weight, 700);
  EXPECT_EQ(FontCatalog::installedName(QStringLiteral("Helvetica-Bold")), QStringLiteral("LiberationSans-Bold"));
  EXPECT_EQ(FontCatalog::installedName(QStringLiteral("LiberationSans-Italic")), QStringLiteral("LiberationSans-Italic"));
  EXPECT_FALSE(FontCatalog::installedName(QStringLiteral("NoSuchFace-Bold")).has_value());

  // Faces that cannot draw their own name: emoji (no letters) and symbol faces, where installed.
  const QSet<QString> unreadable = FontCatalog::familiesThatCannotDrawTheirNames();
  EXPECT_FALSE(unreadable.contains(QStringLiteral("Liberation Sans")));
  EXPECT_FALSE(unreadable.contains(QStringLiteral("DejaVu Sans")));
  for (const char* symbols : {"Noto Color Emoji", "Standard Symbols PS", "D050000L"}) {
    if (families.contains(QLatin1String(symbols))) {
      EXPECT_TRUE(unreadable.contains(QLatin1String(symbols))) << symbols;
    }
  }
}

TEST(ProFontPickerTest, RoundTripsAPostScriptName) {
  int changes = 0;
  ProFontPicker picker(QStringLiteral("LiberationSans-Bold"), [&] { ++changes; });
  picker.show();
  EXPECT_EQ(picker.selectedFamily(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(picker.selectedFontName(), QStringLiteral("LiberationSans-Bold"));
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(hasMember(picker.availableStyles(), QStringLiteral("LiberationSans-Bold")));
  EXPECT_EQ(picker.stylePicker()->currentText(), QStringLiteral("Bold"));
  EXPECT_EQ(picker.familyPicker()->currentText(), QStringLiteral("Liberation Sans"));

  // The face the name stands for is the one drawn.
  const QFontInfo info(ProFontPicker::fontFor(picker.selectedFontName(), 14));
  EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans"));
  EXPECT_TRUE(info.bold());

  // Choosing another style writes its PostScript name and runs the action.
  const int italic = picker.stylePicker()->findData(QStringLiteral("LiberationSans-Italic"));
  ASSERT_GE(italic, 0);
  picker.stylePicker()->setCurrentIndex(italic);
  emit picker.stylePicker()->activated(italic);
  EXPECT_EQ(picker.selectedFontName(), QStringLiteral("LiberationSans-Italic"));
  EXPECT_EQ(changes, 1);
}

// The default text face is "Helvetica-Bold", which this machine draws with the face standing in
// for Helvetica: the picker shows that face's bold member, changes nothing by itself, and its
// other styles are chosen as with any family.
TEST(ProFontPickerTest, TheHelveticaDefaultShowsAndChangesItsStyle) {
  int changes = 0;
  ProFontPicker picker(QStringLiteral("Helvetica-Bold"), [&] { ++changes; });
  picker.show();
  const std::optional<QString> family = FontCatalog::resolveFamily(QStringLiteral("Helvetica"));
  ASSERT_TRUE(family.has_value());
  EXPECT_EQ(picker.familyPicker()->currentText(), *family);
  EXPECT_EQ(picker.selectedFontName(), QStringLiteral("Helvetica-Bold"));
  EXPECT_EQ(picker.stylePicker()->currentText(), QStringLiteral("Bold"));
  EXPECT_EQ(changes, 0);
  // The owner's binding written again (the inspector's refresh) keeps the style shown.
  picker.setSelectedFontName(QStringLiteral("Helvetica-Bold"));
  EXPECT_EQ(picker.stylePicker()->currentText(), QStringLiteral("Bold"));

  for (const QString& style : {QStringLiteral("Italic"), QStringLiteral("Regular")}) {
    const int row = picker.stylePicker()->findText(style);
    ASSERT_GE(row, 0) << style.toStdString();
    picker.stylePicker()->setCurrentIndex(row);
    emit picker.stylePicker()->activated(row);
    EXPECT_EQ(picker.selectedFontName(), picker.stylePicker()->itemData(row).toString());
    EXPECT_EQ(FontCatalog::face(picker.selectedFontName())->italic, style == QStringLiteral("Italic"));
    EXPECT_EQ(picker.stylePicker()->currentText(), style);
  }
  EXPECT_EQ(changes, 2);
}

// A face that cannot draw its own name shows it in the interface's face; the others in their own.
TEST(ProFontPickerTest, SymbolFacesNameThemselvesInTheInterfaceFace) {
  ProFontPicker picker(QStringLiteral("LiberationSans"));
  const QSet<QString> unreadable = FontCatalog::familiesThatCannotDrawTheirNames();
  int symbolRows = 0;
  for (int row = 0; row < picker.familyPicker()->count(); ++row) {
    const QString family = picker.familyPicker()->itemText(row);
    const QFont shown = picker.familyPicker()->itemData(row, Qt::FontRole).value<QFont>();
    if (unreadable.contains(family)) {
      ++symbolRows;
      EXPECT_NE(shown.family(), family) << family.toStdString();
    } else {
      EXPECT_EQ(shown.family(), family) << family.toStdString();
    }
  }
  // The family list as its pop-up shows it, for a person to look at.
  picker.show();
  picker.familyPicker()->showPopup();
  QWidget* popup = picker.familyPicker()->view()->window();
  QDir().mkpath(QStringLiteral(TOVALEN_KIT_PICTURES));
  EXPECT_TRUE(kit_test::render(*popup, 2).save(QStringLiteral(TOVALEN_KIT_PICTURES "/font_families@2x.png")));
  picker.familyPicker()->hidePopup();
  if (symbolRows == 0) GTEST_SKIP() << "no symbol or emoji face is installed (fonts-noto-color-emoji)";
}

TEST(ProFontPickerTest, UnknownOrEmptyNamesTakeTheFirstHelveticaMember) {
  const auto helvetica = FontCatalog::members(QStringLiteral("Helvetica"));
  ASSERT_TRUE(helvetica.has_value() && !helvetica->empty());
  for (const QString& name : {QString(), QStringLiteral("NoSuchFace-Regular")}) {
    int changes = 0;
    ProFontPicker picker(name, [&] { ++changes; });
    EXPECT_EQ(picker.selectedFamily(), QStringLiteral("Helvetica"));
    picker.show();
    EXPECT_EQ(picker.selectedFamily(), QStringLiteral("Helvetica"));
    EXPECT_EQ(picker.selectedFontName(), helvetica->front().postscriptName);
    EXPECT_EQ(changes, 1);
  }
}

TEST(ProFontPickerTest, FamilySwitchesTakeTheFirstMemberEachTime) {
  int changes = 0;
  ProFontPicker picker(QStringLiteral("LiberationSans-Bold"), [&] { ++changes; });
  picker.show();
  const auto serif = FontCatalog::members(QStringLiteral("Liberation Serif"));
  ASSERT_TRUE(serif.has_value());
  picker.setSelectedFamily(QStringLiteral("Liberation Serif"));
  EXPECT_EQ(picker.selectedFontName(), serif->front().postscriptName);
  picker.setSelectedFamily(QStringLiteral("Liberation Sans"));
  EXPECT_EQ(picker.selectedFontName(), QStringLiteral("LiberationSans"));  // not the bold face again
  EXPECT_EQ(changes, 2);

  // A family that is not installed leaves the styles and the selection as they were.
  const auto before = picker.availableStyles();
  picker.setSelectedFamily(QStringLiteral("Surely No Such Family"));
  EXPECT_EQ(picker.availableStyles(), before);
  EXPECT_EQ(picker.selectedFontName(), QStringLiteral("LiberationSans"));

  // Every family the catalogue lists, in its order.
  EXPECT_EQ(picker.families(), FontCatalog::families());
  EXPECT_EQ(picker.familyPicker()->count(), picker.families().size());
}
