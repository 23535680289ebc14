#include "platform/av/asset_writer.h"
#include "platform/av/frame.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/writer_fixtures.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace tovalen;
using tovalen::test::probeEntry;

namespace {

using AssetWriterThreadsTest = tovalen::test::MediaFileTest;

Frame greyFrame(int w, int h, uint8_t v) {
  Frame f = Frame::allocate(w, h);
  std::memset(f.data(), v, static_cast<size_t>(f.stride()) * h);
  return f;
}

}  // namespace

// One input's own thread cancels while another input's thread is encoding: the cancel waits for
// that append to end before it frees the file, so the encoder never writes into freed streams.
TEST_F(AssetWriterThreadsTest, CancelFromOneInputsThreadWhileAnotherEncodes) {
  for (int round = 0; round < 4; ++round) {
    auto [writer, video, audio] = tovalen::test::startedWriter(path("race.mp4"), tovalen::test::h264Settings(320, 240, 300), true);

    std::mutex mutex;
    std::condition_variable changed;
    int appended = 0;
    bool videoStopped = false;
    const Frame picture = greyFrame(320, 240, 90);
    // Frames 1/300 s apart: a second of media ahead of the silent audio input is 300 frames.
    video->requestMediaDataWhenReady("com.tovalen.test.video", [&] {
      while (video->isReadyForMoreMediaData()) {
        Frame f = picture;
        f.setPts(MediaTime::make(appended, 300));
        if (!video->append(f)) break;
        std::lock_guard lock(mutex);
        ++appended;
        changed.notify_all();
      }
      std::lock_guard lock(mutex);
      videoStopped = true;
      changed.notify_all();
    });
    // Past the encoder's look-ahead, every append of the video thread writes packets.
    audio->requestMediaDataWhenReady("com.tovalen.test.audio", [&] {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return appended >= 40 || videoStopped; });
      }
      writer->cancelWriting();
    });
    EXPECT_FALSE(video->waitUntilDone());
    EXPECT_FALSE(audio->waitUntilDone());
    EXPECT_EQ(writer->status(), AssetWriterStatus::cancelled);
    EXPECT_FALSE(video->append(picture));
    EXPECT_FALSE(writer->finishWriting());
    writer.reset();  // joins both threads
    EXPECT_GE(appended, 40);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << round;
  }
}

// A cancel racing finishWriting either comes first (no file, cancelled) or finds the file in
// place (completed); never a file with a cancelled writer or a completed writer without a file.
TEST_F(AssetWriterThreadsTest, CancelRacingFinishLeavesAFinishedFileOrNone) {
  TOVALEN_REQUIRE_FFMPEG();
  for (int round = 0; round < 3; ++round) {
    const QString out = path("finish.mp4");
    auto [writer, video, audio] = tovalen::test::startedWriter(out, tovalen::test::h264Settings(320, 240), false);
    for (int i = 0; i < 20; ++i) {
      Frame f = greyFrame(320, 240, static_cast<uint8_t>(10 * i));
      f.setPts(MediaTime::make(i, 30));
      ASSERT_TRUE(video->append(f));
    }
    std::thread canceller([&] { writer->cancelWriting(); });
    const bool finished = writer->finishWriting();
    canceller.join();
    if (finished) {
      EXPECT_EQ(writer->status(), AssetWriterStatus::completed);
      EXPECT_EQ(probeEntry(out, "v:0", "stream=nb_frames"), "20");
      QFile::remove(out);
    } else {
      EXPECT_EQ(writer->status(), AssetWriterStatus::cancelled);
      EXPECT_EQ(writer->error()->code, MediaError::Cancelled);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << round;
  }
}
