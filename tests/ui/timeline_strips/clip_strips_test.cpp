// The loads behind the timeline's media strips, on fake sources and the manual clock: which clips
// ask for what, what is stored and logged, when loads run again, and how the strips are drawn.
#include "ui/timeline/strips/clip_strip_keys.h"
#include "ui/timeline/strips/clip_strips.h"

#include "engine/engine_test_support.h"
#include "fake_strip_sources.h"

#include <QFile>
#include <QPainter>
#include <QSignalSpy>

namespace tovalen::test {
namespace {

EditorTrack mediaClip(const QString& file, double start, double seconds, int64_t lane = 0, bool audioOnly = false) {
  EditorTrack t = makeClip(start, seconds, lane, QUrl::fromLocalFile(QStringLiteral("/media/") + file));
  t.isAudioOnly = audioOnly;
  return t;
}

class ClipStripsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    sources = std::make_shared<FakeStripSources>();
    makeStrips({});
  }
  void TearDown() override {
    strips.reset();
    EngineTest::TearDown();
  }
  void makeStrips(ClipStrips::Options options) {
    if (options.maxConcurrentLoads == ClipStrips::Options{}.maxConcurrentLoads) options.maxConcurrentLoads = 100;
    strips = std::make_unique<ClipStrips>(sources, clock, options);
  }
  /// Lets the strips look at the engine's tracks (they do so on the next turn of the clock).
  void turn() { advance(0s); }
  QStringList warnings() const { return log.startingWith(QStringLiteral("⚠️ Timeline:")); }

  std::shared_ptr<FakeStripSources> sources;
  std::unique_ptr<ClipStrips> strips;
};

TEST_F(ClipStripsTest, EachKindOfClipAsksForItsOwnStrips) {
  EditorTrack video = mediaClip(QStringLiteral("v.mp4"), 0, 4);
  video.audioTrackIndex = 2;
  const EditorTrack audio = mediaClip(QStringLiteral("a.m4a"), 0, 3, 1, true);
  EditorTrack shape;  // an overlay without a file
  shape.shapePayload = ShapePayload{};
  EditorTrack captionedClip = mediaClip(QStringLiteral("t.mp4"), 0, 2);
  captionedClip.textPayload = QStringLiteral("Hi");
  EditorTrack stillWithFile = mediaClip(QStringLiteral("s.mp4"), 0, 2);
  stillWithFile.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/s.png"));
  engine->setTracks({video, audio, makeText(0, 3), makeImage(0, 2), shape, captionedClip, stillWithFile});
  strips->attach(engine.get());

  QStringList asked = sources->asked();
  asked.sort();
  EXPECT_EQ(asked, (QStringList{QStringLiteral("thumbnails v.mp4 0 4"), QStringLiteral("waveform a.m4a 0 3 0"),
                                QStringLiteral("waveform v.mp4 0 4 2")}));
  QSignalSpy changed(strips.get(), &ClipStrips::stripsChanged);
  sources->answerAll();
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(QSet<QUuid>(strips->waveforms().keyBegin(), strips->waveforms().keyEnd()),
            (QSet<QUuid>{video.id(), audio.id()}));
  EXPECT_EQ(strips->thumbnails().keys(), QList<QUuid>{video.id()});
  EXPECT_EQ(strips->waveforms().value(audio.id())->size(), 4u);
  EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(ClipStripsTest, FailuresPrintOneLinePerAttemptExceptAFileWithoutSound) {
  const EditorTrack video = mediaClip(QStringLiteral("silent.mp4"), 0, 4);
  const EditorTrack audio = mediaClip(QStringLiteral("a.m4a"), 0, 3, 1, true);
  engine->setTracks({video, audio});
  strips->attach(engine.get());
  ASSERT_EQ(sources->asked(), (QStringList{QStringLiteral("waveform silent.mp4 0 4 0"),
                                           QStringLiteral("thumbnails silent.mp4 0 4"),
                                           QStringLiteral("waveform a.m4a 0 3 0")}));
  sources->answer(0, false, QStringLiteral("noAudioTrack"));
  EXPECT_TRUE(warnings().isEmpty());
  sources->answer(1, false, QStringLiteral("Cannot Open"));
  sources->answer(2);  // the audio clip's waveform arrives
  const QString videoId = video.id().toString(QUuid::WithoutBraces).toUpper();
  EXPECT_EQ(warnings(), QStringList{QStringLiteral("⚠️ Timeline: Failed to generate thumbnails for ") + videoId +
                                    QStringLiteral(": Cannot Open")});
  EXPECT_FALSE(strips->waveforms().contains(video.id()));
  EXPECT_FALSE(strips->thumbnails().contains(video.id()));

  // A trim asks again; a second failure is a second line, and the earlier waveform stays.
  engine->editTracks([&](QList<EditorTrack>& tracks) { tracks[1].timeRangeInAsset.duration = MediaTime::make(1200, 600); });
  turn();
  ASSERT_EQ(sources->requests.size(), 4u);
  EXPECT_EQ(sources->requests[3].what, QStringLiteral("waveform a.m4a 0 2 0"));
  sources->answer(3, false, QStringLiteral("Decode failed\n(forged line)"));
  ASSERT_EQ(warnings().size(), 2);
  EXPECT_EQ(warnings()[1], QStringLiteral("⚠️ Timeline: Failed to generate waveform for ") +
                               audio.id().toString(QUuid::WithoutBraces).toUpper() +
                               QStringLiteral(": Decode failed\\n(forged line)"));
  EXPECT_TRUE(strips->waveforms().contains(audio.id()));
}

TEST_F(ClipStripsTest, AMoveReloadsNothingATrimReloadsOnceAtItsEndASplitReloadsBothPieces) {
  const EditorTrack clip = mediaClip(QStringLiteral("v.mp4"), 1, 4);
  engine->setTracks({clip});
  strips->attach(engine.get());
  sources->answerAll();
  ASSERT_EQ(sources->requests.size(), 2u);

  engine->moveTrack(clip.id(), 2, MediaTime::make(3000, 600), true);  // later and two lanes down
  turn();
  EXPECT_EQ(sources->requests.size(), 2u);

  // A drag of the clip's end: every mouse move writes a new length; the strips wait for the end.
  strips->holdReloads(clip.id());
  for (int64_t length : {2280, 2100, 1800}) {
    engine->editTracks([&](QList<EditorTrack>& tracks) { tracks[0].timeRangeInAsset.duration = MediaTime::make(length, 600); });
    turn();
  }
  EXPECT_EQ(sources->requests.size(), 2u);
  strips->releaseReloads(clip.id());
  EXPECT_EQ(sources->asked().mid(2), (QStringList{QStringLiteral("waveform v.mp4 0 3 0"),
                                                   QStringLiteral("thumbnails v.mp4 0 3")}));
  sources->answerAll();

  const std::optional<QUuid> right = engine->splitTrack(clip.id(), MediaTime::make(3900, 600));  // 1.5 s into it
  ASSERT_TRUE(right);
  turn();
  QStringList asked = sources->asked().mid(4);
  asked.sort();
  EXPECT_EQ(asked, (QStringList{QStringLiteral("thumbnails v.mp4 0 1.5"), QStringLiteral("thumbnails v.mp4 1.5 1.5"),
                                QStringLiteral("waveform v.mp4 0 1.5 0"), QStringLiteral("waveform v.mp4 1.5 1.5 0")}));
}

// A file the engine found changed on disk: the strips of the clips that show it are loaded again
// (the caches make them from the file as it is now), what was made of it before is no longer
// shown meanwhile, and the other clips keep theirs.
TEST_F(ClipStripsTest, AFileChangedOnDiskLoadsTheStripsOfItsClipsAgain) {
  const EditorTrack video = mediaClip(QStringLiteral("v.mp4"), 0, 4);
  const EditorTrack audio = mediaClip(QStringLiteral("a.m4a"), 0, 3, 1, true);
  engine->setTracks({video, audio});
  strips->attach(engine.get());
  sources->answerAll();
  ASSERT_EQ(sources->requests.size(), 3u);
  ASSERT_TRUE(strips->waveforms().contains(video.id()) && strips->thumbnails().contains(video.id()));

  emit engine->sourceFilesChanged({*video.assetURL});
  EXPECT_FALSE(strips->waveforms().contains(video.id()));
  EXPECT_FALSE(strips->thumbnails().contains(video.id()));
  EXPECT_TRUE(strips->waveforms().contains(audio.id()));
  turn();
  QStringList asked = sources->asked().mid(3);
  asked.sort();
  EXPECT_EQ(asked, (QStringList{QStringLiteral("thumbnails v.mp4 0 4"), QStringLiteral("waveform v.mp4 0 4 0")}));
  sources->answerAll();
  EXPECT_TRUE(strips->waveforms().contains(video.id()) && strips->thumbnails().contains(video.id()));
}

// A clip that moves to another file (its constant-frame-rate copy, or back to its own file when
// the copy no longer stands for it) loads both strips of that file, whenever the engine says
// which files changed. A copy that is gone (its cache folder deleted) is not read: its clip loads
// again from its own file once the engine has moved it there.
TEST_F(ClipStripsTest, AClipMovedToAnotherFileLoadsItsStripsFromThatFile) {
  const QString copyPath = workDir.filePath(QStringLiteral("copy.mp4"));
  {
    QFile copy(copyPath);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write("pictures") == 8);
  }
  EditorTrack video = mediaClip(QStringLiteral("v.mp4"), 0, 4);
  engine->setTracks({video});
  strips->attach(engine.get());
  sources->answerAll();
  const auto moveTo = [&](const QUrl& url, std::optional<QUrl> original) {
    engine->editTracks([&](QList<EditorTrack>& tracks) {
      tracks[0].assetURL = url;
      tracks[0].originalSourceURL = original;
    });
    turn();
    sources->answerAll();
  };
  moveTo(QUrl::fromLocalFile(copyPath), video.assetURL);
  moveTo(*video.assetURL, std::nullopt);
  EXPECT_EQ(sources->asked().mid(2), (QStringList{QStringLiteral("waveform copy.mp4 0 4 0"), QStringLiteral("thumbnails copy.mp4 0 4"),
                                                   QStringLiteral("waveform v.mp4 0 4 0"), QStringLiteral("thumbnails v.mp4 0 4")}));

  // The copy deleted with its folder: nothing is asked of it, and the strips come from the file the
  // clip moves back to.
  moveTo(QUrl::fromLocalFile(copyPath), video.assetURL);
  const qsizetype asked = sources->asked().size();
  ASSERT_TRUE(QFile::remove(copyPath));
  emit engine->sourceFilesChanged({QUrl::fromLocalFile(copyPath)});
  turn();
  EXPECT_EQ(sources->asked().size(), asked);
  EXPECT_FALSE(strips->thumbnails().contains(video.id()));
  moveTo(*video.assetURL, std::nullopt);
  EXPECT_EQ(sources->asked().mid(asked), (QStringList{QStringLiteral("waveform v.mp4 0 4 0"), QStringLiteral("thumbnails v.mp4 0 4")}));
  EXPECT_TRUE(strips->thumbnails().contains(video.id()) && strips->waveforms().contains(video.id()));
  EXPECT_TRUE(warnings().isEmpty()) << warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ClipStripsTest, ALateAnswerIsDroppedWhenTheKeyChangedOrTheClipWent) {
  const EditorTrack clip = mediaClip(QStringLiteral("a.m4a"), 0, 4, 0, true);
  const EditorTrack other = mediaClip(QStringLiteral("b.m4a"), 0, 4, 1, true);
  engine->setTracks({clip, other});
  strips->attach(engine.get());
  engine->editTracks([](QList<EditorTrack>& tracks) { tracks[0].assetURL = QUrl::fromLocalFile(QStringLiteral("/media/a2.m4a")); });
  turn();
  engine->setTracks({engine->tracks()[0]});  // the other clip goes
  turn();
  ASSERT_EQ(sources->asked(), (QStringList{QStringLiteral("waveform a.m4a 0 4 0"), QStringLiteral("waveform b.m4a 0 4 0"),
                                           QStringLiteral("waveform a2.m4a 0 4 0")}));
  QSignalSpy changed(strips.get(), &ClipStrips::stripsChanged);
  sources->answer(0);
  sources->answer(1);
  EXPECT_TRUE(strips->waveforms().isEmpty());
  EXPECT_EQ(changed.count(), 0);
  sources->answer(2);
  EXPECT_EQ(strips->waveforms().keys(), QList<QUuid>{clip.id()});
  EXPECT_EQ(strips->loadsRunning(), 0);
}

TEST_F(ClipStripsTest, ADeletePrunesItsEntriesAndItsUndoLoadsThemFromTheCache) {
  sources->remember = true;
  const EditorTrack clip = mediaClip(QStringLiteral("v.mp4"), 0, 4);
  const EditorTrack other = mediaClip(QStringLiteral("w.mp4"), 4, 4);
  engine->setTracks({clip, other});
  strips->attach(engine.get());
  sources->answerAll();
  ASSERT_EQ(strips->thumbnails().size(), 2);

  engine->setSelectedTrackID(clip.id());
  engine->deleteClips();
  turn();
  EXPECT_FALSE(strips->waveforms().contains(clip.id()));
  EXPECT_FALSE(strips->thumbnails().contains(clip.id()));
  EXPECT_TRUE(strips->thumbnails().contains(other.id()));

  engine->undoManager()->undo();
  turn();
  EXPECT_TRUE(strips->waveforms().contains(clip.id()));
  EXPECT_TRUE(strips->thumbnails().contains(clip.id()));
  EXPECT_EQ(sources->requests.size(), 4u);  // no new work
  EXPECT_EQ(sources->memoryAnswers, 2);
}

TEST_F(ClipStripsTest, OnlyClipsInViewLoadAFewAtATimeInTheViewsOrder) {
  makeStrips({.maxConcurrentLoads = 2});
  QList<EditorTrack> clips;
  for (int i = 0; i < 6; ++i) clips.append(mediaClip(QStringLiteral("c%1.m4a").arg(i), 10.0 * i, 5, 0, true));
  strips->setVisibleTrackIDs({clips[5].id(), clips[4].id(), clips[3].id()});
  strips->setTracks(clips);
  EXPECT_EQ(sources->asked(), (QStringList{QStringLiteral("waveform c5.m4a 0 5 0"), QStringLiteral("waveform c4.m4a 0 5 0")}));
  EXPECT_EQ(strips->loadsRunning(), 2);
  EXPECT_EQ(strips->loadsWaiting(), 1);  // c3's; the clips out of view wait for nothing

  // Answers make room for the rest of the view, and then nothing more is asked.
  sources->answerAll();
  EXPECT_EQ(sources->asked().last(), QStringLiteral("waveform c3.m4a 0 5 0"));
  sources->answerAll();
  EXPECT_EQ(sources->requests.size(), 3u);
  EXPECT_EQ(strips->loadsRunning() + strips->loadsWaiting(), 0);

  // Scrolling on: the clips coming into view load; those gone out keep what they loaded.
  strips->setVisibleTrackIDs({clips[1].id(), clips[0].id()});
  EXPECT_EQ(sources->asked().mid(3), (QStringList{QStringLiteral("waveform c1.m4a 0 5 0"), QStringLiteral("waveform c0.m4a 0 5 0")}));
  sources->answerAll();
  EXPECT_EQ(strips->waveforms().size(), 5);
  EXPECT_FALSE(strips->waveforms().contains(clips[2].id()));
  EXPECT_EQ(strips->loadsRunning() + strips->loadsWaiting(), 0);

  // Nothing in view (a hidden timeline): a trim in the meantime asks for nothing until its clip is back.
  strips->setVisibleTrackIDs({});
  clips[0].timeRangeInAsset.duration = MediaTime::make(1200, 600);
  strips->setTracks(clips);
  EXPECT_EQ(sources->requests.size(), 5u);
  strips->setVisibleTrackIDs({clips[0].id()});
  EXPECT_EQ(sources->asked().last(), QStringLiteral("waveform c0.m4a 0 2 0"));
}

TEST_F(ClipStripsTest, AChangeToALongTimelineLooksOnlyAtTheClipsInViewAndThoseLoading) {
  makeStrips({.maxConcurrentLoads = 1});
  QList<EditorTrack> clips;
  for (int i = 0; i < 2000; ++i) clips.append(mediaClip(QStringLiteral("c%1.m4a").arg(i), i, 1, 0, true));
  strips->setVisibleTrackIDs({clips[0].id(), clips[1].id()});
  strips->setTracks(clips);
  EXPECT_EQ(strips->clipsLookedAt(), 2);
  EXPECT_EQ(sources->asked(), QStringList{QStringLiteral("waveform c0.m4a 0 1 0")});

  // c0 scrolls out with its load still out; c0 and a clip far out of view are trimmed: the load
  // out is dropped at once (its answer no longer fits), the other clip waits to come into view.
  strips->setVisibleTrackIDs({clips[1].id()});
  const int before = strips->clipsLookedAt();
  clips[0].timeRangeInAsset.duration = MediaTime::make(300, 600);
  clips[1500].timeRangeInAsset.duration = MediaTime::make(300, 600);
  strips->setTracks(clips);
  EXPECT_EQ(strips->clipsLookedAt() - before, 2);  // c1 and c0
  sources->answer(0);
  EXPECT_FALSE(strips->waveforms().contains(clips[0].id()));
  sources->answerAll();
  EXPECT_EQ(sources->asked(), (QStringList{QStringLiteral("waveform c0.m4a 0 1 0"), QStringLiteral("waveform c1.m4a 0 1 0")}));
  strips->setVisibleTrackIDs({clips[1500].id(), clips[0].id()});
  sources->answerAll();
  sources->answerAll();
  EXPECT_EQ(sources->asked().mid(2), (QStringList{QStringLiteral("waveform c1500.m4a 0 0.5 0"),
                                                   QStringLiteral("waveform c0.m4a 0 0.5 0")}));
  EXPECT_EQ(strips->waveforms().size(), 3);
}

TEST(ClipStripKeys, KeysHoldTheSourceRangeAndTheFileButNotThePlace) {
  EditorTrack t(QUuid(QStringLiteral("{6b1c1a8e-8f0e-4c55-9d55-0a1b2c3d4e5f}")));
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/a b.mp4"));
  t.timeRangeInAsset = MediaTimeRange{MediaTime::make(750, 600), MediaTime::make(7, 1)};
  t.startTimeInTimeline = MediaTime::make(40, 1);
  EXPECT_EQ(waveformTaskKey(t), QStringLiteral("file:///media/a%20b.mp4-1.25-7.0"));
  EXPECT_EQ(thumbnailTaskKey(t), QStringLiteral("6B1C1A8E-8F0E-4C55-9D55-0A1B2C3D4E5F-thumb-file:///media/a%20b.mp4-1.25-7.0"));
  EXPECT_EQ(keySeconds(0.0), QStringLiteral("0.0"));
  EXPECT_EQ(keySeconds(0.1), QStringLiteral("0.1"));
  EXPECT_EQ(keySeconds(1.0 / 3.0), QStringLiteral("0.3333333333333333"));
}

// --- Drawing ---------------------------------------------------------------------------------

QImage canvas(int width, int height, double dpr = 1) {
  QImage image(int(width * dpr), int(height * dpr), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::black);
  return image;
}

// A clip's frames are drawn along its whole length in tiles of their shape as tall as the clip,
// each the frame of its middle, whatever the zoom; each frame is scaled to a tile once per height.
TEST_F(ClipStripsTest, TilesOfTheFramesShapeAlongTheWholeClipScaledOncePerHeight) {
  sources->frames.clear();  // 16 x 9 frames: tiles of 48 points are 85.3 wide
  for (int i = 0; i < 10; ++i) sources->frames.push_back(FakeStripSources::solid(i % 2 ? Qt::red : Qt::green));
  const EditorTrack clip = mediaClip(QStringLiteral("v.mp4"), 0, 10);
  strips->setTracks({clip});
  sources->answerAll();

  struct Case {
    double width;
    std::vector<int> frames;  // the frame of each tile, left to right
  };
  for (const Case& c : {Case{853.3, {0, 1, 2, 3, 4, 5, 6}}, Case{200, {2, 6, 9}}, Case{3413.3, {0, 0, 0, 0, 1, 1, 1}}}) {
    SCOPED_TRACE(c.width);
    QImage image = canvas(600, 48);
    {
      QPainter p(&image);
      strips->paint(p, clip, QRectF(10, 0, c.width, 48), QRectF(0, 0, 600, 48));
    }
    const double tile = 48.0 * 16 / 9;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const QColor colour = image.pixelColor(int(10 + tile * i + 5), 24);
      EXPECT_GT(c.frames[i] % 2 ? colour.red() : colour.green(), 100) << "tile " << i;
      EXPECT_LT(c.frames[i] % 2 ? colour.green() : colour.red(), 30) << "tile " << i;
    }
    if (c.width < 580) {
      EXPECT_EQ(image.pixelColor(int(10 + c.width) + 2, 24), QColor(Qt::black)) << "past the clip's end";
    }
  }
  EXPECT_EQ(strips->tilesScaled(), 10);
  QImage low = canvas(220, 40);
  {
    QPainter p(&low);
    strips->paint(p, clip, QRectF(10, 0, 200, 40));  // another height: scaled again
  }
  EXPECT_EQ(strips->tilesScaled(), 13);
}

TEST_F(ClipStripsTest, StripsShowPlaceholdersUntilTheirContentArrives) {
  const EditorTrack video = mediaClip(QStringLiteral("v.mp4"), 0, 4);
  const EditorTrack audio = mediaClip(QStringLiteral("a.m4a"), 0, 4, 1, true);
  EditorTrack still = makeImage(0, 4);
  still.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/missing.png"));
  const EditorTrack text = makeText(0, 4);
  strips->setTracks({video, audio, still, text});
  const auto drawn = [&](const EditorTrack& t) {
    QImage image = canvas(100, 48);
    QPainter p(&image);
    strips->paint(p, t, QRectF(0, 0, 100, 48));
    p.end();
    return image;
  };
  EXPECT_EQ(drawn(video).pixelColor(50, 5), QColor(10, 10, 10));  // white at 4 % over black
  EXPECT_EQ(drawn(audio).pixelColor(50, 5), QColor(Qt::black));   // only the small ring in the middle
  EXPECT_NE(drawn(audio).pixelColor(50 + 6, 24), QColor(Qt::black));
  const QColor grey = drawn(still).pixelColor(50, 24);  // unreadable: grey at 30 %, 60 % strip
  EXPECT_GT(grey.red(), 10);
  EXPECT_NEAR(grey.red(), grey.green(), 8);
  EXPECT_EQ(drawn(text), canvas(100, 48));

  sources->answerAll();
  const QImage wave = drawn(audio);  // bars of 0.5, 0.25, ... in white at 50 %, 4 points in
  EXPECT_GT(wave.pixelColor(1, 24).red(), 60);
  EXPECT_EQ(wave.pixelColor(1, 5), QColor(Qt::black));
  EXPECT_GT(drawn(video).pixelColor(50, 24).green(), 60);  // dark cyan frames at 75 %
}

// An audio clip whose waveform failed no longer shows its waiting ring, whatever the failure, and
// is drawn again to lose it; a trim loads again, and the ring shows while it waits.
TEST_F(ClipStripsTest, AFailedWaveformStopsItsWaitingRingUntilTheClipLoadsAgain) {
  engine->setTracks({mediaClip(QStringLiteral("a.ac3"), 0, 4, 0, true)});
  strips->attach(engine.get());
  const auto ringShows = [&] {
    QImage image = canvas(100, 48);
    QPainter p(&image);
    strips->paint(p, engine->tracks().front(), QRectF(0, 0, 100, 48));
    p.end();
    return image != canvas(100, 48);
  };
  QSignalSpy changed(strips.get(), &ClipStrips::stripsChanged);
  for (const QString& failure : {QStringLiteral("\"a.ac3\" ends in damaged data: the file is incomplete."), QStringLiteral("noAudioTrack")}) {
    SCOPED_TRACE(failure.toStdString());
    ASSERT_EQ(strips->loadsRunning(), 1);
    EXPECT_TRUE(ringShows());
    changed.clear();
    sources->answer(sources->requests.size() - 1, false, failure);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(ringShows());
    EXPECT_TRUE(strips->waveforms().isEmpty());
    engine->editTracks([](QList<EditorTrack>& tracks) { tracks[0].timeRangeInAsset.duration = tracks[0].timeRangeInAsset.duration - MediaTime::make(1, 1); });
    turn();
  }
  EXPECT_TRUE(ringShows());
}

TEST_F(ClipStripsTest, StillImagesAreDecodedAtStripSizeUnderAByteBudget) {
  makeStrips({.imageByteBudget = 200 * 1024});
  sources->imageAnswer = QImage(256, 48, QImage::Format_ARGB32_Premultiplied);  // 48 KiB each
  sources->imageAnswer.fill(Qt::yellow);
  QList<EditorTrack> stills;
  for (int i = 0; i < 8; ++i) {
    EditorTrack t = makeImage(i, 1);
    t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/p%1.png").arg(i));
    stills.append(t);
  }
  strips->setTracks(stills);
  QImage image = canvas(256, 48);
  for (int round = 0; round < 2; ++round) {
    for (const EditorTrack& t : stills) {
      QPainter p(&image);
      strips->paint(p, t, QRectF(0, 0, 256, 48));
    }
  }
  EXPECT_LE(strips->imageBytes(), 200 * 1024);
  EXPECT_GT(strips->imageBytes(), 0);
  EXPECT_GT(image.pixelColor(128, 24).red(), 100);  // yellow at 60 %
  EXPECT_EQ(sources->imageRequests, 16);            // four fit: every round decodes again when eight take turns
  QPainter p(&image);
  strips->paint(p, stills[7], QRectF(0, 0, 256, 48));  // the last one drawn is kept
  EXPECT_EQ(sources->imageRequests, 16);
}

}  // namespace
}  // namespace tovalen::test
