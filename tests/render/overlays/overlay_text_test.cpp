#include "overlay_test_support.h"
#include "render/overlay_text.h"

#include <QFontDatabase>
#include <QFontInfo>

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
  const Case cases[] = {
      {QStringLiteral("DejaVuSans-Bold"), dejavu, QFont::Bold, false},
      {QStringLiteral("DejaVuSans-BoldOblique"), dejavu, QFont::Bold, true},
      {QStringLiteral("DejaVuSans-ExtraLight"), dejavu, QFont::ExtraLight, false},
      {QStringLiteral("DejaVuSans"), dejavu, QFont::Normal, false},
      {QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Serif"), QFont::Normal, false},
      {QStringLiteral("DejaVuSerif-Italic"), QStringLiteral("DejaVu Serif"), QFont::Normal, true},
      {QStringLiteral("Helvetica-Bold"), QString(), QFont::Bold, false},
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
