#include "platform/av/media_pump.h"

#include "support/cancel_moments.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/writer_fixtures.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

using namespace tovalen;
using tovalen::test::CancelMoment;
using tovalen::test::CancelThread;
using tovalen::test::probeEntry;

namespace {

constexpr int kFrames = 30;  // one second of each lane

// COUNT 64x64 pictures at 30 fps (each of its own grey), then the end.
MediaSource pictures(int count) {
  auto next = std::make_shared<int>(0);
  return [count, next]() -> MediaPull {
    if (*next >= count) return MediaSourceEnd{};
    Frame f = Frame::allocate(64, 64);
    std::memset(f.data(), (*next * 8) & 0xff, static_cast<size_t>(f.stride()) * 64);
    f.setPts(MediaTime::make((*next)++, 30));
    return f;
  };
}

// COUNT blocks of 1/30 s of a 440 Hz stereo float tone at 48 kHz, then the end.
MediaSource tone(int count) {
  auto next = std::make_shared<int>(0);
  return [count, next]() -> MediaPull {
    if (*next >= count) return MediaSourceEnd{};
    AudioBuffer b;
    b.sampleRate = 48000;
    b.channelCount = 2;
    b.frameCount = 1600;
    b.presentationTime = MediaTime::make(int64_t(*next) * 1600, 48000);
    QByteArray samples(1600 * 2 * int(sizeof(float)), Qt::Uninitialized);
    auto* s = reinterpret_cast<float*>(samples.data());
    for (int i = 0; i < 1600; ++i)
      s[2 * i] = s[2 * i + 1] = 0.25f * float(std::sin(2 * M_PI * 440 * double(*next * 1600 + i) / 48000));
    b.planes = {samples};
    ++*next;
    return b;
  };
}

// SOURCE for COUNT pulls, then FAILURE.
MediaSource failingAfter(int count, MediaSource source, MediaPull failure) {
  auto left = std::make_shared<int>(count);
  return [left, source, failure]() -> MediaPull { return (*left)-- > 0 ? source() : failure; };
}

// SOURCE, with every pull counted in PULLS.
MediaSource counted(MediaSource source, std::shared_ptr<std::atomic<int>> pulls) {
  return [source, pulls]() -> MediaPull {
    ++*pulls;
    return source();
  };
}

class MediaPumpTest : public tovalen::test::MediaFileTest {
 protected:
  // A started MP4 writer at OUT with a 64x64 H.264 input and an AAC input.
  std::shared_ptr<AssetWriter> startedWriter(const QString& out) {
    const auto w = tovalen::test::startedWriter(out, tovalen::test::h264Settings(64, 64), true);
    video = w.video;
    audio = w.audio;
    return w.writer;
  }
  // The user's file at OUT, which an unfinished run must leave as it is.
  void putUsersFile(const QString& out) {
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the user's file");
  }
  QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  AssetWriterInput* video = nullptr;
  AssetWriterInput* audio = nullptr;
};

const MediaError kCancelled = MediaError::make(MediaError::Cancelled, "Stopped by the test.");

}  // namespace

TEST_F(MediaPumpTest, CopiesEveryLaneIntoAFinishedFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString out = path("lanes.mp4");
  auto writer = startedWriter(out);
  auto pulls = std::make_shared<std::atomic<int>>(0);
  MediaPump pump;
  pump.addLane(video, counted(pictures(kFrames), pulls), "com.tovalen.test.video");
  pump.addLane(audio, tone(kFrames), "com.tovalen.test.audio");
  const auto error = pump.run(writer);
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();
  EXPECT_EQ(writer->status(), AssetWriterStatus::completed);
  EXPECT_EQ(*pulls, kFrames + 1);  // every frame, then the end
  EXPECT_EQ(probeEntry(out, "v:0", "stream=nb_frames"), "30");
  EXPECT_NEAR(probeEntry(out, "a:0", "stream=duration").toDouble(), 1.0, 0.03);
  // Cancelling a pump whose file is in place changes nothing.
  pump.cancel();
  EXPECT_EQ(writer->status(), AssetWriterStatus::completed);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"lanes.mp4"});
}

// The first failure ends the run: no further pulls, the other lane stops, no file.
TEST_F(MediaPumpTest, FailuresEndTheRunWithTheFirstErrorAndNoFile) {
  const MediaError broken = MediaError::make(MediaError::CorruptData, "The source broke.");
  const MediaError writingFailed = MediaError::make("Test", 8, "Writing failed.");
  struct Case {
    const char* what;
    bool videoFails;   // else the audio lane fails
    int goodPulls;     // pulls before the failure
    bool nullPicture;  // the failure is a picture the writer refuses, not an error
    MediaError expected;
  } cases[] = {
      {"video fails mid-way", true, 5, false, broken},
      {"audio fails at once", false, 0, false, broken},
      {"the writer refuses a picture", true, 2, true, writingFailed},
  };
  for (const auto& c : cases) {
    const QString out = path(QString("failed_%1.mp4").arg(c.what).replace(' ', '_'));
    putUsersFile(out);
    auto writer = startedWriter(out);
    auto pulls = std::make_shared<std::atomic<int>>(0);
    MediaSource videoSource = pictures(kFrames);
    MediaSource audioSource = tone(kFrames);
    const MediaPull failure = c.nullPicture ? MediaPull(Frame()) : MediaPull(broken);
    if (c.videoFails)
      videoSource = failingAfter(c.goodPulls, videoSource, failure);
    else
      audioSource = failingAfter(c.goodPulls, audioSource, failure);
    MediaPump pump(kCancelled, writingFailed);
    pump.addLane(video, counted(videoSource, pulls), "com.tovalen.test.video");
    pump.addLane(audio, audioSource, "com.tovalen.test.audio");
    const auto error = pump.run(writer);
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_EQ(error->domain, c.expected.domain) << c.what;
    EXPECT_EQ(error->code, c.expected.code) << c.what;
    EXPECT_EQ(error->description, c.expected.description) << c.what;
    EXPECT_EQ(contents(out), "the user's file") << c.what;
    if (c.videoFails) {
      EXPECT_EQ(*pulls, c.goodPulls + 1) << c.what;  // nothing after the failing pull
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.what;
    QFile::remove(out);
  }
}

// A cancel at any moment, from any thread, ends the run with the cancelled error; the lane that
// met the moment pulls nothing more, and the destination keeps what it held.
TEST_F(MediaPumpTest, CancelAtAnyMomentFromAnyThreadLeavesNoFile) {
  const CancelMoment moments[] = {CancelMoment::firstFrames, CancelMoment::nearEnd, CancelMoment::finishing};
  const CancelThread threads[] = {CancelThread::main, CancelThread::third, CancelThread::own};
  for (CancelMoment moment : moments) {
    for (CancelThread who : threads) {
      const std::string what = "moment " + std::to_string(int(moment)) + ", thread " + std::to_string(int(who));
      const QString out = path("cancelled.mp4");
      putUsersFile(out);
      auto writer = startedWriter(out);
      auto pulls = std::make_shared<std::atomic<int>>(0);
      MediaPump pump(kCancelled);
      pump.addLane(video, counted(pictures(kFrames), pulls), "com.tovalen.test.video");
      pump.addLane(audio, tone(kFrames), "com.tovalen.test.audio");
      int pullsAtCancel = -1;
      auto run = tovalen::test::runCancelledAt(
          moment, who,
          [&] {
            pullsAtCancel = *pulls;
            pump.cancel();
          },
          [&] { return pump.run(writer); }, kFrames - 1);
      EXPECT_TRUE(run.reached) << what;
      ASSERT_TRUE(run.result.has_value() && run.result->has_value()) << what;
      EXPECT_EQ((*run.result)->code, MediaError::Cancelled) << what;
      EXPECT_EQ((*run.result)->description, kCancelled.description) << what;
      EXPECT_EQ(*pulls, pullsAtCancel) << what;
      EXPECT_NE(writer->status(), AssetWriterStatus::completed) << what;
      EXPECT_EQ(contents(out), "the user's file") << what;
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cancelled.mp4"}) << what;
    }
  }
}

// Cancelled before it runs, from this thread or another: nothing is pulled and no file is made.
TEST_F(MediaPumpTest, CancelBeforeRunPullsNothing) {
  for (bool fromThirdThread : {false, true}) {
    const QString out = path("early.mp4");
    auto writer = startedWriter(out);
    auto pulls = std::make_shared<std::atomic<int>>(0);
    MediaPump pump(kCancelled);
    pump.addLane(video, counted(pictures(kFrames), pulls), "com.tovalen.test.video");
    if (fromThirdThread)
      std::thread([&] { pump.cancel(); }).join();
    else
      pump.cancel();
    const auto error = pump.run(writer);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, MediaError::Cancelled);
    EXPECT_EQ(*pulls, 0);
    EXPECT_EQ(writer->status(), AssetWriterStatus::cancelled);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
}
