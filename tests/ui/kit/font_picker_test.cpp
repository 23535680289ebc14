#include "platform/system/font_catalog.h"
#include "ui/kit/pro_font_picker.h"

#include <QComboBox>
#include <QFontInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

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
