// Smart crop: the segmentation, the saliency scan, the keyframe draws and joins, and the two
// analyses run through fake pictures (a fake frame source and detectors) and through real ones (a
// made clip and made stills with the platform's detectors).
#include "engine/smart_crop_service.h"

#include "engine_test_support.h"
#include "platform/av/asset.h"
#include "platform/system/worker.h"
#include "support/media_fixtures.h"

#include <QColor>
#include <QMutex>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace tovalen {
namespace smart_crop_service_test {

using Service = SmartCropService;
using Sample = SmartCropService::SamplePoint;

Sample centred(double t, double x, double y = 0.5) { return Sample{t, x, y, x, x, y, y}; }

// --- Segmentation --------------------------------------------------------------------------------

TEST(SmartCropSegments, GroupsAroundTheRunningMean) {
  // 0.08 - 0 is exactly the double 0.08, so this distance sits on the threshold.
  ASSERT_EQ(std::sqrt(0.08 * 0.08), 0.08);
  struct Case {
    const char* label;
    QList<Sample> samples;
    QList<std::pair<double, double>> spans;  // start, end of each segment
  };
  const Case cases[] = {
      {"no samples", {}, {}},
      {"one sample ends at the range end", {centred(2, 0.3)}, {{2, 10}}},
      {"a distance of exactly the threshold starts a segment", {centred(0, 0.0), centred(1, 0.08)}, {{0, 1}, {1, 10}}},
      {"just under the threshold joins", {centred(0, 0.0), centred(1, 0.0799)}, {{0, 10}}},
      // Each step is 0.05 from the one before but the mean lags: 0, 0.05 (mean 0.025), 0.1 is 0.075
      // from the mean, 0.15 is 0.1 from the mean (0.05) and opens a new segment.
      {"compared with the mean, not the previous sample",
       {centred(0, 0.0), centred(1, 0.05), centred(2, 0.1), centred(3, 0.15)},
       {{0, 3}, {3, 10}}},
      {"vertical moves count too", {centred(0, 0.5, 0.1), centred(4, 0.5, 0.9)}, {{0, 4}, {4, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QList<Service::CropSegment> segments = Service::buildSegments(c.samples, 10, 0.08);
    ASSERT_EQ(segments.size(), c.spans.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].startTime, c.spans[i].first);
      EXPECT_EQ(segments[i].endTime, c.spans[i].second);
    }
  }
}

TEST(SmartCropSegments, CentreIsTheMeanAndExtentTheUnion) {
  const QList<Sample> samples = {Sample{0, 0.40, 0.50, 0.30, 0.50, 0.40, 0.60}, Sample{1, 0.44, 0.52, 0.35, 0.55, 0.20, 0.58}};
  const QList<Service::CropSegment> segments = Service::buildSegments(samples, 5, 0.08);
  ASSERT_EQ(segments.size(), 1);
  const Service::CropSegment& s = segments[0];
  EXPECT_DOUBLE_EQ(s.centerX, 0.42);
  EXPECT_DOUBLE_EQ(s.centerY, 0.51);
  EXPECT_EQ(s.subjectMinX, 0.30);
  EXPECT_EQ(s.subjectMaxX, 0.55);
  EXPECT_EQ(s.subjectMinY, 0.20);
  EXPECT_EQ(s.subjectMaxY, 0.60);
  EXPECT_FALSE(s.id.isNull());
  EXPECT_NE(Service::buildSegments(samples, 5, 0.08)[0].id, s.id);
}

// --- Saliency scan -------------------------------------------------------------------------------

struct HeatMap {
  int width, height, stride;  // stride in floats, at least width
  std::vector<float> cells;
  HeatMap(int w, int h, int pad = 0) : width(w), height(h), stride(w + pad), cells(size_t(stride) * size_t(h), 0.0f) {}
  void set(int x, int y, float v) { cells[size_t(y) * size_t(stride) + size_t(x)] = v; }
  std::optional<Service::SalientRegion> scan() const {
    return Service::salientRegionOfHeatMap(width, height, stride * 4, cells.data());
  }
};

TEST(SmartCropSaliency, ScanFindsCentroidAndBox) {
  {
    SCOPED_TRACE("one hot cell in the top-left corner: rows flip to the lower-left origin");
    HeatMap m(10, 10);
    m.set(1, 2, 1.0f);
    const auto r = m.scan();
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->center.x(), 0.1);
    EXPECT_DOUBLE_EQ(r->center.y(), 0.8);
    EXPECT_DOUBLE_EQ(r->rect.x(), 0.1);
    EXPECT_DOUBLE_EQ(r->rect.y(), 0.7);
    EXPECT_DOUBLE_EQ(r->rect.width(), 0.1);
    EXPECT_DOUBLE_EQ(r->rect.height(), 0.1);
  }
  {
    SCOPED_TRACE("weighted centroid, padded rows, cells under the cut-off ignored");
    HeatMap m(8, 4, 3);
    m.set(6, 1, 0.5f);
    m.set(7, 3, 1.0f);
    m.set(0, 0, 0.0999f);
    m.set(1, 0, 0.05f);
    const auto r = m.scan();
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->center.x(), (6 * 0.5 + 7 * 1.0) / 1.5 / 8);
    EXPECT_DOUBLE_EQ(r->center.y(), 1.0 - (1 * 0.5 + 3 * 1.0) / 1.5 / 4);
    EXPECT_DOUBLE_EQ(r->rect.x(), 6.0 / 8);
    EXPECT_DOUBLE_EQ(r->rect.y(), 0.0);
    EXPECT_DOUBLE_EQ(r->rect.width(), 2.0 / 8);
    EXPECT_DOUBLE_EQ(r->rect.height(), 3.0 / 4);
  }
  struct Empty {
    const char* label;
    HeatMap map;
  };
  HeatMap centre(10, 10);
  centre.set(4, 4, 1.0f);
  centre.set(6, 6, 1.0f);  // centroid (5 / 10, 1 - 5 / 10)
  HeatMap nearCentre(100, 100);
  nearCentre.set(51, 48, 1.0f);  // (0.51, 0.52): inside 0.03 on both axes
  HeatMap cold(6, 6);
  cold.set(0, 0, 0.0999f);
  const Empty empties[] = {{"centroid in the middle", centre}, {"centroid within the dead zone", nearCentre}, {"nothing above the cut-off", cold}};
  for (const Empty& e : empties) {
    SCOPED_TRACE(e.label);
    EXPECT_FALSE(e.map.scan());
  }
  HeatMap offAxis(100, 100);
  offAxis.set(52, 40, 1.0f);  // near the middle across, not down
  EXPECT_TRUE(offAxis.scan());
  // The cut-off is compared in double precision: the float nearest 0.1 lies just above it.
  HeatMap edge(6, 6);
  edge.set(0, 0, 0.1f);
  EXPECT_TRUE(edge.scan());
  EXPECT_FALSE(Service::salientRegionOfHeatMap(0, 4, 16, centre.cells.data()));
  EXPECT_FALSE(Service::salientRegionOfHeatMap(4, 4, 16, nullptr));
}

// --- Keyframes -----------------------------------------------------------------------------------

Service::CropSegment segment(double start, double end, double minX = 0.4, double maxX = 0.6) {
  return Service::CropSegment{QUuid::createUuid(), start, end, (minX + maxX) / 2, 0.5, minX, maxX, 0, 1};
}

TEST(SmartCropKeyframes, SplitMix64ReferenceDraws) {
  EXPECT_EQ(Service::splitMix64(0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(Service::splitMix64(1), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(Service::splitMix64(2), 0x06C45D188009454Full);
  EXPECT_EQ(Service::splitMix64(3), 0xF88BB8A8724C81ECull);
}

TEST(SmartCropKeyframes, PanAndZoomPerSegment) {
  // Index 0 draws pan 1 (leftward from hi) and zoom 0 (in).
  const QList<Service::SegmentKeyframes> one = Service::generateKeyframes({segment(0, 10)});
  ASSERT_EQ(one.size(), 1);
  const auto& p = one[0].positionKeyframes;
  ASSERT_EQ(p.size(), 2);
  EXPECT_EQ(p[0].time, MediaTime::make(0, 600));
  EXPECT_NEAR(p[0].value.x(), 0.2, 1e-12);
  EXPECT_EQ(p[1].time, MediaTime::make(6000, 600));
  EXPECT_NEAR(p[1].value.x(), -0.2, 1e-12);
  EXPECT_EQ(p[0].value.y(), 0.0);
  const auto& z = one[0].cropScaleKeyframes;
  ASSERT_EQ(z.size(), 2);
  EXPECT_EQ(z[0].value, 1.0f);
  EXPECT_EQ(z[1].value, 1.12f);
  EXPECT_EQ(z[1].time.timescale(), 600);

  // Index 1 (pan 0, no zoom) after a skipped 0.01 s segment: the index counts it. The subject
  // lies beyond 0.925, so lo (0.9) is above hi (0.85) and the drift goes on rightward from lo.
  const QList<Service::SegmentKeyframes> skipped =
      Service::generateKeyframes({segment(0, 0.01), segment(1, 6, 0.95, 1.0), segment(6, 6.011)});
  ASSERT_EQ(skipped.size(), 2);
  EXPECT_EQ(skipped[0].startTime, 1);
  const auto& q = skipped[0].positionKeyframes;
  ASSERT_EQ(q.size(), 2);
  EXPECT_NEAR(q[0].value.x(), 0.9, 1e-12);
  EXPECT_NEAR(q[1].value.x(), 0.95, 1e-12);
  EXPECT_EQ(skipped[0].cropScaleKeyframes[0].value, 1.0f);
  EXPECT_EQ(skipped[0].cropScaleKeyframes[1].value, 1.0f);
  EXPECT_EQ(skipped[1].startTime, 6);  // 0.011 s is long enough

  // Whole-width subject at index 2 (pan 1): hi held to 0.85, travel at most 0.12 x 5 s.
  const QList<Service::SegmentKeyframes> wide =
      Service::generateKeyframes({segment(0, 0.001), segment(0, 0.001), segment(0, 5, 0.0, 1.0)});
  ASSERT_EQ(wide.size(), 1);
  EXPECT_NEAR(wide[0].positionKeyframes[0].value.x(), 0.85, 1e-12);
  EXPECT_NEAR(wide[0].positionKeyframes[1].value.x(), 0.25, 1e-12);
  EXPECT_TRUE(Service::generateKeyframes({}).isEmpty());
}

TEST(SmartCropKeyframes, OutAndBackPattern) {
  // The first index whose draw is pattern 2 (out and back), found rather than assumed.
  uint64_t index = 0;
  while (Service::splitMix64(index) % 3 != 2) ++index;
  QList<Service::CropSegment> segments;
  for (uint64_t i = 0; i < index; ++i) segments.append(segment(0, 0.005));
  segments.append(segment(2, 6, 0.5, 0.5));  // a point subject: span 0
  segments.append(segment(6, 10, 0.2, 0.8));
  const auto entries = Service::generateKeyframes(segments);
  ASSERT_GE(entries.size(), 1);
  const auto& p = entries[0].positionKeyframes;
  ASSERT_EQ(p.size(), 3);
  EXPECT_EQ(p[1].time, MediaTime::make(2400, 600));
  for (const auto& k : p) EXPECT_EQ(k.value.x(), 0.0);
}

TEST(SmartCropKeyframes, MergeAddsHoldsOnlyAcrossGaps) {
  Service::SegmentKeyframes a{10, 12, {{MediaTime::make(6000, 600), QPointF(0.1, 0)}, {MediaTime::make(7200, 600), QPointF(0.3, 0)}},
                              {{MediaTime::make(6000, 600), 1.0f}, {MediaTime::make(7200, 600), 1.12f}}};
  Service::SegmentKeyframes b{15, 20, {{MediaTime::make(9000, 600), QPointF(-0.2, 0)}, {MediaTime::make(12000, 600), QPointF(0, 0)}},
                              {{MediaTime::make(9000, 600), 1.12f}, {MediaTime::make(12000, 600), 1.0f}}};
  {
    const auto [positions, scales] = Service::mergeKeyframes({a, b}, 1.0);
    ASSERT_EQ(positions.size(), 5);
    EXPECT_EQ(positions[2].time, MediaTime::make(8400, 600));  // 14 s
    EXPECT_EQ(positions[2].value, QPointF(0.3, 0));
    ASSERT_EQ(scales.size(), 5);
    EXPECT_EQ(scales[2].time, MediaTime::make(8400, 600));
    EXPECT_EQ(scales[2].value, 1.12f);
  }
  {
    const auto [positions, scales] = Service::mergeKeyframes({a, b}, 0.0);
    EXPECT_EQ(positions.size(), 4);
    EXPECT_EQ(scales.size(), 4);
  }
  {
    // Contiguous entries: the hold would fall before the last keyframe and is left out.
    Service::SegmentKeyframes c = b;
    c.startTime = 12;
    c.positionKeyframes[0].time = MediaTime::make(7200, 600);
    const auto [positions, scales] = Service::mergeKeyframes({a, c}, 0.5);
    EXPECT_EQ(positions.size(), 4);
  }
  const auto [positions, scales] = Service::mergeKeyframes({}, 1.0);
  EXPECT_TRUE(positions.isEmpty());
  EXPECT_TRUE(scales.isEmpty());
}

// --- Analyses with fake pictures -----------------------------------------------------------------

// A frame source and detectors that record what they are asked; the frame's red channel carries
// the subject's x (0..255) so a test can script where the subject is at each source time.
struct FakePictures {
  QMutex mutex;
  QList<double> requested;
  std::function<double(double source)> subjectXAt = [](double) { return 0.5; };
  std::function<void(int call)> onFetch;
  std::function<void(int call)> onDetect;
  std::atomic<int> fetches{0};
  std::atomic<int> detections{0};

  Service::Analyses analyses() {
    Service::Analyses a;
    a.makeFrameSource = [this](const std::shared_ptr<Asset>&) -> Service::Analyses::FrameSource {
      return [this](double source) {
        {
          QMutexLocker lock(&mutex);
          requested.append(source);
        }
        const int call = ++fetches;
        if (onFetch) onFetch(call);
        const double x = subjectXAt(source);
        if (x < 0) return QImage();
        QImage frame(16, 9, QImage::Format_RGBA8888);
        frame.fill(QColor(int(std::lround(x * 255)), 0, 0));
        return frame;
      };
    };
    a.subjectBox = [this](const QImage& frame) -> std::optional<QRectF> {
      const int call = ++detections;
      if (onDetect) onDetect(call);
      const double x = frame.pixelColor(0, 0).red() / 255.0;
      if (std::abs(x - 0.5) < 0.01) return std::nullopt;  // "no subject" frames
      return QRectF(x - 0.05, 0.4, 0.1, 0.2);
    };
    return a;
  }
};

class SmartCropAnalysisTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakePictures pictures;
  test::LogCapture log;

  Service::VideoClip clip(double timelineStart, double duration, double sourceStart = 0, double rate = 1) {
    return Service::VideoClip{Asset::createForPath(QStringLiteral("/nonexistent/clip.mp4")), timelineStart, duration,
                              sourceStart, rate};
  }
  /// GUARD bounds the wait in real time: real detectors on real pictures are slow under the
  /// sanitizers and name a longer one.
  bool waitDone(Service& s, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    return test::runUntil(*clock, [&] { return !s.isAnalyzing(); }, std::chrono::seconds(60), guard);
  }
};

TEST_F(SmartCropAnalysisTest, SamplesTheTimelineRange) {
  struct Case {
    const char* label;
    Service::VideoClip clip;
    double start, end, interval;
    QList<double> sources;  // source times asked for
    double firstStart, lastEnd;
  };
  const Case cases[] = {
      {"10 s at 3 s: three samples, the last segment ends at 10", clip(0, 10), 0, 10, 3, {0, 3, 6}, 0, 10},
      {"shorter than one interval: one sample", clip(0, 10), 2, 3, 2.5, {2}, 2, 3},
      {"End far beyond the clip is held to its end", clip(0, 6), 0, 1e12, 2, {0, 2, 4}, 0, 6},
      // At 5 s on the timeline, showing its source from 2 s at double speed, 10 s long.
      {"a trimmed, sped-up clip later on the timeline", clip(5, 10, 2, 2), 0, 100, 3, {2, 8, 14}, 5, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pictures.requested.clear();
    // Subject on the left for source times before 7 s, on the right after.
    pictures.subjectXAt = [](double s) { return s < 7 ? 0.2 : 0.8; };
    Service service(pictures.analyses());
    QList<double> progress;
    QObject::connect(&service, &Service::progressChanged, [&] { progress.append(service.progress()); });
    service.analyze(c.clip, c.start, c.end, c.interval);
    EXPECT_TRUE(service.isAnalyzing());
    ASSERT_TRUE(waitDone(service));
    EXPECT_EQ(pictures.requested, c.sources);
    ASSERT_FALSE(service.cropSegments().isEmpty());
    EXPECT_EQ(service.cropSegments().first().startTime, c.firstStart);
    EXPECT_EQ(service.cropSegments().last().endTime, c.lastEnd);
    ASSERT_EQ(progress.size(), c.sources.size());
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_FALSE(service.error());
  }
}

TEST_F(SmartCropAnalysisTest, RefusesRangesWithoutSamples) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* label;
    double start, end, interval;
  };
  const Case cases[] = {{"end before start", 5, 3, 1},          {"end equal to start", 4, 4, 1},
                        {"start past the clip's end", 20, 30, 1}, {"infinite end", 0, inf, 1},
                        {"NaN start", nan, 5, 1},                  {"zero interval", 0, 5, 0},
                        {"infinite interval", 0, 5, inf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    Service service(pictures.analyses());
    service.analyze(clip(0, 10), 0, 10, 5);
    ASSERT_TRUE(waitDone(service));
    ASSERT_FALSE(service.cropSegments().isEmpty());
    // A new analysis clears the previous result before it checks its input.
    QList<bool> emptiedWhileBusy;
    QObject::connect(&service, &Service::cropSegmentsChanged, [&] { emptiedWhileBusy.append(service.cropSegments().isEmpty() && service.isAnalyzing()); });
    log.clear();
    service.analyze(clip(0, 10), c.start, c.end, c.interval);
    EXPECT_FALSE(service.isAnalyzing());
    EXPECT_EQ(service.error(), QStringLiteral("Invalid time range."));
    EXPECT_TRUE(service.cropSegments().isEmpty());
    EXPECT_EQ(emptiedWhileBusy, QList<bool>{true});
    EXPECT_TRUE(log.lines().isEmpty());
  }
}

TEST_F(SmartCropAnalysisTest, CancelKeepsWhatWasSampled) {
  {
    SCOPED_TRACE("cancelled before the first frame");
    CancelToken cancel;
    cancel.cancel();
    Service service(pictures.analyses());
    service.analyze(clip(0, 10), 0, 10, 1, cancel);
    ASSERT_TRUE(waitDone(service));
    EXPECT_EQ(pictures.fetches.load(), 0);
    EXPECT_TRUE(service.cropSegments().isEmpty());
    EXPECT_EQ(service.progress(), 0.0);
    EXPECT_EQ(log.startingWith(QStringLiteral("📐")), QStringList{QStringLiteral("📐 SmartCrop: Analyzed 0 frames → 0 segments")});
  }
  {
    // The fourth picture is fetched ahead while the third is boxed; cancelled then, the analysis
    // keeps the three samples boxed, drops the picture fetched ahead and fetches no more.
    SCOPED_TRACE("cancelled while the fourth frame is fetched");
    log.clear();
    CancelToken cancel;
    pictures.fetches = 0;
    QSemaphore thirdBoxing, fourthFetched;
    std::atomic<bool> waited{true};
    pictures.onFetch = [&, cancel](int call) {
      if (call != 4) return;
      if (!thirdBoxing.tryAcquire(1, 60'000)) waited = false;
      cancel.cancel();
      fourthFetched.release();
    };
    pictures.onDetect = [&](int call) {
      if (call != 3) return;
      thirdBoxing.release();
      if (!fourthFetched.tryAcquire(1, 60'000)) waited = false;
    };
    pictures.subjectXAt = [](double s) { return s < 2 ? 0.2 : 0.8; };
    Service service(pictures.analyses());
    service.analyze(clip(0, 10), 0, 10, 1, cancel);
    ASSERT_TRUE(waitDone(service));
    EXPECT_TRUE(waited.load());
    EXPECT_EQ(pictures.fetches.load(), 4);
    EXPECT_DOUBLE_EQ(service.progress(), 0.3);
    ASSERT_EQ(service.cropSegments().size(), 2);
    EXPECT_EQ(service.cropSegments()[1].startTime, 2);
    EXPECT_EQ(service.cropSegments()[1].endTime, 10);
    EXPECT_EQ(log.startingWith(QStringLiteral("📐")), QStringList{QStringLiteral("📐 SmartCrop: Analyzed 3 frames → 2 segments")});
    backgroundPool()->waitForDone();
    pictures.onDetect = nullptr;
    pictures.onFetch = nullptr;
  }
}

// The pictures of the next two samples are fetched while one is boxed (every box waits for those
// fetches to start); the samples still come in order, each with its own picture.
TEST_F(SmartCropAnalysisTest, TheNextPicturesAreFetchedWhileThisOneIsBoxed) {
  QSemaphore started;
  pictures.onFetch = [&started](int) { started.release(); };
  int taken = 0;  // only the box being made touches it, one at a time
  std::atomic<bool> overlapped{true};
  constexpr int kSamples = 6;
  pictures.onDetect = [&](int call) {
    if (call >= kSamples) return;
    const int want = std::min(call + 2, kSamples) - taken;  // up to the fetch two samples ahead
    if (!started.tryAcquire(want, 60'000)) overlapped = false;
    taken += want;
  };
  pictures.subjectXAt = [](double s) { return s < 3 ? 0.2 : s < 5 ? 0.8 : 0.3; };
  Service service(pictures.analyses());
  service.analyze(clip(0, 6), 0, 6, 1);
  ASSERT_TRUE(waitDone(service));
  EXPECT_TRUE(overlapped.load());
  EXPECT_EQ(pictures.requested, (QList<double>{0, 1, 2, 3, 4, 5}));
  const QList<Service::CropSegment>& s = service.cropSegments();
  ASSERT_EQ(s.size(), 3);
  EXPECT_EQ(std::tuple(s[0].startTime, s[1].startTime, s[2].startTime, s[2].endTime), std::tuple(0.0, 3.0, 5.0, 6.0));
  EXPECT_NEAR(s[0].centerX, 0.2, 0.01);
  EXPECT_NEAR(s[1].centerX, 0.8, 0.01);
  EXPECT_NEAR(s[2].centerX, 0.3, 0.01);
}

TEST_F(SmartCropAnalysisTest, FramesWithoutSubjectAreCentred) {
  // Every frame either fails (negative x: no picture) or shows no subject.
  pictures.subjectXAt = [](double s) { return s < 3 ? -1.0 : 0.5; };
  Service service(pictures.analyses());
  service.analyze(clip(0, 6), 0, 6, 1);
  ASSERT_TRUE(waitDone(service));
  ASSERT_EQ(service.cropSegments().size(), 1);
  const Service::CropSegment& s = service.cropSegments()[0];
  EXPECT_EQ(std::tuple(s.centerX, s.centerY, s.subjectMinX, s.subjectMaxX, s.subjectMinY, s.subjectMaxY),
            std::tuple(0.5, 0.5, 0.0, 1.0, 0.0, 1.0));
  EXPECT_FALSE(service.error());
}

TEST_F(SmartCropAnalysisTest, ServiceGoneMidRunDropsTheResult) {
  QSemaphore fetching, release;
  pictures.onFetch = [&](int) {
    fetching.release();
    release.acquire();
  };
  auto service = std::make_unique<Service>(pictures.analyses());
  service->analyze(clip(0, 10), 0, 10, 1);
  fetching.acquire();  // the worker is inside the first fetch
  service.reset();
  release.release(100);
  test::advance(*clock, std::chrono::milliseconds(0));
  backgroundPool()->waitForDone();
  test::drainEvents();
  EXPECT_EQ(pictures.fetches.load(), 1);
  EXPECT_TRUE(log.startingWith(QStringLiteral("📐")).isEmpty());
}

class SmartCropImageTest : public SmartCropAnalysisTest {
 protected:
  QTemporaryDir dir;
  // A still whose colour tells the fake heat map what to answer.
  QUrl still(const QString& name, QColor colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return QUrl::fromLocalFile(path);
  }
  Service::Analyses fakeAnalyses() {
    Service::Analyses a = pictures.analyses();
    // Red: a hot cell on the right; green: hot in the middle (dead zone); blue: no map at all.
    a.heatMap = [](const QImage& image) -> MediaResult<std::optional<vision::SaliencyHeatMap>> {
      const QColor c = image.pixelColor(0, 0);
      vision::SaliencyHeatMap m{4, 4, 16, std::vector<float>(16, 0.0f)};
      if (c.red() > 200) m.cells[1 * 4 + 3] = 1.0f;
      else if (c.green() > 200) m.cells[1 * 4 + 1] = m.cells[3 * 4 + 3] = 1.0f;
      else return std::optional<vision::SaliencyHeatMap>();
      return std::optional<vision::SaliencyHeatMap>(std::move(m));
    };
    a.subjectBox = [](const QImage& image) -> std::optional<QRectF> {
      if (image.pixelColor(0, 0).green() > 200) return QRectF(0.1, 0.2, 0.2, 0.4);
      return std::nullopt;
    };
    return a;
  }
};

TEST_F(SmartCropImageTest, OneSegmentPerImageWithItsOwnTimes) {
  const QList<Service::ImageItem> items = {
      {still(QStringLiteral("a.png"), Qt::red), 0, 4},
      {still(QStringLiteral("b.png"), Qt::red), 4, 7},             // same place: still its own segment
      {still(QStringLiteral("c.png"), Qt::green), 7, 9},           // dead zone: the subject box
      {still(QStringLiteral("d.png"), Qt::blue), 9, 12},           // nothing: centred
      {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png"))), 12, 13},  // unreadable: centred
  };
  Service service(fakeAnalyses());
  QList<double> progress;
  QObject::connect(&service, &Service::progressChanged, [&] { progress.append(service.progress()); });
  service.analyzeImages(items);
  EXPECT_TRUE(service.isAnalyzing());
  ASSERT_TRUE(waitDone(service));
  const QList<Service::CropSegment>& s = service.cropSegments();
  ASSERT_EQ(s.size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i].startTime, items[i].startTime);
    EXPECT_EQ(s[i].endTime, items[i].endTime);
  }
  EXPECT_DOUBLE_EQ(s[0].centerX, 3.0 / 4);
  EXPECT_DOUBLE_EQ(s[0].centerY, 1.0 - 1.0 / 4);
  EXPECT_DOUBLE_EQ(s[0].subjectMinX, 0.75);
  EXPECT_DOUBLE_EQ(s[0].subjectMinY, 0.5);
  EXPECT_DOUBLE_EQ(s[0].subjectMaxY, 0.75);
  EXPECT_DOUBLE_EQ(s[1].centerX, 0.75);
  EXPECT_DOUBLE_EQ(s[2].centerX, 0.2);
  EXPECT_DOUBLE_EQ(s[2].centerY, 0.4);
  EXPECT_DOUBLE_EQ(s[2].subjectMaxY, 0.6);
  for (int i : {3, 4}) EXPECT_EQ(std::tuple(s[i].centerX, s[i].subjectMinX, s[i].subjectMaxX), std::tuple(0.5, 0.0, 1.0));
  EXPECT_EQ(progress, (QList<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
  EXPECT_EQ(log.startingWith(QStringLiteral("📐")), QStringList{QStringLiteral("📐 SmartCrop: Analyzed 5 images → 5 segments")});
}

TEST_F(SmartCropImageTest, EmptyListAndCancel) {
  Service service(fakeAnalyses());
  service.analyzeImages({});
  EXPECT_FALSE(service.isAnalyzing());
  EXPECT_EQ(service.error(), QStringLiteral("No image tracks to analyze."));
  EXPECT_TRUE(log.lines().isEmpty());

  CancelToken cancel;
  cancel.cancel();
  service.analyzeImages({{still(QStringLiteral("a.png"), Qt::red), 0, 4}, {still(QStringLiteral("b.png"), Qt::red), 4, 8}}, cancel);
  ASSERT_TRUE(waitDone(service));
  EXPECT_FALSE(service.error());
  EXPECT_TRUE(service.cropSegments().isEmpty());
  EXPECT_EQ(log.startingWith(QStringLiteral("📐")), QStringList{QStringLiteral("📐 SmartCrop: Analyzed 2 images → 0 segments")});
}

// --- Real pictures -------------------------------------------------------------------------------

TEST_F(SmartCropAnalysisTest, MadeClipSubjectMovesLeftToRight) {
  if (!test::haveFfmpeg()) GTEST_SKIP() << "needs ffmpeg";
  QTemporaryDir dir;
  // A grey field with a bright square on the left for 5 s, then on the right.
  const QString path = test::makeMedia(dir.filePath(QStringLiteral("moving.mp4")),
      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=0x303030:s=640x360:d=10:r=10"),
       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=0xF0E060:s=110x110:d=10:r=10"),
       QStringLiteral("-filter_complex"), QStringLiteral("[0][1]overlay=x='if(lt(t,5),60,470)':y=125:eval=frame,format=yuv420p"),
       QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("10")});
  ASSERT_FALSE(path.isEmpty());
  const auto asset = Asset::createForPath(path);
  Service service;  // the platform's frames and detectors
  service.analyze(Service::VideoClip{asset, 0, 10, 0, 1}, 0, 10, 1);
  ASSERT_TRUE(waitDone(service, std::chrono::minutes(10)));
  const QList<Service::CropSegment>& s = service.cropSegments();
  ASSERT_GE(s.size(), 2);
  bool boundaryNearFive = false;
  for (qsizetype i = 1; i < s.size(); ++i) boundaryNearFive |= s[i].startTime >= 4 && s[i].startTime <= 6;
  EXPECT_TRUE(boundaryNearFive);
  EXPECT_LT(s.first().centerX, 0.4);
  EXPECT_GT(s.last().centerX, 0.6);
  EXPECT_EQ(s.last().endTime, 10);
}

TEST_F(SmartCropImageTest, MadeStillsFollowTheirSubjects) {
  // Real saliency: a bright disc on a dark field, once near the left, once near the right.
  auto made = [&](const QString& name, double x) {
    QImage image(480, 270, QImage::Format_RGB32);
    image.fill(QColor(30, 30, 36));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(250, 220, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(x * 480, 135), 40, 40);
    p.end();
    image.save(dir.filePath(name));
    return QUrl::fromLocalFile(dir.filePath(name));
  };
  Service service;
  service.analyzeImages({{made(QStringLiteral("left.png"), 0.2), 0, 3}, {made(QStringLiteral("right.png"), 0.8), 3, 5}});
  ASSERT_TRUE(waitDone(service));
  const QList<Service::CropSegment>& s = service.cropSegments();
  ASSERT_EQ(s.size(), 2);
  EXPECT_EQ(std::pair(s[0].startTime, s[0].endTime), std::pair(0.0, 3.0));
  EXPECT_EQ(std::pair(s[1].startTime, s[1].endTime), std::pair(3.0, 5.0));
  EXPECT_LT(s[0].centerX, 0.35);
  EXPECT_GT(s[1].centerX, 0.65);
}

}  // namespace smart_crop_service_test
}  // namespace tovalen
