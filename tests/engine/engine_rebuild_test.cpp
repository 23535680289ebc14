// The engine's composition rebuild: its debounce and generations, the source tracks it reads,
// the watch over each new item, and the live audio mix.
#include "engine_test_support.h"

#include "model/json_coding.h"
#include "platform/av/composition.h"
#include "platform/av/player_item.h"
#include "render/nolt_video_instruction.h"
#include "support/media_fixtures.h"

#include <QSignalSpy>

namespace tovalen::test {
namespace {

using RebuildTest = EngineTest;

int replacements(const QStringList& calls) {
  return int(std::count_if(calls.cbegin(), calls.cend(), [](const QString& c) { return c.startsWith(QStringLiteral("replace")); }));
}

TEST_F(RebuildTest, TenRequestsWithinFortyMillisecondsGiveOneRebuild) {
  engine->setTracks({makeText(0, 5)});
  engine->updateMasterDuration();
  engine->setCompositionError(QStringLiteral("An earlier failure"));
  QSignalSpy instructions(engine.get(), &NoltEditorEngine::cachedInstructionsChanged);
  const int64_t before = engine->rebuildReentrancyCounter();
  QList<int> handedOverWhenFinished;  // items handed over when each request's call ended
  for (int i = 0; i < 10; ++i) {
    engine->rebuildComposition([&] { handedOverWhenFinished.append(replacements(player()->calls())); });
    EXPECT_FALSE(engine->compositionError().has_value());  // every request clears the banner
    advance(4ms);
  }
  EXPECT_EQ(engine->rebuildReentrancyCounter(), before + 10);
  EXPECT_TRUE(handedOverWhenFinished.isEmpty());  // no request has waited its 50 ms yet
  ASSERT_TRUE(runUntil([&] { return handedOverWhenFinished.size() == 10; }));
  // Nine requests gave up after their wait, before anything was handed over; the last one built.
  EXPECT_EQ(handedOverWhenFinished, (QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(instructions.count(), 1);
  ASSERT_EQ(engine->cachedInstructions().size(), 1u);
  EXPECT_FALSE(engine->isRebuildPending());
}

TEST_F(RebuildTest, ARequestWhileAFileLoadsLeavesTheOlderRebuildNothingToHandOver) {
  engine->setTracks({makeClip(0, 2, 0, QUrl::fromLocalFile(workDir.filePath(QStringLiteral("missing.mp4"))))});
  engine->updateMasterDuration();
  int finished = 0;
  engine->rebuildComposition([&] { ++finished; });
  // The older rebuild's wait ends and it asks for the clip's tracks; the answer comes back
  // through the event loop, which has not run yet when the newer request comes.
  clock->advance(50ms);
  EXPECT_TRUE(engine->isRebuildPending());
  engine->rebuildComposition([&] { ++finished; });
  ASSERT_TRUE(runUntil([&] { return finished == 2; }));
  EXPECT_EQ(replacements(player()->calls()), 1);  // the newer one's item only
  // The clip could not be read: the item is the timeline's silence alone.
  const auto item = player()->currentItem();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->composition()->tracks().size(), 1u);
  EXPECT_EQ(item->composition()->duration(), MediaTime::make(2, 1));
}

TEST_F(RebuildTest, ALongTimelineIsHandedOverAsItStandsWhenItsLastSlicesAreMade) {
  // Thousands of titles: their slices are made over several turns of the event loop. A change
  // that waits for a rebuild of its own (a text being typed) made between two turns is in the
  // item handed over, even when one is made at every turn; a rebuild requested meanwhile leaves
  // the older one nothing to hand over.
  QList<EditorTrack> titles;
  for (int i = 0; i < 6000; ++i) titles.append(makeText(i, 1, QStringLiteral("Title %1").arg(i)));
  engine->setTracks(titles);
  engine->updateMasterDuration();
  const auto retitle = [this](qsizetype index, const QString& text) {
    QList<EditorTrack> tracks = engine->tracks();
    tracks[index].textPayload = text;
    engine->setTracks(tracks);
  };
  const auto texts = [this] {
    QStringList out;
    for (const CachedInstruction& c : engine->cachedInstructions())
      for (const EditorTrack& t : c.instruction->textTracks) out.append(*t.textPayload);
    return out;
  };

  bool done = false;
  engine->rebuildComposition([&] { done = true; });
  clock->advance(50ms);
  // Typed at every turn: the item still comes, in a few turns.
  for (int turn = 0; turn < 40 && replacements(player()->calls()) == 0; ++turn) {
    retitle(0, QStringLiteral("First, typed in turn %1").arg(turn));
    retitle(5999, QStringLiteral("Last, typed in turn %1").arg(turn));
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(replacements(player()->calls()), 1);
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(replacements(player()->calls()), 1);
  QStringList want;
  for (const EditorTrack& t : engine->tracks()) want.append(*t.textPayload);
  EXPECT_EQ(texts(), want);

  int finished = 0;
  engine->rebuildComposition([&] { ++finished; });
  clock->advance(50ms);
  for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();  // the clips placed, some slices made
  EXPECT_EQ(replacements(player()->calls()), 1);
  retitle(1, QStringLiteral("Second, with a rebuild"));
  engine->rebuildComposition([&] { ++finished; });
  ASSERT_TRUE(runUntil([&] { return finished == 2; }));
  EXPECT_EQ(replacements(player()->calls()), 2);  // the newer one's item only
  EXPECT_EQ(texts()[1], QStringLiteral("Second, with a rebuild"));
}

// Items whose status the test decides.
class StatusWatchTest : public EngineTest {
 protected:
  void customize(EngineServices& s) override {
    s.makePlayerItem = [this](const Composition&) {
      auto item = std::make_shared<RecordingPlayerItem>(MediaTime::make(5, 1), PlayerItemStatus::Unknown);
      items.push_back(item);
      return item;
    };
  }
  void rebuild() {
    bool done = false;
    engine->rebuildComposition([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }
  std::vector<std::shared_ptr<RecordingPlayerItem>> items;
};

TEST_F(StatusWatchTest, AFailureOfThePlayingItemShowsInTheBannerAndAReplacedOnesOnlyInTheLog) {
  const QString failed = QStringLiteral("❌ Engine: PlayerItem failed — ");
  rebuild();
  advance(250ms);  // two looks found nothing yet
  items[0]->fail(QStringLiteral("Cannot open /media/gone.mp4"));
  advance(100ms);
  EXPECT_EQ(log.startingWith(failed), QStringList{failed + QStringLiteral("Cannot open /media/gone.mp4")});
  EXPECT_EQ(engine->compositionError(), QStringLiteral("Cannot open /media/gone.mp4"));

  // Two quick rebuilds: the first of their items fails after the second replaced it.
  rebuild();
  rebuild();
  EXPECT_FALSE(engine->compositionError().has_value());
  items[1]->fail(std::nullopt);
  advance(100ms);
  EXPECT_EQ(log.startingWith(failed).size(), 2);
  EXPECT_EQ(log.startingWith(failed).last(), failed + QStringLiteral("Unknown composition error"));
  EXPECT_FALSE(engine->compositionError().has_value());
  items[2]->fail(std::nullopt);
  advance(100ms);
  EXPECT_EQ(engine->compositionError(), QStringLiteral("Unknown composition error"));

  // Fifty looks without an outcome end the watch: a later failure goes unreported.
  rebuild();
  advance(5s);
  items[3]->fail(QStringLiteral("Too late"));
  advance(1s);
  EXPECT_EQ(log.startingWith(failed).size(), 3);
  EXPECT_FALSE(engine->compositionError().has_value());
}

TEST_F(StatusWatchTest, AReadyItemEndsTheWatchSilently) {
  rebuild();
  advance(100ms);
  items[0]->makeReady();
  advance(100ms);
  items[0]->fail(QStringLiteral("After ready"));  // not looked at any more
  advance(1s);
  EXPECT_TRUE(log.startingWith(QStringLiteral("❌")).isEmpty());
  EXPECT_FALSE(engine->compositionError().has_value());
}

// The composition tracks of ITEM as "<media type> <source file>#<track>:<start>-<end>" lists.
QStringList segmentsOf(const PlayerItem& item) {
  QStringList out;
  for (const CompositionTrack* t : item.composition()->tracks()) {
    QStringList parts;
    for (const CompositionTrackSegment& s : t->segments()) {
      if (s.isEmpty) continue;
      parts << s.sourceURL.fileName() + QLatin1Char('#') + QString::number(s.sourceTrackID) + QLatin1Char(':') +
                   QString::number(s.timeMapping.target.start.seconds()) + QLatin1Char('-') +
                   QString::number(s.timeMapping.target.end().seconds());
    }
    out << (t->mediaType() == MediaType::Video ? QStringLiteral("video ") : QStringLiteral("audio ")) + parts.join(QLatin1Char(' '));
  }
  return out;
}

class SourceTrackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    picture = makeMedia(workDir.filePath(QStringLiteral("picture.mp4")),
                        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-c:v", "libx264", "-preset", "ultrafast"});
    // Two sound tracks of different lengths: 4 s, then 2 s.
    sounds = makeMedia(workDir.filePath(QStringLiteral("sounds.mov")),
                       {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-f", "lavfi", "-i",
                        "sine=frequency=880:duration=2", "-map", "0", "-map", "1", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(picture.isEmpty());
    ASSERT_FALSE(sounds.isEmpty());
  }
  EditorTrack soundClip(double start, double seconds, std::optional<int64_t> index) {
    EditorTrack t = makeClip(start, seconds, 1, QUrl::fromLocalFile(sounds));
    t.isAudioOnly = true;
    t.audioTrackIndex = index;
    return t;
  }
  void rebuild() {
    bool done = false;
    engine->rebuildComposition([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }
  QString picture;
  QString sounds;
};

TEST_F(SourceTrackTest, EachClipPlaysTheTrackItNamesCutToThatTracksOwnLength) {
  // A proxy that is gone (the temporary folder was cleaned up, say).
  const QString brokenProxy = workDir.filePath(QStringLiteral("picture_proxy.mov"));
  EditorTrack video = makeClip(0, 2, 0, QUrl::fromLocalFile(picture));
  video.proxyURL = QUrl::fromLocalFile(brokenProxy);
  const EditorTrack first = soundClip(0, 4, std::nullopt);
  const EditorTrack second = soundClip(0, 4, 1);  // its track lasts 2 s
  const EditorTrack pastTheLast = soundClip(4, 1, 9);
  engine->setTracks({video, first, second, pastTheLast});
  engine->updateMasterDuration();
  rebuild();

  // The proxy cannot be read, so the clip plays its own file.
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️")),
            QStringList{QStringLiteral("⚠️ Engine: Cannot read the proxy ") + brokenProxy + QStringLiteral(" of track ") +
                        uuidText(video.id()) + QStringLiteral(" — playing its own file.")});
  const auto item = player()->currentItem();
  ASSERT_NE(item, nullptr);
  // Stream 2 is cut to its own 2 s (not to the first track's 4 s, which it cannot give); an index
  // past the file's tracks plays the first one.
  EXPECT_EQ(segmentsOf(*item), (QStringList{QStringLiteral("video picture.mp4#1:0-2"),
                                            QStringLiteral("audio sounds.mov#1:0-4 sounds.mov#1:4-5"),
                                            QStringLiteral("audio sounds.mov#2:0-2"), QStringLiteral("audio ")}));
  EXPECT_EQ(engine->audioTrackMap().size(), 3);
  EXPECT_EQ(engine->audioTrackMap().value(first.id()), engine->audioTrackMap().value(pastTheLast.id()));
  // Slices at 2 s (the picture's end), 4 s and 5 s; the picture is drawn from its lane.
  ASSERT_EQ(engine->cachedInstructions().size(), 3u);
  EXPECT_EQ(engine->cachedInstructions()[0].instruction->trackMap.value(video.id()), 1);
}

TEST_F(SourceTrackTest, TheLiveMixFollowsVolumesAndFadesWithoutARebuild) {
  EditorTrack clip = soundClip(1, 4, std::nullopt);
  EditorTrack hidden = soundClip(1, 1, 1);
  engine->setTracks({clip, hidden});
  rebuild();
  const auto item = player()->currentItem();
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->audioMix(), nullptr);
  const int32_t lane = engine->audioTrackMap().value(clip.id());
  EXPECT_FLOAT_EQ(item->audioMix()->volumeAtTime(lane, MediaTime::make(2, 1)), 1.0f);

  const int64_t generation = engine->rebuildReentrancyCounter();
  engine->editTracks([](QList<EditorTrack>& tracks) {
    tracks[0].volume = 0.5f;
    tracks[0].fadeInDuration = 1;
    tracks[1].isVisible = false;
  });
  engine->refreshAudioMix();
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation);
  const auto mix = item->audioMix();
  ASSERT_NE(mix, nullptr);
  ASSERT_EQ(mix->inputParameters().size(), 1u);  // the hidden clip's lane has none
  EXPECT_FLOAT_EQ(mix->volumeAtTime(lane, MediaTime::make(3, 2)), 0.25f);
  EXPECT_FLOAT_EQ(mix->volumeAtTime(lane, MediaTime::make(3, 1)), 0.5f);
  EXPECT_FLOAT_EQ(mix->volumeAtTime(lane, MediaTime::make(6, 1)), 1.0f);  // past the clip

  // Without an item there is nothing to refresh.
  engine->resetProject();
  engine->refreshAudioMix();
  EXPECT_EQ(engine->player()->currentItem(), nullptr);
}

}  // namespace
}  // namespace tovalen::test
