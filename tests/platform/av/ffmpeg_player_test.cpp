#include "platform/av/ffmpeg_player.h"

#include "copying_compositor.h"
#include "platform/av/asset_reader.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/ogg_fixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace tovalen;
using namespace std::chrono_literals;
using tovalen::test::frameCounterValue;

namespace ffmpeg_player_test {

constexpr int kRate = 48000;

// A player on a manual clock whose silent output lets the test see every slice it plays, taking
// one of SLICE at the end of each period of SLICE.
struct Rig {
  explicit Rig(Clock::Duration period = 10ms) : slice(period) {
    auto out = std::make_unique<SilentAudioOutput>(clock, period);
    output = out.get();
    player = std::make_unique<FFmpegPlayer>(clock, std::move(out));
  }

  // Moves the clock on by SPAN in steps of STEP, each once the player holds what the step plays.
  void run(Clock::Duration span, Clock::Duration step = 5ms) {
    const Clock::Duration end = clock->now() + span;
    while (clock->now() < end) {
      ASSERT_TRUE(player->waitUntilBuffered(20ms, 60s)) << "the player's workers stalled";
      QCoreApplication::processEvents();
      clock->advance(step);
    }
  }

  // Runs the event loop until DONE (the workers post to it); fails after a minute of wall time.
  void runUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "nothing happened for a minute";
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(1ms);
    }
  }

  Clock::Duration slice;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SilentAudioOutput* output = nullptr;
  std::unique_ptr<FFmpegPlayer> player;
};

// The copying compositor, counting the frames it is asked for.
struct CountingCompositor : tovalen::test::CopyingCompositor {
  void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) override {
    ++requests;
    CopyingCompositor::startVideoCompositionRequest(std::move(request));
  }
  std::atomic<int> requests{0};
};

// The number the frame shown by PLAYER carries, or -1.
int shownNumber(const Player& player) {
  const Frame f = player.currentFrame();
  if (f.isNull() || f.width() < 192 || f.height() < 16) return -1;
  return frameCounterValue(f.constData(), f.stride()).value_or(-1);
}

// The RGBA rows of every picture of FILE's first video track, decoded in order from the start.
std::vector<std::vector<uint8_t>> everyPicture(const QString& file) {
  std::vector<std::vector<uint8_t>> pictures;
  auto asset = Asset::createForPath(file);
  auto reader = AssetReader::create(asset);
  if (!reader.ok()) return pictures;
  VideoTrackOutput* output = reader.value()->addVideoOutput(asset->tracks(MediaType::Video).value().front());
  if (!output || !reader.value()->startReading()) return pictures;
  while (auto f = output->copyNextFrame()) {
    std::vector<uint8_t> rows(size_t(f->width()) * 4 * size_t(f->height()));
    for (int y = 0; y < f->height(); ++y) std::memcpy(rows.data() + size_t(y) * f->width() * 4, f->constScanLine(y), size_t(f->width()) * 4);
    pictures.push_back(std::move(rows));
  }
  return pictures;
}

// True when FRAME holds exactly the RGBA rows PICTURE.
bool samePixels(const Frame& frame, const std::vector<uint8_t>& picture) {
  if (frame.isNull() || picture.size() != size_t(frame.width()) * 4 * size_t(frame.height())) return false;
  for (int y = 0; y < frame.height(); ++y)
    if (std::memcmp(frame.constScanLine(y), picture.data() + size_t(y) * frame.width() * 4, size_t(frame.width()) * 4) != 0) return false;
  return true;
}

// Frequency of the first channel of interleaved stereo SAMPLES, from its rising zero crossings.
double frequencyOf(const std::vector<float>& samples) {
  return tovalen::test::toneFrequency(samples, kRate, 0, double(samples.size()) / 2 / kRate, 2);
}

// Records in SHOWNAT when each frame number of a frame-counter clip first showed on RIG's player,
// and in BEEPSAT when the first sample of each beep was played (a slice taken at the end of its
// period was heard over that period).
void watchFramesAndBeeps(Rig& rig, std::map<int, Clock::Duration>& shownAt, std::vector<Clock::Duration>& beepsAt) {
  QObject::connect(rig.player.get(), &Player::frameChanged, [&rig, &shownAt] {
    const int n = shownNumber(*rig.player);
    if (n >= 0 && !shownAt.count(n)) shownAt[n] = rig.clock->now();
  });
  int64_t quietSince = -kRate;  // the sound before the start counts as quiet
  rig.output->setTap([&beepsAt, quietSince, slice = rig.slice](Clock::Duration at, int64_t firstFrame, const float* samples,
                                                                int64_t frames) mutable {
    for (int64_t i = 0; i < frames; ++i) {
      const int64_t n = firstFrame + i;
      if (std::abs(samples[2 * i]) < 0.05f) continue;
      if (n - quietSince >= kRate / 5) beepsAt.push_back(at - slice + std::chrono::nanoseconds(i * 1'000'000'000 / kRate));
      quietSince = n + 1;
    }
  });
}

class FFmpegPlayerTest : public tovalen::test::MediaFileTest {
 protected:
  void SetUp() override {
    MediaFileTest::SetUp();
    TOVALEN_REQUIRE_FFMPEG();
  }

  // An item playing FILE's first video track (drawn by COMPOSITOR, else the copying compositor,
  // at FPS) and its first audio track, from zero for the file's length, SPEED times as fast.
  static std::shared_ptr<PlayerItem> itemOf(const QString& file, int fps, std::shared_ptr<VideoCompositing> compositor = nullptr,
                                            double speed = 1) {
    EXPECT_FALSE(file.isEmpty()) << "the fixture could not be made";
    auto asset = Asset::createForPath(file);
    auto info = asset->probe();
    EXPECT_TRUE(info.ok());
    MutableComposition composition;
    std::vector<int32_t> videoTracks;
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
      auto tracks = asset->tracks(type);
      if (!tracks.ok() || tracks.value().empty()) continue;
      const AssetTrack& source = tracks.value().front();
      MutableCompositionTrack* lane = composition.addMutableTrack(type);
      EXPECT_FALSE(lane->insertTimeRange(source.timeRange, *asset, source, MediaTime::zero()));
      if (speed != 1) {
        const MediaTime length = source.timeRange.duration;
        EXPECT_FALSE(lane->scaleTimeRange({MediaTime::zero(), length}, length.scaledBySpeed(float(speed))));
      }
      if (type == MediaType::Video) videoTracks.push_back(lane->trackID());
    }
    auto item = std::make_shared<PlayerItem>(composition);
    if (!videoTracks.empty()) {
      auto instruction = std::make_shared<VideoCompositionInstruction>();
      instruction->timeRange = {MediaTime::zero(), composition.duration()};
      instruction->requiredSourceTrackIDs = videoTracks;
      VideoComposition vc;
      vc.customVideoCompositorClass = [compositor]() -> std::shared_ptr<VideoCompositing> {
        return compositor ? compositor : std::make_shared<tovalen::test::CopyingCompositor>();
      };
      vc.renderSize = QSize(192, 16);
      vc.frameDuration = MediaTime::make(1, fps);
      vc.instructions = {instruction};
      item->setVideoComposition(vc);
    }
    return item;
  }

  // What a player plays of FILE's sound over SPAN from its start, mixed to mono.
  static std::vector<float> playedMono(const QString& file, Clock::Duration span) {
    Rig rig;
    rig.player->replaceCurrentItem(itemOf(file, 30));
    std::vector<float> played;
    rig.output->setTap([&played](Clock::Duration, int64_t firstFrame, const float* samples, int64_t frames) {
      played.resize(static_cast<size_t>(firstFrame + frames));
      for (int64_t i = 0; i < frames; ++i)
        played[static_cast<size_t>(firstFrame + i)] = (samples[2 * i] + samples[2 * i + 1]) / 2;
    });
    rig.player->play();
    rig.run(span);
    return played;
  }
};

TEST_F(FFmpegPlayerTest, SoundAndPictureStayWithinFortyMillisecondsOverAMinute) {
  Rig rig;
  rig.player->replaceCurrentItem(itemOf(tovalen::test::makeFrameCounterClip(path("count.mov"), 60, 30, true), 30));
  // When each frame number first showed, and when each beep's first sample was played.
  std::map<int, Clock::Duration> shownAt;
  std::vector<Clock::Duration> beepsAt;
  watchFramesAndBeeps(rig, shownAt, beepsAt);
  rig.player->play();
  rig.run(61s);

  EXPECT_EQ(beepsAt.size(), 60u);
  int compared = 0;
  for (size_t k = 0; k < beepsAt.size(); ++k) {
    const auto frame = shownAt.find(int(k) * 30);
    if (frame == shownAt.end()) {
      ADD_FAILURE() << "frame " << k * 30 << " never showed";
      continue;
    }
    const auto apart = std::chrono::abs(frame->second - beepsAt[k]);
    EXPECT_LE(apart, 40ms) << "beep " << k << " and its frame are "
                           << std::chrono::duration<double, std::milli>(apart).count() << " ms apart";
    ++compared;
  }
  EXPECT_EQ(compared, 60);
  EXPECT_GE(shownAt.size(), 1795u) << "frames were skipped";
  EXPECT_EQ(rig.player->droppedFrameCount(), 0);
}

// A clip played slower or faster: each beep is heard within 10 ms of when the picture that goes with
// it first shows. The sound is time-stretched with its pitch kept, and so smeared over the frames
// of the stretch: slowed, the sound in the late part of each frame used to come early, the beeps
// first heard up to 35 ms before their pictures at half speed.
TEST_F(FFmpegPlayerTest, SoundAndPictureStayInStepAtOtherSpeeds) {
  const QString clip = tovalen::test::makeFrameCounterClip(path("count.mov"), 4, 30, true);
  for (const double speed : {0.5, 0.75, 1.5, 2.0}) {
    SCOPED_TRACE(testing::Message() << "at " << speed << "x");
    Rig rig(1ms);  // the sound's clock to the millisecond
    rig.player->replaceCurrentItem(itemOf(clip, 30, nullptr, speed));
    std::map<int, Clock::Duration> shownAt;
    std::vector<Clock::Duration> beepsAt;
    watchFramesAndBeeps(rig, shownAt, beepsAt);
    rig.player->play();
    rig.run(std::chrono::milliseconds(std::lround(4000 / speed)) + 200ms, 1ms);

    // The beeps of seconds 1 to 3 (the first is the item's very start).
    ASSERT_EQ(beepsAt.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
      const auto frame = shownAt.find(k * 30);
      ASSERT_NE(frame, shownAt.end()) << "frame " << k * 30 << " never showed";
      const double apart = std::chrono::duration<double, std::milli>(beepsAt[size_t(k)] - frame->second).count();
      EXPECT_LE(std::abs(apart), 10.0) << "beep " << k << " came " << apart << " ms after its frame";
    }
  }
}

// A 44.1 kHz WAV file, whose channels' places its header leaves unstated, plays at the output's
// 48 kHz in step with ffmpeg's own conversion of it, in every 50 ms window over 20 s.
TEST_F(FFmpegPlayerTest, PcmPlaysInStepWithItsFile) {
  const QString file = tovalen::test::makeMedia(path("noise.wav"), {"-f", "lavfi", "-i", "anoisesrc=d=20:r=44100:a=0.5:seed=7",
                                                                    "-ac", "2", "-c:a", "pcm_s16le"});
  const std::vector<float> played = playedMono(file, 20500ms);

  const std::vector<int> lags = tovalen::test::windowLags(tovalen::test::ffmpegMono(file, kRate), played, kRate);
  ASSERT_GE(lags.size(), 79u);
  const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
  EXPECT_LE(std::max(std::abs(*least), std::abs(*most)), 2) << "lags from " << *least << " to " << *most << " samples";
}

// Ogg Vorbis music, whose demuxer times a frame where Vorbis switches block size 448 samples late
// and the next one where the samples before put it, plays without dropouts: no more flat runs
// where it sounds than ffmpeg's conversion of it at the output's 48 kHz, and in step with it.
TEST_F(FFmpegPlayerTest, OggMusicPlaysWithoutDropouts) {
  const std::vector<QString> files = tovalen::test::makeJitteredSoundFiles(path("jitter"), 6);
  ASSERT_EQ(files.size(), 3u);
  const std::vector<float> played = playedMono(files[0], 6500ms);

  const std::vector<float> reference = tovalen::test::ffmpegMono(files[0], kRate);
  EXPECT_EQ(tovalen::test::flatRuns(played, reference, kRate), tovalen::test::flatRuns(reference, reference, kRate));
  const std::vector<int> lags = tovalen::test::windowLags(reference, played, kRate);
  ASSERT_GE(lags.size(), 23u);
  const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
  EXPECT_LE(std::max(std::abs(*least), std::abs(*most)), 2) << "lags from " << *least << " to " << *most << " samples";
}

// Ogg files joined with `cat` play every link: a 440 Hz link of 44.1 kHz mono, then an 880 Hz one
// of 48 kHz stereo, whose times the demuxer counts at 44.1 kHz. Played from the start, the second
// sounds from 3 s to 6 s; played after seeks into the second link, back into the first and on
// into the second again, each sounds where it belongs.
TEST_F(FFmpegPlayerTest, AChainedOggPlaysEveryLink) {
  using tovalen::test::toneFrequency;
  const QString file = tovalen::test::makeChainedOgg(path("rates.ogg"), {{440, 44100, 1}, {880, 48000, 2}});
  const std::vector<float> played = playedMono(file, 6500ms);
  ASSERT_GE(played.size(), size_t(6 * kRate));
  EXPECT_NEAR(toneFrequency(played, kRate, 1.4, 1.6), 440, 5);
  EXPECT_NEAR(toneFrequency(played, kRate, 4.4, 4.6), 880, 5);
  EXPECT_NEAR(toneFrequency(played, kRate, 5.8, 5.99), 880, 5);

  Rig rig;
  auto item = itemOf(file, 30);
  rig.player->replaceCurrentItem(item);
  rig.runUntil([&] { return item->status() != PlayerItemStatus::Unknown; });
  EXPECT_NEAR(item->duration().seconds(), 6.0, 0.01);
  std::vector<float> heard;
  rig.output->setTap([&heard](Clock::Duration, int64_t, const float* samples, int64_t frames) {
    heard.insert(heard.end(), samples, samples + 2 * frames);
  });
  for (const auto& [at, tone] : {std::pair{4.5, 880.0}, std::pair{1.5, 440.0}, std::pair{5.2, 880.0}}) {
    bool sought = false;
    rig.player->seek(MediaTime::fromSeconds(at, 600), MediaTime::zero(), MediaTime::zero(), [&sought](bool) { sought = true; });
    rig.runUntil([&] { return sought; });
    heard.clear();
    rig.player->play();
    rig.run(300ms);
    rig.player->pause();
    EXPECT_NEAR(frequencyOf(heard), tone, 5) << "after a seek to " << at << " s";
  }
}

TEST_F(FFmpegPlayerTest, ASeekShowsTheFrameAtItsTarget) {
  Rig rig;
  const QString clip = tovalen::test::makeFrameCounterClip(path("count.mov"), 4, 30, false, true);
  const auto decoded = everyPicture(clip);
  ASSERT_EQ(decoded.size(), 120u);
  auto compositor = std::make_shared<CountingCompositor>();
  auto item = itemOf(clip, 30, compositor);
  rig.player->replaceCurrentItem(item);
  rig.runUntil([&] { return item->status() != PlayerItemStatus::Unknown; });
  EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
  EXPECT_EQ(item->duration(), MediaTime::make(4, 1));
  EXPECT_EQ(shownNumber(*rig.player), 0);

  // Key frames every 30 frames: most targets decode forward from the one before them; back,
  // forward, between two frames (the earlier one, a B-frame nothing refers to, shows), past the
  // end (the last frame), onto a key frame and forward within a group. The lane's reader stays
  // open from one seek to the next: going back or past a key frame seeks its decoder, going
  // forward within a group decodes on. Every picture shown is the one a decode from the start
  // gives, to the byte.
  struct Case {
    MediaTime target;
    int frame;
  };
  for (const Case& c : {Case{MediaTime::make(73, 30), 73}, Case{MediaTime::make(17, 30), 17}, Case{MediaTime::make(147, 60), 73},
                        Case{MediaTime::make(2900, 1000), 87}, Case{MediaTime::make(9, 1), 119},
                        Case{MediaTime::make(1, 1), 30}, Case{MediaTime::zero(), 0}, Case{MediaTime::make(20, 30), 20}}) {
    bool finished = false;
    int completions = 0;
    rig.player->seek(c.target, MediaTime::zero(), MediaTime::zero(), [&](bool f) {
      finished = f;
      ++completions;
    });
    rig.runUntil([&] { return completions > 0; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(shownNumber(*rig.player), c.frame) << c.target.seconds() << " s";
    EXPECT_TRUE(samePixels(rig.player->currentFrame(), decoded[size_t(c.frame)])) << c.target.seconds() << " s";
    EXPECT_EQ(rig.player->currentTime(), MediaTime::minimum(c.target, MediaTime::make(4, 1)));
  }
  // Paused, the player composes the frames it shows and none ahead of them: the first one and
  // one per seek.
  EXPECT_EQ(compositor->requests.load(), 9);
}

TEST_F(FFmpegPlayerTest, ANewerSeekCompletesTheOlderUnfinishedFirst) {
  Rig rig;
  auto item = itemOf(tovalen::test::makeFrameCounterClip(path("count.mov"), 4, 30, false), 30);
  rig.player->replaceCurrentItem(item);
  std::vector<std::string> completions;
  rig.player->seek(MediaTime::make(50, 30), MediaTime::zero(), MediaTime::zero(),
                   [&](bool finished) { completions.push_back(finished ? "first finished" : "first unfinished"); });
  rig.player->seek(MediaTime::make(100, 30), MediaTime::zero(), MediaTime::zero(),
                   [&](bool finished) { completions.push_back(finished ? "second finished" : "second unfinished"); });
  rig.runUntil([&] { return completions.size() == 2; });
  EXPECT_EQ(completions, (std::vector<std::string>{"first unfinished", "second finished"}));
  EXPECT_EQ(shownNumber(*rig.player), 100);

  // Playing on from there shows the frames after it.
  rig.player->play();
  rig.run(500ms);
  EXPECT_NEAR(shownNumber(*rig.player), 115, 1);

  // A seek still waiting when its item goes away ends unfinished, and the picture goes with it.
  std::optional<bool> last;
  rig.player->seek(MediaTime::make(10, 30), MediaTime::zero(), MediaTime::zero(), [&](bool finished) { last = finished; });
  rig.player->replaceCurrentItem(nullptr);
  rig.runUntil([&] { return last.has_value(); });
  EXPECT_EQ(last, false);
  EXPECT_EQ(shownNumber(*rig.player), -1);
}

TEST_F(FFmpegPlayerTest, FastRatesKeepTheTonesPitch) {
  const QString tone = tovalen::test::makeToneClip(path("tone.wav"), 12, 440);
  for (float rate : {2.0f, 4.0f, 8.0f}) {
    Rig rig;
    rig.player->replaceCurrentItem(itemOf(tone, 30));
    std::vector<float> heard;
    rig.output->setTap([&](Clock::Duration, int64_t, const float* samples, int64_t frames) {
      heard.insert(heard.end(), samples, samples + 2 * frames);
    });
    rig.player->setRate(rate);
    rig.run(1s);
    ASSERT_GT(heard.size(), size_t(2 * kRate * 9 / 10)) << rate << "x";
    // The stretcher's first moments settle; the pitch is read after them.
    const std::vector<float> settled(heard.begin() + 2 * kRate / 10, heard.end());
    EXPECT_NEAR(frequencyOf(settled), 440.0, 5.0) << rate << "x";
    EXPECT_NEAR(rig.player->currentTime().seconds(), rate * 1.0, 0.05 * rate) << rate << "x";
  }
}

TEST_F(FFmpegPlayerTest, TheEndIsAnnouncedOnceAndStopsThePlayer) {
  Rig rig;
  auto item = itemOf(tovalen::test::makeFrameCounterClip(path("count.mov"), 1, 30, true), 30);
  rig.player->replaceCurrentItem(item);
  std::vector<quint64> ends;
  QObject::connect(rig.player.get(), &Player::didPlayToEnd, [&](quint64 serial) { ends.push_back(serial); });
  int ticks = 0;
  rig.player->addPeriodicTimeObserver(MediaTime::make(1, 30), [&](const MediaTime&) { ++ticks; });
  rig.player->play();
  rig.run(2s);
  EXPECT_EQ(ends, std::vector<quint64>{item->serial()});
  EXPECT_EQ(rig.player->rate(), 0.0f);
  EXPECT_EQ(rig.player->currentTime(), MediaTime::make(1, 1));
  EXPECT_EQ(shownNumber(*rig.player), 29);
  EXPECT_NEAR(ticks, 30, 3);
}

TEST_F(FFmpegPlayerTest, ANewAudioMixIsHeardWithoutANewItem) {
  Rig rig;
  auto item = itemOf(tovalen::test::makeToneClip(path("tone.wav"), 3, 440), 30);
  rig.player->replaceCurrentItem(item);
  std::vector<float> heard;
  rig.output->setTap([&](Clock::Duration, int64_t, const float* samples, int64_t frames) {
    heard.insert(heard.end(), samples, samples + 2 * frames);
  });
  rig.player->play();
  rig.run(500ms);
  AudioMixInputParameters silent(item->composition()->tracks().front()->trackID());
  silent.setVolumeRamp(0, 0, {MediaTime::zero(), MediaTime::make(3, 1)});
  AudioMix mix;
  mix.setInputParameters({silent});
  item->setAudioMix(mix);
  heard.clear();
  rig.run(1s);
  // What was mixed before the change still plays out; after that only silence.
  float loudest = 0;
  for (size_t i = heard.size() / 2; i < heard.size(); ++i) loudest = std::max(loudest, std::abs(heard[i]));
  EXPECT_EQ(loudest, 0.0f);
}

// A clip with a damaged sound packet (inside the beep at 2 s) and a damaged picture (at 1.5 s)
// plays to its end: the pictures after the damage show, and the beeps after it are heard with
// their frames, as the lost sound became silence of its own length.
TEST_F(FFmpegPlayerTest, PlaybackGoesOnThroughDamageInSync) {
  const QString counter = tovalen::test::makeFrameCounterClip(path("count.mov"), 4, 30, true);
  const QString ac3 = tovalen::test::makeMedia(path("ac3.mov"), {"-i", counter, "-c:v", "copy", "-c:a", "ac3"});
  QString damaged = tovalen::test::makeDamagedCopy(ac3, path("sound.mov"), "a:0", 2.0, 0, 2, 0);
  damaged = tovalen::test::makeDamagedCopy(damaged, path("damaged.mov"), "v:0", 1.5, 4, 8, '\xff');
  ASSERT_FALSE(damaged.isEmpty());
  Rig rig;
  auto item = itemOf(damaged, 30);
  rig.player->replaceCurrentItem(item);
  std::map<int, Clock::Duration> shownAt;
  std::vector<Clock::Duration> beepsAt;
  watchFramesAndBeeps(rig, shownAt, beepsAt);
  int ends = 0;
  QObject::connect(rig.player.get(), &Player::didPlayToEnd, [&](quint64) { ++ends; });
  rig.player->play();
  rig.run(5s);

  EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
  EXPECT_EQ(ends, 1);
  // The damaged picture is frame 46; the decoder passes over the pictures that refer to it (the
  // three B-frames before it, the pictures after it up to the next key frame, at 2 s). Every
  // other picture shows.
  for (int n = 0; n < 120; ++n) {
    if (n <= 42 || n >= 60) {
      EXPECT_TRUE(shownAt.count(n)) << "frame " << n << " never showed";
    }
  }
  // The beep at 2 s may have gone with its packet; the one at 3 s is heard with frame 90.
  std::erase_if(beepsAt, [](Clock::Duration t) { return t > 1900ms && t < 2100ms; });
  ASSERT_EQ(beepsAt.size(), 3u);
  for (const auto& [k, frame] : {std::pair{0, 0}, std::pair{1, 30}, std::pair{2, 90}}) {
    ASSERT_TRUE(shownAt.count(frame)) << "frame " << frame;
    EXPECT_LE(std::chrono::abs(shownAt[frame] - beepsAt[size_t(k)]), 40ms) << "beep with frame " << frame;
  }
}

// A clip whose last sound packet was cut before it was muxed plays to its end. So does the same
// clip cut off well before the length it states: a clip of what its data holds, it ends there.
TEST_F(FFmpegPlayerTest, ACutLastSoundPacketAndAFileCutOffPlayToTheirEnds) {
  const QString clip = tovalen::test::makeCutSoundTailClip(path("cut.mkv"), 2);
  ASSERT_FALSE(clip.isEmpty());
  const QString cutOff = path("cut-off.mkv");
  ASSERT_TRUE(QFile::copy(clip, cutOff));
  ASSERT_TRUE(QFile(cutOff).resize(QFileInfo(cutOff).size() * 7 / 10));
  struct Case {
    QString file;
    bool whole;
  };
  for (const Case& c : {Case{clip, true}, Case{cutOff, false}}) {
    SCOPED_TRACE(QFileInfo(c.file).fileName().toStdString());
    Rig rig;
    auto item = itemOf(c.file, 24);
    rig.player->replaceCurrentItem(item);
    std::vector<quint64> ends, failures;
    QObject::connect(rig.player.get(), &Player::didPlayToEnd, [&](quint64 serial) { ends.push_back(serial); });
    QObject::connect(rig.player.get(), &Player::failedToPlayToEnd, [&](quint64 serial) { failures.push_back(serial); });
    rig.player->play();
    rig.run(3s);
    EXPECT_EQ(rig.player->rate(), 0.0f);
    EXPECT_EQ(ends, std::vector<quint64>{item->serial()});
    EXPECT_EQ(failures, std::vector<quint64>{});
    EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_EQ(rig.player->currentTime(), item->duration());
    EXPECT_EQ(item->duration().seconds() < 1.8, !c.whole);
  }
}

// Sound files cut off at their end play to the end of their clips, which last what the files hold.
TEST_F(FFmpegPlayerTest, SoundFilesCutAtTheirEndPlayToTheirEnd) {
  const std::vector<tovalen::test::CutSoundFile> files = tovalen::test::makeCutSoundFiles(dir.path());
  ASSERT_FALSE(files.empty());
  for (const tovalen::test::CutSoundFile& c : files) {
    SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
    Rig rig;
    auto item = itemOf(c.path, 30);
    rig.player->replaceCurrentItem(item);
    std::vector<quint64> ends, failures;
    QObject::connect(rig.player.get(), &Player::didPlayToEnd, [&](quint64 serial) { ends.push_back(serial); });
    QObject::connect(rig.player.get(), &Player::failedToPlayToEnd, [&](quint64 serial) { failures.push_back(serial); });
    rig.player->play();
    rig.run(10500ms);
    EXPECT_EQ(rig.player->rate(), 0.0f);
    EXPECT_EQ(ends, std::vector<quint64>{item->serial()});
    EXPECT_EQ(failures, std::vector<quint64>{});
    EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_NEAR(item->duration().seconds(), c.seconds, 1e-6);
    EXPECT_EQ(rig.player->currentTime(), item->duration());
  }
}

}  // namespace ffmpeg_player_test
