// Composition tracks that show the same pictures (a clip stacked over copies of itself) are read
// once: the compositor gets one decoded picture for all of them, in playback and offline, while
// a track of the same file at other source times is read on its own.
#include "platform/av/composition_renderer.h"
#include "platform/av/playback_pipeline.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace tovalen {
namespace {

using namespace std::chrono_literals;

MediaTime tenths(int64_t v) { return MediaTime::make(v, 10); }
MediaTime sec(int64_t v) { return MediaTime::make(v, 1); }

// Keeps what each request was given: per track, the first byte of its picture and the counting
// frame it shows; draws black.
class RecordingCompositor : public VideoCompositing {
 public:
  struct Source {
    const uint8_t* pixels = nullptr;
    int shown = -1;
  };
  void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) override {
    std::map<int32_t, Source> seen;
    for (int32_t id : request->videoCompositionInstruction()->requiredSourceTrackIDs.value_or(std::vector<int32_t>{})) {
      if (std::optional<Frame> f = request->sourceFrameByTrackID(id)) {
        const uint8_t* centre = f->constScanLine(f->height() / 2) + 4 * (f->width() / 2);
        seen[id] = Source{f->constData(), test::countingFrame(centre, true).value_or(-1)};
      }
    }
    std::optional<Frame> out = request->renderContext().newPixelBuffer();
    if (!out) out = Frame::allocate(request->renderContext().size().width(), request->renderContext().size().height());
    std::memset(out->data(), 0, size_t(out->stride()) * size_t(out->height()));
    {
      // Keyed by the frame's index: the pipeline's two render threads may finish out of order.
      std::lock_guard lock(mutex);
      requests[int(std::lround(request->compositionTime().seconds() * 10))] = std::move(seen);
    }
    changed.notify_all();
    request->finishWithComposedVideoFrame(std::move(*out));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, std::map<int32_t, Source>> requests;
};

class SharedLanesTest : public test::MediaFileTest {
 protected:
  void SetUp() override {
    MediaFileTest::SetUp();
    TOVALEN_REQUIRE_FFMPEG();
    const QString file = test::makeCountingClip(path("count.mp4"), 3, 10);
    ASSERT_FALSE(file.isEmpty());
    asset = Asset::createForPath(file);
    auto tracks = asset->tracks(MediaType::Video);
    ASSERT_TRUE(tracks.ok() && !tracks->empty());
    // Two lanes play 1 s to 2 s of the file from 0; a third plays 0 s to 1 s of it.
    for (int i = 0; i < 3; ++i) {
      MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
      ASSERT_FALSE(lane->insertTimeRange({i < 2 ? sec(1) : MediaTime::zero(), sec(1)}, *asset, tracks->front(), MediaTime::zero()));
      lanes.push_back(lane->trackID());
    }
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), sec(1)};
    instruction->requiredSourceTrackIDs = lanes;
    video.customVideoCompositorClass = [this] { return compositor; };
    video.renderSize = QSize(64, 48);
    video.frameDuration = tenths(1);
    video.instructions = {instruction};
  }
  // Frame K of a request: the two copies share one picture of frame 10 + K, the third shows K.
  void expectShared(const std::map<int32_t, RecordingCompositor::Source>& seen, int k) {
    ASSERT_EQ(seen.size(), 3u) << "frame " << k;
    EXPECT_EQ(seen.at(lanes[0]).pixels, seen.at(lanes[1]).pixels) << "frame " << k << " was decoded twice";
    EXPECT_NE(seen.at(lanes[0]).pixels, seen.at(lanes[2]).pixels) << "frame " << k;
    EXPECT_EQ(seen.at(lanes[0]).shown, 10 + k);
    EXPECT_EQ(seen.at(lanes[1]).shown, 10 + k);
    EXPECT_EQ(seen.at(lanes[2]).shown, k);
  }

  std::shared_ptr<Asset> asset;
  MutableComposition composition;
  std::vector<int32_t> lanes;
  std::shared_ptr<RecordingCompositor> compositor = std::make_shared<RecordingCompositor>();
  VideoComposition video;
};

TEST_F(SharedLanesTest, OfflineRenderingReadsTracksShowingTheSamePicturesOnce) {
  CompositionRenderer renderer(std::make_shared<Composition>(composition), std::make_shared<VideoComposition>(video), nullptr);
  const MediaSource pull = renderer.videoSource();
  for (int k = 0; k < 10; ++k) {
    MediaPull next = pull();
    ASSERT_TRUE(std::holds_alternative<Frame>(next)) << "frame " << k;
  }
  ASSERT_EQ(compositor->requests.size(), 10u);
  for (int k = 0; k < 10; ++k) expectShared(compositor->requests[k], k);
}

TEST_F(SharedLanesTest, PlaybackDecodesTracksShowingTheSamePicturesOnce) {
  auto item = std::make_shared<PlayerItem>(composition);
  item->setVideoComposition(video);
  PlaybackPipelineSettings settings;
  settings.item = item;
  settings.compositor = compositor;
  PlaybackPipeline pipeline(settings);
  {
    std::unique_lock lock(compositor->mutex);
    ASSERT_TRUE(compositor->changed.wait_for(lock, 60s, [&] {
      for (int k = 0; k < 6; ++k)
        if (!compositor->requests.count(k)) return false;
      return true;
    }));
  }
  pipeline.cancel();
  std::lock_guard lock(compositor->mutex);
  for (int k = 0; k < 6; ++k) expectShared(compositor->requests[k], k);
}

}  // namespace
}  // namespace tovalen
