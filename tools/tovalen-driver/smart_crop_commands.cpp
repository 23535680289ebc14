// Smart crop and the 9:16 short version, as the Create Short sheet runs them:
//
//   smart-crop-analyze START END INTERVAL   samples the first video clip from START to END
//                                           (timeline seconds) every INTERVAL seconds; without a
//                                           video clip nothing is analysed
//   smart-crop-analyze-images               analyses every still image with its timeline span
//     both print {"segments": [{"id", "startTime", "endTime", "centerX", "centerY", "subjectMinX",
//     "subjectMaxX", "subjectMinY", "subjectMaxY"}, ...], "isAnalyzing", "progress", "error"}
//   generate-short-version SEGMENTS.json TRANSITION PATH
//                                           builds the short version of the timeline from the
//                                           segments in the JSON file (an array of objects with the
//                                           fields above; "id" may be left out) joined with
//                                           TRANSITION seconds, and saves it where the save panel
//                                           answers PATH; prints {"shortVersion": PATH or null}
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "engine/smart_crop_service.h"
#include "model/json_coding.h"
#include "platform/system/regular_file.h"

#include <cmath>

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using Json = nlohmann::ordered_json;
using Segment = SmartCropService::CropSegment;

constexpr qint64 kMaxSegmentFileBytes = qint64(16) << 20;

Json segmentJson(const Segment& s) {
  return Json{{"id", uuidText(s.id).toStdString()}, {"startTime", s.startTime},     {"endTime", s.endTime},
              {"centerX", s.centerX},               {"centerY", s.centerY},         {"subjectMinX", s.subjectMinX},
              {"subjectMaxX", s.subjectMaxX},       {"subjectMinY", s.subjectMinY}, {"subjectMaxY", s.subjectMaxY}};
}

void printService(const SmartCropService& service) {
  Json segments = Json::array();
  for (const Segment& s : service.cropSegments()) segments.push_back(segmentJson(s));
  printJson(Json{{"segments", segments},
                 {"isAnalyzing", service.isAnalyzing()},
                 {"progress", service.progress()},
                 {"error", service.error() ? Json(service.error()->toStdString()) : Json(nullptr)}});
}

void waitForService(const SmartCropService& service) {
  bool done = !service.isAnalyzing();
  QObject::connect(&service, &SmartCropService::finished, [&done] { done = true; });
  waitFor(done, "smart crop analysis");
}

Command analyzeCommand("smart-crop-analyze", "START END INTERVAL", 3, 3, [](const QStringList& args) {
  const double start = parseNumber(args[0]), end = parseNumber(args[1]), interval = parseNumber(args[2]);
  SmartCropService service;
  if (const auto clip = SmartCropService::firstVideoClip(sharedEngine().tracks())) {
    service.analyze(*clip, start, end, interval);
    waitForService(service);
  }
  printService(service);
});

Command analyzeImagesCommand("smart-crop-analyze-images", 0, 0, [](const QStringList&) {
  SmartCropService service;
  service.analyzeImages(SmartCropService::imageItems(sharedEngine().tracks()));
  waitForService(service);
  printService(service);
});

double segmentNumber(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>()))
    throw CommandError{QStringLiteral("a segment needs a finite number \"%1\"").arg(QLatin1String(key))};
  return it->get<double>();
}

QList<Segment> readSegments(const QString& path) {
  QByteArray bytes;
  if (const std::optional<QString> error = RegularFile::read(path, kMaxSegmentFileBytes, &bytes)) throw CommandError{*error};
  const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (!doc.is_array()) throw CommandError{QStringLiteral("the segments file is not a JSON array: ") + path};
  QList<Segment> segments;
  for (const Json& o : doc) {
    if (!o.is_object()) throw CommandError{QStringLiteral("a segment is not a JSON object")};
    Segment s;
    s.id = QUuid::createUuid();
    if (const auto id = o.find("id"); id != o.end() && id->is_string()) {
      const QUuid given(QString::fromStdString(id->get<std::string>()));
      if (!given.isNull()) s.id = given;
    }
    s.startTime = segmentNumber(o, "startTime");
    s.endTime = segmentNumber(o, "endTime");
    s.centerX = segmentNumber(o, "centerX");
    s.centerY = segmentNumber(o, "centerY");
    s.subjectMinX = segmentNumber(o, "subjectMinX");
    s.subjectMaxX = segmentNumber(o, "subjectMaxX");
    s.subjectMinY = segmentNumber(o, "subjectMinY");
    s.subjectMaxY = segmentNumber(o, "subjectMaxY");
    segments.append(s);
  }
  return segments;
}

Command generateCommand("generate-short-version", "SEGMENTS.json TRANSITION PATH", 3, 3, [](const QStringList& args) {
  const QList<Segment> segments = readSegments(resolvePath(args[0]));
  const double transition = parseNumber(args[1]);
  if (!std::isfinite(transition)) throw CommandError{QStringLiteral("not a finite transition: ") + args[1]};
  answerNextSavePanel(resolvePath(args[2]));
  bool done = false;
  std::optional<QString> saved;
  sharedEngine().generateShortVersion(segments, transition, [&](std::optional<QString> path) {
    saved = std::move(path);
    done = true;
  });
  waitFor(done, "short version");
  // A run that failed before its panel leaves the answer unused: no later panel takes it.
  answerNextSavePanel(std::nullopt);
  printJson(Json{{"shortVersion", saved ? Json(saved->toStdString()) : Json(nullptr)}});
});

}  // namespace
