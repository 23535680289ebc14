/*
 * Reads a slideshow manifest in two passes over one parsed document: the first turns down the
 * whole file if an element is not an object, the second collects the entries with a plain file
 * name and times in range.
 */
#include "model/images_manifest.h"

#include "model/json_coding.h"
#include "model/subtitle_parser.h"
#include "model/timed_import_limit.h"

#include <cmath>

namespace tovalen {

bool isPlainFileName(QStringView name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0) return false;
  }
  return true;
}

std::optional<QList<ImagesManifestEntry>> readImagesManifest(const QByteArray& bytes) {
  QList<ImagesManifestEntry> entries;
  try {
    // Beyond 16,777,216 bytes or 64 levels of nesting this throws, and the outer catch answers as
    // for broken JSON.
    const JsonDocument document = parseJsonDocument(bytes, JsonLimits{qsizetype(16) * 1024 * 1024, 64});
    const JsonReader root(document);
    // Only an array of objects is a manifest; one other element makes the whole file none.
    bool allObjects = true;
    root.forEachElement([&allObjects](const JsonReader& element, std::size_t) {
      try {
        element.expectObject();
      } catch (const JsonCodingError&) {
        allObjects = false;
      }
    });
    if (!allObjects) return std::nullopt;
    root.forEachElement([&entries](const JsonReader& element, std::size_t) {
      // Lets one entry past the limit in: with a limit of 3 a fourth is added and later elements
      // are passed over, so the caller can tell an overlong list from a full one.
      if (entries.size() > kMaxTimedImportEntries) return;
      ImagesManifestEntry e;
      try {
        e.filename = element.get<QString>("filename");
        e.startTime = element.get<double>("startTime");
        e.endTime = element.get<double>("endTime");
      } catch (const JsonCodingError&) {
        return;  // a missing key or a value of another type: the element is skipped
      }
      const auto inRange = [](double t) { return std::isfinite(t) && std::fabs(t) <= SubtitleParser::kMaxCueSeconds; };
      if (!isPlainFileName(e.filename) || !inRange(e.startTime) || !inRange(e.endTime)) return;
      entries.append(std::move(e));
    });
  } catch (const JsonCodingError&) {
    // A top level that is not an array also ends here, whereas an empty array gives an empty list.
    return std::nullopt;
  }
  return entries;
}

}  // namespace tovalen
