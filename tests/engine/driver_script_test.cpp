// The engine through the headless driver: scripts in, log lines and state lines out.
#include "model/timed_import_limit.h"
#include "platform/system/bookmark.h"

#include "driver_script_support.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using tovalen::test::Json;
using tovalen::test::ScriptRun;

class DriverScriptTest : public tovalen::test::DriverTest {
 protected:
  QString recoveryPath() const { return path(QStringLiteral("data/Tovalen/TovalenCache/Recovery.nolt")); }

  // The source fields of a track playing NAME, a 30 fps H.264 clip of the lavfi source LAVFI;
  // empty when the clip cannot be made.
  QByteArray sourceFields(const QString& name, const char* lavfi) {
    const QString clip =
        tovalen::test::makeMedia(path(name), {"-f", "lavfi", "-i", lavfi, "-c:v", "libx264", "-preset", "ultrafast"});
    if (clip.isEmpty()) return {};
    return ",\"sourceURL\":\"" + QUrl::fromLocalFile(clip).toEncoded() + "\",\"sourceBookmark\":\"" +
           tovalen::Bookmark::create(clip)->toBase64() + "\"";
  }

  // The document field of an image clip showing a small picture "photo.png" written beside the
  // script; empty when it cannot be written.
  QByteArray photoField() {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    if (!picture.save(path(QStringLiteral("photo.png")))) return {};
    return ",\"imageURL\":\"" + QUrl::fromLocalFile(path(QStringLiteral("photo.png"))).toEncoded() + "\"";
  }
};

QByteArray trackJson(const char* id, double start, double duration, int lane, const QByteArray& extra = {}) {
  return QStringLiteral(R"({"id":"%1","timeRangeStart":0,"timeRangeDuration":%2,"startTimeInTimeline":%3,)"
                        R"("layerIndex":%4,"volume":1,"isAudioOnly":false,"styleRawValue":"Normal",)"
                        R"("fadeInDuration":0,"fadeOutDuration":0,"playbackRate":1,"beautyIntensity":0)")
             .arg(QLatin1String(id), QString::number(duration, 'g', 17), QString::number(start, 'g', 17),
                  QString::number(lane))
             .toUtf8() +
         extra + "}";
}

QByteArray document(const QList<QByteArray>& tracks, int fps) {
  QByteArray joined;
  for (const QByteArray& t : tracks) joined += (joined.isEmpty() ? "" : ",") + t;
  return R"({"version":1,"isPortraitMode":true,"projectFPS":)" + QByteArray::number(fps) + R"(,"tracks":[)" + joined + "]}";
}

// The arguments `help` lists for the command NAME among COMMANDS.
std::string argumentsOf(const Json& commands, const char* name) {
  for (const Json& c : commands) {
    if (c["name"] == name) return c["arguments"].get<std::string>();
  }
  return "(missing)";
}

// The pixels of MASKED that differ from PLAIN, every third one in each direction, inside AROUND
// and outside it.
std::pair<int, int> changedInAndOut(const QImage& plain, const QImage& masked, const QRect& around) {
  int in = 0, out = 0;
  for (int y = 0; y < plain.height(); y += 3)
    for (int x = 0; x < plain.width(); x += 3) (around.contains(x, y) ? in : out) += masked.pixel(x, y) != plain.pixel(x, y);
  return {in, out};
}

constexpr const char* kA = "AAAAAAAA-1111-1111-1111-111111111111";
constexpr const char* kB = "BBBBBBBB-2222-2222-2222-222222222222";
constexpr const char* kC = "CCCCCCCC-3333-3333-3333-333333333333";

TEST_F(DriverScriptTest, OpeningADocumentWhoseMediaMovedResolvesWhatItCanAndRepairs) {
  write(QStringLiteral("media/stay.mp4"), "media");
  write(QStringLiteral("media/go.mp4"), "media");
  const auto source = [&](const QString& name) {
    const QString file = path(QStringLiteral("media/") + name);
    return ",\"sourceURL\":\"" + QUrl::fromLocalFile(file).toEncoded() + "\",\"sourceBookmark\":\"" +
           tovalen::Bookmark::create(file)->toBase64() + "\"";
  };
  write(QStringLiteral("Trip.nolt"),
        document({trackJson(kA, 0, 4, 0, source(QStringLiteral("stay.mp4")) + ",\"linkedTrackID\":\"" + kC + "\""),
                  trackJson(kB, 4, 3, 0, source(QStringLiteral("go.mp4"))), trackJson(kC, 0, 0, 1)},
                 29));
  ASSERT_TRUE(QFile::rename(path(QStringLiteral("media/go.mp4")), path(QStringLiteral("moved-go.mp4"))));

  // Opening records no undo step and leaves no earlier one: undo and redo change nothing.
  const ScriptRun r = run("open Trip.nolt\nidle\nundo\nredo\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  // The stand-in files hold no media: when the rebuild reads them, FFmpeg says so in a line of
  // its own. Only the program's lines are compared.
  QStringList programLines = r.log;
  programLines.removeIf([](const QString& line) { return line.startsWith(QLatin1Char('[')); });
  EXPECT_EQ(programLines, (QStringList{
                       QStringLiteral("⚠️ Engine: Sanitizer excised corrupted ghost track %1 with duration: 0.0s").arg(QLatin1String(kC)),
                       QStringLiteral("⚠️ Engine: Sanitizer severed broken link for track %1").arg(QLatin1String(kA)),
                       QStringLiteral("✅ Project loaded successfully from ") + path(QStringLiteral("Trip.nolt")),
                       // Neither clip can play: one file holds no media, the other is gone.
                       QStringLiteral("⚠️ Engine: 2 clips have media that cannot be read. Missing or unreadable media: ") +
                           path(QStringLiteral("media/stay.mp4")) +
                           QStringLiteral(" cannot be read as media: Cannot open \"stay.mp4\": Invalid data found when "
                                          "processing input; ") +
                           path(QStringLiteral("media/go.mp4")) + QStringLiteral(": No such file or directory"),
                   }));
  ASSERT_EQ(r.states.size(), 1u);
  const Json& s = r.states[0];
  ASSERT_EQ(s["tracks"].size(), 2u);
  EXPECT_TRUE(s["compositionError"].get<std::string>().starts_with("Missing or unreadable media: ")) << s.dump();
  EXPECT_EQ(s["tracks"][1]["sourceURL"], QUrl::fromLocalFile(path(QStringLiteral("media/go.mp4"))).toString().toStdString());
  EXPECT_FALSE(s["tracks"][0].contains("linkedTrackID"));
  EXPECT_EQ(s["projectFPS"], 30);
  EXPECT_EQ(s["isPortraitMode"], true);
  EXPECT_EQ(s["masterDuration"], 7.0);
  EXPECT_EQ(s["currentProjectURL"], path(QStringLiteral("Trip.nolt")).toStdString());
  EXPECT_EQ(s["hasUnsavedChanges"], false);
  EXPECT_EQ(s["canUndo"], false);
  EXPECT_EQ(s["canRedo"], false);
  EXPECT_EQ(s["undoActionName"], "");
}

TEST_F(DriverScriptTest, RecoveryOfAHandWrittenFileLoadsItAsUnsavedAndASaveClearsIt) {
  write(QStringLiteral("data/Tovalen/TovalenCache/Recovery.nolt"),
        document({trackJson(kA, 0, 5, 0, ",\"textPayload\":\"Title\"")}, 25));
  const ScriptRun r = run("recover\nstate\nsave Rescued\nstate\nwait 50\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(r.log, (QStringList{
                       QStringLiteral("✅ Project loaded successfully from ") + recoveryPath(),
                       QStringLiteral("🚑 Project recovered from Auto-Save!"),
                       QStringLiteral("✅ Project saved successfully to ") + path(QStringLiteral("Rescued.nolt")),
                   }));
  ASSERT_EQ(r.states.size(), 2u);
  EXPECT_EQ(r.states[0]["hasUnsavedChanges"], true);
  EXPECT_TRUE(r.states[0]["currentProjectURL"].is_null());
  EXPECT_EQ(r.states[0]["tracks"][0]["textPayload"], "Title");
  EXPECT_EQ(r.states[0]["projectFPS"], 25);
  EXPECT_EQ(r.states[1]["hasUnsavedChanges"], false);
  EXPECT_EQ(r.states[1]["currentProjectURL"], path(QStringLiteral("Rescued.nolt")).toStdString());
  // The save and the quit after it leave no recovery file behind.
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("Rescued.nolt"))));
}

TEST_F(DriverScriptTest, RecoveryWithoutAFileReportsOnlyTheFailure) {
  const ScriptRun r = run("recover\nstate\n");
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.log.size(), 1);
  EXPECT_TRUE(r.log[0].startsWith(QStringLiteral("⚠️ Failed to load project: "))) << r.log[0].toStdString();
  EXPECT_EQ(r.states[0]["hasUnsavedChanges"], false);
}

TEST_F(DriverScriptTest, TransportAndSelectionShowInTheState) {
  write(QStringLiteral("Clip.nolt"), document({trackJson(kA, 0, 10, 0, ",\"textPayload\":\"T\"")}, 30));
  const ScriptRun r = run(QByteArray("open Clip.nolt\nidle\nselect ") + kA + "\nseek 2.5\nstate\nplay\nwait 200\nstate\npause\nselect none\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 3u);
  EXPECT_EQ(r.states[0]["selectedTrackID"], kA);
  EXPECT_EQ(r.states[0]["selectedTrackIDs"], Json::array({kA}));
  EXPECT_EQ(r.states[0]["playhead"], 2.5);
  EXPECT_EQ(r.states[1]["isPlaying"], true);
  EXPECT_GT(r.states[1]["playhead"].get<double>(), 2.5);
  EXPECT_EQ(r.states[2]["isPlaying"], false);
  EXPECT_TRUE(r.states[2]["selectedTrackID"].is_null());
  EXPECT_EQ(r.states[2]["selectedTrackIDs"], Json::array());
}

// The timecode commands answer as the top bar's field does: the readout counts whole frames of the
// rational time (640/600 s at 30 fps is frame 32), typed input is read against the playhead, and
// what cannot be a time answers null.
TEST_F(DriverScriptTest, TimecodeCommandsAnswerAsTheTopBarsField) {
  write(QStringLiteral("Clip.nolt"), document({trackJson(kA, 0, 10, 0, ",\"textPayload\":\"T\"")}, 30));
  const ScriptRun r = run(
      "open Clip.nolt\nidle\nseek-to-seconds 1.0666666667\ntimecode-readout\nparse-timecode-input 130\n"
      "parse-timecode-input +1:00\nparse-timecode-input 0:-30\nparse-timecode-input inf\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 6u);
  EXPECT_EQ(r.states[0]["timecode"], "00:00:01:02");
  EXPECT_EQ(r.states[1]["seconds"], 2.0);
  EXPECT_NEAR(r.states[2]["seconds"].get<double>(), 60 + 640.0 / 600, 1e-9);
  EXPECT_EQ(r.states[3]["seconds"], 0.0);
  EXPECT_TRUE(r.states[4]["seconds"].is_null());
  EXPECT_NEAR(r.states[5]["playhead"].get<double>(), 640.0 / 600, 1e-9);
}

// Encoding a copy and reading media print nothing of FFmpeg's own (x264's banner, encoder
// statistics, demuxer notes): the log holds the program's lines only.
TEST_F(DriverScriptTest, TranscodingLeavesFFmpegsChatterOutOfTheLog) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_FALSE(tovalen::test::makeMedia(path(QStringLiteral("small.mp4")),
                                        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=1", "-c:v", "libx264", "-c:a", "aac"})
                   .isEmpty());
  const ScriptRun r = run("probe small.mp4\ntranscode small.mp4\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 2u);
  EXPECT_TRUE(r.states[1].contains("path"));
  for (const QString& line : r.log) EXPECT_FALSE(line.startsWith(QLatin1Char('['))) << line.toStdString();
}

// A session relative to the script, with one clip missing: the state shows what was assembled.
TEST_F(DriverScriptTest, ASessionOpensAsTheAssembledTimeline) {
  TOVALEN_REQUIRE_FFMPEG();
  write(QStringLiteral("rec/s.noltmeta"),
        R"({"schemaVersion":1,"id":"S","createdAt":"","appVersion":"","clips":[)"
        R"({"url":"gone.mov","recordedAt":"","durationSeconds":2,"captureMode":"x","hasDualTrackAudio":false,"markers":[]},)"
        R"({"url":"take.mov","recordedAt":"","durationSeconds":9,"captureMode":"standard","hasDualTrackAudio":true,)"
        R"("markers":[{"time":0.5,"type":"mistake","label":"oops"}]}]})");
  ASSERT_FALSE(tovalen::test::makeRecordingClip(path(QStringLiteral("rec/take.mov")), 1, QStringLiteral("25"), 2).isEmpty());
  const ScriptRun r = run("session rec/s.noltmeta\nstate\nundo\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(r.log.first(), QStringLiteral("📋 Assembler: Loaded manifest S — 2 clip(s)"));
  EXPECT_TRUE(r.log.contains(QStringLiteral("✅ Assembler: Session ready — 2 clip(s), 1 marker(s)")));
  ASSERT_EQ(r.states.size(), 2u);
  const Json& s = r.states[0];
  ASSERT_EQ(s["tracks"].size(), 5u);
  const QString take = QUrl::fromLocalFile(path(QStringLiteral("rec/take.mov"))).toString();
  const QString gone = QUrl::fromLocalFile(path(QStringLiteral("rec/gone.mov"))).toString();
  const char* files[] = {"take", "take", "take", "gone", "gone"};
  const int lanes[] = {0, 1, 2, 0, 1};
  const double starts[] = {0, 0, 0, 1, 1};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Json& t = s["tracks"][i];
    EXPECT_EQ(t["sourceURL"], (files[i] == std::string("take") ? take : gone).toStdString());
    EXPECT_EQ(t["layerIndex"], lanes[i]);
    EXPECT_EQ(t["isAudioOnly"], lanes[i] != 0);
    EXPECT_EQ(t["startTimeInTimeline"], starts[i]);
  }
  EXPECT_EQ(s["tracks"][0]["linkedTrackID"], s["tracks"][1]["id"]);
  EXPECT_EQ(s["tracks"][1]["linkedTrackID"], s["tracks"][0]["id"]);
  EXPECT_FALSE(s["tracks"][2].contains("linkedTrackID"));
  EXPECT_EQ(s["tracks"][3]["timeRangeDuration"], 2.0);  // no media: the manifest's length
  EXPECT_EQ(s["masterDuration"], 3.0);
  EXPECT_EQ(s["projectFPS"], 25);
  EXPECT_EQ(s["undoActionName"], "Open Session");
  EXPECT_EQ(s["markers"].size(), 1u);
  EXPECT_EQ(s["markers"][0]["type"], "mistake");
  EXPECT_EQ(s["markers"][0]["timeSeconds"], 0.5);
  // Undo empties the timeline again; the markers stay.
  EXPECT_EQ(r.states[1]["tracks"].size(), 0u);
  EXPECT_EQ(r.states[1]["markers"].size(), 1u);
}

// Files dropped at the playhead: each on lanes of its own; a refused one changes nothing; the
// proxies the imports start are waited for by idle.
TEST_F(DriverScriptTest, ImportPlacesFilesAtThePlayhead) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_FALSE(tovalen::test::makeRecordingClip(path(QStringLiteral("a.mov")), 1, QStringLiteral("25"), 1).isEmpty());
  ASSERT_FALSE(tovalen::test::makeRecordingClip(path(QStringLiteral("b.mov")), 1, QStringLiteral("30"), 0).isEmpty());
  const ScriptRun r = run("import a.mov\nseek 0.5\nimport b.mov missing.mov\nidle\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Engine: Media not imported: ") + path(QStringLiteral("missing.mov")) +
                             QStringLiteral(": No such file or directory")))
      << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 1u);
  const Json& s = r.states[0];
  ASSERT_EQ(s["tracks"].size(), 3u);
  const double starts[] = {0, 0, 0.5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s["tracks"][i]["layerIndex"], int(i)) << i;
    EXPECT_EQ(s["tracks"][i]["startTimeInTimeline"], starts[i]) << i;
    EXPECT_TRUE(s["tracks"][i].contains("proxyURL")) << i;
  }
  EXPECT_EQ(s["projectFPS"], 25);
  EXPECT_EQ(s["undoActionName"], "Import Media");
}

TEST_F(DriverScriptTest, RebuildWaitHandsTheItemOverAndTheStateListsItsSlices) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray source = sourceFields(QStringLiteral("clip.mp4"), "testsrc2=size=160x120:rate=30:duration=2");
  ASSERT_FALSE(source.isEmpty());
  write(QStringLiteral("Short.nolt"),
        document({trackJson(kA, 0, 2, 0, source), trackJson(kB, 0.5, 1, 1, ",\"textPayload\":\"Hi\"")}, 30));
  // Nothing to wait for at first; after the open, the rebuild it queued.
  const ScriptRun r = run("rebuild-wait\nstate\nopen Short.nolt\nrebuild-wait\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 2u);
  EXPECT_EQ(r.states[0]["slices"], Json::array());
  const auto slice = [](double start, double end, Json video, Json text) {
    return Json{{"start", start}, {"end", end}, {"video", std::move(video)}, {"text", std::move(text)}, {"shape", Json::array()},
                {"drawing", Json::array()}, {"effect", Json::array()}, {"emoji", Json::array()}, {"image", Json::array()}};
  };
  EXPECT_EQ(r.states[1]["slices"], (Json::array({slice(0, 0.5, {kA}, Json::array()), slice(0.5, 1.5, {kA}, {kB}),
                                                 slice(1.5, 2, {kA}, Json::array())})));
  EXPECT_TRUE(r.states[1]["compositionError"].is_null());
  EXPECT_TRUE(r.log.join(QLatin1Char('\n')).contains(QStringLiteral("🟦 PRE-INSERT VIDEO (") + QLatin1String(kA) + QStringLiteral("):")));
}

TEST_F(DriverScriptTest, RenderWritesTheFrameAtThePlayheadAsAnExportOrAsTheLivePreview) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray source = sourceFields(QStringLiteral("red.mp4"), "color=c=red:size=1440x1080:rate=30:duration=2");
  ASSERT_FALSE(source.isEmpty());
  write(QStringLiteral("Red.nolt"), document({trackJson(kA, 0, 2, 0, source)}, 30).replace("\"isPortraitMode\":true", "\"isPortraitMode\":false"));
  // Before any rebuild there is nothing to draw.
  const ScriptRun early = run("render early.png\n");
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_TRUE(early.log.join(QLatin1Char('\n')).contains(QStringLiteral("no slice of the timeline holds the playhead")));
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("early.png"))));

  // At the end of the timeline, its last frame, as the canvas shows it there.
  const ScriptRun r = run("open Red.nolt\nrebuild-wait\nseek 0.5\nrender export.png\nrender live.png preview\nseek 2\nrender end.png\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  ASSERT_EQ(r.states.size(), 3u) << log.toStdString();
  EXPECT_EQ(r.states[2]["time"], 2.0);
  EXPECT_EQ(r.states[0]["preview"], false);
  EXPECT_EQ(r.states[1]["preview"], true);
  EXPECT_EQ(r.states[0]["time"], 0.5);
  const QImage exported(path(QStringLiteral("export.png"))), live(path(QStringLiteral("live.png")));
  ASSERT_EQ(exported.size(), QSize(1920, 1080));
  ASSERT_EQ(live.size(), QSize(1920, 1080));
  const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 40 && c.blue() < 40; };
  // The export covers the output; the live preview shows the 4:3 source pillarboxed.
  EXPECT_TRUE(isRed(exported.pixelColor(100, 540)));
  EXPECT_TRUE(isRed(live.pixelColor(960, 540)));
  EXPECT_EQ(live.pixelColor(100, 540), QColor(26, 26, 26));
  EXPECT_TRUE(isRed(QImage(path(QStringLiteral("end.png"))).pixelColor(100, 540)));
}

// A clip stored with a quarter turn, as a phone stores portrait video, imported into an empty
// project: the project turns portrait and the frame at the playhead, rendered as an export, as the
// live preview and as a snapshot, from the file and then from its proxy, is ffmpeg's upright one.
TEST_F(DriverScriptTest, RenderAndSnapshotShowARotatedClipUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString land = tovalen::test::makeMedia(path(QStringLiteral("land.mp4")),
                                                {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(land.isEmpty());
  const QString rotated = tovalen::test::makeQuarterTurnCopy(land, path(QStringLiteral("rot.mp4")));
  ASSERT_FALSE(rotated.isEmpty());
  const ScriptRun r = run("import rot.mp4\nrebuild-wait\nseek 0.5\nrender export.png\nrender live.png preview\nsnapshot shot.png\n"
                          "idle\nrebuild-wait\nrender proxied.png\nstate\nfreeze-frame 1\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  ASSERT_EQ(r.states.size(), 6u) << log.toStdString();
  EXPECT_EQ(r.states[4]["isPortraitMode"], true);
  ASSERT_TRUE(r.states[5]["image"].is_string()) << log.toStdString();
  const QString frozen = QString::fromStdString(r.states[5]["image"].get<std::string>());
  EXPECT_TRUE(log.contains(QStringLiteral("✅ Proxy Generator: Successfully created proxy at "))) << log.toStdString();
  // ffmpeg's frame at 0.5 s, which it shows upright.
  const QByteArray raw = tovalen::test::ffmpegOutput(
      {"-i", rotated, "-vf", "select=eq(n\\,15),scale=1080:1920", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
  ASSERT_EQ(raw.size(), 1080 * 1920 * 4);
  const QImage shown(reinterpret_cast<const uchar*>(raw.constData()), 1080, 1920, QImage::Format_RGBA8888);
  // Enlarged six times by another scaler, an unturned clip's frame measures 30.5 dB against
  // ffmpeg's, a picture drawn sideways 3.5 dB. A proxy's frame measures less: the test picture's
  // sharp, saturated edges lose some in the round trip through 10-bit 4:2:2.
  const struct {
    const char* name;
    double least;
  } pictures[] = {{"export.png", 27}, {"live.png", 27}, {"shot.png", 27}, {"proxied.png", 25}, {"", 25}};
  for (const auto& p : pictures) {
    const QString file = *p.name ? path(QString::fromLatin1(p.name)) : frozen;  // the freeze frame, from the proxy
    SCOPED_TRACE(file.toStdString());
    const QImage picture = QImage(file).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(picture.size(), QSize(1080, 1920));
    EXPECT_GE(tovalen::test::psnr(picture, shown), p.least);
  }
}

// Footage whose samples are not square (a DVD's 16:9 picture in 720 x 576 samples of 64:45, HDV's
// 1920 x 1080 in 1440 x 1080 of 4:3), imported into an empty project: the project takes the shape
// it is shown in, and a round disk is round wherever it is drawn, as ffmpeg shows it
// (`scale=iw*sar:ih`): rendered as an export and as the live preview, in a snapshot and in the
// export, then from its proxy and in a freeze frame drawn from that. Each clip lasts 0.6 s, a few
// pictures past the time drawn: the export and the proxy hold no more than they must.
TEST_F(DriverScriptTest, FootageOfSamplesThatAreNotSquareIsDrawnInItsShownShape) {
  TOVALEN_REQUIRE_FFMPEG();
  namespace t = tovalen::test;
  constexpr double kSeconds = 0.6;
  const QString dvd = t::makeDiskClip(path(QStringLiteral("dvd.mp4")), {1024, 576}, {720, 576}, 64, 45, kSeconds);
  ASSERT_FALSE(dvd.isEmpty());
  const struct Case {
    const char* label;
    QString file;
    bool portrait;
  } cases[] = {
      {"DVD in MP4", dvd, false},
      {"HDV in MPEG-TS", t::makeDiskClip(path(QStringLiteral("hdv.ts")), {1920, 1080}, {1440, 1080}, 4, 3, kSeconds), false},
      {"DVD turned a quarter", t::makeDisplayMatrixCopy(dvd, path(QStringLiteral("turned.mp4")), t::kDisplayMatrices[1]), true},
      // Stored square, shown 405 x 720.
      {"narrow samples", t::makeDiskClip(path(QStringLiteral("narrow.mp4")), {405, 720}, {720, 720}, 9, 16, kSeconds), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.file.isEmpty());
    QDir(path(QStringLiteral("out"))).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    const ScriptRun r = run("import " + c.file.toUtf8() +
                            "\nrebuild-wait\nseek 0.5\nrender out/export.png\nrender out/live.png preview\nsnapshot out/shot.png\n"
                            "export out/movie.mp4\nidle\nrebuild-wait\nrender out/proxied.png\nstate\nfreeze-frame 0.5\n");
    const QString log = r.log.join(QLatin1Char('\n'));
    ASSERT_EQ(r.exitCode, 0) << log.toStdString();
    QString frozen;
    for (const Json& state : r.states) {
      if (state.contains("isPortraitMode")) {
        EXPECT_EQ(state["isPortraitMode"], c.portrait);
        ASSERT_TRUE(state["tracks"][0]["proxyURL"].is_string()) << log.toStdString();
      }
      if (state.contains("image") && state["image"].is_string()) frozen = QString::fromStdString(state["image"].get<std::string>());
    }
    ASSERT_FALSE(frozen.isEmpty()) << log.toStdString();
    const QSize canvas = c.portrait ? QSize(1080, 1920) : QSize(1920, 1080);
    // The shown shape fills the canvas: every drawing is ffmpeg's picture scaled to it (45 to 61 dB;
    // 17 to 18 dB drawn with square samples).
    const QImage shown = t::ffmpegShownPicture(c.file, canvas);
    ASSERT_NEAR(t::diskAspect(shown), 1.0, 0.02);
    for (const QString& file : {path(QStringLiteral("out/export.png")), path(QStringLiteral("out/live.png")),
                                path(QStringLiteral("out/shot.png")), path(QStringLiteral("out/proxied.png")), frozen}) {
      SCOPED_TRACE(file.toStdString());
      const QImage picture = QImage(file).convertToFormat(QImage::Format_RGBA8888);
      ASSERT_EQ(picture.size(), canvas);
      EXPECT_NEAR(t::diskAspect(picture), 1.0, 0.02);
      EXPECT_GE(t::psnr(picture, shown), 40.0);
    }
    const QImage exported = t::ffmpegShownPicture(path(QStringLiteral("out/movie.mp4")), canvas);
    EXPECT_NEAR(t::diskAspect(exported), 1.0, 0.02);
    EXPECT_GE(t::psnr(exported, shown), 40.0);
  }
}

// A clip under two titles, a shape, a drawing, an emoji and snow, rendered as an export and as the
// live preview. The pixels checked tell the titles apart (top blue, bottom red: a y flip swaps
// them) and the shape's lane from the title's it overlaps. With $TOVALEN_RENDER_TEST_OUTPUT set,
// both pictures are kept there for a look.
TEST_F(DriverScriptTest, RenderDrawsEveryKindOfLayerInPlaceAndInLaneOrder) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray source = sourceFields(QStringLiteral("clip.mp4"), "testsrc2=size=640x360:rate=30:duration=3");
  ASSERT_FALSE(source.isEmpty());
  const auto box = [](double x, double y, double w, double h) {
    return QStringLiteral(R"(,"normalizedPositionX":%1,"normalizedPositionY":%2,"boxSizeWidth":%3,"boxSizeHeight":%4)")
        .arg(x).arg(y).arg(w).arg(h).toUtf8();
  };
  const auto title = [&](const char* text, double y, const char* background) {
    return QByteArray(R"(,"textPayload":")") + text + R"(","fontName":"DejaVuSans-Bold","fontSize":72,)" +
           R"("textColor":{"r":1,"g":1,"b":0.6,"a":1},"backgroundColor":)" + background + box(0.5, y, 0.5, 0.2);
  };
  const QByteArray shape = R"(,"shapePayload":{"type":"ellipse","fillColor":{"r":0,"g":1,"b":0,"a":1},)"
                           R"("strokeColor":{"r":1,"g":1,"b":1,"a":1},"strokeWidth":4,"cornerRadius":0,)"
                           R"("arrowDoubleHeaded":false})" + box(0.7, 0.25, 0.2, 0.2);
  const QByteArray drawing = R"(,"drawingPayload":{"strokes":[{"id":"DDDDDDDD-0000-0000-0000-000000000001","tool":"pen",)"
                             R"("color":{"r":1,"g":0.5,"b":0,"a":1},"lineWidth":20,"points":[[0.05,0.5],[0.3,0.5]]}]})";
  const QByteArray emoji = R"(,"emojiPayload":{"emoji":"⭐","animation":"None","scale":1})" + box(0.85, 0.6, 0.12, 0.12);
  const QByteArray snow = R"(,"effectPayload":{"effectType":"Snow","intensity":0.6,"speed":1,)"
                          R"("color":{"r":1,"g":1,"b":1,"a":1},"seed":42})";
  write(QStringLiteral("Scene.nolt"),
        document({trackJson(kA, 0, 3, 0, source),
                  trackJson(kB, 0, 3, 3, title("TOP TITLE", 0.2, R"({"r":0,"g":0,"b":1,"a":1})")),
                  trackJson(kC, 0, 3, 3, title("bottom", 0.8, R"({"r":1,"g":0,"b":0,"a":1})")),
                  trackJson("DDDDDDDD-4444-4444-4444-444444444444", 0, 3, 4, shape),
                  trackJson("EEEEEEEE-5555-5555-5555-555555555555", 0, 3, 3, drawing),
                  trackJson("FFFFFFFF-6666-6666-6666-666666666666", 0, 3, 3, emoji),
                  trackJson("99999999-7777-7777-7777-777777777777", 0, 3, 2, snow)},
                 30)
            .replace("\"isPortraitMode\":true", "\"isPortraitMode\":false"));
  const ScriptRun r = run("open Scene.nolt\nrebuild-wait\nseek 1\nrender out.png\nrender live.png preview\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  const QImage exported(path(QStringLiteral("out.png"))), live(path(QStringLiteral("live.png")));
  ASSERT_EQ(exported.size(), QSize(1920, 1080));
  ASSERT_FALSE(live.isNull());
  if (const QString keep = qEnvironmentVariable("TOVALEN_RENDER_TEST_OUTPUT"); !keep.isEmpty()) {
    QFile::copy(path(QStringLiteral("out.png")), QDir(keep).filePath(QStringLiteral("scene.png")));
    QFile::copy(path(QStringLiteral("live.png")), QDir(keep).filePath(QStringLiteral("scene-live.png")));
  }
  // The pixel at (X, Y) in fractions of IMAGE, y from the top.
  const auto at = [](const QImage& image, double x, double y) { return image.pixelColor(int(x * image.width()), int(y * image.height())); };
  const QColor blue(0, 0, 255), red(255, 0, 0), green(0, 255, 0), orange(255, 128, 0);
  EXPECT_EQ(at(exported, 0.27, 0.2), blue);
  EXPECT_EQ(at(exported, 0.27, 0.8), red);
  EXPECT_EQ(at(exported, 0.7, 0.25), green) << "the shape is on a higher lane than the title";
  EXPECT_EQ(at(exported, 0.15, 0.5), orange);
  // The live preview leaves the static shape and the drawing to the editor canvas.
  EXPECT_EQ(at(live, 0.27, 0.2), blue);
  EXPECT_EQ(at(live, 0.27, 0.8), red);
  EXPECT_EQ(at(live, 0.7, 0.25), blue);
  EXPECT_NE(at(live, 0.15, 0.5), orange);
}

TEST_F(DriverScriptTest, TimelineEditsRunAsCommandsAndUndoAsSteps) {
  // Lane 0: A from 0 s to 4 s, B from 4 s to 7 s; lane 2: C from 0 s to 3 s.
  write(QStringLiteral("Edits.nolt"),
        document({trackJson(kA, 0, 4, 0), trackJson(kB, 4, 3, 0), trackJson(kC, 0, 3, 2)}, 30));
  const ScriptRun r = run(QByteArray("help\nopen Edits.nolt\nidle\nselect ") + kA +
                          "\nseek 2.01\nsplit-track\nstate\nundo\nselect " + kA + "\nselect-add " + kC +
                          "\nripple-delete-clips\nstate\ninsert-gap 1 -2\nshift-clips false 1.5\n"
                          "trim-track " + kB + " 1.5 true true true\nstate\nidle\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 5u);

  // Every command, the earlier ones too, with its arguments.
  const Json& commands = r.states[0]["commands"];
  const auto arguments = [&](const char* name) { return argumentsOf(commands, name); };
  EXPECT_EQ(arguments("split-track"), "[ID|none [SECONDS]]");
  EXPECT_EQ(arguments("trim-track"), "ID SECONDS INCLUDELINKED RECORDUNDO RIPPLE");
  EXPECT_EQ(arguments("select-add"), "ID");
  EXPECT_EQ(arguments("open"), "PATH");
  EXPECT_EQ(arguments("waveform"), "PATH START END COUNT");
  EXPECT_EQ(arguments("help"), "");

  // The split: the right piece selected, the playhead on the cut at frame 60.
  const std::string right = r.states[1]["trackID"].get<std::string>();
  const Json& split = r.states[2];
  ASSERT_EQ(split["tracks"].size(), 4u);
  EXPECT_EQ(split["tracks"][3]["id"], right);
  EXPECT_EQ(split["tracks"][3]["startTimeInTimeline"], 2.0);
  EXPECT_EQ(split["tracks"][0]["timeRangeDuration"], 2.0);
  EXPECT_EQ(split["selectedTrackID"], right);
  EXPECT_EQ(split["playhead"], 2.0);
  EXPECT_EQ(split["undoActionName"], "Split Track");

  // Undone, then A and C deleted with their gaps closed: B moves to 0 s and lane 2 goes.
  const Json& rippled = r.states[3];
  ASSERT_EQ(rippled["tracks"].size(), 1u);
  EXPECT_EQ(rippled["tracks"][0]["id"], kB);
  EXPECT_EQ(rippled["tracks"][0]["startTimeInTimeline"], 0.0);
  EXPECT_EQ(rippled["masterDuration"], 3.0);
  EXPECT_TRUE(rippled["selectedTrackIDs"].empty());
  EXPECT_EQ(rippled["undoActionName"], "Ripple Delete Clips");

  // The negative gap is refused and the shift without a selection does nothing; the trim is done.
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Engine: Invalid gap: the position and length must be finite, the length not negative.")))
      << r.log.join(QLatin1Char('\n')).toStdString();
  const Json& trimmed = r.states[4];
  EXPECT_EQ(trimmed["tracks"][0]["timeRangeDuration"], 1.5);
  EXPECT_EQ(trimmed["masterDuration"], 1.5);
  EXPECT_EQ(trimmed["undoActionName"], "Trim Track");
}

// The top bar's create and effects groups by command: what each control does, the flags it leaves
// and the fields `state` adds for them.
TEST_F(DriverScriptTest, ToolGroupCommandsActAsTheTopBarsControls) {
  const char* kP = "EEEEEEEE-5555-5555-5555-555555555555";
  const char* kQ = "FFFFFFFF-6666-6666-6666-666666666666";
  const QByteArray image = photoField();
  ASSERT_FALSE(image.isEmpty());
  // Lane 0: A 0-4 s, B from 4.05 s; lane 2: images P 0-3 s, Q 3-6 s.
  write(QStringLiteral("Tools.nolt"), document({trackJson(kA, 0, 4, 0), trackJson(kB, 4.05, 3, 0),
                                                trackJson(kP, 0, 3, 2, image), trackJson(kQ, 3, 3, 2, image)},
                                               30));
  const QByteArray a(kA), p(kP);
  const ScriptRun r = run(
      "open Tools.nolt\nidle\nseek 1\nadd-text-at-playhead\nidle\nadd-shape-at-playhead ellipse\nidle\n"
      "toggle-draw-mode\nidle\nstate\n"
      "select " + a + "\ntoggle-auto-masking\nidle\ntoggle-tracking-mode\napply-listed-style Cartoon\nidle\n"
      "apply-transition-to-following-clip apply-dip-to-black 1.0\nidle\nstate\n"
      "select " + p + "\napply-transition-to-following-clip apply-cross-dissolve 0.5\n"
      "apply-page-flip page-curl " + p + " true\nidle\ntoggle-mute-selected\nidle\nswap-aspect-ratio\nidle\nstate\n"
      "add-shape-at-playhead hexagon\n");
  ASSERT_EQ(r.exitCode, 1) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 5u) << r.log.join(QLatin1Char('\n')).toStdString();

  const Json& created = r.states[0];
  ASSERT_EQ(created["tracks"].size(), 7u);
  EXPECT_EQ(created["tracks"][4]["textPayload"], "New Title");
  EXPECT_EQ(created["tracks"][4]["startTimeInTimeline"], 1.0);
  EXPECT_EQ(created["tracks"][5]["shapePayload"]["type"], "ellipse");
  EXPECT_TRUE(created["tracks"][6].contains("drawingPayload"));
  EXPECT_EQ(created["selectedTrackID"], created["tracks"][6]["id"]);
  EXPECT_EQ(created["view"]["isDrawMode"], true);
  EXPECT_EQ(created["undoActionName"], "Add Drawing Layer");
  EXPECT_EQ(created["tracks"][0]["layoutPreference"], "fullScreen");
  EXPECT_EQ(created["tracks"][0]["requiresAutoMasking"], false);
  EXPECT_EQ(created["isTrackingModeActive"], false);

  const Json& effects = r.states[2];
  EXPECT_EQ(r.states[1]["applied"], true);
  EXPECT_EQ(effects["tracks"][0]["requiresAutoMasking"], true);
  EXPECT_EQ(effects["tracks"][0]["styleRawValue"], "Cartoon");
  EXPECT_EQ(effects["tracks"][0]["fadeOutDuration"], 1.0);
  EXPECT_EQ(effects["undoActionName"], "Apply Dip to Black");
  EXPECT_EQ(effects["isTrackingModeActive"], true);
  EXPECT_EQ(effects["activeTrackingROI"], Json::array({0.4, 0.4, 0.2, 0.2}));
  EXPECT_EQ(effects["view"]["showingTransitionPopover"], false);
  EXPECT_EQ(effects["view"]["showingStylePopover"], false);
  // Images follow each other on lane 2 but a transition only goes into a clip: P to Q qualifies.
  EXPECT_EQ(r.states[3]["applied"], true);
  const Json& last = r.states[4];
  EXPECT_EQ(last["isPortraitMode"], false);
  EXPECT_EQ(last["undoActionName"], "Toggle Aspect Ratio");
  EXPECT_EQ(last["tracks"][2]["volume"], 0.0);
  EXPECT_TRUE(r.log.filter(QStringLiteral("hexagon")).size() == 1) << r.log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DriverScriptTest, LayoutEditsRunAsCommandsWithTheirLogLines) {
  // Lane 0: A 0-5 s, B 5-9 s; lane 1: a title T 0-3 s; lane 2: images P 0-3, Q 5-8, R 8-11 s.
  const char* kT = "DDDDDDDD-4444-4444-4444-444444444444";
  const char* kP = "EEEEEEEE-5555-5555-5555-555555555555";
  const char* kQ = "FFFFFFFF-6666-6666-6666-666666666666";
  const char* kR = "99999999-7777-7777-7777-777777777777";
  const QByteArray image = photoField();
  ASSERT_FALSE(image.isEmpty());
  write(QStringLiteral("Layout.nolt"),
        document({trackJson(kA, 0, 5, 0), trackJson(kB, 5, 4, 0), trackJson(kT, 0, 3, 1, ",\"textPayload\":\"Title\""),
                  trackJson(kP, 0, 3, 2, image), trackJson(kQ, 5, 3, 2, image), trackJson(kR, 8, 3, 2, image)},
                 30));
  const QByteArray a(kA), b(kB), t(kT), p(kP), q(kQ), r(kR);
  const ScriptRun script = run(
      "help\nopen Layout.nolt\nidle\n"
      "apply-dip-to-black " + a + " " + b + " 1\nidle\n"
      "apply-cross-dissolve " + a + " " + b + " 0\napply-cross-dissolve " + a + " " + b + " 1\nstate\n"
      "apply-page-flip-transition-to-lane pageCurl 2 1\nstate\n"
      "apply-page-flip-transition-to-lane pageCurl 2 1\nstate\n"
      "bring-to-front " + t + "\nsend-to-back " + p + " " + q + " " + r + "\napply-layout " + t + " split\n"
      "apply-4-way-grid quad\nvisible-tracks-at-time 0\n"
      "duplicate-clip " + a + "\nidle\ntoggle-aspect-ratio\nstate\nidle\nundo\nstate\n");
  ASSERT_EQ(script.exitCode, 0) << script.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(script.states.size(), 7u);

  const Json& commands = script.states[0]["commands"];
  const auto arguments = [&](const char* name) { return argumentsOf(commands, name); };
  EXPECT_EQ(arguments("apply-cross-dissolve"), "FIRSTID SECONDID SECONDS");
  EXPECT_EQ(arguments("bring-to-front"), "[ID...]");
  EXPECT_EQ(arguments("move-layer"), "[ID...] MOVEDOWN");
  EXPECT_EQ(arguments("apply-page-flip-transition-to-lane"), "TRANSITION LANE SECONDS");
  EXPECT_EQ(arguments("toggle-aspect-ratio"), "");

  QStringList lines = script.log;
  lines.removeIf([](const QString& line) { return !line.contains(QStringLiteral(" Engine: ")) || line.startsWith(QStringLiteral("✅")); });
  const QString between = QStringLiteral(" between ") + QString::fromLatin1(kA) + QStringLiteral(" and ") + QString::fromLatin1(kB);
  EXPECT_EQ(lines, (QStringList{
                       QStringLiteral("✨ Engine: Applied 1.0s dip-to-black") + between,
                       QStringLiteral("⚠️ Engine: Cross-dissolve duration does not fit these tracks (duration: 0.0s)."),
                       QStringLiteral("✨ Engine: Applied 1.0s cross-dissolve") + between,
                       QStringLiteral("📑 Engine: Duplicated track ") + QString::fromLatin1(kA) + QStringLiteral(" → new layer 3."),
                       QStringLiteral("🎬 Engine: Project aspect ratio swapped. Portrait Mode is now: false"),
                   }))
      << script.log.join(QLatin1Char('\n')).toStdString();

  // The dissolve: B 1 s earlier, fading in over A, which no longer fades out.
  const Json& dissolved = script.states[1]["tracks"];
  EXPECT_EQ(dissolved[1]["startTimeInTimeline"], 4.0);
  EXPECT_EQ(dissolved[1]["fadeInDuration"], 1.0);
  EXPECT_EQ(dissolved[0]["fadeOutDuration"], 0.0);
  EXPECT_EQ(script.states[1]["undoActionName"], "Apply Cross-Dissolve");

  // The lane laid end to end with page curls: P 0-4, Q 3-7, R 6-9; a second run changes nothing.
  const Json& lane = script.states[2]["tracks"];
  EXPECT_EQ(lane[3]["timeRangeDuration"], 4.0);
  EXPECT_EQ(lane[3]["imageTransition"], "pageCurl");
  EXPECT_EQ(lane[4]["startTimeInTimeline"], 3.0);
  EXPECT_EQ(lane[4]["timeRangeDuration"], 4.0);
  EXPECT_EQ(lane[5]["startTimeInTimeline"], 6.0);
  EXPECT_FALSE(lane[5].contains("imageTransition"));
  EXPECT_EQ(script.states[2]["undoActionName"], "Apply Page Curl (3D) to Lane");
  EXPECT_EQ(script.states[3]["tracks"], lane);

  // To the front, then the images to the back; the title split, the grid over what is under 0 s.
  const Json& visible = script.states[4]["tracks"];
  ASSERT_EQ(visible.size(), 3u);
  EXPECT_EQ(visible[0], (Json{{"id", kP}, {"layerIndex", 0}, {"layoutPreference", "quad"}}));
  EXPECT_EQ(visible[1], (Json{{"id", kA}, {"layerIndex", 1}, {"layoutPreference", "quad"}}));
  EXPECT_EQ(visible[2], (Json{{"id", kT}, {"layerIndex", 2}, {"layoutPreference", "quad"}}));

  // The copy on lane 3, the canvas toggled, and its undo toggling it back.
  EXPECT_EQ(script.states[5]["tracks"].size(), 7u);
  EXPECT_EQ(script.states[5]["isPortraitMode"], false);
  EXPECT_EQ(script.states[5]["undoActionName"], "Toggle Aspect Ratio");
  EXPECT_EQ(script.states[6]["isPortraitMode"], true);
  EXPECT_EQ(script.states[6]["tracks"].size(), 7u);
}

// Property edits and additions in one script, saved; then the overlays' content edited in a
// second script that opens the saved project by the ids the first one printed.
TEST_F(DriverScriptTest, PropertyEditsOverlaysAndTheirContentRunAsCommands) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray source = sourceFields(QStringLiteral("clip.mp4"), "testsrc2=size=160x120:rate=30:duration=2");
  ASSERT_FALSE(source.isEmpty());
  for (const auto& [name, size] : {std::pair{"wide.jpg", "4000x3000"}, std::pair{"square.jpg", "1000x1000"}}) {
    ASSERT_FALSE(tovalen::test::makeMedia(path(QLatin1String(name)), {"-f", "lavfi", "-i", QStringLiteral("color=c=red:size=") + size,
                                                                     "-frames:v", "1"})
                     .isEmpty());
  }
  write(QStringLiteral("look.cube"), "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  // Lane 0: A, a 2 s clip linked to its sound C on lane 1; lane 2: the title B.
  write(QStringLiteral("Props.nolt"),
        document({trackJson(kA, 0, 2, 0, source + ",\"linkedTrackID\":\"" + kC + "\""),
                  trackJson(kB, 0, 3, 2, ",\"textPayload\":\"B\""),
                  trackJson(kC, 0, 2, 1, source + ",\"linkedTrackID\":\"" + kA + "\"").replace("\"isAudioOnly\":false", "\"isAudioOnly\":true")},
                 30));
  const QByteArray a = kA, b = kB, c = kC;
  const ScriptRun r = run("help\nopen Props.nolt\nidle\n"
                          "change-speed " + a + " 20\nstate\nchange-speed " + a + " 0.01\ndetach-audio " + a +
                          "\nset-track-volume " + c + " false 0.5\nupdate-fades " + c + " none 1.5 true\ntoggle-mute " + a +
                          "\nchange-style " + a + " \"B&W Noir\"\napply-lut " + a + " look.cube\nupdate-crop-scale " + a +
                          " true 1.25\ntoggle-layer-visibility 2\nselect " + b + "\nadd-keyframe 1 1.5 -3 true\n"
                          "add-keyframe 1.005 0.5 0.5 false\nrebuild-wait\nstate\nclear-keyframes " + b +
                          "\nadd-text \"A title of twenty-five ch\" 1\nadd-image-overlay wide.jpg 2\nadd-shape ellipse 0.5\n"
                          "add-drawing-layer 0\nadd-effect \"Particle Burst\" 0 none\nadd-emoji 😀 Pulse 0 1.5\n"
                          "state\nsave Overlays.nolt\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  ASSERT_EQ(r.states.size(), 10u) << log.toStdString();

  const Json& commands = r.states[0]["commands"];
  const auto arguments = [&](const char* name) { return argumentsOf(commands, name); };
  EXPECT_EQ(arguments("update-fades"), "ID FADEIN|none FADEOUT|none UPDATELINKED");
  EXPECT_EQ(arguments("add-emoji"), "EMOJI ANIMATION SECONDS [LENGTH|none]");
  EXPECT_EQ(arguments("set-image-fit"), "MODE ID");
  EXPECT_EQ(arguments("draw-stroke"), "ID TOOL R,G,B,A WIDTH X,Y [X,Y...]");

  // 20 is clamped to 8, for the sound too.
  EXPECT_EQ(r.states[1]["tracks"][0]["playbackRate"], 8.0);
  EXPECT_EQ(r.states[1]["tracks"][2]["playbackRate"], 8.0);
  EXPECT_EQ(r.states[1]["masterDuration"], 3.0);

  const Json& edited = r.states[2];
  const Json& clip = edited["tracks"][0];
  const Json& sound = edited["tracks"][2];
  EXPECT_NEAR(clip["playbackRate"].get<double>(), 0.1, 1e-7);
  EXPECT_NEAR(edited["masterDuration"].get<double>(), 20.0, 1e-3);
  EXPECT_FALSE(clip.contains("linkedTrackID"));
  EXPECT_FALSE(sound.contains("linkedTrackID"));
  EXPECT_EQ(sound["volume"], 0.5);
  EXPECT_EQ(sound["fadeOutDuration"], 1.5);
  EXPECT_EQ(clip["fadeOutDuration"], 0.0);  // detached: the fade stays on the sound
  EXPECT_EQ(clip["volume"], 0.0);
  EXPECT_EQ(clip["styleRawValue"], "B&W Noir");
  EXPECT_TRUE(clip.contains("lutBookmark"));
  EXPECT_EQ(clip["cropScale"], 1.25);
  EXPECT_EQ(edited["tracks"][1]["positionKeyframes"], Json::parse(R"([{"v":603,"s":600,"val":[0.5,0.5]}])"));
  EXPECT_EQ(edited["undoActionName"], "Add Keyframe");
  for (const Json& slice : edited["slices"]) EXPECT_EQ(slice["text"], Json::array()) << "the hidden lane is drawn";
  for (const QString& line : {QStringLiteral("🔊 Engine: Muted track ") + QLatin1String(kA),
                              QStringLiteral("🎨 Engine: Applied style B&W Noir to track ") + QLatin1String(kA),
                              QStringLiteral("📐 Engine: Cleared all keyframes for track ") + QLatin1String(kB),
                              QStringLiteral("📝 Engine: Added text track 'A title of twenty-fi...' at 1.0s"),
                              QStringLiteral("🖼️ Engine: Added image track wide.jpg at 2.0s")}) {
    EXPECT_TRUE(r.log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
  }

  // Six additions, each selected on a lane of its own above the others; the state after them.
  std::vector<std::string> added;
  for (size_t i = 3; i < 9; ++i) added.push_back(r.states[i]["trackID"].get<std::string>());
  const Json& overlays = r.states[9];
  ASSERT_EQ(overlays["tracks"].size(), 9u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(overlays["tracks"][3 + i]["id"], added[i]);
    EXPECT_EQ(overlays["tracks"][3 + i]["layerIndex"], int(3 + i));
  }
  EXPECT_EQ(overlays["selectedTrackIDs"], Json::array({added[5]}));
  EXPECT_EQ(overlays["undoActionName"], "Add Emoji");
  EXPECT_FALSE(overlays["tracks"][1].contains("positionKeyframes"));
  const Json& image = overlays["tracks"][4];
  EXPECT_EQ(image["imageFitMode"], "fit");
  EXPECT_EQ(image["boxSizeWidth"], 1.0);
  EXPECT_EQ(image["boxSizeHeight"], 0.421875);  // the 4:3 picture across the portrait canvas
  EXPECT_EQ(overlays["tracks"][5]["shapePayload"]["type"], "ellipse");
  EXPECT_EQ(overlays["tracks"][7]["effectPayload"]["effectType"], "Particle Burst");
  EXPECT_EQ(overlays["tracks"][7]["timeRangeDuration"], 10.0);
  EXPECT_EQ(overlays["tracks"][8]["emojiPayload"]["animation"], "Pulse");
  EXPECT_EQ(overlays["tracks"][8]["timeRangeDuration"], 1.5);

  const QByteArray imageID = QByteArray::fromStdString(added[1]), drawingID = QByteArray::fromStdString(added[3]),
                   emojiID = QByteArray::fromStdString(added[5]);
  const ScriptRun content = run("open Overlays.nolt\nidle\ncopy-image " + imageID + "\nset-image-fit fill " + imageID +
                                "\nreplace-image " + imageID + " square.jpg\nupdate-emoji-style " + emojiID +
                                " none 🔥\nupdate-animation " + emojiID + " Spin\ndraw-stroke " + drawingID +
                                " pen 1,0.5,0,1 20 0.05,0.5 0.3,0.5\ndraw-stroke " + drawingID + " marker 0,0,0,1 4 0.1,0.1\n"
                                "remove-stroke " + drawingID + "\nupdate-image " + imageID + " true none\nstate\n"
                                "idle\nclear-drawing " + drawingID + "\nstate\nidle\nundo\nstate\n");
  const QString contentLog = content.log.join(QLatin1Char('\n'));
  ASSERT_EQ(content.exitCode, 0) << contentLog.toStdString();
  ASSERT_EQ(content.states.size(), 3u);
  const Json& changed = content.states[0];
  EXPECT_EQ(changed["undoActionName"], "Update Image");
  const Json& picture = changed["tracks"][4];
  EXPECT_EQ(picture["imageURL"], QUrl::fromLocalFile(path(QStringLiteral("square.jpg"))).toString().toStdString());
  EXPECT_EQ(picture["imageFitMode"], "fill");
  EXPECT_NEAR(picture["boxSizeWidth"].get<double>(), 1920.0 / 1080.0, 1e-12);  // the square filling the portrait canvas
  EXPECT_EQ(picture["boxSizeHeight"], 1.0);
  EXPECT_EQ(changed["tracks"][8]["emojiPayload"]["emoji"], "🔥");
  EXPECT_EQ(changed["tracks"][8]["emojiPayload"]["animation"], "Pulse");
  EXPECT_EQ(changed["tracks"][8]["overlayAnimation"], "Spin");
  ASSERT_EQ(changed["tracks"][6]["drawingPayload"]["strokes"].size(), 1u);
  EXPECT_EQ(changed["tracks"][6]["drawingPayload"]["strokes"][0]["tool"], "pen");
  EXPECT_EQ(changed["tracks"][6]["drawingPayload"]["strokes"][0]["points"], Json::parse("[[0.05,0.5],[0.3,0.5]]"));
  EXPECT_EQ(content.states[1]["tracks"][6]["drawingPayload"]["strokes"].size(), 0u);
  EXPECT_EQ(content.states[1]["undoActionName"], "Clear Drawing");
  EXPECT_EQ(content.states[2]["tracks"][6]["drawingPayload"]["strokes"].size(), 1u);
  EXPECT_TRUE(content.log.contains(QStringLiteral("📋 Engine: Copied image wide.jpg for replace"))) << contentLog.toStdString();
  EXPECT_TRUE(content.log.contains(QStringLiteral("✅ Engine: Replaced image on track ") + QString::fromStdString(added[1]) +
                                   QStringLiteral(" with square.jpg")))
      << contentLog.toStdString();
}

// The real player headless: the frame under the playhead as a picture, and a stretch of playback
// after which the state counts the dropped frames.
TEST_F(DriverScriptTest, ThePlayerShowsTheFrameUnderThePlayheadAndPlaysForAWhile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = tovalen::test::makeMedia(
      path(QStringLiteral("clip.mov")), {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=4", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
                                          "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(clip.isEmpty());
  const QByteArray source = ",\"sourceURL\":\"" + QUrl::fromLocalFile(clip).toEncoded() + "\",\"sourceBookmark\":\"" +
                            tovalen::Bookmark::create(clip)->toBase64() + "\"";
  write(QStringLiteral("Play.nolt"), document({trackJson(kA, 0, 4, 0, source)}, 30));
  const ScriptRun r = run("frame none.png\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.log.join(QLatin1Char('\n')).contains(QStringLiteral("the player shows no frame")));

  const ScriptRun p = run("open Play.nolt\nrebuild-wait\nseek 1\nframe at1.png\nplay-for 1\nstate\n");
  ASSERT_EQ(p.exitCode, 0) << p.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(p.states.size(), 2u);
  EXPECT_EQ(p.states[0]["frame"], path(QStringLiteral("at1.png")).toStdString());
  EXPECT_EQ(p.states[0]["playhead"], 1.0);
  const QImage shot(path(QStringLiteral("at1.png")));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(p.states[0]["width"].get<int>(), p.states[0]["height"].get<int>()));
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 7)
    for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 10) << "the frame shows no picture";
  const Json& after = p.states[1];
  EXPECT_EQ(after["isPlaying"], false);
  // Playback runs on the wall clock here and starts once its first frames are composed, which a
  // loaded or sanitized run may take most of the second for: only the direction is checked.
  EXPECT_GT(after["playhead"].get<double>(), 1.0);
  ASSERT_TRUE(after.contains("droppedFrames"));
  EXPECT_GE(after["droppedFrames"].get<int>(), 0);
}

TEST_F(DriverScriptTest, SubtitleAndSlideshowImportsAndKenBurnsRunAsCommands) {
  write(QStringLiteral("talk.vtt"), "WEBVTT\n\nNOTE x\n\n00:01.000 --> 00:02.500 align:start\n<b>Hi</b>\n\n00:03.000 --> 00:04.000\nBye\n");
  write(QStringLiteral("latin.srt"), "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n");
  QDir().mkpath(path(QStringLiteral("pics")));
  for (const char* name : {"pics/b.png", "pics/a.jpg"}) ASSERT_TRUE(QImage(16, 9, QImage::Format_RGB32).save(path(QLatin1String(name))));
  const QByteArray image = ",\"imageURL\":\"" + QUrl::fromLocalFile(path(QStringLiteral("pics/a.jpg"))).toEncoded() + "\"";
  write(QStringLiteral("Doc.nolt"), document({trackJson(kA, 5, 10, 0, image)}, 30));
  const QByteArray a = kA;
  const ScriptRun r = run("open Doc.nolt\nimport-subtitles talk.vtt\nimport-subtitles latin.srt\nstate\n"
                          "import-slideshow pics\nstate\napply-ken-burns " + a + " Pan Left\nstate\nundo\nundo\nundo\nstate\n"
                          "apply-ken-burns " + a + " wobble\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 1) << log.toStdString();
  ASSERT_EQ(r.states.size(), 4u) << log.toStdString();
  EXPECT_TRUE(r.log.contains(QStringLiteral("✅ Engine: Imported 2 subtitle cues from talk.vtt"))) << log.toStdString();
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Subtitle Import Error: The subtitle file is not valid UTF-8 text.")));
  EXPECT_TRUE(r.log.contains(QStringLiteral("✅ Engine: Imported slideshow with 2 images, 7.5s each"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Unknown Ken Burns preset \"wobble\"")));

  const Json& captions = r.states[0]["tracks"];
  ASSERT_EQ(captions.size(), 3u);
  EXPECT_EQ(captions[1]["textPayload"], "Hi");
  EXPECT_EQ(captions[1]["layerIndex"], 1);
  EXPECT_EQ(captions[2]["textPayload"], "Bye");
  EXPECT_EQ(r.states[0]["undoActionName"], "Import Subtitles");
  const Json& slides = r.states[1]["tracks"];
  ASSERT_EQ(slides.size(), 5u);
  EXPECT_EQ(slides[3]["imageURL"], QUrl::fromLocalFile(path(QStringLiteral("pics/a.jpg"))).toString().toStdString());
  EXPECT_EQ(slides[3]["layerIndex"], 2);
  EXPECT_EQ(slides[4]["startTimeInTimeline"], 7.5);
  EXPECT_EQ(r.states[1]["undoActionName"], "Import Slideshow");
  const Json& panned = r.states[2]["tracks"][0];
  EXPECT_EQ(r.states[2]["undoActionName"], "Ken Burns Pan Left");
  EXPECT_EQ(panned["cropScale"], 1.15);
  ASSERT_EQ(panned["positionKeyframes"].size(), 2u);
  // Three undos: the preset, the slideshow and the subtitles.
  EXPECT_EQ(r.states[3]["tracks"].size(), 1u);
  EXPECT_FALSE(r.states[3]["tracks"][0].contains("positionKeyframes"));
}

// The commands that place a picture refuse one that cannot be drawn (half a PNG), as the window's
// ways of placing one do: the new overlay's id is null, the clip keeps its own picture, the
// slideshow and the dropped file place nothing, and the banner names the file with the reason.
TEST_F(DriverScriptTest, CommandsThatPlaceAPictureRefuseOneThatCannotBeDrawn) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray photo = photoField();
  ASSERT_FALSE(photo.isEmpty());
  const QString whole = tovalen::test::makeMedia(path(QStringLiteral("whole.png")),
                                                 {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"});
  ASSERT_FALSE(whole.isEmpty());
  const QString half = tovalen::test::makeFirstHalf(whole, path(QStringLiteral("half.png")));
  ASSERT_FALSE(half.isEmpty());
  write(QStringLiteral("Doc.nolt"), document({trackJson(kA, 0, 5, 0, photo)}, 30));
  const ScriptRun r = run(QByteArray("open Doc.nolt\nidle\nadd-image-overlay half.png 1\nstate\nreplace-image ") + kA +
                          " half.png\nstate\nimport-slideshow half.png\nstate\nhandle-dropped-urls half.png\nidle\nstate\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  ASSERT_EQ(r.states.size(), 6u) << log.toStdString();
  EXPECT_TRUE(r.states[0]["trackID"].is_null()) << r.states[0].dump();
  for (const size_t i : {1, 2, 3, 5}) {
    SCOPED_TRACE(i);
    const Json& state = r.states[i];
    ASSERT_EQ(state["tracks"].size(), 1u);
    EXPECT_EQ(state["tracks"][0]["imageURL"], QUrl::fromLocalFile(path(QStringLiteral("photo.png"))).toString().toStdString());
    EXPECT_TRUE(state["compositionError"].get<std::string>().starts_with(
        R"(Could not import media: "half.png" could not be decoded: )")) << state.dump();
  }
  EXPECT_EQ(r.log.filter(QStringLiteral("⚠️ Engine: Media not imported: ") + half + QStringLiteral(" could not be decoded: ")).size(), 4)
      << log.toStdString();
}

// An import of more cues than one import takes fails its command with the words of the window's
// alert, which state the limit; nothing was imported when the script stops.
TEST_F(DriverScriptTest, AnImportPastTheLimitFailsWithTheAlert) {
  QByteArray cues;
  for (qsizetype i = 0; i <= tovalen::kMaxTimedImportEntries; ++i) cues += "00:00:01,000 --> 00:00:02,000\nx\n\n";
  write(QStringLiteral("many.srt"), cues);
  const ScriptRun r = run("state\nimport-subtitles many.srt\nstate\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  EXPECT_EQ(r.exitCode, 1) << log.toStdString();
  EXPECT_EQ(r.states.size(), 1u);
  EXPECT_TRUE(r.log.contains(QStringLiteral("❌ Driver: line 2: import-subtitles: Subtitles Not Imported: ") +
                             tovalen::timedImportLimitMessage(tovalen::TimedImportItems::cues)))
      << log.toStdString();
}

// A snapshot and a freeze frame at 10 s of a clip that shows its frame number: the snapshot is
// frame 300 at the canvas size, the freeze frame opens 5 s on lane 0 with the same picture, and
// one undo takes it away again.
TEST_F(DriverScriptTest, SnapshotAndFreezeFrameDrawTheFrameAtThePlayhead) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = tovalen::test::makeFrameCounterClip(path(QStringLiteral("count.mov")), 12, 30, false, false, QSize(384, 216));
  ASSERT_FALSE(clip.isEmpty());
  const QByteArray source = ",\"sourceURL\":\"" + QUrl::fromLocalFile(clip).toEncoded() + "\",\"sourceBookmark\":\"" +
                            tovalen::Bookmark::create(clip)->toBase64() + "\"";
  write(QStringLiteral("Count.nolt"), document({trackJson(kA, 0, 12, 0, source)}, 30).replace("\"isPortraitMode\":true", "\"isPortraitMode\":false"));
  const ScriptRun r = run("snapshot early.png\nfreeze-frame 5\nopen Count.nolt\nrebuild-wait\nseek 10\nsnapshot shot.png\n"
                          "freeze-frame 5\nstate\nrebuild-wait\nseek 12\nsnapshot inside.png\nundo\nstate\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  ASSERT_EQ(r.states.size(), 7u) << log.toStdString();

  // Nothing to draw before a project is open.
  EXPECT_EQ(r.states[0]["snapshot"], nullptr);
  EXPECT_EQ(r.states[1]["freezeFrame"], nullptr);
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Engine: Cannot take snapshot, no active composition."))) << log.toStdString();
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Engine: Cannot create freeze frame, no active composition.")));
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("early.png"))));

  EXPECT_EQ(r.states[2]["snapshot"], path(QStringLiteral("shot.png")).toStdString());
  EXPECT_EQ(r.states[2]["time"], 10.0);
  const QImage shot(path(QStringLiteral("shot.png")));
  ASSERT_EQ(shot.size(), QSize(1920, 1080));
  EXPECT_EQ(tovalen::test::frameCounterValue(shot), 300);

  const std::string id = r.states[3]["freezeFrame"].get<std::string>();
  const QString image = QString::fromStdString(r.states[3]["image"].get<std::string>());
  EXPECT_TRUE(image.startsWith(path(QStringLiteral("data/Tovalen/TovalenCache/FreezeFrame_")))) << image.toStdString();
  EXPECT_EQ(QImage(image), shot.convertToFormat(QImage(image).format()));
  EXPECT_TRUE(r.log.contains(QStringLiteral("❄️ Engine: Inserted 5.0s Freeze Frame at 10.0s"))) << log.toStdString();
  const Json& frozen = r.states[4];
  EXPECT_EQ(frozen["masterDuration"], 17.0);
  EXPECT_EQ(frozen["selectedTrackID"], id);
  EXPECT_EQ(frozen["undoActionName"], "Insert Gap");
  ASSERT_EQ(frozen["tracks"].size(), 3u);
  const Json& still = frozen["tracks"][2];
  EXPECT_EQ(still["id"], id);
  EXPECT_EQ(still["startTimeInTimeline"], 10.0);
  EXPECT_EQ(still["timeRangeDuration"], 5.0);
  EXPECT_EQ(still["layerIndex"], 0);
  EXPECT_EQ(frozen["tracks"][1]["startTimeInTimeline"], 15.0);
  // The timeline inside the freeze shows the same picture.
  EXPECT_EQ(QImage(path(QStringLiteral("inside.png"))), QImage(path(QStringLiteral("shot.png"))));

  const Json& undone = r.states[6];
  ASSERT_EQ(undone["tracks"].size(), 1u);
  EXPECT_EQ(undone["masterDuration"], 12.0);
  EXPECT_TRUE(QFileInfo::exists(image));
}

// The masking switches set one by one, each an undo step; the text of the clip pixellated in
// the rendered frame once the master switch and the text switch are both on.
TEST_F(DriverScriptTest, MaskingSwitchesAreEditsAndMaskTheRenderedFrame) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray source = sourceFields(
      QStringLiteral("text.mp4"),
      "color=c=gray:size=1280x720:rate=30:duration=2,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:"
      "text='SAMPLE TEXT 123':fontsize=80:fontcolor=black:x=100:y=300");
  ASSERT_FALSE(source.isEmpty());
  write(QStringLiteral("Text.nolt"), document({trackJson(kA, 0, 2, 0, source)}, 30).replace("\"isPortraitMode\":true", "\"isPortraitMode\":false"));
  const QByteArray a = kA;
  const ScriptRun r = run("open Text.nolt\nrebuild-wait\nseek 1\nrender plain.png\nset-masking " + a + " maskText true\nrebuild-wait\n"
                          "render off.png\nset-masking " + a + " requiresAutoMasking true\nrebuild-wait\nrender masked.png\n"
                          "set-masking " + a + " removeForeground true\nset-masking " + a + " removeBackground true\n"
                          "set-masking " + a + " removeBackground false\nstate\nset-masking " + a + " maskEyes true\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  EXPECT_EQ(r.exitCode, 1) << log.toStdString();  // the unknown switch ends the script
  EXPECT_TRUE(log.contains(QStringLiteral("not a masking switch: maskEyes"))) << log.toStdString();
  ASSERT_EQ(r.states.size(), 9u) << log.toStdString();
  EXPECT_EQ(r.states[1]["maskText"], true);
  EXPECT_EQ(r.states[1]["requiresAutoMasking"], false);
  EXPECT_EQ(r.states[3]["requiresAutoMasking"], true);
  EXPECT_EQ(r.states[5]["removeForeground"], true);
  EXPECT_EQ(r.states[6]["removeBackground"], true);
  EXPECT_EQ(r.states[6]["removeForeground"], false);  // one removal at a time
  EXPECT_EQ(r.states[7]["removeBackground"], false);
  EXPECT_EQ(r.states[8]["undoActionName"], "Change Masking");

  const QImage plain(path(QStringLiteral("plain.png"))), off(path(QStringLiteral("off.png"))),
      masked(path(QStringLiteral("masked.png")));
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(off, plain);  // the text switch alone does nothing
  // Around the text, scaled to 1920 x 1080.
  const auto [changedInText, changedElsewhere] = changedInAndOut(plain, masked, QRect(QPoint(100, 400), QPoint(1499, 619)));
  EXPECT_GT(changedInText, 100);
  EXPECT_EQ(changedElsewhere, 0);
}

// A portrait clip stored sideways with a quarter turn, as phones store it, whose text the masking
// finds and pixellates where the upright picture shows it, and nowhere else. With
// $TOVALEN_RENDER_TEST_OUTPUT set, both pictures are kept there for a look.
TEST_F(DriverScriptTest, MaskingFindsTheTextOfARotatedClipUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString upright = tovalen::test::makeMedia(
      path(QStringLiteral("upright.mp4")),
      {"-f", "lavfi", "-i",
       "color=c=gray:size=720x1280:rate=30:duration=2,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:"
       "text='TEXT 123':fontsize=80:fontcolor=black:x=100:y=600",
       "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(upright.isEmpty());
  // Stored turned a quarter back, which the display matrix of rotate=90 undoes.
  const QString stored = tovalen::test::makeMedia(path(QStringLiteral("stored.mp4")),
                                                  {"-i", upright, "-vf", "transpose=clock", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(stored.isEmpty());
  const QString rotated = tovalen::test::makeQuarterTurnCopy(stored, path(QStringLiteral("rot.mp4")));
  ASSERT_FALSE(rotated.isEmpty());
  const QByteArray source = ",\"sourceURL\":\"" + QUrl::fromLocalFile(rotated).toEncoded() + "\",\"sourceBookmark\":\"" +
                            tovalen::Bookmark::create(rotated)->toBase64() + "\"";
  write(QStringLiteral("Text.nolt"), document({trackJson(kA, 0, 2, 0, source)}, 30));
  const QByteArray a = kA;
  const ScriptRun r = run("open Text.nolt\nrebuild-wait\nseek 1\nrender plain.png\nset-masking " + a + " maskText true\n"
                          "set-masking " + a + " requiresAutoMasking true\nrebuild-wait\nrender masked.png\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  const QImage plain(path(QStringLiteral("plain.png"))), masked(path(QStringLiteral("masked.png")));
  ASSERT_EQ(plain.size(), QSize(1080, 1920));
  ASSERT_EQ(masked.size(), plain.size());
  if (const QString keep = qEnvironmentVariable("TOVALEN_RENDER_TEST_OUTPUT"); !keep.isEmpty()) {
    QFile::copy(path(QStringLiteral("plain.png")), QDir(keep).filePath(QStringLiteral("rotated-text.png")));
    QFile::copy(path(QStringLiteral("masked.png")), QDir(keep).filePath(QStringLiteral("rotated-text-masked.png")));
  }
  // The text lies across the picture, as in the upright footage (both enlarged 1.5 times).
  const QByteArray raw = tovalen::test::ffmpegOutput(
      {"-i", upright, "-vf", "select=eq(n\\,30),scale=1080:1920", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
  ASSERT_EQ(raw.size(), 1080 * 1920 * 4);
  const QImage shown(reinterpret_cast<const uchar*>(raw.constData()), 1080, 1920, QImage::Format_RGBA8888);
  EXPECT_GE(tovalen::test::psnr(plain.convertToFormat(QImage::Format_RGBA8888), shown), 27.0);
  // Around the text, scaled to 1080 x 1920.
  const auto [changedInText, changedElsewhere] = changedInAndOut(plain, masked, QRect(QPoint(120, 840), QPoint(799, 1109)));
  EXPECT_GT(changedInText, 100);
  EXPECT_EQ(changedElsewhere, 0);
}

// A custom look's grading set value by value, as the inspector's sliders do, survives a save, a
// reset and an open: the values come back and the frame looks the same.
TEST_F(DriverScriptTest, GradingIsSetValueByValueAndSurvivesSaveAndOpen) {
  TOVALEN_REQUIRE_FFMPEG();
  const QByteArray source = sourceFields(QStringLiteral("bars.mp4"), "testsrc2=size=640x360:rate=30:duration=2");
  ASSERT_FALSE(source.isEmpty());
  write(QStringLiteral("Plain.nolt"), document({trackJson(kA, 0, 2, 0, source)}, 30));
  const QByteArray a = kA;
  const ScriptRun r = run("open Plain.nolt\nchange-style " + a + " Custom\nset-grading " + a + " brightness 0.2\n"
                          "set-grading " + a + " contrast 1.5\nset-grading " + a + " saturation 0.4\n"
                          "set-grading " + a + " temperature 4000\nset-grading " + a + " tint 30\n"
                          "set-grading " + a + " vignette 1\nstate\nrebuild-wait\nseek 1\nrender graded.png\n"
                          "save Graded.nolt\nreset\nopen Graded.nolt\nstate\nrebuild-wait\nseek 1\nrender reopened.png\n"
                          "set-grading " + a + " sharpness 1\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  EXPECT_EQ(r.exitCode, 1) << log.toStdString();  // the unknown value ends the script
  EXPECT_TRUE(log.contains(QStringLiteral("not a known choice: sharpness"))) << log.toStdString();
  ASSERT_EQ(r.states.size(), 10u) << log.toStdString();  // each render prints a line too
  EXPECT_EQ(r.states[5], (Json{{"trackID", kA}, {"brightness", 0.2f}, {"contrast", 1.5f}, {"saturation", 0.4f},
                               {"temperature", 4000.0f}, {"tint", 30.0f}, {"vignette", 1.0f}}));
  EXPECT_EQ(r.states[6]["undoActionName"], "Update Grading");
  const Json& reopened = r.states[8]["tracks"][0];
  EXPECT_EQ(reopened["styleRawValue"], "Custom");
  const std::pair<const char*, double> stored[] = {{"brightness", 0.2}, {"contrast", 1.5}, {"saturation", 0.4},
                                                   {"temperature", 4000}, {"tint", 30}, {"vignette", 1}};
  for (const auto& [name, value] : stored) EXPECT_NEAR(reopened.value(name, -1.0), value, 1e-6) << name;
  const QImage graded(path(QStringLiteral("graded.png"))), again(path(QStringLiteral("reopened.png")));
  ASSERT_FALSE(graded.isNull());
  EXPECT_EQ(again, graded);
}

TEST_F(DriverScriptTest, ALineThatCannotBeParsedStopsWithCodeTwo) {
  const ScriptRun r = run("state\nseek\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.log.join(QLatin1Char('\n')).contains(QStringLiteral("line 2"))) << r.log.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

namespace {

TEST_F(DriverScriptTest, TheWindowsViewStateRoutesDropsAndHoldsTheExportRange) {
  write(QStringLiteral("Clip.nolt"), document({trackJson(kA, 2, 6, 0, ",\"textPayload\":\"T\""),
                                               trackJson(kB, 0, 2, 1, ",\"textPayload\":\"U\"")}, 30));
  write(QStringLiteral("Other.nolt"), document({trackJson(kC, 0, 4, 0, ",\"textPayload\":\"O\"")}, 25));
  const ScriptRun r = run(QByteArray("state\nopen Clip.nolt\nselect ") + kA +
                          "\nprepare-export-range\nselect none\nprepare-export-range\n"
                          "handle-dropped-urls\nhandle-dropped-urls https://example.com/a.mp4\n"
                          "handle-dropped-urls missing.mov\nstate\nload-pending-drop current-time\nidle\n"
                          "handle-dropped-urls Other.nolt later.mov\nstate\nopen-pending-project\nstate\n");
  ASSERT_EQ(r.exitCode, 0) << r.log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(r.states.size(), 10u);
  const Json& start = r.states[0]["view"];
  EXPECT_EQ(start["timelineHeight"], 160);
  EXPECT_EQ(start["gapDurationString"], "2.0");
  EXPECT_EQ(start["isInspectorVisible"], false);
  EXPECT_TRUE(start["pendingDropURL"].is_null());
  EXPECT_EQ(r.states[1], (Json{{"exportStart", 2.0}, {"exportDuration", 6.0}}));  // the selected clip
  EXPECT_EQ(r.states[2], (Json{{"exportStart", 0.0}, {"exportDuration", 8.0}}));  // the whole timeline
  EXPECT_EQ(r.states[3], (Json{{"handled", false}}));  // nothing dropped
  // A web address is refused whole, as the window refuses such a drop; a local file is taken.
  EXPECT_EQ(r.states[4], (Json{{"handled", false}}));
  EXPECT_EQ(r.states[5], (Json{{"handled", true}}));

  // One file onto clips waits for the "Add Media" choice; the answer loads it at the playhead.
  const Json& asked = r.states[6]["view"];
  EXPECT_EQ(asked["showingDropOptions"], true);
  EXPECT_EQ(asked["pendingDropURL"], path(QStringLiteral("missing.mov")).toStdString());
  EXPECT_EQ(asked["isInspectorVisible"], true);  // a clip was selected
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Engine: Media not imported: ") + path(QStringLiteral("missing.mov")) +
                             QStringLiteral(": No such file or directory")))
      << r.log.join(QLatin1Char('\n')).toStdString();

  // A project onto clips waits behind the save prompt; what follows it in the drop is left.
  const Json& switching = r.states[8]["view"];
  // The "Add Media" answer closed its question, as its button does in the window.
  EXPECT_EQ(switching["showingDropOptions"], false);
  EXPECT_EQ(switching["showingProjectSwitchAlert"], true);
  EXPECT_EQ(switching["pendingProjectURL"], path(QStringLiteral("Other.nolt")).toStdString());
  EXPECT_TRUE(switching["pendingDropURL"].is_null());
  EXPECT_EQ(r.states[8]["tracks"].size(), 2u);
  const Json& opened = r.states[9];
  ASSERT_EQ(opened["tracks"].size(), 1u);
  EXPECT_EQ(opened["tracks"][0]["id"], kC);
  EXPECT_TRUE(opened["view"]["pendingProjectURL"].is_null());
  EXPECT_EQ(opened["view"]["showingProjectSwitchAlert"], false);
  EXPECT_EQ(opened["currentProjectURL"], path(QStringLiteral("Other.nolt")).toStdString());
}

TEST_F(DriverScriptTest, ASaveThatFailsFailsTheScript) {
  const ScriptRun r = run("add-text Title 0\nsave no-such-folder/Trip.nolt\nstate\n");
  EXPECT_EQ(r.exitCode, 1);
  const QString log = r.log.join(QLatin1Char('\n'));
  EXPECT_TRUE(log.contains(QStringLiteral("save: the project was not saved: "))) << log.toStdString();
  for (const Json& printed : r.states) EXPECT_FALSE(printed.contains("tracks"));  // it stopped at the save
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("no-such-folder/Trip.nolt"))));
}

// The bug report's repro: a clip imported with its proxy into a saved project, then red.mp4
// copied over its file as a program saving over it would (new size, time and inode). Opened in a
// new process with the caches kept, the project draws and exports the red pictures and plays the
// new file's 880 Hz tone, never the old proxy's pictures; the old proxy is deleted and a new one
// made of the new file in the background. Opened again, the project names that deleted proxy:
// a new one is made, with no error.
TEST_F(DriverScriptTest, AFileSavedOverBetweenSessionsIsDrawnAndExportedAsItIsNow) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = tovalen::test::makeMedia(
      path(QStringLiteral("clip.mp4")), {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=6", "-f", "lavfi", "-i", "sine=f=440:d=6",
                                         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  const QString red = tovalen::test::makeMedia(
      path(QStringLiteral("red.mp4")), {"-f", "lavfi", "-i", "color=c=red:s=640x360:r=25:d=6", "-f", "lavfi", "-i", "sine=f=880:d=6",
                                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  ASSERT_FALSE(clip.isEmpty() || red.isEmpty());
  const ScriptRun made = run("import clip.mp4\nidle\nsave P.nolt\nstate\n");
  ASSERT_EQ(made.exitCode, 0) << made.log.join('\n').toStdString();
  ASSERT_EQ(made.states.size(), 1u);
  const QString oldProxy = QUrl(QString::fromStdString(made.states[0]["tracks"][0]["proxyURL"].get<std::string>())).toLocalFile();
  ASSERT_TRUE(QFile::exists(oldProxy));
  ASSERT_EQ(std::rename(QFile::encodeName(red).constData(), QFile::encodeName(clip).constData()), 0);

  const ScriptRun reopened = run("open P.nolt\nrebuild-wait\nseek 2\nrender canvas.png preview\nexport out.mp4\nidle\nstate\n");
  const QString log = reopened.log.join('\n');
  ASSERT_EQ(reopened.exitCode, 0) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("is not the file its proxy was made from"))) << log.toStdString();
  // ffmpeg's picture of the new file, at the canvas's size and at the export's.
  const auto redAt = [&](QSize size) {
    const QByteArray raw = tovalen::test::ffmpegOutput({"-i", clip, "-vf", QStringLiteral("select=eq(n\\,50),scale=%1:%2").arg(size.width()).arg(size.height()),
                                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), size.width(), size.height(), QImage::Format_RGBA8888).copy();
  };
  const QImage canvas(path(QStringLiteral("canvas.png")));
  ASSERT_FALSE(canvas.isNull());
  EXPECT_GE(tovalen::test::psnr(canvas, redAt(canvas.size())), 35);
  const QByteArray exported = tovalen::test::ffmpegOutput({"-i", path(QStringLiteral("out.mp4")), "-vf", "select=eq(n\\,50),scale=640:360",
                                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
  ASSERT_EQ(exported.size(), 640 * 360 * 4);
  EXPECT_GE(tovalen::test::psnr(QImage(reinterpret_cast<const uchar*>(exported.constData()), 640, 360, QImage::Format_RGBA8888),
                                redAt(QSize(640, 360))),
            35);
  const std::vector<float> sound = tovalen::test::decodeTimeline(path(QStringLiteral("out.mp4")));
  ASSERT_GE(sound.size(), 96000u);
  int crossings = 0;
  for (size_t i = 48001; i < 96000; ++i) crossings += (sound[i - 1] < 0) != (sound[i] < 0);
  EXPECT_NEAR(crossings / 2.0, 880, 10);
  EXPECT_FALSE(QFile::exists(oldProxy));
  ASSERT_TRUE(reopened.states.back().contains("tracks"));
  const QString newProxy = QUrl(QString::fromStdString(reopened.states.back()["tracks"][0]["proxyURL"].get<std::string>())).toLocalFile();
  EXPECT_NE(newProxy, oldProxy);
  EXPECT_TRUE(QFile::exists(newProxy));

  // The document still names the proxy that was deleted: it is made anew, and nothing is wrong.
  const ScriptRun again = run("open P.nolt\nidle\nstate\n");
  ASSERT_EQ(again.exitCode, 0) << again.log.join('\n').toStdString();
  EXPECT_EQ(again.log.filter(QStringLiteral("✅ Proxy Generator: Successfully created proxy at ")).size(), 1)
      << again.log.join('\n').toStdString();
  EXPECT_EQ(again.log.filter(QStringLiteral("cannot be read")), QStringList{});
  ASSERT_TRUE(again.states.back().contains("tracks"));
  EXPECT_TRUE(again.states.back()["tracks"][0].contains("proxyURL"));
  EXPECT_TRUE(again.states.back()["compositionError"].is_null()) << again.states.back()["compositionError"].dump();
}

// A 20 fps clip is swapped for its constant-frame-rate copy in the cache folder, and the project
// saved. The project keeps the user's file beside the copy, and the copy stands for it only while
// the file is unchanged. Opened in new processes: with the copy deleted (the cache cleared), the
// clip plays and exports its file and a new copy is made; with a 2 s file saved over the 4 s clip,
// the export fails naming the user's file; with a 4 s red file saved over it, the canvas and the
// export show the red pictures and the 880 Hz tone, and the clip plays that file from then on
// (it runs at a standard rate: no copy). Before, the project named the copy alone: the first
// opening found its media missing, and the others drew and exported the copy's old pictures as
// "Complete".
TEST_F(DriverScriptTest, ACopyStandsForTheUsersFileOnlyWhileTheFileIsUnchanged) {
  TOVALEN_REQUIRE_FFMPEG();
  const auto make = [this](const char* name, const QString& picture, const QString& tone) {
    return tovalen::test::makeMedia(path(QLatin1String(name)), {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "libx264",
                                                                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  };
  const QString clip = make("clip.mp4", QStringLiteral("testsrc2=s=640x360:r=20:d=4"), QStringLiteral("sine=f=440:d=4"));
  const QString red = make("red.mp4", QStringLiteral("color=c=red:s=640x360:r=25:d=4"), QStringLiteral("sine=f=880:d=4"));
  const QString shortRed = make("short.mp4", QStringLiteral("color=c=red:s=640x360:r=25:d=2"), QStringLiteral("sine=f=880:d=2"));
  ASSERT_FALSE(clip.isEmpty() || red.isEmpty() || shortRed.isEmpty());
  const std::string clipURL = QUrl::fromLocalFile(clip).toEncoded().toStdString();
  // ffmpeg's picture of FILE at SECONDS, at SIZE.
  const auto pictureAt = [](const QString& file, double seconds, QSize size) {
    const QByteArray raw = tovalen::test::ffmpegOutput({"-ss", QString::number(seconds), "-i", file, "-vf",
                                                        QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height()),
                                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
    if (raw.size() != qsizetype(size.width()) * size.height() * 4) return QImage();
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), size.width(), size.height(), QImage::Format_RGBA8888).copy();
  };
  const auto sourceOf = [](const Json& track) { return QUrl(QString::fromStdString(track.value("sourceURL", std::string()))).toLocalFile(); };

  const ScriptRun made = run("import clip.mp4\nidle\nsave P.nolt\nstate\n");
  ASSERT_EQ(made.exitCode, 0) << made.log.join('\n').toStdString();
  ASSERT_EQ(made.log.filter(QStringLiteral("✅ Engine: Seamlessly swapped problematic clip ")).size(), 1) << made.log.join('\n').toStdString();
  const Json swapped = made.states.back()["tracks"];
  ASSERT_EQ(swapped.size(), 2u);
  const QString copy = sourceOf(swapped[0]);
  ASSERT_TRUE(copy.endsWith(QStringLiteral("_optimized.mp4"))) << copy.toStdString();
  for (const Json& t : swapped) {
    EXPECT_EQ(sourceOf(t), copy);
    EXPECT_EQ(t.value("originalSourceURL", std::string()), clipURL);
    EXPECT_TRUE(t.contains("originalSourceBookmark"));
  }

  // The cache cleared: the file plays, and a new copy of it is made.
  ASSERT_TRUE(QFile::copy(copy, path(QStringLiteral("kept.mp4"))));
  ASSERT_TRUE(QFile::remove(copy));
  const ScriptRun cleared = run("open P.nolt\nidle\nexport cleared.mp4\nstate\n");
  const QString clearedLog = cleared.log.join('\n');
  ASSERT_EQ(cleared.exitCode, 0) << clearedLog.toStdString();
  EXPECT_EQ(cleared.log.filter(QStringLiteral("Missing or unreadable media")), QStringList{}) << clearedLog.toStdString();
  const QImage clearedFrame = pictureAt(path(QStringLiteral("cleared.mp4")), 2, QSize(640, 360));
  ASSERT_FALSE(clearedFrame.isNull());
  // The fine detail of the test picture, scaled up to the project's 1920 x 1080 and back, measures
  // 26.8 dB against the file's own; a picture a twentieth of a second away 17.5 dB.
  EXPECT_GE(tovalen::test::psnr(clearedFrame, pictureAt(clip, 2, QSize(640, 360))), 24);
  const Json recopied = cleared.states.back()["tracks"];
  ASSERT_EQ(recopied.size(), 2u);
  EXPECT_TRUE(sourceOf(recopied[0]).endsWith(QStringLiteral("_optimized.mp4")));
  EXPECT_NE(sourceOf(recopied[0]), copy);
  EXPECT_TRUE(QFile::exists(sourceOf(recopied[0])));
  EXPECT_EQ(recopied[0].value("originalSourceURL", std::string()), clipURL);

  // The copy back, and a shorter file saved over the user's: the export fails naming it.
  ASSERT_TRUE(QFile::rename(path(QStringLiteral("kept.mp4")), copy));
  ASSERT_EQ(std::rename(QFile::encodeName(shortRed).constData(), QFile::encodeName(clip).constData()), 0);
  const ScriptRun shortened = run("open P.nolt\nrebuild-wait\nexport short-out.mp4\n");
  EXPECT_EQ(shortened.exitCode, 1);
  const QStringList failed = shortened.log.filter(QStringLiteral("export: ❌ Local Export Failed: Missing or unreadable media: ") + clip + QStringLiteral(" holds "));
  EXPECT_EQ(failed.size(), 1) << shortened.log.join('\n').toStdString();
  EXPECT_TRUE(failed.join(QString()).contains(QStringLiteral("but a clip plays it up to 4.0")));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("short-out.mp4"))));

  // A shorter file at 20 fps saved over it: the clips play a new copy of it, saved so. The banner
  // of that project opened, a still frame past the file's end and the export name the user's
  // file, where they named the new copy ("…/TovalenCache/…_optimized.mp4 holds 2.000 s").
  const QString short20 = make("short20.mp4", QStringLiteral("testsrc2=s=640x360:r=20:d=2"), QStringLiteral("sine=f=880:d=2"));
  ASSERT_FALSE(short20.isEmpty());
  ASSERT_EQ(std::rename(QFile::encodeName(short20).constData(), QFile::encodeName(clip).constData()), 0);
  const ScriptRun recopied20 = run("open P.nolt\nidle\nsave Q.nolt\nopen Q.nolt\nidle\nstate\nseek 3\nsnapshot shot.png\nexport q-out.mp4\n");
  const QString recopiedLog = recopied20.log.join('\n');
  EXPECT_EQ(recopied20.exitCode, 1) << recopiedLog.toStdString();
  const auto state = std::find_if(recopied20.states.rbegin(), recopied20.states.rend(), [](const Json& j) { return j.contains("tracks"); });
  ASSERT_TRUE(state != recopied20.states.rend()) << recopiedLog.toStdString();
  ASSERT_EQ((*state)["tracks"].size(), 2u);
  for (const Json& t : (*state)["tracks"]) {
    EXPECT_TRUE(sourceOf(t).endsWith(QStringLiteral("_optimized.mp4")) && sourceOf(t) != copy) << sourceOf(t).toStdString();
    EXPECT_EQ(t.value("originalSourceURL", std::string()), clipURL);
  }
  const QString holds = QStringLiteral("Missing or unreadable media: ") + clip + QStringLiteral(" holds ");
  const Json& error = (*state)["compositionError"];
  const QString banner = error.is_string() ? QString::fromStdString(error.get<std::string>()) : QString();
  EXPECT_TRUE(banner.startsWith(holds) && banner.endsWith(QStringLiteral("but a clip plays it up to 4.000 s"))) << banner.toStdString();
  const QStringList still = recopied20.log.filter(QStringLiteral("⚠️ Engine: Snapshot generation failed: ") + holds);
  ASSERT_EQ(still.size(), 1) << recopiedLog.toStdString();
  EXPECT_TRUE(still[0].endsWith(QStringLiteral("but a clip plays it up to 3.000 s"))) << still[0].toStdString();
  EXPECT_EQ(recopied20.log.filter(QStringLiteral("export: ❌ Local Export Failed: ") + holds).size(), 1) << recopiedLog.toStdString();
  EXPECT_FALSE(recopiedLog.contains(QStringLiteral("_optimized.mp4 holds"))) << recopiedLog.toStdString();

  // A whole file saved over it: its pictures and its sound.
  ASSERT_EQ(std::rename(QFile::encodeName(red).constData(), QFile::encodeName(clip).constData()), 0);
  const ScriptRun replaced = run("open P.nolt\nrebuild-wait\nseek 2\nrender canvas.png preview\nexport out.mp4\nidle\nstate\n");
  const QString log = replaced.log.join('\n');
  ASSERT_EQ(replaced.exitCode, 0) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("clip.mp4 is not the file its constant-frame-rate copy was made from"))) << log.toStdString();
  const QImage canvas(path(QStringLiteral("canvas.png")));
  ASSERT_FALSE(canvas.isNull());
  EXPECT_GE(tovalen::test::psnr(canvas, pictureAt(clip, 2, canvas.size())), 35);
  const QImage exported = pictureAt(path(QStringLiteral("out.mp4")), 2, QSize(640, 360));
  ASSERT_FALSE(exported.isNull());
  EXPECT_GE(tovalen::test::psnr(exported, pictureAt(clip, 2, QSize(640, 360))), 35);
  const std::vector<float> sound = tovalen::test::decodeTimeline(path(QStringLiteral("out.mp4")));
  ASSERT_GE(sound.size(), 96000u);
  int crossings = 0;
  for (size_t i = 48001; i < 96000; ++i) crossings += (sound[i - 1] < 0) != (sound[i] < 0);
  EXPECT_NEAR(crossings / 2.0, 880, 10);
  for (const Json& t : replaced.states.back()["tracks"]) {
    EXPECT_EQ(sourceOf(t), clip);
    EXPECT_FALSE(t.contains("originalSourceURL"));
  }
  EXPECT_TRUE(replaced.states.back()["compositionError"].is_null()) << replaced.states.back()["compositionError"].dump();
}

// A project document comes from anywhere: its proxy entries may name the user's own footage, the
// clip's own file, a folder, a link out of the temporary folder, a path that climbs out of it or
// into it with "..". Opened, such an entry is no proxy: the file it names stays where it is, as
// does everything around it, the clip plays and exports its own file, and a new proxy is made in
// the temporary folder as after an import.
TEST_F(DriverScriptTest, AProxyEntryNamingAnythingButTheEditorsOwnProxyDeletesNothingAndTheClipPlaysItsFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = tovalen::test::makeMedia(
      path(QStringLiteral("clip.mp4")), {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
                                         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Wedding"))));
  const QString ceremony = tovalen::test::makeMedia(
      path(QStringLiteral("Wedding/ceremony.mp4")),
      {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  // A film of the user's, named as a proxy is.
  const QString named = tovalen::test::makeMedia(
      path(QStringLiteral("Wedding/ceremony_proxy.mov")),
      {"-f", "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(clip.isEmpty() || ceremony.isEmpty() || named.isEmpty());
  const ScriptRun made = run("import clip.mp4\nidle\nsave P.nolt\nstate\n");
  ASSERT_EQ(made.exitCode, 0) << made.log.join('\n').toStdString();
  const QString proxy = QUrl(QString::fromStdString(made.states[0]["tracks"][0]["proxyURL"].get<std::string>())).toLocalFile();
  const QString temp = path(QStringLiteral("cache/Tovalen/tmp"));
  ASSERT_TRUE(proxy.startsWith(temp + QLatin1Char('/')) && QFile::exists(proxy)) << proxy.toStdString();
  // Links inside the temporary folder, in folders named as a proxy's are: to the footage, and
  // (as the folder itself) to the user's folder.
  const QString linkedFile = temp + QStringLiteral("/0F6A8C1E-5B7D-4E2A-9C3B-1D2E3F4A5B6C/ceremony_proxy.mov");
  const QString linkedFolder = temp + QStringLiteral("/A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(linkedFile).path()));
  ASSERT_TRUE(QFile::link(ceremony, linkedFile));
  ASSERT_TRUE(QFile::link(path(QStringLiteral("Wedding")), linkedFolder));

  const QString wedding = path(QStringLiteral("Wedding"));
  const std::vector<std::pair<const char*, QString>> entries = {
      {"the user's footage", ceremony},
      {"the clip's own file", clip},
      {"a folder", wedding},
      {"a link out of the temporary folder", linkedFile},
      {"through a linked folder", linkedFolder + QStringLiteral("/ceremony_proxy.mov")},
      {"out of the temporary folder by ..", temp + QLatin1Char('/') + QDir(temp).relativeFilePath(ceremony)},
      {"into the temporary folder by ..", wedding + QStringLiteral("/../") + QDir(dir.path()).relativeFilePath(proxy)},
  };
  // What must stay, byte for byte.
  const QStringList kept = {clip, ceremony, named, proxy};
  QList<QByteArray> before;
  for (const QString& file : kept) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    before.append(f.readAll());
  }
  QFile saved(path(QStringLiteral("P.nolt")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const Json document = Json::parse(saved.readAll().toStdString());
  ASSERT_EQ(document["tracks"].size(), 2u);  // the picture and its sound
  QByteArray script;
  for (size_t i = 0; i < entries.size(); ++i) {
    Json changed = document;
    for (Json& track : changed["tracks"]) track["proxyURL"] = QUrl::fromLocalFile(entries[i].second).toString().toStdString();
    const QString name = QStringLiteral("P%1.nolt").arg(i);
    write(name, QByteArray::fromStdString(changed.dump()));
    // A fifth of a second from 1 s in: the picture looked at below.
    script += "open " + name.toUtf8() + "\nrebuild-wait\nexport out" + QByteArray::number(i) + ".mp4 1 0.2\nidle\nstate\n";
  }
  const ScriptRun opened = run(script);
  const QString log = opened.log.join('\n');
  ASSERT_EQ(opened.exitCode, 0) << log.toStdString();
  std::vector<Json> states;  // the state lines, among the export's progress
  for (const Json& line : opened.states) {
    if (line.contains("tracks")) states.push_back(line);
  }
  ASSERT_EQ(states.size(), entries.size());
  EXPECT_FALSE(log.contains(QStringLiteral("is not the file its proxy was made from"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Proxy generation failed"))) << log.toStdString();

  for (qsizetype i = 0; i < kept.size(); ++i) {
    QFile f(kept[i]);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == before[i]) << kept[i].toStdString() << " changed or went";
  }
  EXPECT_TRUE(QFileInfo(linkedFile).isSymLink());
  EXPECT_TRUE(QFileInfo(linkedFolder).isSymLink());
  // ffmpeg's picture N of a file, at the clip's size.
  const auto frameOf = [](const QString& file, int n) {
    const QByteArray raw = tovalen::test::ffmpegOutput({"-i", file, "-vf", QStringLiteral("select=eq(n\\,%1),scale=320:180").arg(n),
                                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), 320, raw.size() == 320 * 180 * 4 ? 180 : 0,
                  QImage::Format_RGBA8888)
        .copy();
  };
  const QImage expected = frameOf(clip, 25);
  ASSERT_FALSE(expected.isNull());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    const QImage exported = frameOf(path(QStringLiteral("out%1.mp4").arg(i)), 0);
    ASSERT_FALSE(exported.isNull());
    // The export's picture, scaled up to 1920 x 1080 and down again, measures 27.7 dB against
    // ffmpeg's; the clip's pictures a frame earlier or later 19 to 20 dB, another file's far less.
    EXPECT_GE(tovalen::test::psnr(exported, expected), 25);
    // Its proxy is a new one, made in the temporary folder.
    const Json& state = states[i];
    EXPECT_TRUE(state["compositionError"].is_null()) << state["compositionError"].dump();
    for (const Json& track : state["tracks"]) {
      ASSERT_TRUE(track.contains("proxyURL"));
      const QString remade = QUrl(QString::fromStdString(track["proxyURL"].get<std::string>())).toLocalFile();
      EXPECT_TRUE(remade.startsWith(temp + QLatin1Char('/')) && remade.endsWith(QStringLiteral("/clip_proxy.mov")))
          << remade.toStdString();
      EXPECT_NE(remade, proxy);
      EXPECT_TRUE(QFileInfo(remade).isFile());
    }
  }
}

// A script that ends while the proxy of its import is being written: the quit cancels the proxy
// instead of waiting for it, and nothing of it stays in the temporary folder.
TEST_F(DriverScriptTest, AScriptEndingWhileAProxyIsWrittenExitsPromptlyAndLeavesNoPartialProxy) {
  const QString clip = tovalen::test::makeMedia(
      path(QStringLiteral("minute.mov")),
      {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=60", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(clip.isEmpty());
  QElapsedTimer timer;
  timer.start();
  // The proxy starts 2 s after the import.
  const ScriptRun r = run("import " + clip.toUtf8() + "\nwait 3000\n");
  const qint64 ms = timer.elapsed();
  std::printf("[ driver  ] a script ending 3 s after importing a minute of video exits after %lld ms\n",
              static_cast<long long>(ms));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.log.filter(QStringLiteral("✅ Proxy Generator")), QStringList{});
  EXPECT_EQ(r.log.filter(QStringLiteral("❌ Proxy Generator: Export failed. Error: ")).size(), 1) << r.log.join('\n').toStdString();
  QStringList left;
  QDirIterator it(path(QStringLiteral("cache")), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) left << it.next();
  EXPECT_EQ(left.join('\n'), QString());
}

TEST_F(DriverScriptTest, SpeechAndTrackingCommandsReachTheEngine) {
  const QByteArray source = sourceFields(QStringLiteral("clip.mp4"), "testsrc2=size=160x120:rate=10:duration=2");
  ASSERT_FALSE(source.isEmpty());
  write(QStringLiteral("Track.nolt"), document({trackJson(kA, 0, 2, 0, source)}, 30));
  const QByteArray a = kA;
  const ScriptRun r = run("open Track.nolt\nidle\nstate\nset-tracking-roi 0.25 0.25 0.5 0.5\nset-tracking-duration 1\n"
                          "state\nrun-motion-tracking\nstate\ngenerate-auto-captions " + a + " fr-FR\n"
                          "generate-speech \"Hello there\" 0.5 1 en-US\nset-tracking-duration -1\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  EXPECT_EQ(r.exitCode, 1) << log.toStdString();  // the negative length
  ASSERT_EQ(r.states.size(), 4u) << log.toStdString();
  EXPECT_EQ(r.states[0]["activeTrackingROI"], Json::parse("[0.45,0.45,0.1,0.1]"));
  EXPECT_EQ(r.states[0]["trackingDuration"], 5.0);
  EXPECT_EQ(r.states[0]["isTrackingModeActive"], false);
  EXPECT_EQ(r.states[1]["activeTrackingROI"], Json::parse("[0.25,0.25,0.5,0.5]"));
  EXPECT_EQ(r.states[1]["trackingDuration"], 1.0);
  EXPECT_EQ(r.states[2]["undoActionName"], "AI Motion Track");
  EXPECT_GE(r.states[2]["tracks"].size(), 2u);
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Auto Caption Error: Speech recognizer unavailable for locale fr-FR."))) << log.toStdString();
  const std::string voice = r.states[3]["path"].get<std::string>();
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(voice))) << voice;
  EXPECT_EQ(QFileInfo(QString::fromStdString(voice)).absolutePath(), path(QStringLiteral("data/Tovalen/VoiceOver")));
}

// The analysis cards' commands act through the view state as the cards do: the busy flags come
// back down, the chosen languages reach the services unchanged, the voice lands at the title's
// start and the story request is answered as the window answers it.
TEST_F(DriverScriptTest, AnalysisCardCommandsActAsTheCards) {
  const QByteArray source = sourceFields(QStringLiteral("clip.mp4"), "testsrc2=size=160x120:rate=10:duration=2");
  ASSERT_FALSE(source.isEmpty());
  write(QStringLiteral("Cards.nolt"), document({trackJson(kA, 0, 2, 0, source),
                                                trackJson(kB, 1.5, 2, 3, ",\"textPayload\":\"Hello there\"")}, 30));
  const QByteArray a = kA, b = kB;
  const ScriptRun r = run("open Cards.nolt\nidle\nclamp-tracking-duration\nset-caption-language es-ES\n"
                          "generate-captions " + a + "\nset-speech-settings en-US 0.4 1.2\ngenerate-voice " + b +
                          "\nidle\nrequest-ai-story-images " + b + "\nstate\nset-speech-settings en-US 0.9 1\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  EXPECT_EQ(r.exitCode, 1) << log.toStdString();  // the speed out of the slider's range
  ASSERT_EQ(r.states.size(), 4u) << log.toStdString();
  EXPECT_EQ(r.states[0], Json::parse(R"({"trackingDuration":2.0,"maxAvailable":2.0,"sliderEnd":2.0})"));
  EXPECT_EQ(r.states[1]["isGeneratingCaptions"], false);
  EXPECT_TRUE(r.log.contains(QStringLiteral("⚠️ Auto Caption Error: Speech recognizer unavailable for locale es-ES."))) << log.toStdString();
  EXPECT_EQ(r.states[2]["isGeneratingSpeech"], false);
  const Json& state = r.states[3];
  ASSERT_EQ(state["tracks"].size(), 3u) << state.dump();
  const Json& voice = state["tracks"][2];
  EXPECT_EQ(voice["isAudioOnly"], true);
  EXPECT_DOUBLE_EQ(voice["startTimeInTimeline"].get<double>(), 1.5);
  EXPECT_EQ(voice["layerIndex"], 4);
  EXPECT_EQ(state["view"]["captionLanguage"], "es-ES");
  EXPECT_EQ(state["view"]["aiBatchPayload"]["sourceLayerIndex"], 3);
  EXPECT_EQ(state["view"]["aiBatchPayload"]["cues"][0]["text"], "Hello there");
}

// Smart crop as the Create Short sheet runs it, on the real frames and detectors: a bright square
// on the left for 3 s, then on the right; two stills; a refused range; and the short version saved
// where the save panel answers, from the segments found.
TEST_F(DriverScriptTest, SmartCropCommandsAnalyseTheTimelineAndSaveTheShortVersion) {
  const QByteArray source = sourceFields(
      QStringLiteral("moving.mp4"),
      "color=c=0x303030:s=320x180:d=6:r=10[bg];color=c=0xF0E060:s=56x56:d=6:r=10[fg];"
      "[bg][fg]overlay=x='if(lt(t,3),30,235)':y=62:eval=frame,format=yuv420p[out0]");
  ASSERT_FALSE(source.isEmpty());
  const QByteArray landscape = "\"isPortraitMode\":false";
  write(QStringLiteral("Clip.nolt"), document({trackJson(kA, 0, 6, 0, source)}, 30).replace("\"isPortraitMode\":true", landscape));
  write(QStringLiteral("Stills.nolt"),
        document({trackJson(kB, 0, 2, 0, photoField()), trackJson(kC, 2, 3, 1, photoField())}, 30)
            .replace("\"isPortraitMode\":true", landscape));
  write(QStringLiteral("segments.json"),
        R"([{"startTime":0,"endTime":3,"centerX":0.2,"centerY":0.5,"subjectMinX":0.1,"subjectMaxX":0.3,)"
        R"("subjectMinY":0.3,"subjectMaxY":0.7},{"id":"not an id","startTime":3,"endTime":6,"centerX":0.8,)"
        R"("centerY":0.5,"subjectMinX":0.7,"subjectMaxX":0.9,"subjectMinY":0.3,"subjectMaxY":0.7}])");
  const ScriptRun r = run("open Clip.nolt\nsmart-crop-analyze 0 1e12 1\nsmart-crop-analyze 4 2 1\n"
                          "generate-short-version segments.json 0.5 Clip_short.nolt\nstate\n"
                          "open Stills.nolt\nsmart-crop-analyze-images\nsmart-crop-analyze 0 5 1\n");
  const QString log = r.log.join(QLatin1Char('\n'));
  ASSERT_EQ(r.exitCode, 0) << log.toStdString();
  ASSERT_EQ(r.states.size(), 6u) << log.toStdString();

  const Json& moving = r.states[0];
  EXPECT_EQ(moving["isAnalyzing"], false);
  EXPECT_EQ(moving["progress"], 1.0);
  EXPECT_TRUE(moving["error"].is_null());
  const Json& segments = moving["segments"];
  ASSERT_GE(segments.size(), 2u) << moving.dump();
  EXPECT_EQ(segments.front()["startTime"], 0.0);
  EXPECT_EQ(segments.back()["endTime"], 6.0);  // End held to the clip's end
  EXPECT_LT(segments.front()["centerX"].get<double>(), 0.4) << moving.dump();
  EXPECT_GT(segments.back()["centerX"].get<double>(), 0.6) << moving.dump();
  bool boundaryNearThree = false;
  for (size_t i = 1; i < segments.size(); ++i) {
    const double start = segments[i]["startTime"].get<double>();
    boundaryNearThree |= start >= 2 && start <= 4;
  }
  EXPECT_TRUE(boundaryNearThree) << moving.dump();
  EXPECT_TRUE(r.log.contains(QStringLiteral("📐 SmartCrop: Analyzed 6 frames → %1 segments").arg(segments.size())))
      << log.toStdString();

  EXPECT_EQ(r.states[1]["error"], "Invalid time range.");
  EXPECT_TRUE(r.states[1]["segments"].empty());

  const QString saved = path(QStringLiteral("Clip_short.nolt"));
  EXPECT_EQ(r.states[2]["shortVersion"], saved.toStdString());
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json copy = Json::parse(file.readAll().toStdString());
  EXPECT_EQ(copy["isPortraitMode"], true);
  ASSERT_EQ(copy["tracks"].size(), 1u);
  ASSERT_TRUE(copy["tracks"][0].contains("positionKeyframes"));
  EXPECT_GE(copy["tracks"][0]["positionKeyframes"].size(), 2u);
  // The open project is left as it was.
  EXPECT_EQ(r.states[3]["tracks"].size(), 1u);
  EXPECT_FALSE(r.states[3]["tracks"][0].contains("positionKeyframes"));

  const Json& stills = r.states[4];
  ASSERT_EQ(stills["segments"].size(), 2u) << stills.dump();
  EXPECT_EQ(stills["segments"][0]["endTime"], 2.0);
  EXPECT_EQ(stills["segments"][1]["startTime"], 2.0);
  EXPECT_EQ(stills["segments"][1]["endTime"], 5.0);
  EXPECT_TRUE(r.log.contains(QStringLiteral("📐 SmartCrop: Analyzed 2 images → 2 segments"))) << log.toStdString();
  // Without a video clip the frame analysis has nothing to sample.
  EXPECT_TRUE(r.states[5]["segments"].empty());
  EXPECT_TRUE(r.states[5]["error"].is_null());
}

}  // namespace
