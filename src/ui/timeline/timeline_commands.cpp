/*
 * Turns timeline commands into engine calls: it reads the numbers typed for a gap or shift, picks
 * the clips a command acts on, and exports a lane's images. The free functions decide from plain
 * values and track lists; TimelineCommands feeds them the engine's current state and passes the
 * results on. The gap and shift prompts are flags and text kept in TimelineCommands, with
 * promptsChanged telling listeners when to read them again. File choices arrive through callbacks,
 * which capture what they need beforehand.
 */
#include "ui/timeline/timeline_commands.h"

#include "editing/timeline_queries.h"
#include "editing/transition_edits.h"
#include "engine/nolt_editor_engine.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "ui/timeline/timeline_view_state.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovalen {
namespace timelinecmd {
namespace {

QString localPath(const std::optional<QUrl>& url) { return url ? url->toLocalFile() : QString(); }

}  // namespace

std::optional<double> readPromptNumber(QStringView text) {
  // strtod's "+3" is a number too; parseDouble reads the rest (no blanks, no trailing text,
  // finite only, no hex).
  if (text.startsWith(u'+')) {
    // After the plus is removed a second sign must be refused here, or "+-3" would be read as -3.
    text = text.mid(1);
    if (text.startsWith(u'+') || text.startsWith(u'-')) return std::nullopt;
  }
  return parseDouble(text);
}

std::optional<double> gapSeconds(QStringView text) {
  const std::optional<double> v = readPromptNumber(text);
  // The upper limit itself is accepted; zero and negative gaps are refused.
  if (!v || *v <= 0 || *v > kMaxGapSeconds) return std::nullopt;
  return v;
}

std::optional<double> shiftSeconds(QStringView text) {
  const std::optional<double> v = readPromptNumber(text);
  // Negative values pass, since a shift can go to the left; zero is treated like unreadable text,
  // so no shift is made.
  if (!v || *v == 0) return std::nullopt;
  return v;
}

// Returns the first match in track-list order, which need not be the nearest clip or one that
// starts later.
std::optional<QUuid> crossDissolvePartner(const QList<EditorTrack>& tracks, const EditorTrack& clip) {
  // Compared as media times, so that a clip 0.1 s after the end (60/600) is exactly 0.1 s away
  // and not a rounding error closer.
  const MediaTime end = clip.endTimeInTimeline();
  const MediaTime reach = MediaTime::make(1, 10);
  for (const EditorTrack& t : tracks) {
    if (t.id() == clip.id() || t.layerIndex != clip.layerIndex) continue;
    // The distance is taken without sign, so a slight overlap counts too: with an end at 5 s, a
    // start at 4.95 s or 5.05 s qualifies, one at 5.1 s does not. A plain difference would be
    // negative for clips starting long before the end and let them all through.
    const MediaTime gap = end < t.startTimeInTimeline ? t.startTimeInTimeline - end : end - t.startTimeInTimeline;
    if (!(gap < reach)) continue;
    if (t.isAudioOnly || t.isText()) continue;
    return t.id();
  }
  return std::nullopt;
}

std::optional<QUuid> nextImageClip(const QList<EditorTrack>& tracks, const EditorTrack& clip) {
  return edits::nextImageClip(tracks, clip);
}

double movedPlayhead(double seconds, double delta) {
  const double target = seconds + delta;
  // Stops at the timeline's start: 2 s moved by -5 gives 0. There is no upper limit here.
  return target >= 0 ? target : 0;
}

QString laneImageFileName(int position, double startSeconds, const QString& source) {
  char name[96];
  // Position 3, start 12.4 s and source "a.jpg" give "image_03_12s.jpg". The position keeps names
  // apart when two clips round to the same second; from 100 on it simply takes more digits.
  std::snprintf(name, sizeof name, "image_%02d_%.0fs.", position, startSeconds);
  const QString suffix = QFileInfo(source).suffix();
  return QString::fromLatin1(name) + (suffix.isEmpty() ? QStringLiteral("png") : suffix);
}

QList<LaneImage> laneImages(const QList<EditorTrack>& tracks, int64_t lane) {
  // These point into tracks, which must stay unchanged until the loop below has copied what it
  // needs.
  QList<const EditorTrack*> clips;
  for (const EditorTrack& t : tracks) {
    if (t.layerIndex == lane && t.imageURL) clips.append(&t);
  }
  // Stable, so clips with equal starts keep their track-list order and the numbering is the same
  // on each export.
  std::stable_sort(clips.begin(), clips.end(), [](const EditorTrack* a, const EditorTrack* b) {
    return a->startTimeInTimeline < b->startTimeInTimeline;
  });
  QList<LaneImage> images;
  images.reserve(clips.size());
  int position = 0;
  for (const EditorTrack* t : clips) {
    LaneImage image;
    image.id = t->id();
    image.source = localPath(t->imageURL);
    image.startSeconds = t->startTimeInTimeline.seconds();
    const MediaTime duration = t->durationInTimeline();
    // Added as media times and converted once, so the end carries no rounding from summing two
    // doubles.
    image.endSeconds = (t->startTimeInTimeline + duration).seconds();
    image.durationSeconds = duration.seconds();
    image.fileName = laneImageFileName(++position, image.startSeconds, image.source);
    images.append(image);
  }
  return images;
}

QByteArray imagesManifest(const QList<LaneImage>& images) {
  QJsonArray array;
  for (const LaneImage& image : images) {
    // QJsonObject keeps its keys sorted: duration, endTime, filename, startTime.
    array.append(QJsonObject{{QStringLiteral("filename"), image.fileName},
                             {QStringLiteral("startTime"), image.startSeconds},
                             {QStringLiteral("endTime"), image.endSeconds},
                             {QStringLiteral("duration"), image.durationSeconds}});
  }
  return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

int exportLaneImages(const QList<LaneImage>& images, const QString& folder) {
  QList<ExportedFile> files;
  for (const LaneImage& image : images) files.append({image.source, image.fileName});
  // Without images the manifest is passed as empty bytes, not as an empty JSON array. The result
  // is the number of files saved, which can be lower than the number of images.
  return exportFilesWithManifest(files, images.isEmpty() ? QByteArray() : imagesManifest(images), folder).saved;
}

}  // namespace timelinecmd

using namespace timelinecmd;

TimelineCommands::TimelineCommands(NoltEditorEngine& engine, TimelineViewState* view, QObject* parent)
    : QObject(parent), engine_(engine), view_(view) {}

QString TimelineCommands::shiftTitle() const {
  return shiftRipple_ ? QStringLiteral("Shift Time (Ripple)") : QStringLiteral("Shift Time");
}

QString TimelineCommands::shiftMessage() const {
  // Counted when asked, so the message follows the current selection.
  const QString n = QString::number(engine_.selectedTrackIDs().size());
  if (shiftRipple_) {
    return QStringLiteral("Shift the selected ") + n +
           QStringLiteral(" clip(s) AND every downstream clip on the same lane(s) by this many seconds.");
  }
  return QStringLiteral("Shift the selected ") + n +
         QStringLiteral(" clip(s) by this many seconds. Downstream clips are not affected.");
}

void TimelineCommands::openGapAlert() {
  showingGapAlert_ = true;
  emit promptsChanged();
}

void TimelineCommands::insertGapFromAlert() {
  // The prompt closes whatever was typed: text that gapSeconds refuses inserts nothing, yet
  // promptsChanged is still emitted.
  showingGapAlert_ = false;
  if (const std::optional<double> gap = gapSeconds(gapDurationString_)) {
    // The gap goes in at the playhead, in units of 1/600 s: 0.5 s becomes 300/600.
    engine_.insertGap(engine_.currentTime(), MediaTime::fromSeconds(*gap, 600));
  }
  emit promptsChanged();
}

void TimelineCommands::cancelGapAlert() {
  showingGapAlert_ = false;
  emit promptsChanged();
}

void TimelineCommands::presentShiftDialog(const QUuid& clipID, bool ripple) {
  // A clip inside the selection keeps the whole selection, so all of it is shifted; a clip outside
  // replaces it. This comes before promptsChanged, so that a listener reading shiftMessage gets
  // the right count.
  if (!engine_.selectedTrackIDs().contains(clipID)) engine_.setSelection(clipID, {clipID});
  shiftRipple_ = ripple;
  showingShiftAlert_ = true;
  emit promptsChanged();
}

void TimelineCommands::applyShift() {
  // A second call after the prompt has closed does nothing, so one confirmation cannot shift the
  // clips twice. Clearing the flag before the engine call also makes a closeShiftSheet during that
  // call return at once.
  if (!showingShiftAlert_) return;
  showingShiftAlert_ = false;
  if (const std::optional<double> seconds = shiftSeconds(shiftSecondsString_)) engine_.shiftClips(shiftRipple_, *seconds);
  emit promptsChanged();
}

void TimelineCommands::closeShiftSheet() {
  if (!showingShiftAlert_) return;
  showingShiftAlert_ = false;
  emit promptsChanged();
}

void TimelineCommands::splitAtPlayhead(const QUuid& clipID) {
  // splitTrack takes no clip, so the selection has to be set first; the clip stays the selected
  // one as far as this method is concerned.
  engine_.setSelectedTrackID(clipID);
  engine_.splitTrack();
}

void TimelineCommands::snapToPrevious(const QUuid& clipID) {
  const QSet<QUuid> selected = engine_.selectedTrackIDs();
  // Acts on the whole selection when the clip belongs to it, otherwise on the clip alone, leaving
  // the selection as it is.
  engine_.snapToPrevious(selected.contains(clipID) ? selected : QSet<QUuid>{clipID});
}

void TimelineCommands::applyCrossDissolveToNext(const EditorTrack& clip, double duration) {
  // Without a partner within reach nothing happens and nothing is logged, unlike
  // applyPageFlipToNext.
  if (const std::optional<QUuid> next = crossDissolvePartner(engine_.tracks(), clip)) {
    engine_.applyCrossDissolve(clip.id(), *next, duration);
  }
}

void TimelineCommands::applyPageFlipToNext(ImageTransition transition, const EditorTrack& clip, double duration) {
  const std::optional<QUuid> next = nextImageClip(engine_.tracks(), clip);
  if (!next) {
    ConsoleLog::line(QStringLiteral("⚠️ No following image clip found on this lane for page flip transition."));
    return;
  }
  engine_.applyPageFlipTransition(transition, clip.id(), *next, duration);
}

void TimelineCommands::applyPageFlipToLane(ImageTransition transition, const EditorTrack& clip, double duration) {
  // The clip only supplies the lane; which pairs get the transition is up to the engine.
  engine_.applyPageFlipTransitionToLane(transition, clip.layerIndex, duration);
}

void TimelineCommands::replaceWithCopiedImage(const QUuid& clipID) {
  if (const std::optional<QUrl> url = engine_.copiedImageURL()) engine_.replaceImage(clipID, *url);
}

void TimelineCommands::replaceImageFromFile(const QUuid& clipID) {
  static const QStringList kImageExtensions = {
      QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
      QStringLiteral("heic"), QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("tif"),
      QStringLiteral("tiff")};
  // The answer may come after this object is gone; the guarded pointer is then null and the
  // callback does nothing. An absent or empty path means no file was chosen.
  QPointer<TimelineCommands> self(this);
  engine_.services().fileChooser->chooseOpenFile(
      QStringLiteral("Select a replacement image"), kImageExtensions, [self, clipID](std::optional<QString> path) {
        if (self && path && !path->isEmpty()) self->engine_.replaceImage(clipID, QUrl::fromLocalFile(*path));
      });
}

void TimelineCommands::saveClipImage(const EditorTrack& clip) {
  if (!clip.imageURL) return;
  QPointer<TimelineCommands> self(this);
  // The clip is captured by value, so its image URL stays available even if the track list changes
  // while the chooser is open.
  engine_.services().fileChooser->chooseSaveImage(clip.imageURL->fileName(), [self, clip](std::optional<QString> path) {
    if (self && path && !path->isEmpty()) self->saveClipImageTo(clip, *path);
  });
}

bool TimelineCommands::saveClipImageTo(const EditorTrack& clip, const QString& path) {
  if (!clip.imageURL) return false;
  const CopyOutcome outcome = copyFileOver(clip.imageURL->toLocalFile(), path);
  if (outcome.saved) {
    ConsoleLog::line(QStringLiteral("💾 Saved image to ") + ConsoleLog::outside(path));
  } else {
    ConsoleLog::line(QStringLiteral("⚠️ Failed to save image: ") + ConsoleLog::outside(outcome.error));
  }
  return outcome.saved;
}

void TimelineCommands::saveAllImagesOnLane(int64_t lane) {
  // Collected before the chooser opens, so the count in the message and the files exported agree
  // even if the lane is edited meanwhile. The callback holds this list and does not touch the
  // object, so it needs no guarded pointer.
  const QList<LaneImage> images = laneImages(engine_.tracks(), lane);
  if (images.isEmpty()) return;
  const QString message =
      QStringLiteral("Select a folder to save ") + QString::number(images.size()) + QStringLiteral(" images");
  engine_.services().fileChooser->chooseFolder(message, QStringLiteral("Choose Folder"),
                                               [images](std::optional<QString> folder) {
                                                 if (folder && !folder->isEmpty()) exportLaneImages(images, *folder);
                                               });
}

void TimelineCommands::movePlayhead(double delta) {
  const double target = movedPlayhead(engine_.currentTime().seconds(), delta);
  engine_.seek(MediaTime::fromSeconds(target, 600));
}

void TimelineCommands::seekToTimelineStart() { engine_.seek(MediaTime::zero()); }

void TimelineCommands::seekToTimelineEnd() { engine_.seek(timelineEnd(engine_.tracks())); }

void TimelineCommands::shiftSelectedClips(double delta) { engine_.shiftClips(false, delta); }

void TimelineCommands::moveSelectionToPlayhead() {
  const QSet<QUuid> selected = engine_.selectedTrackIDs();
  std::optional<double> earliest;
  for (const EditorTrack& t : engine_.tracks()) {
    if (!selected.contains(t.id())) continue;
    const double start = t.startTimeInTimeline.seconds();
    if (!earliest || start < *earliest) earliest = start;
  }
  // Covers an empty selection as well as selected ids that no longer match a track.
  if (!earliest) return;
  // One common delta keeps the spacing between the clips: starts at 4 s and 7 s with the playhead
  // at 10 s give a delta of 6, so they land at 10 s and 13 s. False means no ripple, so downstream
  // clips stay where they are.
  engine_.shiftClips(false, engine_.currentTime().seconds() - *earliest);
}

void TimelineCommands::toggleSnapping() { engine_.setIsSnapEnabled(!engine_.isSnapEnabled()); }

void TimelineCommands::insertFreezeFrame() { engine_.createFreezeFrame(kFreezeFrameSeconds); }

}  // namespace tovalen
