/*
 * Tells file kinds from one constant table, by name alone, without opening the file. A row added
 * there reaches both the lookup and the extension lists.
 */
#include "engine/import_file_kinds.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace tovalen {

namespace {

using enum ImportFileKind;

// Extensions must be lower case and without a dot: the lookup compares them exactly with a
// lower-cased suffix.
constexpr ImportFileType kTypes[] = {
    {"nolt", project},
    {"srt", subtitles}, {"vtt", subtitles},
    // Pictures: what Qt's readers here and FFmpeg's WebP decoder draw (no TIFF, HEIF or HEIC).
    {"png", picture}, {"jpg", picture}, {"jpeg", picture}, {"gif", picture}, {"bmp", picture}, {"webp", picture},
    {"mov", movie}, {"mp4", movie}, {"m4v", movie}, {"qt", movie}, {"mkv", movie}, {"webm", movie}, {"avi", movie},
    {"ts", movie}, {"m2ts", movie}, {"mts", movie}, {"mpg", movie}, {"mpeg", movie}, {"vob", movie}, {"flv", movie},
    {"wmv", movie}, {"asf", movie}, {"ogv", movie}, {"mxf", movie}, {"3gp", movie}, {"3g2", movie},
    {"mp3", sound}, {"m4a", sound}, {"aac", sound}, {"wav", sound}, {"aif", sound}, {"aiff", sound}, {"aifc", sound},
    {"flac", sound}, {"ogg", sound}, {"oga", sound}, {"opus", sound}, {"caf", sound}, {"wma", sound}, {"mka", sound},
};

}  // namespace

std::span<const ImportFileType> importFileTypes() { return kTypes; }

std::optional<ImportFileKind> importFileKind(const QUrl& url) {
  // The suffix is what follows the last dot: "Clip.final.MP4" gives "mp4", a movie, while a name
  // without a dot gives an empty text, which matches no row.
  const QString extension = QFileInfo(url.path()).suffix().toLower();
  const auto row = std::find_if(std::begin(kTypes), std::end(kTypes),
                                [&](const ImportFileType& t) { return extension == QLatin1String(t.extension); });
  if (row == std::end(kTypes)) return std::nullopt;
  return row->kind;
}

QStringList importFileExtensions(std::initializer_list<ImportFileKind> kinds) {
  QStringList out;
  // Walking the table rather than KINDS means a kind given twice still adds its extensions once.
  for (const ImportFileType& t : kTypes) {
    if (std::find(kinds.begin(), kinds.end(), t.kind) != kinds.end()) out << QLatin1String(t.extension);
  }
  return out;
}

}  // namespace tovalen
