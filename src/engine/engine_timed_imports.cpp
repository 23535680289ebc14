// Timed imports: subtitle and transcript files as caption clips, still images as a slideshow or
// at the times of story scenes (an "images_manifest.json" beside them), and the Ken Burns
// motions of image clips. The files are read here; what becomes of them on the timeline is the
// plain functions of src/editing (timed_import_edits.h), the reading of the files src/model's
// (subtitle_parser.h, images_manifest.h).
#include "engine/nolt_editor_engine.h"

#include "editing/composition_layout.h"
#include "model/images_manifest.h"
#include "model/json_coding.h"
#include "model/timed_import_limit.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/regular_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace tovalen {

namespace {

const QString kSubtitlePanelMessage =
    QStringLiteral("Select a subtitle file (.srt, .vtt) or Tovalen Audio transcript (.tts.json)");
const QString kSlideshowPanelMessage = QStringLiteral("Select images or a folder of images for slideshow");
// The names are in lower case because the suffix is lowered before the lookup, so "A.JPG" matches.
// The list filters the contents of a folder only; files chosen one by one are not held against it.
const QStringList kFolderImageExtensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                            QStringLiteral("webp"), QStringLiteral("heic")};
// In seconds. It serves as the overlap of a slideshow and as the cross-fade of story images.
constexpr double kSlideshowOverlap = 1.0;
constexpr qint64 kMaxManifestBytes = qint64(16) * 1024 * 1024;

void subtitleError(const QString& why) { ConsoleLog::line(QStringLiteral("⚠️ Subtitle Import Error: ") + why); }

// One of the seven presets that move, drawn uniformly.
KenBurnsPreset drawMovingPreset() {
  // bounded(n) gives 0 to n - 1, and the added 1 keeps index 0, the preset that does not move,
  // from being drawn. With eight presets bounded(7) gives 0 to 6, so the index runs from 1 to 7.
  // This depends on that preset staying first in the enum.
  const auto all = enumAllCases<KenBurnsPreset>();
  return all[1 + QRandomGenerator::global()->bounded(int(all.size()) - 1)];
}

// The bound holds on both sides of zero and includes the limit itself. Callers that need a time of
// zero or more test the sign themselves.
bool finiteSeconds(double t) { return std::isfinite(t) && std::fabs(t) <= SubtitleParser::kMaxCueSeconds; }

// The images of a folder as the slideshow takes them: its immediate entries (hidden ones too)
// with an image extension, sorted by name; nothing once there are more than MAXIMAGES.
std::optional<QList<QUrl>> folderImages(const QString& folder, qsizetype maxImages) {
  QStringList names;
  const QDir dir(folder);
  QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (entries.hasNext()) {
    entries.next();
    const QString name = entries.fileName();
    if (!kFolderImageExtensions.contains(QFileInfo(name).suffix().toLower())) continue;
    // The test runs when one more image turns up, so a folder with exactly maxImages passes. With
    // a maxImages of 0 a folder without images still gives an empty list, and its first image
    // gives nullopt.
    if (names.size() == maxImages) return std::nullopt;
    names.append(name);
  }
  // The directory iterator promises no order, so without the sort the slides could come in a
  // different sequence on another machine.
  std::sort(names.begin(), names.end());  // plain code-unit order: "img10" before "img2"
  QList<QUrl> urls;
  for (const QString& name : std::as_const(names)) urls.append(QUrl::fromLocalFile(dir.filePath(name)));
  return urls;
}

}  // namespace

// This body shows nothing and answers at once with an empty list, which the slideshow panel takes
// as no choice made. The completion is still called, so a caller that waits for it is not left
// hanging.
void FileChooser::chooseOpenItems(const QString& message, std::function<void(QStringList paths)> completion) {
  Q_UNUSED(message);
  completion({});
}

// --- Subtitles and transcripts -------------------------------------------------------------------

void NoltEditorEngine::importSubtitleFile(const QUrl& url, const MediaTime& offset, Completion done) {
  // It holds done by reference, so it may only be used before done is moved into the task at the
  // end. Every early return goes through it, which is how the caller hears of a refused file too.
  const auto finish = [&done] {
    if (done) done();
  };
  const QString path = url.toLocalFile();
  // Only the last suffix counts, so "talk.tts.json" is read as json.
  const QString extension = QFileInfo(url.path()).suffix().toLower();
  QList<SubtitleCue> cues;
  SubtitleParser::ParseReport report;
  // The report is read when this is called, not when it is defined, so it also shows what the
  // parser had skipped before it threw.
  const auto reportSkipped = [&report] {
    if (report.oversizedCues == 0) return;
    ConsoleLog::line(QStringLiteral("⚠️ Subtitle Import: Skipped ") + QString::number(report.oversizedCues) +
                     (report.oversizedCues == 1 ? QStringLiteral(" cue") : QStringLiteral(" cues")) +
                     QStringLiteral(" with more than ") + QString::number(SubtitleParser::kMaxCueTextBytes) +
                     QStringLiteral(" bytes of text."));
  };
  try {
    if (extension != u"srt" && extension != u"vtt" && extension != u"json") {
      // Thrown inside the try so that an unknown extension is reported by the same handler as a
      // parse error, before the file is opened.
      throw SubtitleParser::ParseError(SubtitleParser::ParseError::Kind::unrecognizedFormat);
    }
    QByteArray bytes;
    // The sense is reversed from what one may expect: a value is the reason for a failure, and
    // nullopt means that the bytes were read.
    if (const std::optional<QString> why = RegularFile::read(path, kMaxSubtitleFileBytes, &bytes)) {
      subtitleError(*why);
      return finish();
    }
    cues = SubtitleParser::parseFile(bytes, extension, &report);
  } catch (const SubtitleParser::ParseError& e) {
    reportSkipped();
    // Too many cues is the same refusal as a timeline limit, so it takes the path that also shows
    // an alert. Other parse errors are only logged.
    if (e.kind() == SubtitleParser::ParseError::Kind::tooManyCues) {
      refuseTimedImport(TimedImportItems::cues);
    } else {
      subtitleError(e.description());
    }
    return finish();
  } catch (const JsonCodingError& e) {
    subtitleError(ConsoleLog::outside(e.description()));
    return finish();
  }
  reportSkipped();
  // importSubtitleCues tests the offset again but ends silently; the message for the user comes
  // from here.
  if (!offset.isNumeric()) {
    subtitleError(QStringLiteral("The start time is not a number."));
    return finish();
  }
  // The lambda is mutable because it moves done on into the inner completion. The caller's done
  // runs before taskDone, so the task is not over until the caller has been told.
  startTask([this, cues = std::move(cues), url, offset, done = std::move(done)](Completion taskDone) mutable {
    importSubtitleCues(cues, url, offset, [done = std::move(done), taskDone = std::move(taskDone)] {
      if (done) done();
      taskDone();
    });
  });
}

void NoltEditorEngine::importSubtitleCues(const QList<SubtitleCue>& cues, const QUrl& url, const MediaTime& offset,
                                          Completion done) {
  // An empty list returns before the undo step, but done is still called.
  if (cues.isEmpty() || !offset.isNumeric()) {
    if (done) done();
    return;
  }
  // The range of each clip is worked out without building the clip, so a refusal comes before the
  // undo step and before the tracks are touched.
  if (refusesTimedImport(TimedImportItems::cues, cues.size(),
                         [&](qsizetype i) { return edits::subtitleClipRange(cues.at(i), offset); })) {
    if (done) done();
    return;
  }
  pushUndo(QStringLiteral("Import Subtitles"));
  // Read once before the write, so that all cues of one import share a single lane.
  const int64_t lane = nextLayerIndex();
  editTracks([&](QList<EditorTrack>& tracks) {
    tracks.reserve(tracks.size() + cues.size());
    for (const SubtitleCue& cue : cues) tracks.append(edits::newSubtitleTrack(cue, offset, lane));
  });
  updateMasterDuration();
  // The text is made now because cues and url are references that may be gone when the rebuild
  // completes. Only the finished string goes into the completion.
  const QString line = QStringLiteral("✅ Engine: Imported ") + QString::number(cues.size()) +
                       QStringLiteral(" subtitle cues from ") + ConsoleLog::outside(url.fileName());
  rebuildComposition([line, done = std::move(done)] {
    ConsoleLog::line(line);
    if (done) done();
  });
}

void NoltEditorEngine::importTranscriptSidecar(const QUrl& sourceURL, const MediaTime& start) {
  const QFileInfo source(sourceURL.toLocalFile());
  // completeBaseName drops only the last suffix: "talk.v2.mp4" looks for "talk.v2.tts.json" in the
  // same folder. A missing sidecar is the normal case and ends without a message.
  const QString sidecar = source.dir().filePath(source.completeBaseName() + QStringLiteral(".tts.json"));
  if (!QFileInfo::exists(sidecar)) return;
  importSubtitleFile(QUrl::fromLocalFile(sidecar), start);
  ConsoleLog::line(QStringLiteral("✅ Engine: Auto-imported transcript sidecar ") +
                   ConsoleLog::outside(QFileInfo(sidecar).fileName()));
}

void NoltEditorEngine::showImportSubtitlesPanel() {
  // The chooser may answer after the engine is destroyed. QPointer then reads as null and the
  // answer is dropped; a raw this would dangle.
  QPointer<NoltEditorEngine> self(this);
  services_.fileChooser->chooseOpenFile(
      kSubtitlePanelMessage, {QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("json")},
      [self](std::optional<QString> path) {
        if (self && path) self->importSubtitleFile(QUrl::fromLocalFile(*path), MediaTime::zero());
      });
}

// --- Slideshows and story images -----------------------------------------------------------------

void NoltEditorEngine::showImportSlideshowPanel() {
  QPointer<NoltEditorEngine> self(this);
  services_.fileChooser->chooseOpenItems(kSlideshowPanelMessage, [self](QStringList paths) {
    // A cancelled choice arrives as an empty list.
    if (!self || paths.isEmpty()) return;
    QList<QUrl> urls;
    for (const QString& p : std::as_const(paths)) urls.append(QUrl::fromLocalFile(p));
    self->importSlideshowSelection(urls);
  });
}

// Folders are opened out into their images and the order of the choice is kept. A usable manifest
// beside the first image leads to the story import, otherwise the images become an even slideshow.
// Every way out calls done, directly or through the import that takes over.
void NoltEditorEngine::importSlideshowSelection(const QList<QUrl>& chosen, Completion done) {
  // It holds done by reference, so it is valid only until done is moved into one of the tasks
  // below.
  const auto refuse = [this, &done] {
    refuseTimedImport(TimedImportItems::images);
    if (done) done();
  };
  // Each image is at least one slice entry of its import: a choice of more images than an import
  // takes is refused as soon as the listing passes the limit.
  QList<QUrl> images;
  for (const QUrl& url : chosen) {
    const QFileInfo info(url.toLocalFile());
    if (info.exists() && info.isDir()) {
      // The folder is given only what is left of the limit. If the limit were 10 with 7 images
      // already taken, a folder could add 3, and a fourth image in it would refuse the whole
      // choice.
      const std::optional<QList<QUrl>> found = folderImages(info.filePath(), kMaxTimedImportEntries - images.size());
      if (!found) return refuse();
      images.append(*found);
    } else {
      if (images.size() == kMaxTimedImportEntries) return refuse();
      images.append(url);
    }
  }
  if (images.isEmpty()) {
    if (done) done();
    return;
  }

  // The manifest beside the first image places the images at their scenes' times.
  const QString folder = QFileInfo(images.first().toLocalFile()).path();
  QList<SceneTiming> timings;
  QByteArray bytes;
  // read gives a reason on failure, so the negation means success. A manifest that is absent, too
  // large or not understood is no error: the list of timings stays empty and the images become a
  // slideshow.
  if (!RegularFile::read(QDir(folder).filePath(QLatin1String(kImagesManifestName)), kMaxManifestBytes, &bytes)) {
    if (const auto entries = readImagesManifest(bytes)) {
      // Tested before the loop, which may look up a file on disk for each entry.
      if (entries->size() > kMaxTimedImportEntries) return refuse();
      QSet<QString> chosenNames;
      for (const QUrl& u : std::as_const(images)) chosenNames.insert(u.fileName());
      for (const ImagesManifestEntry& e : *entries) {
        const QString imagePath = QDir(folder).filePath(e.filename);
        // A scene counts if its image was chosen or simply exists in the folder. Choosing one
        // picture of a ten-scene folder therefore brings in all ten scenes whose files are there.
        if (chosenNames.contains(e.filename) || QFileInfo::exists(imagePath)) {
          timings.append(SceneTiming{QUrl::fromLocalFile(imagePath), e.startTime, e.endTime});
        }
      }
    }
  }
  // One matching scene is enough for the story import. Chosen images that the manifest does not
  // name are then not placed.
  if (!timings.isEmpty()) {
    ConsoleLog::line(QStringLiteral("📋 Engine: Found images_manifest.json with ") + QString::number(timings.size()) +
                     QStringLiteral(" timestamped scenes"));
    startTask([this, timings, done = std::move(done)](Completion taskDone) mutable {
      importAIStoryImages(timings, std::nullopt, kSlideshowOverlap, [done = std::move(done), taskDone = std::move(taskDone)] {
        if (done) done();
        taskDone();
      });
    });
    return;
  }
  startTask([this, images, done = std::move(done)](Completion taskDone) mutable {
    importSlideshow(images, std::nullopt, kSlideshowOverlap, [done = std::move(done), taskDone = std::move(taskDone)] {
      if (done) done();
      taskDone();
    });
  });
}

void NoltEditorEngine::importSlideshow(const QList<QUrl>& urls, std::optional<double> totalDuration, double overlap,
                                       Completion done) {
  // Nothing to place, or times no document could hold: no step at all.
  if (urls.isEmpty() || !finiteSeconds(overlap) || overlap < 0 ||
      (totalDuration && (!finiteSeconds(*totalDuration) || *totalDuration <= 0))) {
    if (!urls.isEmpty()) {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid slideshow timing: overlap ") + formatDouble(overlap) +
                       (totalDuration ? QStringLiteral(", total ") + formatDouble(*totalDuration) : QString()));
    }
    if (done) done();
    return;
  }
  // The seconds each of COUNT images shows, from the timeline's length as it is now.
  const auto perImage = [this, totalDuration](qsizetype count) {
    const double current = masterDuration_.seconds();
    const double total = totalDuration ? *totalDuration : current > 1.0 ? current : double(count) * 5.0;
    return total / double(count);
  };
  // Whether COUNT images are more than one import takes: asked before any picture is read, and
  // again of the pictures that can be drawn, when they are placed.
  const auto refuses = [this, overlap, perImage](qsizetype count) {
    const double per = perImage(count);
    return refusesTimedImport(TimedImportItems::images, count,
                              [&](qsizetype i) { return edits::slideshowSlot(i, count, per, overlap).range(); });
  };
  if (refuses(urls.size())) {
    if (done) done();
    return;
  }
  // Everything is captured by value, because the references passed in may be gone by the time the
  // check answers.
  checkPictures(urls, [this, urls, overlap, perImage, refuses, done](const QList<CheckedPicture>& checked) {
    const QList<qsizetype> drawn = placeablePictures(urls, checked);
    const qsizetype count = drawn.size();
    // The zero test must stay first: refuses would otherwise divide by the count.
    if (count == 0 || refuses(count)) {
      if (done) done();
      return;
    }
    const double per = perImage(count);
    pushUndo(QStringLiteral("Import Slideshow"));
    const int64_t lane = nextLayerIndex();
    editTracks([&](QList<EditorTrack>& tracks) {
      for (qsizetype i = 0; i < count; ++i) {
        const edits::SlideshowSlot slot = edits::slideshowSlot(i, count, per, overlap);
        // i is the position among the slides placed, while drawn gives the index in the original
        // list. Slots follow the first, so a refused picture leaves no hole in the sequence.
        EditorTrack t = edits::newStoryImageTrack(urls.at(drawn.at(i)), slot.start, slot.duration, lane, slot.fadeIn, slot.fadeOut);
        // The motion runs over the whole slot.
        edits::applyKenBurns(t, drawMovingPreset(), slot.start, slot.start + slot.duration);
        tracks.append(std::move(t));
      }
    });
    updateMasterDuration();
    const QString line = QStringLiteral("✅ Engine: Imported slideshow with ") + QString::number(count) +
                         QStringLiteral(" images, ") + formatDouble(per) + QStringLiteral("s each");
    rebuildComposition([line, done] {
      ConsoleLog::line(line);
      if (done) done();
    });
  });
}

void NoltEditorEngine::importAIStoryImages(const QList<SceneTiming>& timings, std::optional<MediaTime> start,
                                           double crossFade, Completion done) {
  // Scenes whose times no timeline could hold are left out; nothing to place is no step at all.
  QList<SceneTiming> scenes;
  for (const SceneTiming& s : timings) {
    // Both ends must pass; one bad time drops the scene, and the others go on.
    if (finiteSeconds(s.startTime) && finiteSeconds(s.endTime)) scenes.append(s);
  }
  if (scenes.size() < timings.size()) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Skipped ") + QString::number(timings.size() - scenes.size()) +
                     QStringLiteral(" story scenes whose times are out of range"));
  }
  const bool validFade = finiteSeconds(crossFade) && crossFade >= 0;
  if (!validFade) ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid cross-fade: ") + formatDouble(crossFade));
  if (scenes.isEmpty() || !validFade || (start && !start->isNumeric())) {
    if (done) done();
    return;
  }
  // The first scene's time stays the anchor's when its picture is refused: every picture placed
  // shows at its own scene's time.
  const double first = scenes.first().startTime;
  // Fixed before the pictures are checked, so a playhead that moves meanwhile does not shift the
  // import.
  const double base = (start ? *start : currentTime_).seconds();
  // Whether the scenes SHOWN are more than one import takes: asked before any picture is read,
  // and again of those whose pictures can be drawn, when they are placed.
  const auto slotOf = [first, base, crossFade](const QList<SceneTiming>& shown, qsizetype i) {
    return edits::storySlot(shown.at(i), i, shown.size(), first, base, crossFade);
  };
  const auto refuses = [this, slotOf](const QList<SceneTiming>& shown) {
    return refusesTimedImport(TimedImportItems::images, shown.size(), [&](qsizetype i) { return slotOf(shown, i).range(); });
  };
  if (refuses(scenes)) {
    if (done) done();
    return;
  }
  // Built one to one from scenes, so an index that comes back from the check fits urls, scenes and
  // checked alike.
  QList<QUrl> urls;
  for (const SceneTiming& s : std::as_const(scenes)) urls.append(s.url);
  checkPictures(urls, [this, scenes, urls, base, slotOf, refuses, done](const QList<CheckedPicture>& checked) {
    QList<SceneTiming> shown;
    QList<QSize> sizes;
    // shown and sizes are filled in step and share one index from here on, which is no longer the
    // index in scenes.
    for (const qsizetype i : placeablePictures(urls, checked)) {
      shown.append(scenes.at(i));
      sizes.append(checked.at(i).size);
    }
    if (shown.isEmpty() || refuses(shown)) {
      if (done) done();
      return;
    }
    pushUndo(QStringLiteral("Import AI Story Images"));
    // The orientation is read when the pictures are placed, so the fit is made for the canvas as
    // it is then.
    const QSizeF canvas = canvasSize(isPortraitMode_);
    const int64_t lane = nextLayerIndex();
    const qsizetype count = shown.size();
    editTracks([&](QList<EditorTrack>& tracks) {
      for (qsizetype i = 0; i < count; ++i) {
        const edits::SlideshowSlot slot = slotOf(shown, i);
        EditorTrack t = edits::newStoryImageTrack(shown.at(i).url, slot.start, slot.duration, lane, slot.fadeIn, slot.fadeOut);
        // How a picture fits depends on its pixel size, as found by the check, and on the canvas,
        // so it is worked out for each one.
        const auto [mode, box] = edits::storyImageFit(sizes.at(i), canvas);
        t.imageFitMode = mode;
        t.boxSize = box;
        edits::applyStoryKenBurns(t, drawMovingPreset(), slot.start, slot.start + slot.duration);
        tracks.append(std::move(t));
      }
    });
    updateMasterDuration();
    const QString line = QStringLiteral("✅ Engine: Imported ") + QString::number(count) +
                         QStringLiteral(" AI story images aligned to timeline at ") + formatDouble(base) +
                         QLatin1Char('s');
    rebuildComposition([line, done] {
      ConsoleLog::line(line);
      if (done) done();
    });
  });
}

// Returns indexes and not addresses, so that callers can also look up scenes and sizes. With the
// middle one of three refused the result is 0 and 2. checked must match urls entry for entry, as
// urls is read at the same index.
QList<qsizetype> NoltEditorEngine::placeablePictures(const QList<QUrl>& urls, const QList<CheckedPicture>& checked) {
  QList<qsizetype> placeable;
  QSet<QUrl> refused;
  for (qsizetype i = 0; i < checked.size(); ++i) {
    const CheckedPicture& picture = checked.at(i);
    if (!picture.refusal) {
      placeable.append(i);
    } else if (!refused.contains(urls.at(i))) {  // a picture shown at several scenes is named once
      refused.insert(urls.at(i));
      refuseImport(urls.at(i), *picture.refusal);
    }
  }
  return placeable;
}

// This is not a pure question: a true answer has already logged the refusal and shown the alert,
// so callers only finish up and must not report it again.
bool NoltEditorEngine::refusesTimedImport(TimedImportItems items, qsizetype count,
                                          const std::function<MediaTimeRange(qsizetype)>& rangeOf) {
  // More clips than the limit are more entries, whatever their times.
  bool over = count > kMaxTimedImportEntries;
  // Ranges are worked out only when the count itself is within the limit, which also bounds the
  // memory reserved. A clip can take more than one slice entry, so a count within the limit can
  // still be refused.
  if (!over) {
    std::vector<MediaTimeRange> ranges;
    ranges.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) ranges.push_back(rangeOf(i));
    over = edits::sliceEntries(ranges) > kMaxTimedImportEntries;
  }
  if (over) refuseTimedImport(items);
  return over;
}

void NoltEditorEngine::refuseTimedImport(TimedImportItems items) {
  const QString message = timedImportLimitMessage(items);
  const bool cues = items == TimedImportItems::cues;
  if (cues) {
    subtitleError(message);
  } else {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: ") + message);
  }
  // The alert is an optional service. Without it the refusal appears in the log alone.
  if (services_.showAlert) {
    services_.showAlert(cues ? QStringLiteral("Subtitles Not Imported") : QStringLiteral("Images Not Imported"), message);
  }
}

QList<SubtitleCue> NoltEditorEngine::textLayerCues(int64_t lane) const { return edits::textLaneCues(tracks_, lane); }

// --- Ken Burns -----------------------------------------------------------------------------------

void NoltEditorEngine::applyKenBurns(KenBurnsPreset preset, const QUuid& trackID) {
  // The clip's times are read inside the edit, so the motion spans the clip as it stands at that
  // moment. The preset's raw value is part of the name of the edit.
  applyToTrack(trackID, QStringLiteral("Ken Burns ") + rawValue(preset), [preset](EditorTrack& t) {
    edits::applyKenBurns(t, preset, t.startTimeInTimeline, t.endTimeInTimeline());
  });
}

}  // namespace tovalen
