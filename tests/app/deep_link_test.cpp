// The deep-link handler: which "tovalen" URLs open a session or name a media file, the lines it
// writes, and what it refuses.
#include "app/tovalen_app.h"
#include "engine/nolt_editor_engine.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using tovalen::TovalenApp;
using tovalen::test::LogCapture;

namespace {

// The handler's own lines for URL (the engine's later lines left out).
QStringList handlerLines(TovalenApp& app, const QString& url) {
  LogCapture::clear();
  app.handleOpenURL(url);
  QStringList out;
  for (const QString& line : LogCapture::lines()) {
    if (!line.contains("Assembler")) out << line;
  }
  return out;
}

const QString kActivating = "⚡️ App: Activating process and bringing window to front.";
const QString kMissingPath = "❌ App Error: open-session URL is missing the 'path' parameter.";
const QString kMissingParameters = "❌ App Error: URL is missing required query parameters.";

class DeepLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    media = dir.filePath("clip.mov");
    QFile f(media);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not really a movie");
    app.start();
  }
  LogCapture log;
  QTemporaryDir dir;
  QString media;
  TovalenApp app;
};

TEST_F(DeepLinkTest, EachURLFormWritesItsLines) {
  struct Case {
    QString url;
    QStringList after;  // the lines after "🚀 App received URL: <url>"
  };
  const QList<Case> cases = {
      {"tovalen://open-session?path=%2FUsers%2Fa%2FTake%201.noltmeta",
       {kActivating, "✅ App: Opening session manifest at /Users/a/Take 1.noltmeta"}},
      // Encoded twice: decoded twice.
      {"tovalen://open-session?path=/tmp/%2541.noltmeta", {kActivating, "✅ App: Opening session manifest at /tmp/A.noltmeta"}},
      // A second decoding that fails keeps the value as it arrived; '+' is no blank.
      {"tovalen://open-session?path=/tmp/100%25+x", {kActivating, "✅ App: Opening session manifest at /tmp/100%+x"}},
      {"tovalen://open-session?path=/first&path=/second", {kActivating, "✅ App: Opening session manifest at /first"}},
      {"tovalen://open-session?path=", {kActivating, "✅ App: Opening session manifest at "}},
      {"tovalen://open-session?file=/tmp/a.mov", {kActivating, kMissingPath}},
      {"tovalen://open-session?path", {kActivating, kMissingPath}},
      {"tovalen://open-session", {kActivating, kMissingPath}},
      {"tovalen://load?file=" + media, {kActivating, "✅ App: Loading single media file: " + media, "🎬 Engine: Attempting to load: " + media}},
      {"tovalen:///?file=" + media, {kActivating, "✅ App: Loading single media file: " + media, "🎬 Engine: Attempting to load: " + media}},
      {"tovalen://x?path=/a&other", {kActivating, kMissingParameters, "ℹ️ Available parameters: path=/a, other="}},
      {"tovalen://x", {kActivating, kMissingParameters}},
      {"tovalen://x?file", {kActivating, kMissingParameters, "ℹ️ Available parameters: file="}},
      {"tovalen://x?", {kActivating, kMissingParameters, "ℹ️ Available parameters: "}},
      // The host is compared with its letter case: this is not the session host.
      {"tovalen://OPEN-SESSION?path=/a", {kActivating, kMissingParameters, "ℹ️ Available parameters: path=/a"}},
      // A wrong scheme is refused before anything is activated.
      {"TOVALEN://open-session?path=/a", {"❌ App Error: Received URL with invalid scheme: TOVALEN"}},
      {"file:///tmp/a.noltmeta", {"❌ App Error: Received URL with invalid scheme: file"}},
      {"open-session?path=/a", {"❌ App Error: Received URL with invalid scheme: nil"}},
      {"tovalen://open-session?path=/a b", {kActivating, "❌ App Error: Failed to parse URL components for tovalen://open-session?path=/a b"}},
      {"tovalen://open-session?path=/a%zz", {kActivating, "❌ App Error: Failed to parse URL components for tovalen://open-session?path=/a%zz"}},
      // Outside text cannot forge lines.
      {"tovalen://x?file=/a%0A%E2%9C%85 forged", {kActivating, "❌ App Error: Failed to parse URL components for tovalen://x?file=/a%0A%E2%9C%85 forged"}},
      {"tovalen://x?path=%0A%E2%9C%85", {kActivating, kMissingParameters, "ℹ️ Available parameters: path=\\n✅"}},
      // A control character in a path (once or twice encoded) is refused: a NUL would cut the
      // opened path short of the one checked.
      {"tovalen://open-session?path=/x/good.noltmeta%00junk",
       {kActivating, "❌ App Error: Refused a path with a control character: /x/good.noltmeta\\u{00}junk"}},
      {"tovalen://open-session?path=/x/good.noltmeta%2500junk",
       {kActivating, "❌ App Error: Refused a path with a control character: /x/good.noltmeta\\u{00}junk"}},
      {"tovalen://x?file=" + media + "%00.txt",
       {kActivating, "❌ App Error: Refused a path with a control character: " + media + "\\u{00}.txt"}},
      {"tovalen://x?file=/tmp/a%0Ab.mov", {kActivating, "❌ App Error: Refused a path with a control character: /tmp/a\\nb.mov"}},
      {"tovalen://x?file=/tmp/a%C2%85b.mov",
       {kActivating, "❌ App Error: Refused a path with a control character: /tmp/a\\u{85}b.mov"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handlerLines(app, c.url), QStringList{"🚀 App received URL: " + c.url} + c.after) << c.url.toStdString();
  }
}

TEST_F(DeepLinkTest, AMediaLinkNamesOnlyAReadableRegularFile) {
  const QString fifo = dir.filePath("pipe.mov");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString missing = dir.filePath("missing.mov");
  // A FIFO must be refused without waiting for a writer; a directory or a missing file likewise.
  for (const QString& path : {fifo, dir.path(), missing}) {
    const QStringList lines = handlerLines(app, "tovalen://x?file=" + path);
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[2].startsWith("❌ App Error: Cannot load media file: " + path)) << lines[2].toStdString();
  }
}

TEST_F(DeepLinkTest, ASessionLinkReachesTheEngine) {
  // The engine reports what it cannot read: here a directory given as the manifest.
  app.handleOpenURL("tovalen://open-session?path=" + dir.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.engine().compositionError().has_value(); }, 30'000));
  EXPECT_EQ(*app.engine().compositionError(), "Could not read session manifest: " + dir.path() + " is not a regular file");
  EXPECT_TRUE(LogCapture::lines().contains("❌ Assembler: Failed to load .noltmeta — " + dir.path() + " is not a regular file"));
  EXPECT_FALSE(app.engine().undoManager()->canUndo());
}

TEST_F(DeepLinkTest, AMediaLinkImportsTheFileAtTheEndOfTheTimeline) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = tovalen::test::makeClipWithSound(dir.filePath("take.mp4"));
  ASSERT_FALSE(clip.isEmpty());
  tovalen::NoltEditorEngine& engine = app.engine();
  app.handleOpenURL("tovalen://load?file=" + clip);
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine.tracks().size() == 2; }, 30'000));
  app.handleOpenURL("tovalen://load?file=" + clip);
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine.tracks().size() == 4; }, 30'000));
  // The second file starts where the first ends, on lanes above it.
  EXPECT_EQ(engine.tracks()[0].startTimeInTimeline.seconds(), 0.0);
  EXPECT_NEAR(engine.tracks()[2].startTimeInTimeline.seconds(), engine.tracks()[0].timeRangeInAsset.duration.seconds(), 1.0 / 1200);
  EXPECT_EQ(engine.tracks()[2].layerIndex, 2);
  EXPECT_EQ(engine.undoManager()->undoActionName(), "Import Media");
}

}  // namespace
