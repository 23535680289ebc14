// The 9:16 short version: what the copy changes, which keyframes each clip takes, the save panel's
// proposal and the write, and that the open project stays as it was.
#include "engine/short_version.h"

#include "engine_test_support.h"
#include "support/file_size_limit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tovalen {
namespace {

using Segment = SmartCropService::CropSegment;

// The horizontal centre is derived from the two edges: the defaults 0.4 and 0.6 give 0.5. Each
// call creates a fresh id, so two segments with the same times are still different values.
Segment segment(double start, double end, double minX = 0.4, double maxX = 0.6) {
  return Segment{QUuid::createUuid(), start, end, (minX + maxX) / 2, 0.5, minX, maxX, 0, 1};
}

// SECONDS is the length of source played, not the length on the timeline: 10 s at rate 2 fills 5 s
// there. START is already in timeline seconds.
TrackManifest video(double start, double seconds, float rate = 1) {
  TrackManifest t;
  t.sourceURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  t.startTimeInTimeline = start;
  t.timeRangeDuration = seconds;
  t.playbackRate = rate;
  return t;
}
// The box width starts at 0.6, so the 0.92 expected of the copy can only come from the conversion.
// An empty FONTSIZE leaves the field unset, which is a different case from a size of 0.
TrackManifest title(std::optional<double> fontSize) {
  TrackManifest t;
  t.textPayload = QStringLiteral("Hello");
  t.fontSize = fontSize;
  t.boxSizeWidth = 0.6;
  return t;
}
// Starts in fit mode so that the copy's change to fill can be seen. Without CROPSCALE the field
// stays unset, and the copy is then expected to hold 1.
TrackManifest image(double start, double seconds, std::optional<float> cropScale = std::nullopt) {
  TrackManifest t;
  t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/photo.png"));
  t.startTimeInTimeline = start;
  t.timeRangeDuration = seconds;
  t.cropScale = cropScale;
  t.imageFitMode = ImageFitMode::fit;
  return t;
}

// An absent list reads as an empty one, so a comparison through this helper cannot tell the two
// apart. Where the difference matters, check the optional itself.
QList<double> timesOf(const std::optional<QList<PositionKeyframe>>& keys) {
  QList<double> out;
  for (const auto& k : keys.value_or(QList<PositionKeyframe>{})) out.append(k.time.seconds());
  return out;
}

TEST(ShortVersion, ChangesEachKindOfTrack) {
  NoltProjectManifest project;
  TrackManifest audio = video(0, 30);
  audio.isAudioOnly = true;
  TrackManifest shape;  // neither media, image nor text
  shape.startTimeInTimeline = 3;
  // The checks below address tracks by position: 0 and 1 are video, 2 to 5 titles, 6 to 8 images,
  // 9 sound and 10 the shape. A track inserted anywhere but at the end shifts them all.
  project.tracks = {video(0, 10),      video(20, 10, 2), title(48),         title(50),   title(std::nullopt),
                    title(0),          image(40, 5, 1.3f), image(50, 5, 0.8f), image(60, 5), audio,
                    shape};
  // The segments touch at 10 s and 22 s, which tests the boundary: the clip ending at 10 s must
  // not take the segment that starts there.
  const QList<Segment> segments = {segment(0, 10), segment(10, 22), segment(22, 30)};
  const NoltProjectManifest copy = makeShortVersion(project, segments, 0.5);

  EXPECT_TRUE(copy.isPortraitMode);
  EXPECT_EQ(copy.projectFPS, project.projectFPS);
  ASSERT_EQ(copy.tracks.size(), project.tracks.size());
  // Video clips: the keyframes of the segments over their own span, crop scale 1. The first plays
  // 0 to 10 s (the first segment only); the second 20 to 25 s at double speed (the other two).
  const auto all = SmartCropService::mergeKeyframes(SmartCropService::generateKeyframes(segments), 0.5);
  EXPECT_EQ(copy.tracks[0].cropScale, 1.0f);
  EXPECT_EQ(timesOf(copy.tracks[0].positionKeyframes), (QList<double>{0, 10}));
  EXPECT_EQ(copy.tracks[0].positionKeyframes->at(0), all.first[0]);
  // Skipping two entries drops the first segment's pair. The rest is taken whole: the segment from
  // 10 to 22 s gives its key at 10 s too, although the clip starts at 20 s.
  EXPECT_EQ(timesOf(copy.tracks[1].positionKeyframes), timesOf(all.first).mid(2));
  EXPECT_EQ(copy.tracks[1].cropScaleKeyframes->size(), all.second.size() - 2);
  // Titles: 85 % rounded half away from zero, box 0.92 wide.
  EXPECT_EQ(copy.tracks[2].fontSize, 41.0);
  // 50 x 0.85 is 42.5, the tie that tells the rounding rules apart: half to even would give 42.
  // The 48 above gives 40.8, which is 41 either way.
  EXPECT_EQ(copy.tracks[3].fontSize, 43.0);
  // A title without a size stays without one; no default is written in.
  EXPECT_EQ(copy.tracks[4].fontSize, std::nullopt);
  EXPECT_EQ(copy.tracks[5].fontSize, 0.0);
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(copy.tracks[i].boxSizeWidth, 0.92);
  // Images: fill, never zoomed out below 1; no segment near them, so no keyframes.
  EXPECT_EQ(copy.tracks[6].cropScale, 1.3f);
  // 0.8 is raised to 1, while the 1.3 above is kept.
  EXPECT_EQ(copy.tracks[7].cropScale, 1.0f);
  EXPECT_EQ(copy.tracks[8].cropScale, 1.0f);
  for (int i = 6; i <= 8; ++i) {
    EXPECT_EQ(copy.tracks[i].imageFitMode, ImageFitMode::fill);
    EXPECT_FALSE(copy.tracks[i].positionKeyframes);
  }
  // Sound and everything else untouched.
  EXPECT_EQ(copy.tracks[9], project.tracks[9]);
  // The sound track has a source URL like a video clip, so only its audio-only flag keeps it from
  // getting keyframes and a crop scale.
  EXPECT_EQ(copy.tracks[10], project.tracks[10]);

  // One untrimmed clip at 0 over the whole range takes every segment's keyframes.
  NoltProjectManifest single;
  single.tracks = {video(0, 30)};
  const NoltProjectManifest whole = makeShortVersion(single, segments, 0.5);
  EXPECT_EQ(whole.tracks[0].positionKeyframes, all.first);
  EXPECT_EQ(whole.tracks[0].cropScaleKeyframes, all.second);
  // No segments: empty lists, crop scale 1.
  const NoltProjectManifest none = makeShortVersion(single, {}, 0.5);
  // Accepts an absent list as well as an empty one; the crop scale is set to 1 in both cases.
  EXPECT_TRUE(none.tracks[0].positionKeyframes.value_or(QList<PositionKeyframe>{}).isEmpty());
  EXPECT_EQ(none.tracks[0].cropScale, 1.0f);
}

// A segment matches by its start alone: less than 1 s from the image's start, or inside the
// image's span with the end excluded. For this image 9.5 and 14.5 match, 9 and 15 do not. Where
// several match, list order decides.
TEST(ShortVersion, ImageTakesTheFirstMatchingSegment) {
  // An image at 10 s lasting 5 s.
  struct Case {
    const char* label;
    QList<double> starts;          // segment starts (each lasts 0.5 s)
    std::optional<double> taken;   // start of the segment whose keyframes it takes
  };
  const Case cases[] = {
      {"9.5 s (within 1 s) comes first", {9.5, 12}, 9.5},
      {"inside the image's span", {3, 12}, 12},
      {"exactly 9 s is 1 s away", {9}, std::nullopt},
      {"exactly 15 s is its end", {15}, std::nullopt},
      {"the first in segment order, not the nearest", {14.5, 10}, 14.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QList<Segment> segments;
    for (double s : c.starts) segments.append(segment(s, s + 0.5));
    NoltProjectManifest project;
    project.tracks = {image(10, 5)};
    // Held by value because the manifest returned is a temporary: a reference to its first track
    // would dangle after this statement.
    const TrackManifest t = makeShortVersion(project, segments, 0).tracks[0];
    if (!c.taken) {
      EXPECT_FALSE(t.positionKeyframes);
      continue;
    }
    ASSERT_TRUE(t.positionKeyframes);
    // Keyframes keep the segment's own time and are not shifted to the image's start: the segment
    // at 12 s gives a first key at 12, not 2.
    EXPECT_EQ(t.positionKeyframes->first().time.seconds(), *c.taken);
    EXPECT_EQ(t.cropScaleKeyframes->first().time.seconds(), *c.taken);
  }
}

// Adds nothing to the fixture, but gives these cases a suite name of their own: GoogleTest does
// not let TEST and TEST_F share one, and the plain tests above use ShortVersion.
class ShortVersionEngineTest : public test::EngineTest {};

TEST_F(ShortVersionEngineTest, SavePanelWritesThePortraitCopy) {
  EditorTrack t = test::makeText(0, 5);
  t.fontSize = 48;
  engine->setTracks({test::makeClip(0, 10)});
  EngineTestAccess::applyTrackEdit(*engine, QStringLiteral("Add Text"), [t](QList<EditorTrack>& tracks) { tracks.append(t); });
  // Taken before the first short version is made; the same four values are read again after both
  // saves.
  const NoltProjectManifest before = engine->makeProjectManifest();
  const bool canUndo = engine->undoManager()->canUndo();
  const QString undoName = engine->undoManager()->undoActionName();
  const bool unsaved = engine->hasUnsavedChanges();

  struct Case {
    const char* label;
    std::optional<QUrl> project;
    QString proposed;
  };
  const Case cases[] = {{"no project file", std::nullopt, QStringLiteral("MyProject_short.nolt")},
                        {"Trip.nolt open", QUrl::fromLocalFile(workDir.filePath(QStringLiteral("Trip.nolt"))),
                         QStringLiteral("Trip_short.nolt")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine->setCurrentProjectURL(c.project);
    // The chooser gathers requests across calls, so without this the second case would also see
    // the first one's panel.
    chooser->requests.clear();
    chooser->answer = workDir.filePath(QStringLiteral("Short"));  // the extension is added
    // The outer optional tells whether the completion has run, the inner one holds the saved path
    // or nothing. A plain optional could not tell "still waiting" from "cancelled or failed".
    std::optional<std::optional<QString>> result;
    engine->generateShortVersion({segment(0, 10)}, 0.5, [&](std::optional<QString> saved) { result = saved; });
    EXPECT_TRUE(chooser->requests.isEmpty());  // the panel waits for a later turn
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(chooser->requests,
              QStringList{QStringLiteral("save|") + c.proposed + QStringLiteral("|Save the 9:16 short version project|nolt")});
    const QString path = workDir.filePath(QStringLiteral("Short.nolt"));
    EXPECT_EQ(*result, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(doc.value(QStringLiteral("isPortraitMode")).toBool());
    const QJsonArray tracks = doc.value(QStringLiteral("tracks")).toArray();
    ASSERT_EQ(tracks.size(), 2);
    // One segment from 0 to 10 s gives two keyframes, one at each end.
    EXPECT_EQ(tracks[0].toObject().value(QStringLiteral("positionKeyframes")).toArray().size(), 2);
    EXPECT_EQ(tracks[1].toObject().value(QStringLiteral("fontSize")).toDouble(), 41);
    EXPECT_EQ(tracks[1].toObject().value(QStringLiteral("boxSizeWidth")).toDouble(), 0.92);
    // Removed so that the next case, which saves to the same path, cannot pass by reading this
    // file.
    QFile::remove(path);
  }
  // The log is not cleared between cases, so it holds one line for each of the two saves.
  EXPECT_TRUE(log.startingWith(QStringLiteral("✅ Short version project saved to ")).size() == 2);

  // The open project is as it was: tracks, history, edited mark.
  engine->setCurrentProjectURL(std::nullopt);
  // The project URL, which the loop changed, has been cleared just before, so the last case's
  // Trip.nolt is no longer open when the manifests are compared.
  EXPECT_EQ(engine->makeProjectManifest(), before);
  EXPECT_EQ(engine->undoManager()->canUndo(), canUndo);
  EXPECT_EQ(engine->undoManager()->undoActionName(), undoName);
  EXPECT_EQ(engine->hasUnsavedChanges(), unsaved);

  // Cancelling the panel writes nothing.
  chooser->answer.reset();
  std::optional<std::optional<QString>> cancelled;
  engine->generateShortVersion({}, 0, [&](std::optional<QString> saved) { cancelled = saved; });
  ASSERT_TRUE(runUntil([&] { return cancelled.has_value(); }));
  // The completion runs on a cancel too, with no path; a caller waiting for it is not left
  // hanging.
  EXPECT_FALSE(*cancelled);
}

TEST_F(ShortVersionEngineTest, FailedWriteLeavesTheOldFileWhole) {
  QList<EditorTrack> many;
  // The write fails only if the copy's JSON is longer than the 4096 bytes allowed below, hence
  // forty clips; a short timeline would fit and be saved.
  for (int i = 0; i < 40; ++i) many.append(test::makeClip(i * 10, 10));
  engine->setTracks(many);
  const QString path = workDir.filePath(QStringLiteral("Existing.nolt"));
  // These bytes are not JSON and are shorter than the limit, so a file truncated, partly
  // overwritten or replaced would differ from them.
  const QByteArray old(3000, 'x');
  {
    // The inner scope closes the file, which flushes it to disk before the engine is pointed at
    // the same path.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  chooser->answer = path;
  std::optional<std::optional<QString>> result;
  ASSERT_TRUE(test::withFileSizeLimit(4096, [&] {
    engine->generateShortVersion({segment(0, 200), segment(200, 400)}, 0.5,
                                 [&](std::optional<QString> saved) { result = saved; });
    // The wait has to be inside the limited call: the panel and the write come on a later turn of
    // the event loop, after generateShortVersion has returned.
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  }));
  // A failed write reports no path, just as a cancel does; the warning in the log is what tells
  // them apart.
  EXPECT_FALSE(*result);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), old);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save short version: ")).size(), 1);
}

}  // namespace
}  // namespace tovalen
