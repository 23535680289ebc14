#include "overlay_test_support.h"
#include "platform/system/font_catalog.h"
#include "render/overlay_text.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace tovalen;
using namespace tovalen::overlaytest;

namespace {

TEST(OverlayText, TypewriterCountsTwentyCharactersASecondExactly) {
  struct Case {
    MediaTime elapsed;
    qint64 count;
  };
  const Case cases[] = {
      {at(0.1), 2},
      {at(0.24), 4},
      {at(0.25), 5},
      // 0.35 s - 0.1 s is 0.24999999999999997 in doubles; exactly it is a quarter second.
      {at(0.35) - at(0.1), 5},
      {MediaTime::make(1, 3), 6},
      {MediaTime::zero(), 0},
      {at(-1), 0},
      {MediaTime::invalid(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(overlay::typewriterCount(c.elapsed), c.count) << c.elapsed.seconds();
}

TEST(OverlayText, TypewriterCountsUserPerceivedCharacters) {
  const QString family = QString::fromUtf8("a\U0001F468\u200D\U0001F469\u200D\U0001F467b\u00E9\u0301c");
  EXPECT_EQ(overlay::firstCharacters(family, 2), QString::fromUtf8("a\U0001F468\u200D\U0001F469\u200D\U0001F467"));
  EXPECT_EQ(overlay::firstCharacters(family, 4), QString::fromUtf8("a\U0001F468\u200D\U0001F469\u200D\U0001F467b\u00E9\u0301"));
  EXPECT_EQ(overlay::firstCharacters(family, 99), family);
  EXPECT_EQ(overlay::firstCharacters(family, 0), QString());
}

TEST(OverlayText, TypewriterTitleIsTheShorterTitleDrawnPlainly) {
  EditorTrack typed = textTrack(QStringLiteral("Hello world"));
  typed.isTypewriter = true;
  typed.backgroundColor = RGBColor{0, 0, 0.5, 0.5};
  typed.startTimeInTimeline = at(0.1);
  EditorTrack plain = textTrack(QStringLiteral("Hello"));
  plain.backgroundColor = typed.backgroundColor;
  const auto shown = drawTextLayer(typed, smallFrame(), at(0.35));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(sameLayer(shown, drawTextLayer(plain, smallFrame(), at(0))));
  // Before its start a typewriter shows nothing but its box.
  EditorTrack boxOnly = plain;
  boxOnly.textPayload = QString();
  EXPECT_TRUE(sameLayer(drawTextLayer(typed, smallFrame(), at(0.1)), drawTextLayer(boxOnly, smallFrame(), at(0))));
}

TEST(OverlayText, NothingToShowGivesNoLayer) {
  EditorTrack none = textTrack(QStringLiteral("x"));
  none.textPayload.reset();
  EXPECT_FALSE(drawTextLayer(none, smallFrame(), at(0)));
  EXPECT_FALSE(drawTextLayer(textTrack(QString()), smallFrame(), at(0)));
}

TEST(OverlayText, MarkupIsDrawnLiterally) {
  // Drawn as rich text these would both be a bare "x"; as plain text they show every bracket.
  const QImage tagged = placed(*drawTextLayer(textTrack(QStringLiteral("<b>x</b>")), smallFrame(), at(0)), 320, 180);
  const QImage bare = placed(*drawTextLayer(textTrack(QStringLiteral("x")), smallFrame(), at(0)), 320, 180);
  EXPECT_GT(inkRect(tagged).width(), 5 * inkRect(bare).width());
  const QImage image = placed(*drawTextLayer(textTrack(QStringLiteral("<img src=\"/etc/hostname\">")), smallFrame(), at(0)), 320, 180);
  EXPECT_GT(inkRect(image).width(), 10 * inkRect(bare).width());
}

TEST(OverlayText, FontSizeFollowsTheProjectScale) {
  EditorTrack t = textTrack(QStringLiteral("H"), 36, {0.9, 0.9});
  const QRect k1 = inkRect(placed(*drawTextLayer(t, frameOf(320, 180, 320, 180), at(0)), 320, 180));
  const QRect k2 = inkRect(placed(*drawTextLayer(t, frameOf(640, 360, 320, 180), at(0)), 640, 360));
  // DejaVu Sans Bold's capitals are 0.729 em tall.
  EXPECT_NEAR(k1.height(), 0.729 * 36, 1.5);
  EXPECT_NEAR(k2.height(), 0.729 * 72, 1.5);
}

TEST(OverlayText, FontSizeIsClampedToWhatCanBeDrawn) {
  const auto huge = drawTextLayer(textTrack(QStringLiteral("W"), 1e12), smallFrame(), at(0));
  ASSERT_TRUE(huge);
  EXPECT_LE(huge->image.width(), 320);
  EXPECT_LE(huge->image.height(), 180);
  EXPECT_TRUE(sameLayer(huge, drawTextLayer(textTrack(QStringLiteral("W"), overlay::kMaxFontPixels), smallFrame(), at(0))));
  EXPECT_EQ(overlay::clampFontPixels(std::numeric_limits<double>::quiet_NaN()), overlay::kMinFontPixels);
  EXPECT_EQ(overlay::clampFontPixels(-3), overlay::kMinFontPixels);
  EXPECT_TRUE(drawTextLayer(textTrack(QStringLiteral("W"), std::numeric_limits<double>::quiet_NaN()), smallFrame(), at(0)));
}

TEST(OverlayText, FontNamesResolveToInstalledFamilies) {
  struct Case {
    QString name;
    QString family;  // empty: the bold system font
    QFont::Weight weight;
    bool italic;
  };
  const QString dejavu = QStringLiteral("DejaVu Sans");
  // "Helvetica" is drawn with the face the font picker shows for it (Liberation Sans here).
  const QString helvetica = FontCatalog::resolveFamily(QStringLiteral("Helvetica")).value_or(QString());
  const Case cases[] = {
      {QStringLiteral("DejaVuSans-Bold"), dejavu, QFont::Bold, false},
      {QStringLiteral("DejaVuSans-BoldOblique"), dejavu, QFont::Bold, true},
      {QStringLiteral("DejaVuSans-ExtraLight"), dejavu, QFont::ExtraLight, false},
      {QStringLiteral("DejaVuSans"), dejavu, QFont::Normal, false},
      {QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Serif"), QFont::Normal, false},
      {QStringLiteral("DejaVuSerif-Italic"), QStringLiteral("DejaVu Serif"), QFont::Normal, true},
      {QStringLiteral("Helvetica-Bold"), helvetica, QFont::Bold, false},
      {QStringLiteral("Helvetica"), helvetica, helvetica.isEmpty() ? QFont::Bold : QFont::Normal, false},
      {QStringLiteral("DejaVuSans-Wobbly"), QString(), QFont::Bold, false},
      {QStringLiteral("NoSuchFont"), QString(), QFont::Bold, false},
      {QString(), QString(), QFont::Bold, false},
  };
  const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  for (const Case& c : cases) {
    const QFont f = overlay::resolveFont(c.name, 30);
    EXPECT_EQ(f.family(), c.family.isEmpty() ? system : c.family) << c.name.toStdString();
    EXPECT_EQ(f.weight(), c.weight) << c.name.toStdString();
    EXPECT_EQ(f.italic(), c.italic) << c.name.toStdString();
    EXPECT_EQ(QFontInfo(f).pixelSize(), 30) << c.name.toStdString();
  }
}

// The rows of IMAGE with ink, as runs from the top: one per line of text.
int inkBands(const QImage& image) {
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < image.height(); ++y) {
    const QRect row = inkRect(image.copy(0, y, image.width(), 1));
    if (!row.isEmpty() && !inBand) ++bands;
    inBand = !row.isEmpty();
  }
  return bands;
}

// A new title's face, "Helvetica-Bold", is the one the font picker shows for it: the bold member
// of the face standing in for Helvetica, not the bold system font. In a portrait project its
// 162 px box holds "Unsaved" whole, and a shape's label is set in that face too.
TEST(OverlayText, TheDefaultFaceIsTheOneThePickerShows) {
  const std::optional<QString> standIn = FontCatalog::installedName(QStringLiteral("Helvetica-Bold"));
  if (!standIn) GTEST_SKIP() << "no face stands in for Helvetica";
  const FrameGeometry portrait = frameOf(1080, 1920, 1080, 1920);
  EditorTrack title = textTrack(QStringLiteral("Unsaved changes"), 36, {0.15, 0.08});
  title.fontName = EditorTrack().fontName;
  EditorTrack named = title;
  named.fontName = *standIn;
  const auto drawn = drawTextLayer(title, portrait, at(0));
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(sameLayer(drawn, drawTextLayer(named, portrait, at(0))));
  EXPECT_EQ(inkBands(drawn->image), 2);
  EXPECT_LE(inkRect(drawn->image).width(), 162);

  EditorTrack shape = shapeTrack(ShapeType::rectangle, 3, {0.15, 0.08});
  shape.textPayload = title.textPayload;
  shape.fontSize = 36;
  EditorTrack namedShape = shape;
  namedShape.fontName = *standIn;
  EXPECT_TRUE(sameLayer(drawShapeLayer(shape, portrait, at(0)), drawShapeLayer(namedShape, portrait, at(0))));
}

// Lines break between words; a word is broken only where it alone is wider than the box, and
// then only that word. Every line fits the box, and the lines together are the text.
TEST(OverlayText, LinesBreakBetweenWordsAndInsideAWordOnlyWhenItAloneIsTooWide) {
  const QFont font = overlay::resolveFont(QStringLiteral("DejaVuSans-Bold"), 40);
  const QFontMetricsF metrics(font);
  const auto wide = [&](const char* s) { return metrics.horizontalAdvance(QString::fromUtf8(s)); };
  const QString ls(QChar::LineSeparator);
  struct Case {
    const char* name;
    QString text;
    double width;
    QStringList lines;  // empty: only checked to fit and to add up to the text
  };
  const Case cases[] = {
      {"a portrait box a little wider than the first word", QStringLiteral("Unsaved changes"), wide("Unsaved") + 4,
       {QStringLiteral("Unsaved "), QStringLiteral("changes")}},
      {"spaces before the first word do not cut it", QStringLiteral("  Unsaved  changes  "), wide("Unsaved") + 4, {}},
      {"three words, two to a line", QStringLiteral("Save the project"), wide("Save the") + 4,
       {QStringLiteral("Save the "), QStringLiteral("project")}},
      {"a line break of the text stays", QStringLiteral("One\nTwo"), 1000, {QStringLiteral("One") + ls, QStringLiteral("Two")}},
      {"one word wider than the box", QStringLiteral("Antidisestablishment"), wide("Antidis") + 2, {}},
      {"a long word among short ones", QStringLiteral("An Antidisestablishment vote"), wide("Antidis") + 2, {}},
      {"Japanese without spaces", QStringLiteral("保存されていない変更があります"), 3.5 * 40, {}},
  };
  for (const Case& c : cases) {
    const overlay::TextBlock block(c.text, font, c.width, true);
    const QStringList lines = block.lines();
    if (!c.lines.isEmpty()) {
      EXPECT_EQ(lines, c.lines) << c.name;
    }
    QString joined = lines.join(QString());
    EXPECT_EQ(joined.replace(ls, QStringLiteral("\n")), c.text) << c.name;
    const QRegularExpression space(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList shownWords;
    for (const QString& line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), c.width + 0.5) << c.name << ": " << line.toStdString();
      shownWords += line.split(space, Qt::SkipEmptyParts);
    }
    // A word no wider than the box is never cut.
    for (const QString& word : c.text.split(space, Qt::SkipEmptyParts)) {
      if (metrics.horizontalAdvance(word) <= c.width) {
        EXPECT_TRUE(shownWords.contains(word)) << c.name << ": " << word.toStdString();
      }
    }
    // Spaces a paragraph starts with may reach past the box's edge; nothing else does.
    if (!c.text.startsWith(QLatin1Char(' '))) {
      EXPECT_LE(block.naturalWidth(), c.width + 0.5) << c.name;
    }
  }
}

// Chinese and Japanese titles in a face without those characters (the default "Helvetica", a
// named Latin face) are set from the installed CJK face, never as empty boxes.
TEST(OverlayText, ChineseAndJapaneseFindAFace) {
  for (const QString& name : {QStringLiteral("Helvetica"), QStringLiteral("DejaVuSans-Bold"), QString()}) {
    for (const QString& text : {QStringLiteral("未保存的更改"), QStringLiteral("保存されていない変更")}) {
      QTextLayout layout(text, overlay::resolveFont(name, 40));
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      int glyphs = 0;
      for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
          EXPECT_NE(glyph, 0u) << name.toStdString() << " " << text.toStdString() << " in "
                               << run.rawFont().familyName().toStdString();
          ++glyphs;
        }
      }
      EXPECT_EQ(glyphs, text.size()) << name.toStdString();
    }
  }
}

TEST(OverlayText, ShortTitleKeepsItsBoxAndSitsAtItsTop) {
  EditorTrack t = textTrack(QStringLiteral("Hi"), 20, {0.5, 0.5});
  t.backgroundColor = RGBColor{0, 0, 1, 1};
  const QImage img = placed(*drawTextLayer(t, smallFrame(), at(0)), 320, 180);
  // The box is 160 x 90 about the centre: columns 80..239, rows 45..134.
  EXPECT_EQ(inkRect(img, 254), QRect(80, 45, 160, 90));
  EXPECT_EQ(pixel(img, 160, 130), (std::array<int, 4>{0, 0, 255, 255})) << "no text near the bottom";
  const QRect white = [&] {
    QRect r;
    for (int y = 45; y < 135; ++y)
      for (int x = 80; x < 240; ++x)
        if (pixel(img, x, y)[0] > 128) r |= QRect(x, y, 1, 1);
    return r;
  }();
  EXPECT_LT(white.top(), 45 + 10);
  EXPECT_NEAR(white.center().x(), 160, 2) << "centred";
}

TEST(OverlayText, TallTitleGrowsItsBoxAboutTheCentre) {
  EditorTrack t = textTrack(QStringLiteral("one two three four five six seven"), 20, {0.3, 0.1});
  t.backgroundColor = RGBColor{0, 0, 1, 1};
  const QImage img = placed(*drawTextLayer(t, smallFrame(), at(0)), 320, 180);
  const QRect box = inkRect(img, 254);
  EXPECT_EQ(box.width(), 96);
  EXPECT_GT(box.height(), 60) << "several lines of 20 px";
  EXPECT_NEAR(box.top() + box.height() / 2.0, 90, 1);
}

}  // namespace

// Titles without the typewriter are set once and reused; a typewriter title that has revealed
// everything is set afresh every time. Each title drawn after the others, which differ from it
// in one thing, must still be its own.
TEST(OverlayText, ASetTitleIsReusedOnlyForTheSameTitle) {
  std::vector<std::pair<const char*, EditorTrack>> titles;
  const EditorTrack base = textTrack(QStringLiteral("Reused"), 24);
  titles.emplace_back("base", base);
  EditorTrack t = base;
  t.textPayload = QStringLiteral("Reuse");
  titles.emplace_back("text", t);
  t = base;
  t.fontSize = 25;
  titles.emplace_back("size", t);
  t = base;
  t.fontName = QStringLiteral("DejaVuSerif");
  titles.emplace_back("font", t);
  t = base;
  t.textColor = RGBColor{1, 0, 0, 1};
  titles.emplace_back("colour", t);
  t = base;
  t.backgroundColor = RGBColor{0, 0, 1, 0.5};
  titles.emplace_back("background", t);
  t = base;
  t.boxSize = {0.5, 0.3};
  titles.emplace_back("box", t);
  t = base;
  t.normalizedTextPosition = {0.5, 0.4};
  titles.emplace_back("position", t);
  for (const FrameGeometry& frame : {smallFrame(), frameOf(640, 360, 320, 180)})
    for (auto& [what, title] : titles) {
      EditorTrack typed = title;
      typed.isTypewriter = true;
      EXPECT_TRUE(sameLayer(drawTextLayer(title, frame, at(100)), drawTextLayer(typed, frame, at(100))))
          << what << " at " << frame.output.width();
    }
}
