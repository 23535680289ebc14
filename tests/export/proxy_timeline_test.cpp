// A clip whose ProRes proxy came as an import brings it (2 s later on the engine's clock) shows
// what it showed from its own file, in the same colours: flat-coloured clips, untagged SD and
// BT.709-tagged HD.
#include "export_support.h"

#include <array>
#include <chrono>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

class ProxyTimelineTest : public ExportTest {
 protected:
  // Imports FILE at zero and runs until its clips are placed and rebuilt. The clock stands
  // still, so its proxy waits.
  void import(const QString& file) {
    bool done = false;
    engine->loadMedia(QUrl::fromLocalFile(file), MediaTime::zero(), [&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done && !engine->hasPendingWork(); }));
    for (const EditorTrack& t : engine->tracks()) ASSERT_FALSE(t.proxyURL);
  }

  // Lets the import's proxy come and runs until every clip plays it.
  void attachProxy() {
    advance(2s);
    ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
    ASSERT_EQ(engine->activeProxyURLs().size(), 1);
    for (const EditorTrack& t : engine->tracks()) ASSERT_TRUE(t.proxyURL);
  }

  // The whole timeline exported into NAME at 1280 x 720, 30 fps.
  QString exportAll(const QString& name) {
    const QString movie = outPath(name);
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0.0, engine->masterDuration().seconds(), movie));
    EXPECT_FALSE(outcome.error) << outcome.error->description.toStdString();
    return outcome.error ? QString() : movie;
  }
};

// Exported before the proxy came and after: the same colour, for an untagged SD clip (read as
// BT.601) and a BT.709-tagged HD one.
TEST_F(ProxyTimelineTest, AProxyKeepsTheClipsColours) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const auto& [size, tagged] : {std::pair{QSize(720, 528), false}, std::pair{QSize(1280, 720), true}}) {
    SCOPED_TRACE(tagged ? "BT.709 HD" : "untagged SD");
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QString name = QStringLiteral("flat%1").arg(size.width());
    const QString clip = makeFlatColourClip(workDir.filePath(name + QStringLiteral(".mp4")), size, 0x4080C0, tagged);
    ASSERT_FALSE(clip.isEmpty());
    import(clip);
    // The colour of the middle of the first frame exported, before the proxy came and after.
    std::array<std::array<double, 3>, 2> colour{};
    for (size_t i = 0; i < colour.size(); ++i) {
      if (i == 1) attachProxy();
      const QString movie = exportAll(name + (i == 0 ? QStringLiteral("-file.mp4") : QStringLiteral("-proxy.mp4")));
      ASSERT_FALSE(movie.isEmpty());
      const QByteArray middle = ffmpegOutput({"-i", movie, "-vf", "crop=320:180:480:270", "-frames:v", "1", "-f", "rawvideo",
                                              "-pix_fmt", "rgb24"});
      ASSERT_EQ(middle.size(), 320 * 180 * 3);
      for (qsizetype at = 0; at < middle.size(); ++at) colour[i][at % 3] += uint8_t(middle[at]) / (320.0 * 180.0);
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[1][c], colour[0][c], 3.0) << "channel " << c;
  }
}

}  // namespace
}  // namespace tovalen::test
