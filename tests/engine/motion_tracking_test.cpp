// Motion tracking: the service with a scripted tracker on small test-made videos (confidence
// thresholds, re-seeding, orientation, the seed box, failures), the engine's blocks (gaps, the
// shortest block, selection, tracking mode, undo, the clip's mapping), and OpenCV's CSRT
// following a textured patch that hides for a while.
#include "engine_test_support.h"

#include "engine/motion_tracking_service.h"
#include "support/media_fixtures.h"

#include <QMutex>

#include <cmath>

namespace tovalen::test {
namespace {

struct TrackerScript {
  QMutex mutex;
  std::vector<float> confidences;  // per frame; frames past the end get 0.9
  std::optional<int> failAt;       // frame index answered with an error
  QList<QRectF> seeds;
  QList<int> orientations;
  QList<int> confirmedAt;
  int frames = 0;
  QImage firstPicture;  // as handed over, before the tracker turns it
};

class ScriptedTracker : public vision::ObjectTracker {
 public:
  explicit ScriptedTracker(std::shared_ptr<TrackerScript> s) : s_(std::move(s)) {}
  void seed(const QRectF& box) override {
    QMutexLocker lock(&s_->mutex);
    s_->seeds.append(box);
  }
  vision::TrackerStep track(const vision::TrackerFrame& frame, const PictureOrientation& orientation) override {
    QMutexLocker lock(&s_->mutex);
    EXPECT_NE(frame.pixels, nullptr);
    const int i = s_->frames++;
    s_->orientations.append(orientation.exifOrientation());
    if (i == 0)
      s_->firstPicture = QImage(frame.pixels, frame.width, frame.height, qsizetype(frame.bytesPerRow), QImage::Format_RGBA8888).copy();
    if (s_->failAt && *s_->failAt == i) return {std::nullopt, QStringLiteral("lost")};
    const float c = size_t(i) < s_->confidences.size() ? s_->confidences[size_t(i)] : 0.9f;
    // A box centred at (0.3, 0.2) in the tracker's lower-left coordinates.
    return {vision::TrackedObject{QRectF(0.25, 0.15, 0.1, 0.1), c}, std::nullopt};
  }
  void confirm() override {
    QMutexLocker lock(&s_->mutex);
    s_->confirmedAt.append(s_->frames - 1);
  }

 private:
  std::shared_ptr<TrackerScript> s_;
};

MotionTrackingService::TrackerMaker scripted(std::shared_ptr<TrackerScript> s) {
  return [s] { return std::make_unique<ScriptedTracker>(s); };
}

class MotionTrackingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  }
  void customize(EngineServices& services) override {
    services.motionTracking = std::make_shared<MotionTrackingService>(scripted(script));
  }
  // 64x48 at 10 fps for SECONDS.
  QString video(const QString& name, double seconds = 1.0) {
    return makeMedia(workDir.filePath(name), {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=64x48:rate=10:duration=%1").arg(seconds),
                                              "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  }
  void runTracking() {
    bool done = false;
    engine->runMotionTracking([&done] { done = true; });
    // The real tracker follows 150 frames a case, which takes minutes under the sanitizers.
    ASSERT_TRUE(test::runUntil(*clock, [&] { return done; }, std::chrono::seconds(60), std::chrono::minutes(10)));
    settle();
  }
  QList<EditorTrack> blocks() const {
    QList<EditorTrack> out;
    for (const EditorTrack& t : engine->tracks()) {
      if (t.textPayload == QStringLiteral("Object")) out.append(t);
    }
    return out;
  }
  std::shared_ptr<TrackerScript> script = std::make_shared<TrackerScript>();
};

TEST(MotionTrackingGeometry, OrientationAndSeedBox) {
  // The orientation the frames are handed over with is the one every reader of the track takes:
  // mirrors included, and the nearest quarter turn for a matrix that is almost one.
  struct Case { double a, b, c, d; int orientation; };
  for (const Case& c : std::vector<Case>{{0, 1, -1, 0, 6}, {0, -1, 1, 0, 8}, {-1, 0, 0, -1, 3}, {1, 0, 0, 1, 1},
                                         {-1, 0, 0, 1, 2}, {0, 1, 1, 0, 5}, {0.0001, 1, -1, 0, 6}}) {
    AssetTrack track;
    track.preferredTransform = QTransform(c.a, c.b, c.c, c.d, 0, 0);
    EXPECT_EQ(track.orientation().exifOrientation(), c.orientation) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
  EXPECT_EQ(trackerSeedBox(QRectF(0, 0, 0.2, 0.1)), QRectF(0, 0.9, 0.2, 0.1));
  const QRectF centre = trackerSeedBox(QRectF(0.45, 0.45, 0.1, 0.1));
  EXPECT_DOUBLE_EQ(centre.y(), 0.45);
  EXPECT_DOUBLE_EQ(centre.x(), 0.45);
}

TEST_F(MotionTrackingTest, ConfidenceDecidesKeyframesAndReseeding) {
  const QString file = video(QStringLiteral("clip.mp4"));
  ASSERT_FALSE(file.isEmpty());
  script->confidences = {0.9f, 0.6f, 0.3f, 0.31f, 0.0f, 0.61f};
  MotionTrackingService service(scripted(script));
  const MotionTrackingService::Result r =
      service.track(QUrl::fromLocalFile(file), MediaTimeRange(timeAt(0), timeAt(0.6)), QRectF(0, 0, 0.2, 0.1));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(script->frames, 6);
  ASSERT_EQ(r->size(), 4);  // frames 0, 1, 3, 5
  EXPECT_NEAR(r->at(1).time.seconds(), 0.1, 1e-6);
  EXPECT_NEAR(r->at(2).time.seconds(), 0.3, 1e-6);
  EXPECT_NEAR(r->at(0).value.x(), 0.3, 1e-9);
  EXPECT_NEAR(r->at(0).value.y(), 0.8, 1e-9);  // (0.3, 0.2) lower-left is (0.3, 0.8) top-left
  EXPECT_EQ(script->confirmedAt, (QList<int>{0, 5}));
  EXPECT_EQ(script->seeds, QList<QRectF>{QRectF(0, 0.9, 0.2, 0.1)});
  EXPECT_EQ(log.lines().filter(QStringLiteral("MotionTracker")),
            (QStringList{"🚀 MotionTracker: Started. Orientation: 1. Bounds: (0.0, 0.9, 0.2, 0.1)",
                         "✅ MotionTracker: Finished. Generated 4 keyframes."}));
}

TEST_F(MotionTrackingTest, RangesOrientationAndFailures) {
  const QString file = video(QStringLiteral("clip.mp4"), 2.0);
  ASSERT_FALSE(file.isEmpty());
  MotionTrackingService service(scripted(script));
  // A range from 1.2 s: times in the file, inside the range.
  const auto r = service.track(QUrl::fromLocalFile(file), MediaTimeRange(timeAt(1.2), timeAt(0.5)), QRectF(0.45, 0.45, 0.1, 0.1));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 5);
  EXPECT_NEAR(r->front().time.seconds(), 1.2, 1e-6);
  EXPECT_NEAR(r->back().time.seconds(), 1.6, 1e-6);

  // Turned by the display matrix: frames are handed over with orientation 6.
  const QString turned = makeMedia(workDir.filePath(QStringLiteral("turned.mp4")),
                                   {"-i", file, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
  ASSERT_FALSE(turned.isEmpty());
  log.clear();
  script->orientations.clear();
  ASSERT_TRUE(service.track(QUrl::fromLocalFile(turned), MediaTimeRange(timeAt(0), timeAt(0.2)), QRectF(0.45, 0.45, 0.1, 0.1)).ok());
  EXPECT_EQ(script->orientations, (QList<int>{6, 6}));
  EXPECT_TRUE(log.lines().filter(QStringLiteral("MotionTracker")).first().startsWith(QStringLiteral("🚀 MotionTracker: Started. Orientation: 6. Bounds: (0.45, ")));
  // Mirrored left to right: handed over with that mirror (orientation 2), as the canvas shows it.
  const QString mirrored = makeDisplayMatrixCopy(file, workDir.filePath(QStringLiteral("mirrored.mp4")), kDisplayMatrices[4]);
  ASSERT_FALSE(mirrored.isEmpty());
  script->orientations.clear();
  ASSERT_TRUE(service.track(QUrl::fromLocalFile(mirrored), MediaTimeRange(timeAt(0), timeAt(0.2)), QRectF(0.45, 0.45, 0.1, 0.1)).ok());
  EXPECT_EQ(script->orientations, (QList<int>{2, 2}));

  // A tracker failing on the first frame: an empty result, no error.
  script->frames = 0;
  script->failAt = 0;
  log.clear();
  const auto failed = service.track(QUrl::fromLocalFile(file), MediaTimeRange(timeAt(0), timeAt(1)), QRectF(0.45, 0.45, 0.1, 0.1));
  ASSERT_TRUE(failed.ok());
  EXPECT_TRUE(failed->isEmpty());
  EXPECT_EQ(script->frames, 1);
  EXPECT_TRUE(log.lines().contains(QStringLiteral("⚠️ MotionTracker: Vision error: lost")));

  // Sound only.
  const QString sound = makeMedia(workDir.filePath(QStringLiteral("sound.m4a")),
                                  {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
  ASSERT_FALSE(sound.isEmpty());
  const auto none = service.track(QUrl::fromLocalFile(sound), MediaTimeRange(timeAt(0), timeAt(1)), QRectF(0.45, 0.45, 0.1, 0.1));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().domain, QStringLiteral("Tovalen"));
  EXPECT_EQ(none.error().code, 1);
  EXPECT_EQ(none.error().description, QStringLiteral("No video track found."));
}

// Samples that are not square (a DVD's 16:9 picture stored as 720 x 576, HDV's as 1440 x 1080)
// reach the tracker in the shape they are shown in, so it follows what the canvas shows: a round
// disk is round.
TEST_F(MotionTrackingTest, TheTrackerSeesPicturesInTheShapeTheyAreShownIn) {
  MotionTrackingService service(scripted(script));
  for (const QString& file : {makeDiskClip(workDir.filePath(QStringLiteral("dvd.mp4")), {1024, 576}, {720, 576}, 64, 45),
                              makeDiskClip(workDir.filePath(QStringLiteral("hdv.ts")), {1920, 1080}, {1440, 1080}, 4, 3)}) {
    SCOPED_TRACE(file.toStdString());
    ASSERT_FALSE(file.isEmpty());
    script->frames = 0;
    ASSERT_TRUE(service.track(QUrl::fromLocalFile(file), MediaTimeRange(timeAt(0), timeAt(0.2)), QRectF(0.45, 0.45, 0.1, 0.1)).ok());
    ASSERT_GT(script->frames, 0);
    EXPECT_EQ(script->firstPicture.size(), QSize(960, 540));
    EXPECT_NEAR(diskAspect(script->firstPicture), 1.0, 0.02);
  }
}

TEST_F(MotionTrackingTest, BlocksAreCutAtGapsAndPlacedThroughTheClip) {
  EditorTrack clip = makeClip(10, 20);
  engine->setTracks({clip, makeClip(0, 3, 2)});
  engine->setIsTrackingModeActive(true);
  engine->setActiveTrackingROI(QRectF(0.2, 0.4, 0.2, 0.1));
  auto keys = [](std::initializer_list<double> seconds) {
    QList<PositionKeyframe> out;
    for (double s : seconds) out.append(PositionKeyframe(timeAt(s), QPointF(0.5, 0.5)));
    return out;
  };
  // A gap of exactly 0.5 s does not cut; 0.6 s does; a single keyframe gives 0.1 s.
  engine->createTrackingBlocks(keys({12.0, 12.5, 13.0, 13.6, 20.0}), clip);
  settle();
  const QList<EditorTrack> got = blocks();
  ASSERT_EQ(got.size(), 3);
  EXPECT_DOUBLE_EQ(startOf(got[0]), 22.0);  // source 12 s of the clip at 10 s
  EXPECT_DOUBLE_EQ(startOf(got[2]), 30.0);
  EXPECT_EQ(got[0].positionKeyframes().size(), 3);
  EXPECT_DOUBLE_EQ(got[0].timeRangeInAsset.duration.seconds(), 1.0);
  EXPECT_DOUBLE_EQ(got[2].timeRangeInAsset.duration.seconds(), 0.1);
  for (const EditorTrack& b : got) {
    EXPECT_EQ(b.layerIndex, 3);
    EXPECT_EQ(b.fontSize, 36);
    EXPECT_EQ(b.normalizedTextPosition, QPointF(0.3, 0.45));
    EXPECT_EQ(b.boxSize, QSizeF(0.2, 0.1));
    EXPECT_EQ(b.backgroundColor, (RGBColor{0, 0, 0, 0}));
  }
  EXPECT_EQ(engine->selectedTrackID(), got[0].id());
  EXPECT_FALSE(engine->isTrackingModeActive());
  EXPECT_TRUE(log.lines().contains(QStringLiteral("🎯 Engine: Created 3 discontinuous tracking blocks on Layer 3")));
  engine->undoManager()->undo();
  settle();
  EXPECT_TRUE(blocks().isEmpty());
  EXPECT_EQ(engine->selectedTrackID(), std::nullopt);
}

TEST_F(MotionTrackingTest, TheAnalysisStartsUnderThePlayheadAndLandsThere) {
  const QString file = video(QStringLiteral("clip.mp4"), 10.0);
  ASSERT_FALSE(file.isEmpty());
  struct Case { const char* label; double sourceStart; float rate; double playhead; double duration; int frames; };
  for (const Case& c : std::vector<Case>{{"plain", 0, 1.0f, 12, 0.5, 5},
                                         {"trimmed", 3, 1.0f, 12, 0.5, 5},
                                         {"half speed", 2, 0.5f, 14, 1.0, 5},  // one timeline second is half a source second
                                         {"near the end", 0, 1.0f, 16.8, 5, 2}}) {
    EditorTrack clip = makeClip(10, 7, 0, QUrl::fromLocalFile(file));
    clip.timeRangeInAsset.start = timeAt(c.sourceStart);
    clip.playbackRate = c.rate;
    engine->setTracks({clip});
    engine->setCurrentTime(timeAt(c.playhead));
    engine->setTrackingDuration(c.duration);
    script->frames = 0;
    runTracking();
    const QList<EditorTrack> got = blocks();
    ASSERT_EQ(got.size(), 1) << c.label;
    const QList<PositionKeyframe>& k = got[0].positionKeyframes();
    EXPECT_NEAR(double(k.size()), c.frames, 1) << c.label;
    // The first keyframe is the frame that was on screen: at the playhead.
    EXPECT_NEAR(k.front().time.seconds(), c.playhead, 0.1 / c.rate) << c.label;
    const double step = (k.size() > 1 ? (k[1].time - k[0].time).seconds() : 0);
    if (k.size() > 1) {
      EXPECT_NEAR(step, 0.1 / c.rate, 1e-3) << c.label;
    }
  }
  // Audio only under the playhead: the failure line, nothing else changes.
  const QString sound = makeMedia(workDir.filePath(QStringLiteral("sound.m4a")),
                                  {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac"});
  EditorTrack clip = makeClip(0, 3, 0, QUrl::fromLocalFile(sound));
  engine->setTracks({clip});
  engine->setCurrentTime(timeAt(1));
  engine->setIsTrackingModeActive(true);
  const int steps = engine->undoManager()->undoCount();
  runTracking();
  EXPECT_TRUE(log.lines().contains(QStringLiteral("⚠️ Tracking failed: No video track found.")));
  EXPECT_TRUE(engine->isTrackingModeActive());
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
  // Nothing under the playhead: nothing at all.
  engine->setCurrentTime(timeAt(5));
  log.clear();
  runTracking();
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
}

// --- OpenCV's CSRT on a moving patch -----------------------------------------------------------

class RealTrackingTest : public MotionTrackingTest {
 protected:
  void customize(EngineServices& services) override {
    services.motionTracking = std::make_shared<MotionTrackingService>();
  }
};

// The patch's top-left corner at T seconds (as the overlay expression places it).
QPointF patchCentre(double t) {
  return QPointF((std::floor(40 + 30 * t) + 30) / 320.0, (std::floor(90 + 10 * t) + 30) / 240.0);
}

TEST_F(RealTrackingTest, FollowsAPatchThatHidesAndComesBack) {
  // A 60 px patch of fixed random blocks moving over grey for 3 s, hidden from 1.5 s to 2 s (each
  // tracked frame costs about half a processor-second under the thread checker).
  QImage patch(60, 60, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int by = 0; by < 60; by += 6) {
    for (int bx = 0; bx < 60; bx += 6) {
      seed = seed * 1664525u + 1013904223u;
      const QRgb colour = qRgb(int(seed >> 24), int((seed >> 16) & 0xff), int((seed >> 8) & 0xff));
      for (int y = by; y < by + 6; ++y)
        for (int x = bx; x < bx + 6; ++x) patch.setPixel(x, y, colour);
    }
  }
  const QString patchPath = workDir.filePath(QStringLiteral("patch.png"));
  ASSERT_TRUE(patch.save(patchPath));
  const QString file = makeMedia(
      workDir.filePath(QStringLiteral("moving.mp4")),
      {"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=30:d=3", "-loop", "1", "-framerate", "30", "-i", patchPath,
       "-filter_complex", "[0][1]overlay=x='40+30*t':y='90+10*t':enable='lt(t,1.5)+gte(t,2)':shortest=1,format=yuv420p",
       "-c:v", "libx264", "-crf", "12", "-t", "3"});
  ASSERT_FALSE(file.isEmpty());

  struct Case { const char* label; float rate; };
  for (const Case& c : {Case{"normal speed", 1.0f}, Case{"half speed", 0.5f}}) {
    EditorTrack clip = makeClip(10, 3, 0, QUrl::fromLocalFile(file));
    clip.playbackRate = c.rate;
    engine->setTracks({clip});
    engine->setCurrentTime(timeAt(10));
    engine->setTrackingDuration(3.0 / c.rate);
    engine->setActiveTrackingROI(QRectF(40 / 320.0, 90 / 240.0, 60 / 320.0, 60 / 240.0));
    engine->setIsTrackingModeActive(true);
    runTracking();
    const QList<EditorTrack> got = blocks();
    ASSERT_EQ(got.size(), 2) << c.label;
    EXPECT_EQ(engine->selectedTrackID(), got[0].id()) << c.label;
    EXPECT_FALSE(engine->isTrackingModeActive());
    int onTarget = 0;
    for (const EditorTrack& b : got) {
      for (const PositionKeyframe& k : b.positionKeyframes()) {
        // Back through the clip to the source time the keyframe shows.
        const double source = (k.time.seconds() - 10) * c.rate;
        const QPointF truth = patchCentre(source);
        const bool visible = source < 1.5 || source >= 2;
        EXPECT_TRUE(visible) << c.label << " keyframe at source " << source;
        if (std::abs(k.value.x() - truth.x()) <= 0.02 && std::abs(k.value.y() - truth.y()) <= 0.02) ++onTarget;
      }
    }
    EXPECT_GE(onTarget, int(0.9 * 75)) << c.label;  // 75 frames show the patch
  }
}

}  // namespace
}  // namespace tovalen::test
