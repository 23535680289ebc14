#include "media/vfr_transcoder.h"

#include "platform/system/worker.h"

#include "support/cancel_moments.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace tovalen;
using tovalen::test::CancelMoment;
using tovalen::test::CancelThread;

namespace {

class VFRTranscoderCancelTest : public tovalen::test::MediaFileTest {
 protected:
  // One second of 30 fps video with sound: 60 frames in the copy.
  QString source() { return tovalen::test::makeClipWithSound(path("clip.mp4")); }
  // Nothing but the source is left in the folder.
  void expectOnlySource(const std::string& what) {
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"}) << what;
  }
};

void expectCopyCancelled(const std::optional<MediaError>& error, const std::string& what) {
  ASSERT_TRUE(error.has_value()) << what;
  EXPECT_EQ(error->code, MediaError::Cancelled) << what;
  EXPECT_EQ(error->description, "The copy was cancelled.") << what;
}

// One-shot signal between threads.
struct Baton {
  std::mutex mutex;
  std::condition_variable changed;
  bool posted = false;
  void post() {
    std::lock_guard lock(mutex);
    posted = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return posted; });
  }
};

}  // namespace

// cancelRunning stops a copy in its first frames, at its last frame or while its file is
// finished, called from the main thread, a third thread or the copy's own thread.
TEST_F(VFRTranscoderCancelTest, CancelAtAnyMomentFromAnyThreadLeavesNoFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = source();
  ASSERT_FALSE(src.isEmpty());
  const QString dst = path("clip_optimized.mp4");
  for (CancelMoment moment : {CancelMoment::firstFrames, CancelMoment::nearEnd, CancelMoment::finishing}) {
    for (CancelThread who : {CancelThread::main, CancelThread::third, CancelThread::own}) {
      const std::string what = "moment " + std::to_string(int(moment)) + ", thread " + std::to_string(int(who));
      auto run = tovalen::test::runCancelledAt(
          moment, who, [] { VFRTranscoder::shared().cancelRunning(); },
          [&] { return VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst)); },
          59);
      EXPECT_TRUE(run.reached) << what;
      ASSERT_TRUE(run.result.has_value()) << what;
      expectCopyCancelled(*run.result, what);
      expectOnlySource(what);
    }
  }
}

// A copy waiting in the pool's queue stops when cancelled there, and when the application
// quits: it ends with the cancelled error as soon as a thread takes it up, reading and writing
// nothing.
TEST_F(VFRTranscoderCancelTest, QueuedCopyStopsOnCancelAndAtQuit) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = source();
  ASSERT_FALSE(src.isEmpty());
  std::atomic<int> appended{0};
  MediaPump::Hooks hooks;
  hooks.appended = [&](MediaPump&, int, int64_t) { ++appended; };
  MediaPump::setHooks(hooks);
  QThreadPool* pool = backgroundPool();
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  for (bool atQuit : {false, true}) {
    const std::string what = atQuit ? "at quit" : "cancelRunning";
    Baton taken, release;
    startInPool(pool, [&] {
      taken.post();
      release.wait();
    });
    taken.wait();  // the pool's only thread is busy: the copy below waits in the queue
    QObject context;
    std::optional<std::optional<MediaError>> answer;
    const QString dst = path("queued_optimized.mp4");
    VFRTranscoder::shared().transcodeToCFRAsync(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst), &context,
                                                [&](std::optional<MediaError> e) { answer = std::move(e); });
    if (atQuit) {
      // The event loop ends; the application announces that it quits.
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
      qApp->exec();
    } else {
      VFRTranscoder::shared().cancelRunning();
    }
    release.post();
    pool->waitForDone();
    while (!answer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    expectCopyCancelled(*answer, what);
    EXPECT_EQ(appended, 0) << what;
    expectOnlySource(what);
  }
  pool->setMaxThreadCount(threads);
  MediaPump::setHooks({});
}
