// The installed fonts as a font manager sees them, on fontconfig: every family, the members of a
// family as (PostScript name, style name) pairs, lookups by PostScript name, and families that
// the desktop substitutes by metric-compatible faces ("Helvetica" is drawn with Liberation Sans,
// TeX Gyre Heros or Nimbus Sans, whichever is installed).
//
// A family name the machine has only as such an alias counts as that face: its members are the
// face's members. Any other unknown name is "no such family".
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovalen::FontCatalog {

struct Member {
  QString postscriptName;
  QString displayName;  ///< the style name, as "Bold" or "Condensed Oblique"
  bool operator==(const Member&) const = default;
};

/// Every installed family, once each, sorted by name as a font menu lists them (ignoring case),
/// not filtered.
QStringList families();
/// The installed families none of whose faces can draw the family's own name: symbol faces,
/// whose letters are other signs, and faces without letters (emoji). A list shows these names in
/// the interface's face.
QSet<QString> familiesThatCannotDrawTheirNames();
/// The installed family that draws FAMILY: FAMILY itself when installed, else the first
/// metric-compatible face fontconfig substitutes for it; nothing when neither exists.
std::optional<QString> resolveFamily(const QString& family);
/// The members of FAMILY (resolved as above), from light to heavy, upright before slanted;
/// nothing when there is no such family.
std::optional<std::vector<Member>> members(const QString& family);
/// The PostScript name of the installed face POSTSCRIPTNAME stands for: itself when a face has
/// that name, the substituted face's member of that style for a "Family-Style" name of an alias
/// ("Helvetica-Bold" is "LiberationSans-Bold" where Liberation Sans stands in); nothing otherwise.
std::optional<QString> installedName(const QString& postscriptName);
/// The family of the face whose PostScript name is POSTSCRIPTNAME (exact); nothing when no
/// installed face has that name. "Family-Style" names of an alias ("Helvetica-Bold") resolve to
/// the substituted face's member of that style.
std::optional<QString> familyOf(const QString& postscriptName);
struct Face {
  QString family;
  QString style;
  int weight = 400;     ///< on the OpenType scale (400 regular, 700 bold)
  bool italic = false;  ///< italic or oblique
};
/// The face named POSTSCRIPTNAME (as familyOf).
std::optional<Face> face(const QString& postscriptName);

}  // namespace tovalen::FontCatalog
