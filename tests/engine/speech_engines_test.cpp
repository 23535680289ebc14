// The real speech engines on test-made files: eSpeak NG voice-overs written as CAF files into
// the voice-over folder, and PocketSphinx captions of eSpeak speech muxed into a longer file,
// placed through the clip's mapping.
#include "engine_test_support.h"

#include "engine/auto_caption_service.h"
#include "engine/tts_service.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFileInfo>

namespace tovalen::test {
namespace {

// Makes the callback form of generateSpeech blocking: events are pumped until the callback has
// filled result. The returned path is empty both when the wait gives up and when synthesis fails,
// and only the second records a failure here, so callers must check for an empty path themselves.
QString speak(const QString& text) {
  std::optional<TTSService::Result> result;
  TTSService::shared()->generateSpeech(text, 0.5f, 1.0f, QStringLiteral("en-US"), nullptr,
                                       [&](TTSService::Result r) { result = std::move(r); });
  if (!processEventsUntil([&] { return result.has_value(); })) return {};
  EXPECT_TRUE(result->ok()) << (result->ok() ? "" : result->error().description.toStdString());
  return result->ok() ? result->value() : QString();
}

TEST(VoiceOver, WritesMonoCafFilesThatStayWithTheUsersData) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe is needed";
  // Has to exist before the first speak call, since the check at the end reads the first
  // TTSService line logged.
  LogCapture log;
  const QString first = speak(QStringLiteral("Hello there, this is a voice over."));
  // The same text again, so that a file name made from the text alone would fail the check that
  // the two paths differ.
  const QString second = speak(QStringLiteral("Hello there, this is a voice over."));
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  EXPECT_NE(first, second);
  // The folder is compared as a string below, so cleanPath takes out any doubled slash the
  // variable brings in.
  const QString folder = QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tovalen/VoiceOver"));
  for (const QString& path : {first, second}) {
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("NoltTTS_")));
    EXPECT_EQ(probeEntry(path, "a:0", "stream=codec_name"), QStringLiteral("pcm_s16le"));
    EXPECT_EQ(probeEntry(path, "a:0", "stream=sample_rate"), QStringLiteral("22050"));
    EXPECT_EQ(probeEntry(path, "a:0", "stream=channels"), QStringLiteral("1"));
    // Only a lower bound, as the spoken length depends on the voice. Output that isn't a number
    // turns into 0 and fails too.
    EXPECT_GT(ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}).trimmed().toDouble(), 0.3);
    EXPECT_EQ(ffprobe({"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", path}).trimmed(),
              QStringLiteral("caf"));
  }
  EXPECT_EQ(log.lines().filter(QStringLiteral("TTSService")).first(), QStringLiteral("🎙️ TTSService: Using standard default voice."));
}

TEST(VoiceOver, NoSoundIsAnErrorAndLeavesNoFile) {
  QTemporaryDir dir;
  // Only the output folder is replaced, so the default synthesis still runs, while whatever it
  // writes lands where the test can list it. The lambda holds dir by reference, so dir is declared
  // before the service and outlives it.
  TTSService::Platform platform = TTSService::defaultPlatform();
  platform.outputFolder = [&dir] { return dir.path(); };
  const TTSService service(platform);
  for (const QString& text : {QString(), QStringLiteral("   ")}) {
    const TTSService::Result r = service.generateSpeech(text, 0.5f, 1.0f, QStringLiteral("en-US"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, QStringLiteral("Tovalen"));
    EXPECT_EQ(r.error().description, QStringLiteral("No speech was produced."));
  }
  // QDir leaves dot files out unless asked, so Hidden makes a leftover hidden file count as well.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(VoiceOver, ChoosesVoicesByExactLanguageAndQuality) {
  struct Case { std::vector<speech::SynthesisVoice> voices; QString code; QString line; QString asked; };
  // Quality 3 beats 2, and of two voices with 3 the first listed wins: "Best", not "Best too". The
  // third case has a voice of quality 3, but "en-us" differs from "en-US" in case, so it is passed
  // over for the default. In every case the synthesizer is still asked for the caller's own code,
  // even with no voices at all.
  const std::vector<Case> cases = {
      {{{"en-US", "Plain", 1}, {"en-US", "Better", 2}, {"en-US", "Best", 3}, {"en-US", "Best too", 3}}, "en-US",
       "🎙️ TTSService: Using PREMIUM voice: Best", "en-US"},
      {{{"en-US", "Plain", 1}, {"en-US", "Better", 2}}, "en-US", "🎙️ TTSService: Using ENHANCED voice: Better", "en-US"},
      {{{"en-us", "Lower", 3}}, "en-US", "🎙️ TTSService: Using standard default voice.", "en-US"},
      {{}, "de", "🎙️ TTSService: Using standard default voice.", "de"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    QTemporaryDir dir;
    // Stays empty if synthesize is never called, and an empty optional equals no string, so the
    // last check also proves that the call was made.
    std::optional<QString> asked;
    TTSService::Platform platform;
    platform.voices = [&c]() -> MediaResult<std::vector<speech::SynthesisVoice>> { return c.voices; };
    // Stands in for the synthesizer: 2205 samples at 22050 Hz are 0.1 s of sound, followed by an
    // empty chunk, and nullopt reports no error.
    platform.synthesize = [&asked](const speech::SynthesisRequest& r, const speech::SynthesisSink& sink) -> std::optional<MediaError> {
      asked = r.languageCode;
      std::vector<float> tone(2205, 0.25f);
      sink(tone, 22050);
      sink({}, 22050);
      return std::nullopt;
    };
    platform.outputFolder = [&dir] { return dir.path(); };
    const TTSService::Result r = TTSService(platform).generateSpeech(QStringLiteral("x"), 0.5f, 1.0f, c.code);
    ASSERT_TRUE(r.ok()) << c.line.toStdString();
    EXPECT_EQ(log.lines().first(), c.line);
    EXPECT_EQ(asked, c.asked);
  }
}

// --- Captions of real speech -------------------------------------------------------------------

class RealCaptionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still follows, so the base
    // class is set up first.
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  }
  void customize(EngineServices& services) override { services.autoCaptions = std::make_shared<AutoCaptionService>(); }
  // Returns once the engine has called back and settled. The callback comes for a failed run too,
  // as the fr-FR call below relies on. A timeout's ASSERT_TRUE leaves only this helper, and the
  // calling test goes on.
  void caption(const QUuid& id, const QString& locale) {
    bool done = false;
    engine->generateAutoCaptions(id, locale, [&done] { done = true; });
    // Real recognition of real speech is slow under the sanitizers: a longer guard in real time.
    ASSERT_TRUE(test::runUntil(*clock, [&] { return done; }, std::chrono::seconds(60), std::chrono::minutes(10)));
    settle();
  }
  // A text payload tells captions from media clips. The order is that of the engine's tracks.
  QList<EditorTrack> captionsOn(int64_t lane) const {
    QList<EditorTrack> out;
    for (const EditorTrack& t : engine->tracks()) {
      if (t.textPayload && t.layerIndex == lane) out.append(t);
    }
    return out;
  }
};

TEST_F(RealCaptionTest, SpeechAtThirtySecondsOfAMinute) {
  const QString speech = speak(QStringLiteral("The quick brown fox jumps over the lazy dog, and then we all go home."));
  ASSERT_FALSE(speech.isEmpty());
  // adelay counts in milliseconds, so the speech starts at 30 s. The silent input runs on without
  // end and sets the mix's length, which is why -t 60 is needed to stop the file. normalize=0
  // keeps amix from turning the speech down for having two inputs.
  const QString file = makeMedia(
      workDir.filePath(QStringLiteral("talk.mp4")),
      {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=5:d=60", "-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-i", speech,
       "-filter_complex", "[2]adelay=30000[s];[1][s]amix=inputs=2:duration=first:normalize=0[a]", "-map", "0:v",
       "-map", "[a]", "-c:v", "libx264", "-c:a", "aac", "-t", "60"});
  ASSERT_FALSE(file.isEmpty());

  // The clip at 10 s: the speech at 30 s of the file is at 40 s of the timeline.
  EditorTrack clip = makeClip(10, 60, 0, QUrl::fromLocalFile(file));
  // Lanes 2 and 3 stay free between these clips, so captions on lane 5 show that the new lane goes
  // above the highest one in use, not into a gap.
  EditorTrack other = makeClip(0, 5, 1);
  EditorTrack top = makeClip(0, 5, 4);
  engine->setTracks({clip, other, top});
  // The failing locale runs first, while the undo stack is still empty, so canUndo shows that a
  // failed run registers nothing.
  caption(clip.id(), QStringLiteral("fr-FR"));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("⚠️ Auto Caption Error: Speech recognizer unavailable for locale fr-FR.")));
  EXPECT_EQ(engine->tracks().size(), 3);
  EXPECT_FALSE(engine->undoManager()->canUndo());

  caption(clip.id(), QStringLiteral("en-US"));
  const QList<EditorTrack> untrimmed = captionsOn(5);
  ASSERT_FALSE(untrimmed.isEmpty());
  EXPECT_EQ(engine->tracks().size(), 3 + untrimmed.size());  // all on the one new lane
  EXPECT_NEAR(startOf(untrimmed.front()), 40.0, 1.5);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Auto Captions"));
  // A single undo must remove all the captions together, leaving the three clips.
  engine->undoManager()->undo();
  settle();
  EXPECT_EQ(engine->tracks().size(), 3);

  // Trimmed to start at 20 s of the file: the speech comes 10 s into the clip.
  clip.timeRangeInAsset = MediaTimeRange(timeAt(20), timeAt(40));
  // Replaces all the tracks, so lane 0 is the only one in use and the captions now land on lane 1.
  engine->setTracks({clip});
  caption(clip.id(), QStringLiteral("en-US"));
  const QList<EditorTrack> trimmed = captionsOn(1);
  ASSERT_FALSE(trimmed.isEmpty());
  // The clip starts at 10 s and the speech lies 30 - 20 = 10 s into its trimmed range, which gives
  // 20 s. A mapping that ignored the trim would give 40 s.
  EXPECT_NEAR(startOf(trimmed.front()), 20.0, 1.5);
}

}  // namespace
}  // namespace tovalen::test
