/*
 * Renders small compositions through CompositionRenderer and compares the frames and samples that
 * come out with values worked out from the timeline. A typical test builds a lane from generated
 * clips, wraps it with a 64x48, 10 fps video composition, drains the pull sources to their end and
 * then checks contents and counts. Counting clips carry their frame number in the picture, so a
 * centre pixel tells which source frame was drawn; sine clips let audio be judged by level and
 * zero crossings. The remaining tests cover failure, cancellation from another thread and feeding
 * a writer.
 */
#include "platform/av/composition_renderer.h"

#include "copying_compositor.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/writer_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

using namespace tovalen;
using tovalen::test::CopyingCompositor;
using tovalen::test::countingFrame;
using tovalen::test::probeEntry;

namespace {

// Matches the frame duration of 1/10 s used below, so tenths(k) is the start of output frame k.
MediaTime tenths(int64_t v) { return MediaTime::make(v, 10); }
MediaTime sec(int64_t v) { return MediaTime::make(v, 1); }

// One instruction over all of RANGE that requires TRACKS.
std::shared_ptr<const VideoCompositionInstruction> instructionFor(const MediaTimeRange& range, std::vector<int32_t> tracks) {
  auto i = std::make_shared<VideoCompositionInstruction>();
  i->timeRange = range;
  i->requiredSourceTrackIDs = std::move(tracks);
  return i;
}

// The compositor is given as a factory, so a test can pass a lambda that hands out an instance it
// keeps hold of.
std::shared_ptr<VideoComposition> videoCompositionOf(std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions,
                                                     VideoCompositorClass compositor = [] { return std::make_shared<CopyingCompositor>(); }) {
  auto vc = std::make_shared<VideoComposition>();
  vc->customVideoCompositorClass = std::move(compositor);
  // CopyingCompositor copies rows without scaling, reading this width and height from the source
  // frame, so the source frames must be at least this large.
  vc->renderSize = QSize(64, 48);
  vc->frameDuration = tenths(1);
  vc->instructions = std::move(instructions);
  return vc;
}

// Steps 4 bytes per pixel: in a 64x48 frame this is row 24, byte 128.
const uint8_t* middle(const Frame& f) { return f.constScanLine(f.height() / 2) + 4 * (f.width() / 2); }

// "grey 12", "tinted 3" or "black" (or "other"), for the centre pixel of F.
std::string shown(const Frame& f) {
  const uint8_t* p = middle(f);
  // The grey reading is tried before the tinted one, and black comes after both, so a frame counts
  // as black when countingFrame finds no number in either mode.
  if (auto n = countingFrame(p, true)) return "grey " + std::to_string(*n);
  if (auto n = countingFrame(p, false)) return "tinted " + std::to_string(*n);
  if (p[0] < 4 && p[1] < 4 && p[2] < 4) return "black";
  // The raw bytes go into the text so that a failed comparison shows what was drawn.
  return "other " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// Calls EACH with every T that PULL yields until the end (the test fails on an error).
template <class T, class Each>
void pullAll(const MediaSource& pull, Each each) {
  // The end and the error are ruled out first because std::get throws if the variant holds another
  // type. ADD_FAILURE does not abort the test, so the caller goes on with what was gathered so
  // far; callers therefore assert the count before they index.
  for (;;) {
    MediaPull next = pull();
    if (std::holds_alternative<MediaSourceEnd>(next)) return;
    if (auto* e = std::get_if<MediaError>(&next)) return ADD_FAILURE() << e->description.toStdString();
    each(std::get<T>(next));
  }
}

// Every frame of R until its end.
std::vector<Frame> allFrames(CompositionRenderer& r) {
  // Holding on to all frames at once also puts pressure on the compositor's buffer pool, which
  // CopyingCompositor answers by allocating a frame of its own.
  std::vector<Frame> frames;
  pullAll<Frame>(r.videoSource(), [&](const Frame& f) { frames.push_back(f); });
  return frames;
}

// Every sample of R's first channel until its end.
std::vector<float> allSamples(CompositionRenderer& r, int* buffers = nullptr) {
  std::vector<float> samples;
  pullAll<AudioBuffer>(r.audioSource(), [&](const AudioBuffer& b) {
    // The number of samples gathered so far is the expected start of this buffer, so a gap or
    // overlap between buffers fails here. After one buffer of 1024 frames, the next must start at
    // 1024/48000 s.
    EXPECT_EQ(b.presentationTime, MediaTime::make(static_cast<int64_t>(samples.size()), b.sampleRate));
    // Samples are read as interleaved floats in the first plane: frame i of channel 0 sits at
    // index i * channelCount.
    const auto* s = reinterpret_cast<const float*>(b.planes.front().constData());
    for (int i = 0; i < b.frameCount; ++i) samples.push_back(s[i * b.channelCount]);
    if (buffers) ++*buffers;
  });
  return samples;
}

// The caller must keep from + count within the vector and count above zero, as neither is checked
// here.
double rms(const std::vector<float>& s, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(count));
}

class CompositionRendererTest : public tovalen::test::MediaFileTest {
 protected:
  void SetUp() override {
    MediaFileTest::SetUp();
    TOVALEN_REQUIRE_FFMPEG();
  }
  // An asset of FILE and its first track of TYPE.
  std::pair<std::shared_ptr<Asset>, AssetTrack> source(const QString& file, MediaType type) {
    // ASSERT macros return void and cannot be used in a function that returns a value, hence
    // EXPECT in this helper.
    EXPECT_FALSE(file.isEmpty()) << "the fixture could not be made";
    auto asset = Asset::createForPath(file);
    auto tracks = asset->tracks(type);
    EXPECT_TRUE(tracks.ok() && !tracks.value().empty()) << file.toStdString();
    return {asset, tracks.value().front()};
  }
  // A counting clip of SECONDS at 10 fps (grey or tinted) and its video track.
  std::pair<std::shared_ptr<Asset>, AssetTrack> countingSource(int seconds, bool grey = true) {
    return source(tovalen::test::makeCountingClip(path(grey ? "grey.mp4" : "tinted.mp4"), seconds, 10, grey), MediaType::Video);
  }
  // A renderer of COMPOSITION through one instruction over RANGE that requires LANE.
  static std::unique_ptr<CompositionRenderer> laneRenderer(const Composition& composition, const CompositionTrack* lane,
                                                           const MediaTimeRange& range) {
    // No audio mix is passed. The instruction names the lane's track ID, which is how the
    // compositor learns which source frame to ask for.
    return std::make_unique<CompositionRenderer>(std::make_shared<Composition>(composition),
                                                 videoCompositionOf({instructionFor(range, {lane->trackID()})}), nullptr);
  }
};

}  // namespace

// Proves the mapping from output time to source frame across two clips and a gap, first by pulling
// in order and then by random access on the same renderer.
TEST_F(CompositionRendererTest, EachFrameShowsTheSourceFrameOfItsTimeAndBlackInAGap) {
  auto [a, aTrack] = countingSource(4, true);
  auto [b, bTrack] = countingSource(4, false);

  // Grey frames 10-19 from 0 s, nothing from 1 s, tinted frames 0-9 from 1.5 s.
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  // Edits return an optional error, so a false value means that the edit was accepted.
  ASSERT_FALSE(lane->insertTimeRange({sec(1), sec(1)}, *a, aTrack, MediaTime::zero()));
  ASSERT_FALSE(lane->insertEmptyTimeRange({sec(1), tenths(5)}));
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(1)}, *b, bTrack, tenths(15)));
  // 2.5 s at 0.1 s a frame gives 25 frames, starting at 0.0 s and ending with the one at 2.4 s.
  auto renderer = laneRenderer(composition, lane, {MediaTime::zero(), tenths(25)});
  const std::vector<Frame> frames = allFrames(*renderer);
  ASSERT_EQ(frames.size(), 25u);
  for (int k = 0; k < 25; ++k) {
    // Frame 3 is 0.3 s into a clip cut from 1 s, so it shows grey 13; frame 12 falls in the gap;
    // frame 17 is 0.2 s after the tinted clip starts at 1.5 s, so it shows tinted 2.
    const std::string expected = k < 10 ? "grey " + std::to_string(10 + k) : k < 15 ? "black" : "tinted " + std::to_string(k - 15);
    EXPECT_EQ(shown(frames[k]), expected) << "frame " << k;
    EXPECT_EQ(frames[k].pts(), tenths(k));
    EXPECT_EQ(frames[k].size(), QSize(64, 48));
  }

  // Still-frame grabs at any time, forwards and backwards.
  struct Grab {
    int64_t tenth;
    const char* expected;
  };
  // The order jumps back and forth on purpose, and the video source has already reached its end,
  // so a grab must not depend on where pulling stopped. The one at 2.4 s is the last frame of the
  // timeline: 2.4 - 1.5 = 0.9 s, tinted 9.
  for (const Grab& g : {Grab{17, "tinted 2"}, Grab{3, "grey 13"}, Grab{12, "black"}, Grab{24, "tinted 9"}, Grab{0, "grey 10"}}) {
    auto frame = renderer->frameAtTime(tenths(g.tenth));
    ASSERT_TRUE(frame.ok()) << frame.error().description.toStdString();
    EXPECT_EQ(shown(frame.value()), g.expected) << g.tenth;
  }
}

TEST_F(CompositionRendererTest, AScaledSegmentPlaysItsSourceFasterOrSlower) {
  auto [a, aTrack] = countingSource(4);
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  // Rate 2: all four seconds over two; then frames 0-4 at rate 0.5 over one second.
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(4)}, *a, aTrack, MediaTime::zero()));
  // Scaling comes before the second insert because it moves the end of the track from 4 s to 2 s.
  // Inserting at 2 s first would split the clip instead of appending to it.
  ASSERT_FALSE(lane->scaleTimeRange({MediaTime::zero(), sec(4)}, sec(2)));
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), tenths(5)}, *a, aTrack, sec(2)));
  ASSERT_FALSE(lane->scaleTimeRange({sec(2), tenths(5)}, sec(1)));
  const std::vector<Frame> frames = allFrames(*laneRenderer(composition, lane, {MediaTime::zero(), sec(3)}));
  ASSERT_EQ(frames.size(), 30u);
  // At rate 2, frame 7 at 0.7 s reads the source at 1.4 s, which is grey 14.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(shown(frames[k]), "grey " + std::to_string(2 * k)) << "frame " << k;
  // At rate 0.5 a source frame is shown twice. Frame 23 is 0.3 s into the segment and reads the
  // source at 0.15 s, still within frame 1, so the division rounds down.
  for (int k = 20; k < 30; ++k) EXPECT_EQ(shown(frames[k]), "grey " + std::to_string((k - 20) / 2)) << "frame " << k;
}

TEST_F(CompositionRendererTest, TimesWithoutAnInstructionAreBlackAndATimeRangeIsRespected) {
  auto [a, aTrack] = countingSource(2);
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(2)}, *a, aTrack, MediaTime::zero()));
  // The lane has media until 2 s but the instruction stops at 1 s, so black after that point comes
  // from the missing instruction and not from a gap in the track.
  auto renderer = laneRenderer(composition, lane, {MediaTime::zero(), sec(1)});
  // The range runs from 0.8 s to 1.2 s, straddling the end of the instruction: two frames inside
  // it and two after it. It is set before the first pull.
  renderer->setTimeRange({tenths(8), tenths(4)});
  const std::vector<Frame> frames = allFrames(*renderer);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(shown(frames[0]), "grey 8");
  EXPECT_EQ(shown(frames[1]), "grey 9");
  EXPECT_EQ(shown(frames[2]), "black");
  // Times stay on the composition's clock: the last frame is at 1.1 s, not at 0.3 s from the start
  // of the range.
  EXPECT_EQ(frames[3].pts(), tenths(11));
}

TEST_F(CompositionRendererTest, AFadedClipIsAudibleAtTheLevelsOfItsRamps) {
  auto [asset, track] = source(tovalen::test::makeSineClip(path("tone.wav"), 5, 0.5), MediaType::Audio);
  // A clip of 4 s at volume 0.5 with fades of 1 s, placed at 0.5 s, and a silent track 5 s long.
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Audio);
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(4)}, *asset, track, tenths(5)));
  // The clip ends at 4.5 s. This track stretches the composition to 5 s, so there is silence to
  // check after the clip as well as before it.
  ASSERT_FALSE(composition.addMutableTrack(MediaType::Audio)->insertEmptyTimeRange({MediaTime::zero(), sec(5)}));
  AudioMixInputParameters params(lane->trackID());
  // The ramps are added out of time order, the level part from 1.5 s to 3.5 s before the fades on
  // either side, so the result must not depend on the order of the calls.
  params.setVolumeRamp(0.5f, 0.5f, {tenths(15), sec(2)});
  params.setVolumeRamp(0.0f, 0.5f, {tenths(5), sec(1)});
  params.setVolumeRamp(0.5f, 0.0f, {tenths(35), sec(1)});
  auto mix = std::make_shared<AudioMix>();
  mix->setInputParameters({params});

  CompositionRenderer renderer(std::make_shared<Composition>(composition), nullptr, mix);
  int buffers = 0;
  const std::vector<float> samples = allSamples(renderer, &buffers);
  ASSERT_EQ(samples.size(), 5u * 48000);
  // Rounds up to count the short last buffer: 240000 samples fill 234 buffers of 1024 and leave
  // 384 for a 235th.
  EXPECT_EQ(buffers, (5 * 48000 + 1023) / 1024);

  // RMS over 50 ms windows against the ramp: a sine of peak 0.5 has an RMS of 0.5 / sqrt(2) at
  // full volume, times the RMS of the volume over the window.
  constexpr size_t kWindow = 2400;
  for (size_t w = 0; w + kWindow <= samples.size(); w += kWindow) {
    double g2 = 0;
    for (size_t i = w; i < w + kWindow; ++i) {
      // The gain comes from the mix itself, so this checks that the renderer applies what
      // volumeAtTime reports, sample by sample.
      const double g = mix->volumeAtTime(lane->trackID(), MediaTime::make(static_cast<int64_t>(i), 48000));
      // The clip covers samples 24000 to 216000, that is 0.5 s to 4.5 s. Outside it silence is
      // expected whatever the volume is there.
      const bool inClip = i >= 24000 && i < 4.5 * 48000;
      g2 += inClip ? g * g : 0.0;
    }
    const double expected = 0.5 / std::sqrt(2.0) * std::sqrt(g2 / kWindow);
    // The fixed 0.01 leaves some room in silent windows, where the relative part is zero. On the
    // level part the expected value is about 0.177, so the tolerance is about 0.015.
    EXPECT_NEAR(rms(samples, w, kWindow), expected, 0.01 + 0.03 * expected) << "window at " << double(w) / 48000 << " s";
  }
}

TEST_F(CompositionRendererTest, AScaledAudioSegmentKeepsItsPitch) {
  auto [asset, track] = source(tovalen::test::makeSineClip(path("tone.wav"), 4, 0.5), MediaType::Audio);
  // Both directions are needed: the same 4 s of source are squeezed into 2 s and stretched to 8 s.
  for (const int seconds : {2, 8}) {  // twice and half as fast
    SCOPED_TRACE(testing::Message() << "4 s played in " << seconds << " s");
    MutableComposition composition;
    MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Audio);
    ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(4)}, *asset, track, MediaTime::zero()));
    ASSERT_FALSE(lane->scaleTimeRange({MediaTime::zero(), sec(4)}, sec(seconds)));
    CompositionRenderer renderer(std::make_shared<Composition>(composition), nullptr, nullptr);
    const std::vector<float> samples = allSamples(renderer);
    ASSERT_EQ(samples.size(), size_t(seconds) * 48000);
    // The middle second: still a 1 kHz tone (2000 zero crossings a second) at its level.
    const size_t middle = size_t(seconds) * 24000 - 24000;
    // Plain resampling would shift the tone with the speed and give about 4000 crossings at double
    // speed or 1000 at half speed, far outside the tolerance of 40.
    int crossings = 0;
    for (size_t i = middle + 1; i < middle + 48000; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    EXPECT_NEAR(crossings, 2000, 40);
    EXPECT_NEAR(rms(samples, middle, 48000), 0.5 / std::sqrt(2.0), 0.05);
  }
}

TEST_F(CompositionRendererTest, ATimelineOfOnlyASilentTrackRendersSilenceAndBlack) {
  MutableComposition composition;
  ASSERT_FALSE(composition.addMutableTrack(MediaType::Audio)->insertEmptyTimeRange({MediaTime::zero(), sec(1)}));
  // There are no instructions at all, yet the composition's length of 1 s still yields ten frames.
  CompositionRenderer renderer(std::make_shared<Composition>(composition), videoCompositionOf({}), nullptr);
  const std::vector<Frame> frames = allFrames(renderer);
  ASSERT_EQ(frames.size(), 10u);
  for (const Frame& f : frames) EXPECT_EQ(shown(f), "black");
  // The video side has already been drained, so the audio side must keep a position of its own.
  const std::vector<float> samples = allSamples(renderer);
  ASSERT_EQ(samples.size(), 48000u);
  // The comparison is exact: silence has to be true zeros, not merely quiet.
  EXPECT_EQ(rms(samples, 0, samples.size()), 0.0);

  // An empty composition has nothing to render.
  CompositionRenderer empty(std::make_shared<Composition>(), videoCompositionOf({}), nullptr);
  // Zero length is an ordinary end on both sides, not an error.
  EXPECT_TRUE(std::holds_alternative<MediaSourceEnd>(empty.nextVideoFrame()));
  EXPECT_TRUE(std::holds_alternative<MediaSourceEnd>(empty.nextAudioBuffer()));
}

TEST_F(CompositionRendererTest, AMissingSourceFailsTheRenderingWithItsError) {
  MutableComposition composition;
  // The track is described by hand because there is no file to read one from.
  AssetTrack track;
  track.trackID = 1;
  track.mediaType = MediaType::Video;
  auto missing = Asset::createForPath(path("missing.mp4"));
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  // The insert succeeds although the file does not exist; the problem surfaces at the first pull.
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(1)}, *missing, track, MediaTime::zero()));
  auto renderer = laneRenderer(composition, lane, {MediaTime::zero(), sec(1)});
  MediaPull first = renderer->nextVideoFrame();
  ASSERT_TRUE(std::holds_alternative<MediaError>(first));
  EXPECT_EQ(std::get<MediaError>(first).code, MediaError::FileNotFound);
  EXPECT_TRUE(std::holds_alternative<MediaError>(renderer->nextVideoFrame())) << "a failure stays";

  CompositionRenderer noVideo(std::make_shared<Composition>(composition), nullptr, nullptr);
  // Without a video composition, asking for video gives an error and not an end, so a caller
  // cannot mistake it for an empty timeline.
  EXPECT_TRUE(std::holds_alternative<MediaError>(noVideo.nextVideoFrame()));
}

TEST_F(CompositionRendererTest, CancelStopsBothSidesAndReleasesAWaitForTheCompositor) {
  auto [a, aTrack] = countingSource(1);
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), sec(1)}, *a, aTrack, MediaTime::zero()));

  // A compositor that keeps its requests and finishes them on another thread only when asked
  // to cancel them; the renderer is cancelled while it waits for the first one.
  struct KeepingCompositor : VideoCompositing {
    // Set after construction, because the renderer needs the compositor's factory before it can
    // exist itself.
    CompositionRenderer* renderer = nullptr;
    std::thread canceller;
    // Destroying a std::thread that is still joinable terminates the program, so it is joined
    // first.
    ~KeepingCompositor() override {
      if (canceller.joinable()) canceller.join();
    }
    void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest>) override {
      // The request is left unfinished and cancel() runs on another thread, since the test's own
      // thread is inside nextVideoFrame(). Assigning over a joinable thread would also terminate
      // the program, so this compositor suits a test that starts a single request.
      canceller = std::thread([this] { renderer->cancel(); });
    }
  };
  auto keeping = std::make_shared<KeepingCompositor>();
  CompositionRenderer renderer(std::make_shared<Composition>(composition),
                               videoCompositionOf({instructionFor({MediaTime::zero(), sec(1)}, {lane->trackID()})},
                                                  [keeping] { return keeping; }),
                               nullptr);
  // Must happen before the first pull, which is what starts a request and so uses the pointer.
  keeping->renderer = &renderer;
  MediaPull pull = renderer.nextVideoFrame();
  ASSERT_TRUE(std::holds_alternative<MediaError>(pull));
  EXPECT_EQ(std::get<MediaError>(pull).code, MediaError::Cancelled);
  EXPECT_TRUE(renderer.isCancelled());
  // Cancelling counts for the whole renderer: audio reports it too, although the cancel arrived
  // during a video pull.
  MediaPull audio = renderer.nextAudioBuffer();
  ASSERT_TRUE(std::holds_alternative<MediaError>(audio));
  EXPECT_EQ(std::get<MediaError>(audio).code, MediaError::Cancelled);
}

// Takes the pull sources through to an encoded file and checks it with a probe.
TEST_F(CompositionRendererTest, ItFeedsAWriterThroughAPump) {
  auto [v, vTrack] = countingSource(2);
  auto [s, sTrack] = source(tovalen::test::makeSineClip(path("tone.wav"), 2, 0.5), MediaType::Audio);
  MutableComposition composition;
  MutableCompositionTrack* video = composition.addMutableTrack(MediaType::Video);
  ASSERT_FALSE(video->insertTimeRange({MediaTime::zero(), sec(2)}, *v, vTrack, MediaTime::zero()));
  ASSERT_FALSE(composition.addMutableTrack(MediaType::Audio)->insertTimeRange({MediaTime::zero(), sec(2)}, *s, sTrack, MediaTime::zero()));
  auto renderer = laneRenderer(composition, video, {MediaTime::zero(), sec(2)});
  const QString out = path("out.mp4");
  auto w = tovalen::test::startedWriter(out, tovalen::test::h264Settings(64, 48, 10), true);
  MediaPump pump;
  // Both lanes pull from the same renderer, one through its video side and one through its audio
  // side.
  pump.addLane(w.video, renderer->videoSource(), QStringLiteral("test.video"));
  pump.addLane(w.audio, renderer->audioSource(), QStringLiteral("test.audio"));
  const auto error = pump.run(w.writer);
  ASSERT_FALSE(error) << error->description.toStdString();
  // Two seconds at 10 fps make 20 frames, so a frame dropped or repeated on the way changes the
  // count.
  EXPECT_EQ(probeEntry(out, "v:0", "stream=nb_frames"), "20");
  EXPECT_NEAR(probeEntry(out, "a:0", "stream=duration").toDouble(), 2.0, 0.05);
}
