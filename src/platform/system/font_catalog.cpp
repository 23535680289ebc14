/*
 * Answers questions about the installed fonts by querying fontconfig and copying the results into
 * Qt strings and plain structs. Family questions go through resolveLocked, which accepts an
 * installed name or follows an alias to the family that stands in for it. PostScript name
 * questions go through installedNameLocked, which tries the exact name first and then reads it as
 * an alias family plus a style. Each public function takes the single lock once, and the helpers
 * below it rely on that lock being held.
 */
#include "platform/system/font_catalog.h"

#include <fontconfig/fontconfig.h>

#include <QSet>

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>

namespace tovalen::FontCatalog {

namespace {

// fontconfig's own configuration is initialised once and used under one lock: its calls are not
// all safe to make from several threads at once.
std::mutex& lock() {
  // This mutex is not recursive, so code that already holds it must call the Locked helpers;
  // calling a public function from there would deadlock.
  static std::mutex m;
  return m;
}

FcConfig* config() {
  // FcConfigGetCurrent adds no reference, so the pointer is borrowed from the library and is not
  // destroyed here.
  static FcConfig* c = [] {
    FcInit();
    return FcConfigGetCurrent();
  }();
  return c;
}

// These deleters let every early return free what fontconfig allocated. Strings and character sets
// read out of a pattern belong to it and die with it, which is why stringOf returns a copy.
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;
using ObjectSet = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;

QString stringOf(FcPattern* p, const char* object, int index = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(p, object, index, &value) != FcResultMatch || !value) return {};
  return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

int intOf(FcPattern* p, const char* object, int fallback) {
  int value = fallback;
  // The result can be ignored: when the property is missing or not a number, fontconfig leaves
  // value untouched and the fallback is returned.
  FcPatternGetInteger(p, object, 0, &value);
  return value;
}

// The patterns returned carry only the properties named in objects, so one that a caller reads but
// did not ask for looks missing and turns into an empty string or a fallback.
FontSet list(FcPattern* pattern, std::initializer_list<const char*> objects) {
  ObjectSet os(FcObjectSetCreate());
  for (const char* o : objects) FcObjectSetAdd(os.get(), o);
  return FontSet(FcFontList(config(), pattern, os.get()));
}

// Listing applies no substitution rules, so a name known only as an alias is not installed by this
// test.
bool installedLocked(const QString& family) {
  Pattern pattern(FcPatternCreate());
  // The temporary UTF-8 bytes last until the end of this statement, which is enough because the
  // pattern keeps its own copy.
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
  FontSet set = list(pattern.get(), {FC_FAMILY});
  return set && set->nfont > 0;
}

std::optional<QString> resolveLocked(const QString& family) {
  if (family.isEmpty()) return std::nullopt;
  if (installedLocked(family)) return family;
  // A name the configuration knows as an alias (its rules put another family in its place with a
  // strong or "same" binding: the metric-compatible faces) is drawn with the face fontconfig
  // matches for it. Any other name only gets the weak generic fall-backs: no such family.
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
  FcConfigSubstitute(config(), pattern.get(), FcMatchPattern);
  bool aliased = false;
  // Starts at 1 because, when no rule puts a family in front, index 0 is the requested name
  // itself, added with a strong binding; counting it would make every name an alias. A list of the
  // name plus weak fall-backs leaves aliased false, while the name followed by a "same" family
  // sets it.
  for (int i = 1;; ++i) {
    FcValue value;
    FcValueBinding binding;
    if (FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) != FcResultMatch) break;
    if (binding != FcValueBindingWeak) aliased = true;
  }
  if (!aliased) return std::nullopt;
  // FcFontMatch expects both substitutions to have been applied, the configuration's rules first
  // and then these defaults.
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config(), pattern.get(), &result));
  if (!match) return std::nullopt;
  const QString matched = stringOf(match.get(), FC_FAMILY);
  // Callers list faces by the returned name, so it has to be one that a plain listing finds.
  if (matched.isEmpty() || !installedLocked(matched)) return std::nullopt;
  return matched;
}

// Nothing means the family could not be resolved or listed; an empty vector means it was found but
// none of its faces can be chosen by name.
std::optional<std::vector<Member>> membersLocked(const QString& family) {
  const std::optional<QString> resolved = resolveLocked(family);
  if (!resolved) return std::nullopt;
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(resolved->toUtf8().constData()));
  FontSet set = list(pattern.get(), {FC_POSTSCRIPT_NAME, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH});
  if (!set) return std::nullopt;
  struct Entry {
    int width, weight, slant;
    Member member;
  };
  std::vector<Entry> entries;
  // When several faces share a PostScript name, the first one listed is kept.
  QSet<QString> seen;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    Member m{stringOf(p, FC_POSTSCRIPT_NAME), stringOf(p, FC_STYLE)};
    // A face without a PostScript name or a style name cannot be chosen by name: skipped.
    if (m.postscriptName.isEmpty() || m.displayName.isEmpty() || seen.contains(m.postscriptName)) continue;
    seen.insert(m.postscriptName);
    entries.push_back({intOf(p, FC_WIDTH, FC_WIDTH_NORMAL), intOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR),
                       intOf(p, FC_SLANT, FC_SLANT_ROMAN), m});
  }
  // Orders by width, then weight, then slant, on fontconfig's scales: Regular (100, 80, 0) comes
  // before Italic (100, 80, 100), then Bold (100, 200, 0). The PostScript name settles ties, so
  // the order does not depend on the listing.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.width, a.weight, a.slant, a.member.postscriptName) <
           std::tie(b.width, b.weight, b.slant, b.member.postscriptName);
  });
  std::vector<Member> out;
  for (Entry& e : entries) out.push_back(std::move(e.member));
  return out;
}

Face faceOf(FcPattern* p) {
  Face f{stringOf(p, FC_FAMILY), stringOf(p, FC_STYLE)};
  // Converts from fontconfig's weight scale to OpenType's: 80 becomes 400 and 200 becomes 700.
  f.weight = FcWeightToOpenType(intOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR));
  // Oblique faces count as italic too.
  f.italic = intOf(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  return f;
}

// The installed faces whose PostScript name is POSTSCRIPTNAME.
FontSet facesNamedLocked(const QString& postscriptName) {
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME,
                     reinterpret_cast<const FcChar8*>(postscriptName.toUtf8().constData()));
  // These are the properties faceOf reads; the two have to change together.
  return list(pattern.get(), {FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT});
}

// The installed face POSTSCRIPTNAME stands for, by its PostScript name (see installedName()).
std::optional<QString> installedNameLocked(const QString& postscriptName) {
  if (postscriptName.isEmpty()) return std::nullopt;
  if (FontSet set = facesNamedLocked(postscriptName); set && set->nfont > 0) return postscriptName;
  // "Family-Style" of a family known only by its alias.
  const qsizetype dash = postscriptName.indexOf(QLatin1Char('-'));
  // Splits at the first dash: "Alias-BoldItalic" gives family "Alias" and style "BoldItalic", and
  // a name without a dash asks for "Regular".
  const QString family = dash < 0 ? postscriptName : postscriptName.left(dash);
  const QString style = dash < 0 ? QStringLiteral("Regular") : postscriptName.mid(dash + 1);
  if (installedLocked(family)) return std::nullopt;  // a real family: its faces have real names
  const std::optional<QString> resolved = resolveLocked(family);
  if (!resolved) return std::nullopt;
  const auto list = membersLocked(*resolved);
  if (!list) return std::nullopt;
  for (const Member& m : *list) {
    // Style names may contain spaces where the PostScript form has none, so "Bold Italic" is
    // compared as "BoldItalic".
    QString compact = m.displayName;
    compact.remove(QLatin1Char(' '));
    if (compact.compare(style, Qt::CaseInsensitive) == 0) return m.postscriptName;
  }
  return std::nullopt;
}

// The face named POSTSCRIPTNAME.
std::optional<Face> faceLocked(const QString& postscriptName) {
  // For an alias this is the name of the substitute's face, so the Face returned describes what is
  // installed, not what was asked for.
  const std::optional<QString> installed = installedNameLocked(postscriptName);
  if (!installed) return std::nullopt;
  FontSet set = facesNamedLocked(*installed);
  if (!set || set->nfont == 0) return std::nullopt;
  return faceOf(set->fonts[0]);
}

// Whether face P can draw NAME: not a symbol face, and a glyph for every letter of the name.
bool drawsName(FcPattern* p, const QString& name) {
  FcBool symbol = FcFalse;
  if (FcPatternGetBool(p, FC_SYMBOL, 0, &symbol) == FcResultMatch && symbol) return false;
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) return false;
  // Goes by whole code points, so a character outside the 16-bit range is looked up once rather
  // than as two surrogates.
  for (const uint c : name.toUcs4()) {
    if (QChar::isSpace(c)) continue;
    if (!FcCharSetHasChar(charset, c)) return false;
  }
  return true;
}

}  // namespace

QStringList families() {
  std::lock_guard guard(lock());
  // An empty pattern sets no condition and so matches every font.
  Pattern pattern(FcPatternCreate());
  FontSet set = list(pattern.get(), {FC_FAMILY});
  QStringList out;
  QSet<QString> seen;
  for (int i = 0; set && i < set->nfont; ++i) {
    const QString family = stringOf(set->fonts[i], FC_FAMILY);
    if (family.isEmpty() || seen.contains(family)) continue;
    seen.insert(family);
    out.append(family);
  }
  // Case apart, then case: "DejaVu Sans" before "dejavu sans" before "Liberation Sans".
  std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
  });
  return out;
}

QSet<QString> familiesThatCannotDrawTheirNames() {
  std::lock_guard guard(lock());
  Pattern pattern(FcPatternCreate());
  FontSet set = list(pattern.get(), {FC_FAMILY, FC_CHARSET, FC_SYMBOL});
  QSet<QString> drawing, all;
  for (int i = 0; set && i < set->nfont; ++i) {
    const QString family = stringOf(set->fonts[i], FC_FAMILY);
    if (family.isEmpty()) continue;
    all.insert(family);
    if (drawsName(set->fonts[i], family)) drawing.insert(family);
  }
  // One face that can draw the name clears the whole family; only families where every face fails
  // remain.
  return all.subtract(drawing);
}

std::optional<QString> installedName(const QString& postscriptName) {
  std::lock_guard guard(lock());
  return installedNameLocked(postscriptName);
}

std::optional<QString> resolveFamily(const QString& family) {
  std::lock_guard guard(lock());
  return resolveLocked(family);
}

std::optional<std::vector<Member>> members(const QString& family) {
  std::lock_guard guard(lock());
  return membersLocked(family);
}

std::optional<QString> familyOf(const QString& postscriptName) {
  std::lock_guard guard(lock());
  const auto found = faceLocked(postscriptName);
  if (!found) return std::nullopt;
  return found->family;
}

std::optional<Face> face(const QString& postscriptName) {
  std::lock_guard guard(lock());
  return faceLocked(postscriptName);
}

}  // namespace tovalen::FontCatalog
