#include "render/overlay_text.h"

#include "platform/system/font_catalog.h"
#include "platform/system/locked_cache.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

namespace tovalen::overlay {

namespace {

const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// Fonts are sized in points for a device of this resolution; every layer bitmap is a QImage of
// the same default resolution, so a point size computed from it draws at the pixel size asked.
double deviceDpi() {
  static const double dpi = QImage(1, 1, QImage::Format_RGBA8888_Premultiplied).logicalDpiY();
  return dpi > 0 ? dpi : 72.0;
}

// Sets the size, and asks for unhinted outlines: titles scale smoothly with the frame (a title at
// twice the size is the same picture twice as large) and glyphs are not run through hinting.
void setPixels(QFont& font, double pixels) {
  font.setPointSizeF(clampFontPixels(pixels) * 72.0 / deviceDpi());
  font.setHintingPreference(QFont::PreferNoHinting);
}

// A font name taken apart: an installed family, the member's style name when the name is a face's
// (empty: the nearest member), and the weight and slant it has or its style words ask for.
struct FontChoice {
  QString family;
  QString style;
  int weight = QFont::Normal;
  bool italic = false;
};

// The style words of PostScript font names ("Bold", "LightItalic", "BoldOblique", ...), longer
// words before the words they begin with.
struct StyleWord {
  std::string_view word;
  std::optional<QFont::Weight> weight;
  bool italic;
};
constexpr std::array<StyleWord, 20> kStyleWords{{
    {"ultralight", QFont::ExtraLight, false}, {"extralight", QFont::ExtraLight, false},
    {"semibold", QFont::DemiBold, false},    {"demibold", QFont::DemiBold, false},
    {"extrabold", QFont::ExtraBold, false},  {"ultrabold", QFont::ExtraBold, false},
    {"regular", QFont::Normal, false},       {"oblique", std::nullopt, true},
    {"italic", std::nullopt, true},          {"medium", QFont::Medium, false},
    {"normal", QFont::Normal, false},        {"roman", QFont::Normal, false},
    {"heavy", QFont::Black, false},          {"black", QFont::Black, false},
    {"light", QFont::Light, false},          {"thin", QFont::Thin, false},
    {"plain", QFont::Normal, false},         {"bold", QFont::Bold, false},
    {"book", QFont::Normal, false},          {"it", std::nullopt, true},
}};

// Reads STYLE as a run of style words; nothing when any part of it is not one.
std::optional<FontChoice> parseStyle(QString style) {
  FontChoice choice;
  style = style.toLower();
  while (!style.isEmpty()) {
    bool matched = false;
    for (const StyleWord& w : kStyleWords) {
      const QString word = QString::fromLatin1(w.word.data(), qsizetype(w.word.size()));
      if (!style.startsWith(word)) continue;
      if (w.weight) choice.weight = *w.weight;
      choice.italic = choice.italic || w.italic;
      style.remove(0, word.size());
      matched = true;
      break;
    }
    if (!matched) return std::nullopt;
  }
  return choice;
}

QString squeezed(const QString& s) {
  QString out = s.toLower();
  out.remove(QLatin1Char(' '));
  return out;
}

// The installed family whose name, without spaces, is NAME without spaces.
std::optional<QString> installedFamily(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  const QString wanted = squeezed(name);
  for (const QString& family : QFontDatabase::families()) {
    if (squeezed(family) == wanted) return family;
  }
  return std::nullopt;
}

// A face's name is looked up as the font picker looks it up: by PostScript name, the names of the
// family fontconfig substitutes for an absent one ("Helvetica-Bold") standing for that face's
// members. Other names are a family's, optionally with style words after a dash.
std::optional<FontChoice> chooseFont(const QString& rawName) {
  const QString name = rawName.trimmed();
  if (const auto face = FontCatalog::face(name)) return FontChoice{face->family, face->style, face->weight, face->italic};
  if (auto family = installedFamily(name)) return FontChoice{*family, {}, QFont::Normal, false};
  const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
  if (dash <= 0) return std::nullopt;
  auto family = installedFamily(name.left(dash));
  auto style = parseStyle(name.mid(dash + 1));
  if (!family || !style) return std::nullopt;
  style->family = *family;
  return style;
}

// Resolving walks the font database; the answer for a name (no font included) is kept for the
// life of the process.
std::optional<FontChoice> cachedFontChoice(const QString& name) {
  static LockedCache<QString, std::optional<FontChoice>> cache;
  return *cache.objectOrMake(name, [&] { return std::make_shared<const std::optional<FontChoice>>(chooseFont(name)); });
}

char32_t codePointAt(const QString& s, qsizetype i) {
  const QChar c = s.at(i);
  if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
    return QChar::surrogateToUcs4(c, s.at(i + 1));
  return c.unicode();
}

// Whether the cluster S[from, to) is an emoji: it starts with a pictograph or asks for emoji
// presentation (variation selector 16, a keycap), and does not ask for text presentation.
bool isEmojiCluster(const QString& s, qsizetype from, qsizetype to) {
  bool emoji = false;
  const char32_t first = codePointAt(s, from);
  if ((first >= 0x1F000 && first <= 0x1FAFF) || (first >= 0x2600 && first <= 0x27BF) ||
      (first >= 0x2300 && first <= 0x23FF) || (first >= 0x2B00 && first <= 0x2BFF))
    emoji = true;
  for (qsizetype i = from; i < to; ++i) {
    const char16_t u = s.at(i).unicode();
    if (u == 0xFE0E) return false;
    if (u == 0xFE0F || u == 0x20E3) emoji = true;
  }
  return emoji;
}

// How wide LINE of TEXT, set in FONT, is without the spaces it starts with (its natural width
// leaves out those it ends with; spaces are always set in FONT itself).
double inkWidth(const QTextLine& line, const QString& text, const QFontMetricsF& font) {
  int first = line.textStart();
  const int end = first + line.textLength();
  while (first < end && text.at(first).isSpace() && text.at(first) != QChar::LineSeparator) ++first;
  return line.naturalTextWidth() - font.horizontalAdvance(text.mid(line.textStart(), first - line.textStart()));
}

// Line breaks of every convention become Unicode line separators, which QTextLayout breaks at.
QString withLineSeparators(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (QChar& c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QChar::LineSeparator;
  }
  return text;
}

}  // namespace

double clampFontPixels(double pixels) {
  if (std::isnan(pixels)) return kMinFontPixels;
  return std::clamp(pixels, kMinFontPixels, kMaxFontPixels);
}

namespace {

// The font machinery under Qt (fontconfig, FreeType, HarfBuzz) sets itself up lazily, partly with
// lock-free steps of its own; the first text of the process is laid out and drawn once, alone, so
// that render threads only ever meet it set up.
void prepareFontsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    QImage scratch(16, 16, QImage::Format_RGBA8888_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(QPointF(0, 12), QStringLiteral("Ag \U0001F600"));
  });
}

}  // namespace

QFont systemFont(double pixels, bool bold) {
  prepareFontsOnce();
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  setPixels(font, pixels);  // detaches from the theme's font before anything else touches it
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setItalic(false);
  return font;
}

QFont resolveFont(const QString& name, double pixels) {
  prepareFontsOnce();
  const std::optional<FontChoice> choice = cachedFontChoice(name);
  if (!choice) return systemFont(pixels, true);
  QFont font(choice->family);
  if (!choice->style.isEmpty()) font.setStyleName(choice->style);
  setPixels(font, pixels);
  font.setWeight(QFont::Weight(choice->weight));
  font.setItalic(choice->italic);
  return font;
}

qint64 typewriterCount(const MediaTime& elapsed) {
  if (elapsed.isPositiveInfinity()) return std::numeric_limits<qint64>::max();
  if (!elapsed.isNumeric() || elapsed.value() <= 0) return 0;
  // floor(value / timescale * 20) in integers: 0.25 s is exactly 5 characters, never 4.
  const __int128 n = __int128(elapsed.value()) * 20 / elapsed.timescale();
  return n > std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max() : qint64(n);
}

QString firstCharacters(const QString& text, qint64 count) {
  if (count <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (qint64 i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    end = next;
  }
  return text.left(end);
}

TextBlock::TextBlock(const QString& rawText, const QFont& font, double width, bool wrap) {
  const QString text = withLineSeparators(rawText);
  layout_ = std::make_unique<QTextLayout>(text, font);

  QList<QTextLayout::FormatRange> emojiRuns;
  QFont emojiFont(kEmojiFamily);
  emojiFont.setPointSizeF(font.pointSizeF());
  emojiFont.setHintingPreference(font.hintingPreference());
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype from = 0, to; from < text.size(); from = to) {
    to = finder.toNextBoundary();
    if (to <= from) break;
    if (!isEmojiCluster(text, from, to)) continue;
    if (!emojiRuns.isEmpty() && emojiRuns.last().start + emojiRuns.last().length == from) {
      emojiRuns.last().length += int(to - from);
      continue;
    }
    QTextLayout::FormatRange run;
    run.start = int(from);
    run.length = int(to - from);
    run.format.setFont(emojiFont);
    emojiRuns.append(run);
  }
  layout_->setFormats(emojiRuns);

  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
  option.setAlignment(wrap ? Qt::AlignHCenter : Qt::AlignLeft);
  layout_->setTextOption(option);
  layout_->setCacheEnabled(true);
  const double lineWidth = wrap ? std::max(width, 0.0) : 1e7;
  const QFontMetricsF metrics(font);
  layout_->beginLayout();
  for (double y = 0; !text.isEmpty();) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    line.setLeadingIncluded(true);
    line.setLineWidth(lineWidth);
    // Lines break between words. A line wider than the box holds one word, after the spaces a
    // paragraph may start with: when that word alone is wider, the line is laid out again,
    // broken inside the word where the box ends. (Qt's own "word boundary or anywhere" also
    // breaks inside a word that fits the box whenever the spaces before it do not.)
    if (wrap && line.naturalTextWidth() > lineWidth && inkWidth(line, text, metrics) > lineWidth) {
      option.setWrapMode(QTextOption::WrapAnywhere);
      layout_->setTextOption(option);
      line.setLineWidth(lineWidth);
      option.setWrapMode(QTextOption::WordWrap);
      layout_->setTextOption(option);
    }
    line.setPosition(QPointF(0, y));
    y += line.height();
    height_ = y;
    naturalWidth_ = std::max(naturalWidth_, line.naturalTextWidth());
  }
  layout_->endLayout();
  // Glyphs may reach past their advance and line box (italics, accents, emoji); a quarter of the
  // size, plus antialiasing, holds them.
  overhang_ = 0.25 * font.pointSizeF() * deviceDpi() / 72.0 + 2;
}

TextBlock::~TextBlock() = default;

QStringList TextBlock::lines() const {
  QStringList out;
  const QString& text = layout_->text();
  for (int i = 0; i < layout_->lineCount(); ++i) {
    const QTextLine line = layout_->lineAt(i);
    out.append(text.mid(line.textStart(), line.textLength()));
  }
  return out;
}

QRectF TextBlock::inkBounds(const QPointF& topLeft, double maxHeight) const {
  QRectF r;
  for (int i = 0; i < layout_->lineCount(); ++i) {
    const QTextLine line = layout_->lineAt(i);
    if (line.y() + line.height() > maxHeight) break;
    r |= line.naturalTextRect().adjusted(-overhang_, -overhang_, overhang_, overhang_).translated(topLeft);
  }
  return r;
}

void TextBlock::draw(QPainter& painter, const QPointF& topLeft, const QColor& color, double maxHeight) const {
  painter.save();
  painter.setPen(color);
  for (int i = 0; i < layout_->lineCount(); ++i) {
    const QTextLine line = layout_->lineAt(i);
    if (line.y() + line.height() > maxHeight) break;
    line.draw(&painter, topLeft);
  }
  painter.restore();
}

}  // namespace tovalen::overlay
