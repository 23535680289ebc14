#include "platform/av/export_session.h"
#include "platform/av/media_pump.h"

#include "support/cancel_moments.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tovalen;
using tovalen::test::CancelMoment;
using tovalen::test::CancelThread;

namespace {

class ExportSessionCancelTest : public tovalen::test::MediaFileTest {
 protected:
  // A ProRes export into NAME, where the user's file already is, of one second of 30 fps video
  // (30 frames) with sound.
  std::shared_ptr<ExportSession> session(const QString& name) {
    const QString src = path("clip.mp4");
    if (!QFile::exists(src)) {
      EXPECT_FALSE(tovalen::test::makeClipWithSound(src).isEmpty());
    }
    const QString out = path(name);
    QFile f(out);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the user's file");
    auto s = ExportSession::create(Asset::createForPath(src), ExportSession::presetAppleProRes422LPCM);
    s->setOutputURL(QUrl::fromLocalFile(out));
    return s;
  }
  // The export ended as cancelled and left the output as it was.
  void expectCancelled(const ExportSession& s, const std::optional<MediaError>& error, const QString& name,
                       const std::string& what) {
    ASSERT_TRUE(error.has_value()) << what;
    EXPECT_EQ(error->code, MediaError::Cancelled) << what;
    EXPECT_EQ(error->description, "The export was cancelled.") << what;
    EXPECT_EQ(s.status(), ExportSession::Status::cancelled) << what;
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << what;
    EXPECT_EQ(f.readAll(), "the user's file") << what;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << what;  // source and output
  }
};

}  // namespace

TEST_F(ExportSessionCancelTest, CancelAtAnyMomentFromAnyThreadLeavesTheOutputAsItWas) {
  TOVALEN_REQUIRE_FFMPEG();
  for (CancelMoment moment : {CancelMoment::firstFrames, CancelMoment::nearEnd, CancelMoment::finishing}) {
    for (CancelThread who : {CancelThread::main, CancelThread::third, CancelThread::own}) {
      const std::string what = "moment " + std::to_string(int(moment)) + ", thread " + std::to_string(int(who));
      auto s = session("clip_proxy.mov");
      auto run = tovalen::test::runCancelledAt(
          moment, who, [s] { s->cancelExport(); }, [s] { return s->exportBlocking(); }, 29);
      EXPECT_TRUE(run.reached) << what;
      ASSERT_TRUE(run.result.has_value()) << what;
      expectCancelled(*s, *run.result, "clip_proxy.mov", what);
    }
  }
}

// Cancelled before it starts, the export reads and writes nothing.
TEST_F(ExportSessionCancelTest, CancelBeforeTheExportStarts) {
  TOVALEN_REQUIRE_FFMPEG();
  auto s = session("early_proxy.mov");
  std::thread([s] { s->cancelExport(); }).join();
  expectCancelled(*s, s->exportBlocking(), "early_proxy.mov", "before start");
}

// A thread that keeps pressing cancel while the export stops and after it returned meets a
// session that stays valid to the end.
TEST_F(ExportSessionCancelTest, CancelPressedOverAndOverWhileTheExportEnds) {
  TOVALEN_REQUIRE_FFMPEG();
  auto s = session("pressed_proxy.mov");
  std::atomic<bool> running{false}, returned{false};
  MediaPump::Hooks hooks;
  hooks.appended = [&](MediaPump&, int lane, int64_t appended) {
    if (lane == 0 && appended == 3) running = true;
  };
  MediaPump::setHooks(hooks);
  std::thread presser([&] {
    while (!running && !returned) test::letOtherThreadsRun();
    int afterReturn = 0;
    while (afterReturn < 1000) {
      s->cancelExport();
      if (returned) ++afterReturn;
    }
  });
  const auto error = s->exportBlocking();
  returned = true;
  presser.join();
  MediaPump::setHooks({});
  expectCancelled(*s, error, "pressed_proxy.mov", "pressed");
}
