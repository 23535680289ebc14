// "Render & Publish" end to end against the local HTTP stub: the range arrives as an MP4 of its
// length, the texts are those of the moment the run started, the render file is private and gone
// after success, a cancelled render never signs in, and the sign-in can be cancelled.
#include "export_support.h"
#include "youtube_support.h"

#include "export/publish_run.h"
#include "platform/system/display_sleep.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace tovalen::test {
namespace {

// Lends each test a PublishRig's stub, secrets and opened addresses under short names. A test
// queues the stub's replies, starts a PublishRun on the fixture's engine, and turns the event loop
// with runUntil until the run reaches the state it waits for. Only then does it read outcome,
// uploader status, requests and leftover files.
class PublishRunTest : public ExportTest {
 protected:
  PublishRig rig;
  // These references bind to members of rig, so rig must stay declared above them: members are
  // initialised in declaration order.
  HttpStub& stub = rig.stub;
  std::shared_ptr<MemorySecretStore>& secrets = rig.secrets;
  std::vector<QUrl>& opened = rig.opened;

  PublishRun::Services services() {
    // A D-Bus address whose socket would lie in the test's work folder, where the fixture creates
    // none, so the inhibition is not asked of the desktop's own session bus. The lambda copies the
    // string because it is called after services() has returned.
    const QString noBus = QStringLiteral("unix:path=") + workDir.filePath(QStringLiteral("no-bus"));
    return rig.services([noBus] {
      return DisplaySleepInhibition::inhibit(QStringLiteral("Tovalen"), QStringLiteral("Tovalen Exporting Video"), noBus);
    });
  }
  QStringList tempFiles(const QString& pattern) const { return rig.tempFiles(pattern); }
};

// The video part of a multipart BODY with boundary B.
QByteArray videoPart(const QByteArray& body, const QByteArray& b) {
  const QByteArray head = "\r\n--" + b + "\r\nContent-Type: video/mp4\r\n\r\n";
  const QByteArray tail = "\r\n--" + b + "--\r\n";
  // The part starts after the blank line that ends its headers and stops before the closing
  // boundary, which must be the body's last bytes, so similar bytes inside the MP4 cannot cut it
  // short. With b = "B", head is 34 bytes and tail 9: a body of 1143 bytes with head at 100 gives
  // from = 134 and 1143 - 9 - 134 = 1000 bytes of video. A body of another shape gives an empty
  // array.
  const qsizetype start = body.indexOf(head);
  if (start < 0 || !body.endsWith(tail)) return {};
  const qsizetype from = start + head.size();
  return body.mid(from, body.size() - tail.size() - from);
}

TEST_F(PublishRunTest, RangeIsRenderedUploadedAndRemoved) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(20);
  ASSERT_TRUE(build(clipWithSound(clip, 20)));
  stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT","refresh_token":"RT"})"));
  stub.enqueue(kUploadPath, jsonReply(200, R"({"id":"abc"})"));

  PublishRun run(*engine, services());
  std::vector<PublishRun::Phase> phases;
  // Connected before start(), so that the change to rendering is recorded too.
  QObject::connect(&run, &PublishRun::phaseChanged, [&] { phases.push_back(run.phase()); });
  QString renderMode;
  QObject::connect(&run, &PublishRun::exportProgressChanged, [&] {
    struct stat st {};
    // The mode has to be read during the render, as the file is removed after success. The mask
    // drops the file type bits: 0100600 becomes "600" in base 8.
    if (renderMode.isEmpty() && ::stat(QFile::encodeName(run.renderPath()).constData(), &st) == 0)
      renderMode = QString::number(st.st_mode & 07777, 8);
  });
  // The range is a start and a length: 5 s from 10 s on, which the duration check at the end
  // relies on. The quotes in the title make the JSON escaping visible in the uploaded body.
  ASSERT_TRUE(run.start(settings720(), 10, 5, QStringLiteral("My \"Title\""), QStringLiteral("About"),
                        QStringLiteral("public")));
  EXPECT_FALSE(run.start(settings720(), 0, 1, "again", "", "private"));  // one run at a time
  EXPECT_TRUE(QRegularExpression("/Tovalen_Upload_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp4$")
                  .match(run.renderPath()).hasMatch());
  ASSERT_TRUE(runUntil([&] { return !run.isRunning(); }));

  EXPECT_EQ(run.errorMessage(), PublishRun::completeText);
  EXPECT_EQ(run.outcome(), PublishRun::Outcome::complete);
  EXPECT_EQ(phases, (std::vector<PublishRun::Phase>{PublishRun::Phase::rendering, PublishRun::Phase::signingIn,
                                                    PublishRun::Phase::uploading, PublishRun::Phase::idle}));
  EXPECT_EQ(renderMode, "600");
  EXPECT_TRUE(tempFiles(QStringLiteral("Tovalen_Upload_*")).isEmpty());
  EXPECT_TRUE(tempFiles(QStringLiteral("yt_body_*")).isEmpty());
  EXPECT_EQ(run.uploader()->uploadStatus(), "Upload Complete!");

  const auto uploads = stub.requests(kUploadPath);
  ASSERT_EQ(uploads.size(), 1u);
  const QByteArray b = uploads[0].header("Content-Type").mid(QByteArray("multipart/related; boundary=").size());
  EXPECT_TRUE(uploads[0].body.contains(
      R"({"snippet":{"title":"My \"Title\"","description":"About","categoryId":"22"},"status":{"privacyStatus":"public"}})"));
  const QByteArray mp4 = videoPart(uploads[0].body, b);
  ASSERT_FALSE(mp4.isEmpty());
  const QString received = workDir.filePath(QStringLiteral("received.mp4"));
  QFile out(received);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(mp4);
  // Closed first, so that buffered bytes are on disk when the file is probed by name.
  out.close();
  EXPECT_EQ(probeEntry(received, QStringLiteral("v:0"), QStringLiteral("stream=codec_name")), "h264");
  bool ok = false;
  const double seconds = probeEntry(received, QString(), QStringLiteral("format=duration")).toDouble(&ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(seconds, 5.0, 0.05);
}

TEST_F(PublishRunTest, CancelledRenderNeverSignsIn) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(20);
  ASSERT_TRUE(build(clipWithSound(clip, 20)));
  secrets->write(YouTubeUploader::refreshTokenKey, QStringLiteral("RT"));
  PublishRun run(*engine, services());
  // cancel() is called from inside the run's own progress signal, and again should more progress
  // arrive.
  QObject::connect(&run, &PublishRun::exportProgressChanged, [&] { run.cancel(); });
  ASSERT_TRUE(run.start(settings720(), 0, 20, "T", "D", "private"));
  ASSERT_TRUE(runUntil([&] { return !run.isRunning(); }));
  EXPECT_EQ(run.errorMessage(), PublishRun::cancelledText);
  EXPECT_EQ(run.outcome(), PublishRun::Outcome::cancelled);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(secrets->read(YouTubeUploader::refreshTokenKey).value, "RT");
  EXPECT_EQ(run.uploader()->uploadStatus(), "Idle");
  EXPECT_TRUE(tempFiles(QStringLiteral("*")).isEmpty());
}

TEST_F(PublishRunTest, SignInCanBeCancelledAndUploadFailuresAreReported) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(2);
  ASSERT_TRUE(build(clipWithSound(clip, 2)));
  // The sign-in is left open in the browser; "Cancel" ends it.
  rig.followBrowser = false;
  PublishRun run(*engine, services());
  ASSERT_TRUE(run.start(settings720(), 0, 1, "T", "D", "private"));
  // Waits for the opened address as well as the phase, so the cancel below meets a sign-in already
  // handed to the browser.
  ASSERT_TRUE(runUntil([&] { return run.phase() == PublishRun::Phase::signingIn && !opened.empty(); }));
  EXPECT_EQ(run.uploader()->uploadStatus(), "Authenticating...");
  EXPECT_TRUE(run.isRunning());
  EXPECT_FALSE(run.start(settings720(), 0, 1, "T", "D", "private"));  // refused from press to end
  run.cancel();
  // No event loop turns between cancel() and this check: the run must have stopped when cancel()
  // returns.
  ASSERT_FALSE(run.isRunning());
  EXPECT_EQ(run.errorMessage(), PublishRun::cancelledText);

  // An upload refused by the server: the server's text in the outcome, the render kept.
  rig.followBrowser = true;
  stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT"})"));
  stub.enqueue(kUploadPath, jsonReply(403, "<b>quota</b>"));
  // The same object is started again after a cancelled run, so nothing of that run may colour this
  // outcome.
  ASSERT_TRUE(run.start(settings720(), 0, 1, "T", "D", "private"));
  ASSERT_TRUE(runUntil([&] { return !run.isRunning(); }));
  EXPECT_EQ(run.errorMessage(), PublishRun::failedPrefix + QStringLiteral("Upload failed: <b>quota</b>"));
  EXPECT_EQ(run.outcome(), PublishRun::Outcome::failed);
  EXPECT_TRUE(QFile::exists(run.renderPath()));
  EXPECT_TRUE(tempFiles(QStringLiteral("yt_body_*")).isEmpty());
}

TEST_F(PublishRunTest, DestroyedMidUploadLeavesNoBodyFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(2);
  ASSERT_TRUE(build(clipWithSound(clip, 2)));
  stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT"})"));
  HttpStub::Reply stall;
  stall.stall = true;
  stub.enqueue(kUploadPath, stall);
  auto run = std::make_unique<PublishRun>(*engine, services());
  bool ended = false;
  QObject::connect(run.get(), &PublishRun::ended, [&] { ended = true; });
  ASSERT_TRUE(run->start(settings720(), 0, 1, "T", "D", "private"));
  // Once the stub has the request, its stalled reply keeps the run in the upload, so the reset
  // below destroys it there.
  ASSERT_TRUE(runUntil([&] { return !stub.requests(kUploadPath).empty(); }));
  // The checks follow without an event loop turn, so the destructor itself must remove the body
  // file, and must do so without emitting ended.
  run.reset();
  EXPECT_FALSE(ended);
  EXPECT_TRUE(tempFiles(QStringLiteral("yt_body_*")).isEmpty());
}

}  // namespace
}  // namespace tovalen::test
