// libFuzzer target: the timed-text readers (SubRip, WebVTT, ".tts.json" transcripts) and the
// "images_manifest.json" reader. The first byte picks the reader, the rest is the file.
#include "model/images_manifest.h"
#include "model/json_coding.h"
#include "model/subtitle_parser.h"
#include "model/timed_import_limit.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalen;
  if (size == 0) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  static const char16_t* const kExtensions[] = {u"srt", u"vtt", u"json"};
  const unsigned pick = data[0] % 4;
  if (pick == 3) {
    if (const auto entries = readImagesManifest(bytes)) {
      // The reading stops one entry past what an import takes.
      if (entries->size() > kMaxTimedImportEntries + 1) std::abort();
      for (const ImagesManifestEntry& e : *entries) {
        if (!isPlainFileName(e.filename) || !std::isfinite(e.startTime) || !std::isfinite(e.endTime)) std::abort();
      }
    }
    return 0;
  }
  try {
    const QList<SubtitleCue> cues = SubtitleParser::parseFile(bytes, QStringView(kExtensions[pick]));
    if (cues.size() > kMaxTimedImportEntries) std::abort();  // never more than one import takes
    for (const SubtitleCue& cue : cues) {
      // Every cue the readers hand out can be placed on a timeline.
      if (!(std::fabs(cue.startTime) <= SubtitleParser::kMaxCueSeconds) ||
          !(std::fabs(cue.endTime) <= SubtitleParser::kMaxCueSeconds)) {
        std::abort();
      }
    }
  } catch (const SubtitleParser::ParseError&) {
  } catch (const JsonCodingError&) {
  }
  return 0;
}
