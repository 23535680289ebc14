// Seeking, frame steps, play/pause, the J/K/L shuttle, the end of playback and image-only playback.
#include "engine_test_support.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tovalen::test {
namespace {

class TransportTest : public EngineTest {
 protected:
  // Runs queued calls and the timers already due until PREDICATE holds. While a rebuild reads its
  // clips' tracks on a worker the clock stands still, so that a playing player does not run on
  // (to its end, perhaps) meanwhile.
  bool runWithoutMovingTheClock(const std::function<bool()>& predicate) {
    const QDeadlineTimer guard(30'000);  // only against a fault that never delivers
    while (!predicate() && !guard.hasExpired()) {
      drainEvents();
      clock->advance(0s);
      letOtherThreadsRun();
    }
    return predicate();
  }
};

TEST_F(TransportTest, SeekUsesAOneFrameTolerance) {
  struct Case {
    int32_t fps;
    QString tolerance;
  };
  for (const Case& c : {Case{30, QStringLiteral("20/600")}, Case{24, QStringLiteral("25/600")},
                        Case{25, QStringLiteral("24/600")}, Case{60, QStringLiteral("10/600")},
                        Case{0, QStringLiteral("20/600")}}) {
    engine->setProjectFPS(c.fps);
    player()->clearCalls();
    bool done = false;
    engine->seek(MediaTime::make(3, 1), [&] { done = true; });
    EXPECT_EQ(engine->currentTime(), MediaTime::make(3, 1));  // the playhead moves at once
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(player()->calls(), QStringList{QStringLiteral("seek 3/1 tol ") + c.tolerance + QLatin1Char(' ') + c.tolerance})
        << c.fps;
  }
}

TEST_F(TransportTest, FrameStepsSnapClampAndSeekOnlyForTheLastOfABurst) {
  engine->setMasterDuration(MediaTime::make(1002, 100));  // 10.02 s = 300.6 frames at 30 fps
  struct Case {
    MediaTime from;
    int64_t count;
    MediaTime expected;
  };
  const Case cases[] = {
      {MediaTime::make(101, 100), 1, MediaTime::make(31, 30)},   // 30.3 frames snaps to 30
      {MediaTime::make(102, 100), 1, MediaTime::make(32, 30)},   // 30.6 frames snaps to 31
      {MediaTime::zero(), -1, MediaTime::zero()},
      {MediaTime::make(10, 1), 5, MediaTime::make(301, 30)},     // the end rounded to a frame
  };
  for (const Case& c : cases) {
    engine->setCurrentTime(c.from);
    engine->stepFrames(c.count);
    EXPECT_EQ(engine->currentTime(), c.expected) << c.from.seconds() << " " << c.count;
  }
  ASSERT_TRUE(settle());
  player()->clearCalls();
  engine->setCurrentTime(MediaTime::zero());
  for (int i = 0; i < 5; ++i) engine->stepFrames(1);
  EXPECT_EQ(engine->currentTime(), MediaTime::make(5, 30));
  ASSERT_TRUE(settle());
  EXPECT_EQ(player()->calls(), QStringList{QStringLiteral("seek 5/30 tol 20/600 20/600")});
}

TEST_F(TransportTest, PlayRewindsWithinTheLastFifteenHundredthsOfASecond) {
  engine->setTracks({makeClip(0, 10)});
  engine->updateMasterDuration();
  struct Case {
    double playhead;
    QString seek;  // the seek that play starts with
  };
  const auto check = [&](const Case& c, const char* what) {
    engine->setCurrentTime(MediaTime::fromSeconds(c.playhead, 600));
    player()->clearCalls();
    bool done = false;
    engine->togglePlayPause([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(player()->rate(), 1.0f);
    EXPECT_TRUE(player()->calls().value(0).startsWith(QStringLiteral("seek ") + c.seek + QLatin1Char(' ')))
        << what << " " << c.playhead << ": " << player()->calls().join(QLatin1Char(';')).toStdString();
    engine->togglePlayPause();
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(player()->rate(), 0.0f);
  };
  // No player item yet: the 10 s timeline length decides.
  for (const Case& c : {Case{9.9, QStringLiteral("0/1")}, Case{9.84, QStringLiteral("5904/600")},
                        Case{9.85, QStringLiteral("0/1")}}) {
    check(c, "timeline");
  }
  // With an item, its own length decides (here shorter than the timeline).
  engine->services().makePlayerItem = [](const Composition&) {
    return std::make_shared<RecordingPlayerItem>(MediaTime::make(5, 1));
  };
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  ASSERT_TRUE(runUntil([&] { return rebuilt; }));
  check(Case{4.9, QStringLiteral("0/1")}, "item");
  check(Case{4.8, QStringLiteral("2880/600")}, "item");
}

TEST_F(TransportTest, ShuttleDoublesToEightHalvesBackAndStops) {
  engine->jklForward();  // empty timeline: nothing
  EXPECT_FALSE(engine->isPlaying());
  engine->setTracks({makeClip(0, 10)});
  engine->updateMasterDuration();

  QList<float> rates;
  for (int i = 0; i < 5; ++i) {
    engine->jklForward();
    rates.append(player()->rate());
  }
  EXPECT_EQ(rates, (QList<float>{1, 2, 4, 8, 8}));
  engine->jklBackward();
  EXPECT_EQ(player()->rate(), 4.0f);
  engine->jklBackward();
  engine->jklBackward();
  EXPECT_EQ(player()->rate(), 1.0f);
  EXPECT_TRUE(engine->isPlaying());
  engine->jklBackward();  // at 1x J stops
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_EQ(engine->jklRate(), 1.0f);

  // Playback from the toggle runs at 1x even after the shuttle left 4x behind.
  engine->jklForward();
  engine->jklForward();
  engine->jklForward();
  engine->jklPause();
  EXPECT_EQ(engine->jklRate(), 1.0f);
  // J while stopped steps one frame back.
  engine->setCurrentTime(MediaTime::make(1, 1));
  engine->jklBackward();
  EXPECT_EQ(engine->currentTime(), MediaTime::make(29, 30));
}

// Playback stops, and the transport shows it, when the player reaches the end of the engine's own
// item or stops on a failure of it.
TEST_F(TransportTest, OnlyTheEndOfTheEnginesOwnItemStopsPlayback) {
  engine->setTracks({makeClip(0, 10)});
  engine->updateMasterDuration();
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  ASSERT_TRUE(runUntil([&] { return rebuilt; }));
  const auto item = player()->currentItem();
  ASSERT_NE(item, nullptr);
  for (auto stop : {&Player::didPlayToEnd, &Player::failedToPlayToEnd}) {
    SCOPED_TRACE(stop == &Player::didPlayToEnd ? "end" : "failure");
    engine->jklForward();
    ASSERT_TRUE(engine->isPlaying());

    // Another player of the process stopping, even with the same item, is none of the engine's
    // business; nor is the stop of an item its own player no longer plays.
    RecordingPlayer stranger(clock);
    emit (stranger.*stop)(item->serial());
    EXPECT_TRUE(engine->isPlaying());
    RecordingPlayerItem other(MediaTime::make(1, 1));
    emit (player()->*stop)(other.serial());
    EXPECT_TRUE(engine->isPlaying());
    emit (player()->*stop)(item->serial());
    EXPECT_FALSE(engine->isPlaying());
  }
}

TEST_F(TransportTest, PlaybackStopsWhereTheItemEnds) {
  engine->setTracks({makeClip(0, 0.2)});
  engine->updateMasterDuration();
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  ASSERT_TRUE(runUntil([&] { return rebuilt; }));
  bool started = false;
  engine->togglePlayPause([&] { started = true; });
  ASSERT_TRUE(runUntil([&] { return started; }));
  ASSERT_TRUE(runUntil([&] { return !engine->isPlaying(); }));
  EXPECT_EQ(player()->rate(), 0.0f);
  EXPECT_NEAR(engine->currentTime().seconds(), 0.2, 0.04);  // the playhead stays where playback ended
}

TEST_F(TransportTest, TheTimeObserverFollowsThePlayerOnlyWhilePlayingAndNotScrubbing) {
  QSignalSpy time(engine.get(), &NoltEditorEngine::currentTimeChanged);
  engine->setTracks({makeClip(0, 10)});
  engine->updateMasterDuration();
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  ASSERT_TRUE(runUntil([&] { return rebuilt; }));
  time.clear();
  player()->setRate(1.0f);  // the player runs but the engine is not playing
  advance(100ms);
  EXPECT_EQ(time.count(), 0);
  engine->setIsPlaying(true);
  engine->setIsScrubbing(true);
  advance(100ms);
  EXPECT_EQ(time.count(), 0);
  engine->setIsScrubbing(false);
  ASSERT_TRUE(runUntil([&] { return engine->currentTime() > MediaTime::make(1, 10); }));
}

TEST_F(TransportTest, ARebuildPutsThePlayheadBackAndResumesPlaybackAtNormalSpeed) {
  engine->setTracks({makeClip(0, 10)});
  engine->updateMasterDuration();
  struct Case {
    const char* name;
    int shuttlePresses;  // L presses before the rebuild (3: playing at 4x)
    QStringList afterSeek;  // player calls after the hand-over's seek
  };
  const Case cases[] = {
      {"paused", 0, {}},
      {"playing at 4x", 3, {QStringLiteral("rate 1")}},
  };
  for (const Case& c : cases) {
    engine->jklPause();
    engine->setCurrentTime(MediaTime::make(2, 1));
    for (int i = 0; i < c.shuttlePresses; ++i) engine->jklForward();
    player()->clearCalls();
    bool rebuilt = false;
    engine->rebuildComposition([&] { rebuilt = true; });
    advance(50ms);
    ASSERT_TRUE(runWithoutMovingTheClock([&] { return rebuilt; })) << c.name;
    QStringList calls = player()->calls();
    ASSERT_GE(calls.size(), 2) << c.name;
    EXPECT_TRUE(calls.takeFirst().startsWith(QStringLiteral("replace #"))) << c.name;
    // Back to the playhead of the moment the item was handed over.
    const MediaTime playhead = engine->currentTime();
    EXPECT_EQ(calls.takeFirst(), QStringLiteral("seek %1/%2 tol 20/600 20/600").arg(playhead.value()).arg(playhead.timescale()))
        << c.name;
    EXPECT_EQ(calls, c.afterSeek) << c.name;
    EXPECT_EQ(engine->isPlaying(), c.shuttlePresses > 0) << c.name;
    EXPECT_GE(playhead, MediaTime::make(2, 1)) << c.name;
  }

  // A reset while the hand-over seeks: the new player stays stopped.
  player()->setHoldSeeks(true);
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  advance(50ms);
  ASSERT_TRUE(runWithoutMovingTheClock([&] { return player()->hasPendingSeek(); }));
  engine->resetProject();
  ASSERT_TRUE(runUntil([&] { return rebuilt; }));
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_EQ(engine->player()->rate(), 0.0f);
}

TEST_F(TransportTest, SeekThenRebuildStartsTheRebuildOnlyAfterTheSeek) {
  player()->setHoldSeeks(true);
  const int64_t generation = engine->rebuildReentrancyCounter();
  bool done = false;
  engine->seekThenRebuild(MediaTime::make(3, 1), [&] { done = true; });
  EXPECT_EQ(engine->currentTime(), MediaTime::make(3, 1));
  advance(1s);
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation);
  ASSERT_TRUE(player()->completePendingSeek());
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);
  ASSERT_TRUE(runUntil([&] { return player()->hasPendingSeek(); }));  // the rebuild's own seek
  ASSERT_TRUE(player()->completePendingSeek());
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_NE(player()->currentItem(), nullptr);
  EXPECT_FALSE(engine->hasPendingWork());
}

// Draws a frame whose pixel encodes the time, so the published frame shows where it was made.
// While held, a frame drawn on another thread waits until the test lets it go; a frame drawn
// on the main thread is counted and never waits (it would hold the test itself).
class TimeStampCompositor : public ImageOnlyCompositor {
 public:
  MediaResult<QImage> renderFrame(const CachedInstruction&, const MediaTime& time) override {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      ++onMainThread;
    } else {
      std::unique_lock lock(mutex);
      ++waiting;
      released.wait(lock, [&] { return !held; });
      --waiting;
    }
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(QColor(int(time.seconds() * 10) % 256, 0, 0));
    ++renders;
    return image;
  }
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    released.notify_all();
  }
  /// Frames waiting to be let go.
  int framesHeld() {
    std::lock_guard lock(mutex);
    return waiting;
  }
  std::atomic<int> renders{0};
  std::atomic<int> onMainThread{0};

 private:
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  int waiting = 0;
};

class ImagePlaybackTest : public EngineTest {
 protected:
  // The player keeps time by a clock of its own that stands still, so that only the loop moves
  // the playhead here; its seeks complete when the test lets the player answer.
  void customize(EngineServices& s) override {
    s.imageOnlyCompositor = compositor;
    s.makePlayer = [this] {
      auto p = std::make_unique<RecordingPlayer>(playerClock);
      lastPlayer = p.get();
      return p;
    };
  }
  void TearDown() override {
    compositor->release();
    EngineTest::TearDown();
  }
  /// Runs the engine's timers and the player's answers until PREDICATE holds.
  bool run(const std::function<bool()>& predicate) {
    return runUntil([&] {
      playerClock->advance(0s);
      return predicate();
    });
  }
  /// Moves the clock on by SPAN, timer by timer, letting each frame the loop asks for arrive
  /// before the next timer.
  void play(Clock::Duration span) {
    const Clock::Duration end = clock->now() + span;
    const auto drawn = [&] {
      drainEvents();
      ASSERT_TRUE(processEventsUntil([&] { return !engine->hasPendingWork(); }));
    };
    drawn();
    while (clock->advanceToNextTimer(end - clock->now())) drawn();
    clock->advanceTo(end);
    drawn();
  }
  // Gives the player its item (silence as long as the timeline) and the engine its slices, as
  // every edit's rebuild does, and lets the frame under the playhead arrive.
  void rebuild() {
    bool done = false;
    engine->rebuildComposition([&] { done = true; });
    ASSERT_TRUE(run([&] { return done && !engine->hasPendingWork(); }));
  }
  /// Seeks to TIME and waits for the seek, not for the frame it asks for.
  void seekTo(const MediaTime& time) {
    bool sought = false;
    engine->seek(time, [&] { sought = true; });
    ASSERT_TRUE(run([&] { return sought; }));
  }
  int shownRed() const { return engine->imageOnlyFrame() ? engine->imageOnlyFrame()->pixelColor(0, 0).red() : -1; }
  std::shared_ptr<TimeStampCompositor> compositor = std::make_shared<TimeStampCompositor>();
  std::shared_ptr<ManualClock> playerClock = std::make_shared<ManualClock>();
};

TEST_F(ImagePlaybackTest, TheLoopFollowsTheClockAndStopsAtTheEnd) {
  engine->setTracks({makeText(0, 2)});
  ASSERT_TRUE(engine->isImageOnlyTimeline());
  engine->updateMasterDuration();
  rebuild();
  ASSERT_EQ(engine->cachedInstructions().size(), 1u);  // the title's one slice

  // A seek on a stopped image-only timeline renders the frame under the playhead.
  seekTo(MediaTime::make(1, 2));
  ASSERT_TRUE(run([&] { return !engine->hasPendingWork(); }));
  ASSERT_TRUE(engine->imageOnlyFrame().has_value());
  EXPECT_EQ(engine->imageOnlyFrame()->pixelColor(0, 0).red(), 5);

  bool playing = false;
  engine->togglePlayPause([&] { playing = true; });
  ASSERT_TRUE(run([&] { return playing && engine->isImagePlaybackRunning(); }));
  // Frames every 33 ms: the thirtieth comes 0.99 s after the first. The playhead stands at 0.5 s
  // plus the clock's 0.99 s, not at 30 frames of 1/30 s.
  play(990ms);
  EXPECT_EQ(engine->currentTime(), MediaTime::fromSeconds(1.49, 600));
  EXPECT_EQ(engine->imageOnlyFrame()->pixelColor(0, 0).red(), 14);

  play(1s);  // past the 2 s timeline
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_FALSE(engine->isImagePlaybackRunning());
  EXPECT_EQ(engine->currentTime(), MediaTime::make(2, 1));  // at the end
  EXPECT_EQ(shownRed(), 19);  // the timeline's last frame, at 59/30 s
}

TEST_F(ImagePlaybackTest, PauseKeepsTheLastFrameAndARestartLeavesOneLoop) {
  engine->setTracks({makeText(0, 5)});
  engine->updateMasterDuration();
  rebuild();
  const int drawnByTheRebuild = compositor->renders;  // the frame under the playhead after its seek
  engine->jklForward();
  ASSERT_TRUE(engine->isImagePlaybackRunning());
  engine->startImagePlayback();
  play(100ms);
  ASSERT_TRUE(engine->imageOnlyFrame().has_value());
  EXPECT_EQ(compositor->renders - drawnByTheRebuild, 4);  // one loop: frames at 0, 33, 66 and 99 ms
  engine->jklPause();
  EXPECT_FALSE(engine->isImagePlaybackRunning());
  EXPECT_TRUE(engine->imageOnlyFrame().has_value());
  const int renders = compositor->renders;
  play(1s);
  EXPECT_EQ(compositor->renders, renders);  // a cancelled loop draws nothing more
}

// A stopped timeline of pictures shows its last frame at its end (the End key's playhead), as a
// timeline with video does, whether its length lies on the 1/600 s grid or a hair before it
// (25 frames at 23.976 fps); from its start, it went on showing the first frame there.
TEST_F(ImagePlaybackTest, TheEndShowsTheTimelinesLastFrame) {
  for (const MediaTime& length : {MediaTime::make(5, 1), MediaTime::make(25 * 1001, 24000)}) {
    SCOPED_TRACE(length.seconds());
    EditorTrack picture = makeImage(0, 1);
    picture.timeRangeInAsset.duration = length;
    engine->setTracks({picture, makeText(0, 0.5)});
    engine->updateMasterDuration();
    rebuild();
    seekTo(MediaTime::zero());
    ASSERT_TRUE(run([&] { return !engine->hasPendingWork(); }));
    ASSERT_EQ(shownRed(), 0);
    seekTo(length);
    ASSERT_TRUE(run([&] { return !engine->hasPendingWork(); }));
    EXPECT_EQ(shownRed(), int((length - MediaTime::make(1, 30)).seconds() * 10));
  }
}

TEST_F(ImagePlaybackTest, APicturePlaysToItsEndWhileItsFramesArriveLateAndThePlayersClockLags) {
  engine->setTracks({makeImage(0, 5)});
  ASSERT_TRUE(engine->isImageOnlyTimeline());
  engine->updateMasterDuration();
  rebuild();
  QList<MediaTime> playheads;
  QObject::connect(engine.get(), &NoltEditorEngine::currentTimeChanged, engine.get(),
                   [&] { playheads.append(engine->currentTime()); });
  // Frames come every 33 ms from the start: the one held is the first after HELDAFTER, at 4.521 s
  // (red 45) or 4.818 s (red 48), and the one shown before it is at 4.488 s (44) or 4.785 s (47).
  struct Case {
    const char* name;
    Clock::Duration heldAfter;  // played before the frame that is held
    Clock::Duration heldFor;    // the clock runs on this much longer before that frame arrives
    bool playerEndsFirst;       // the player's clock, not the loop's, reaches the end
    bool endsWhileDrawn;        // playback stops before that frame arrives
  };
  const Case cases[] = {
      {"a frame arriving after the next tick", 4490ms, 100ms, false, false},
      {"a frame arriving after the end", 4790ms, 1s, false, true},
      {"the player reaching its end first", 4490ms, 100ms, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seekTo(MediaTime::zero());
    ASSERT_TRUE(run([&] { return !engine->hasPendingWork(); }));
    bool playing = false;
    engine->togglePlayPause([&] { playing = true; });
    ASSERT_TRUE(run([&] { return playing && engine->isImagePlaybackRunning(); }));
    playheads.clear();
    play(c.heldAfter);
    // The player keeps its own time, which starts once its sound is under way: far behind here.
    playerClock->advance(100ms);
    const int before = shownRed();
    ASSERT_GE(before, 0);
    compositor->hold();
    advance(33ms);  // the next tick asks for a frame, which is drawn slowly
    ASSERT_TRUE(processEventsUntil([&] { return compositor->framesHeld() == 1; }));
    advance(c.heldFor);
    if (c.playerEndsFirst) playerClock->advance(6s);
    ASSERT_EQ(engine->isPlaying(), !c.endsWhileDrawn);
    if (c.endsWhileDrawn) {
      // Stopped at the end while the frame is drawn: the picture before stays on screen.
      EXPECT_EQ(engine->currentTime(), MediaTime::make(5, 1));
      EXPECT_EQ(shownRed(), before);
    }
    compositor->release();
    ASSERT_TRUE(run([&] { return !engine->hasPendingWork(); }));
    if (!c.endsWhileDrawn) {
      EXPECT_GT(shownRed(), before);  // the late frame shows when it comes
      play(1s);
    }
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(engine->isImagePlaybackRunning());
    EXPECT_EQ(player()->rate(), 0.0f);
    EXPECT_EQ(engine->currentTime(), MediaTime::make(5, 1));
    EXPECT_EQ(shownRed(), 49);  // the picture's last frame, at 149/30 s
    ASSERT_FALSE(playheads.isEmpty());
    for (qsizetype i = 1; i < playheads.size(); ++i)
      ASSERT_GE(playheads[i], playheads[i - 1]) << "the playhead went back from " << playheads[i - 1].seconds()
                                                << " s to " << playheads[i].seconds() << " s";
  }
}

TEST_F(ImagePlaybackTest, AVideoClipAddedDuringPlaybackHandsThePlayheadToThePlayer) {
  engine->setTracks({makeImage(0, 5)});
  engine->updateMasterDuration();
  rebuild();
  engine->jklForward();
  play(1s);
  ASSERT_TRUE(engine->isImagePlaybackRunning());
  engine->setTracks({makeImage(0, 5), makeClip(0, 5, 1)});
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  advance(50ms);
  // While the rebuild reads the clip on a worker the clock stands still, so that the loop does
  // not play on to the end meanwhile.
  ASSERT_TRUE(processEventsUntil([&] {
    clock->advance(0s);
    playerClock->advance(0s);
    return rebuilt;
  }));
  EXPECT_TRUE(engine->isPlaying());
  EXPECT_FALSE(engine->isImagePlaybackRunning());
  EXPECT_FALSE(engine->imageOnlyFrame().has_value());
  playerClock->advance(100ms);
  EXPECT_EQ(engine->currentTime(), player()->currentTime());
}

TEST_F(ImagePlaybackTest, FramesAreDrawnOffTheMainThreadAndOnlyTheNewestShows) {
  engine->setTracks({makeText(0, 5)});
  engine->updateMasterDuration();
  rebuild();
  ASSERT_EQ(shownRed(), 0);
  QList<int> shown;
  QObject::connect(engine.get(), &NoltEditorEngine::imageOnlyFrameChanged, engine.get(), [&] { shown.append(shownRed()); });

  // The seek returns while its frame is drawn elsewhere; the frame before stays, and the drawing
  // is pending work.
  compositor->hold();
  seekTo(MediaTime::make(1, 2));
  ASSERT_EQ(compositor->onMainThread, 0);
  ASSERT_TRUE(processEventsUntil([&] { return compositor->framesHeld() == 1; }));
  EXPECT_EQ(shownRed(), 0);
  EXPECT_TRUE(engine->hasPendingWork());
  // Two more seeks meanwhile: the last waits for the drawing under way, which is not shown when
  // it arrives; the one between is never drawn.
  const int before = compositor->renders;
  seekTo(MediaTime::make(1, 1));
  seekTo(MediaTime::make(3, 2));
  compositor->release();
  ASSERT_TRUE(run([&] { return !engine->hasPendingWork(); }));
  EXPECT_EQ(shown, QList<int>{15});
  EXPECT_EQ(compositor->renders - before, 2);

  // Playing while a frame is drawn (the one the play's seek asks for): the playhead follows the
  // clock and no other frame is asked for until it arrives; then the next tick draws where the
  // playhead stands.
  shown.clear();
  compositor->hold();
  bool playing = false;
  engine->togglePlayPause([&] { playing = true; });
  ASSERT_TRUE(run([&] { return playing && engine->isImagePlaybackRunning(); }));
  ASSERT_TRUE(processEventsUntil([&] { return compositor->framesHeld() == 1; }));
  advance(200ms);  // ticks up to 198 ms
  EXPECT_EQ(engine->currentTime(), MediaTime::fromSeconds(1.698, 600));
  EXPECT_EQ(compositor->framesHeld(), 1);
  compositor->release();
  ASSERT_TRUE(processEventsUntil([&] { return !engine->hasPendingWork(); }));
  EXPECT_EQ(shown, QList<int>{15});  // the frame the play's seek asked for
  play(33ms);  // the tick at 231 ms
  EXPECT_EQ(shown, (QList<int>{15, 17}));
  engine->togglePlayPause();

  // An engine that goes while its frame is drawn is not called back.
  compositor->hold();
  seekTo(MediaTime::make(1, 1));
  ASSERT_TRUE(processEventsUntil([&] { return compositor->framesHeld() == 1; }));
  const int drawn = compositor->renders;
  engine.reset();
  compositor->release();
  ASSERT_TRUE(processEventsUntil([&] { return compositor->renders == drawn + 1; }));
  drainEvents();
  EXPECT_EQ(compositor->onMainThread, 0);
}

}  // namespace
}  // namespace tovalen::test
