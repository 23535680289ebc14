// A clip whose ProRes proxy came as an import brings it (2 s later on the engine's clock) shows
// what it showed from its own file: in the export, picture for picture to the last one, in the
// frame drawn just before its end, in playback to its end, and in the same colours. The fixtures
// are an Xvid AVI with B-frames, whose first picture the decoder hands out one packet late, and
// flat-coloured clips, untagged SD and BT.709-tagged HD.
#include "export_support.h"

#include "platform/av/audio_output.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/ffmpeg_player.h"

#include <QCoreApplication>

#include <array>
#include <chrono>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

class ProxyTimelineTest : public ExportTest {
 protected:
  // The timeline's frame at SECONDS as the player draws it, RGBA.
  QByteArray frameAt(double seconds) {
    const std::shared_ptr<PlayerItem> item = player()->currentItem();
    CompositionRenderer renderer(item->composition(), item->videoComposition(), nullptr);
    MediaResult<Frame> frame = renderer.frameAtTime(MediaTime::fromSeconds(seconds, 600000));
    EXPECT_TRUE(frame.ok()) << frame.error().description.toStdString();
    return frame.ok() ? rgbaBytes(frame->toImage().scaled(1280, 720)) : QByteArray();
  }

  // The frame a player shows once it played the timeline from SECONDS to its end, RGBA.
  QByteArray playedToTheEnd(double seconds) {
    const std::shared_ptr<PlayerItem> built = player()->currentItem();
    auto item = std::make_shared<PlayerItem>(*built->composition());
    item->setVideoComposition(*built->videoComposition());
    auto playerClock = std::make_shared<ManualClock>();
    FFmpegPlayer played(playerClock, std::make_unique<SilentAudioOutput>(playerClock));
    played.replaceCurrentItem(item);
    bool sought = false, ended = false;
    QObject::connect(&played, &Player::didPlayToEnd, [&ended](quint64) { ended = true; });
    played.seek(MediaTime::fromSeconds(seconds, 600), MediaTime::zero(), MediaTime::zero(), [&sought](bool) { sought = true; });
    // The player's workers post to the event loop; a guard of a minute of real time for a
    // completion that never comes.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!sought && std::chrono::steady_clock::now() < giveUp) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(sought);
    played.play();
    // The player's clock moves on once the player holds what the next step plays.
    for (int steps = 0; !ended && steps < 1000; ++steps) {
      EXPECT_TRUE(played.waitUntilBuffered(20ms, 60s)) << "the player's workers stalled";
      QCoreApplication::processEvents();
      playerClock->advance(5ms);
    }
    EXPECT_TRUE(ended);
    const Frame shown = played.currentFrame();
    return shown.isNull() ? QByteArray() : rgbaBytes(shown.toRGBA().toImage().scaled(1280, 720));
  }
};

TEST_F(ProxyTimelineTest, ATrailersProxyShowsItsPicturesToTheEnd) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString trailer = makeReorderedXvidAvi(workDir.filePath(QStringLiteral("trailer.avi")));
  ASSERT_FALSE(trailer.isEmpty());
  importFile(trailer);
  const double end = engine->masterDuration().seconds();
  ASSERT_NEAR(end, 11.26, 0.01);
  const QString fromFile = exportAll(QStringLiteral("file.mp4"));
  const QByteArray beforeTheEnd = frameAt(end - 0.02);
  attachProxy();
  const QString fromProxy = exportAll(QStringLiteral("proxy.mp4"));
  ASSERT_FALSE(fromFile.isEmpty() || fromProxy.isEmpty());

  // The first pictures, some in between and the last ones. One picture to the next measures 15
  // to 19 dB here.
  const int count = probeEntry(fromFile, "v:0", "stream=nb_frames").toInt();
  ASSERT_EQ(probeEntry(fromProxy, "v:0", "stream=nb_frames").toInt(), count);
  ASSERT_GT(count, 300);
  const std::vector<int> numbers{0, 1, 2, 3, 100, 200, count - 3, count - 2, count - 1};
  const std::vector<QByteArray> file = exportedFrames(fromFile, numbers), proxy = exportedFrames(fromProxy, numbers);
  ASSERT_EQ(file.size(), numbers.size());
  ASSERT_EQ(proxy.size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_GE(psnr(file[i], proxy[i]), 30.0) << "frame " << numbers[i];

  // Just before the end the file shows a picture, not the background, and so does the proxy,
  // drawn there and kept by playback to the end.
  QImage background(1280, 720, QImage::Format_RGBA8888);
  background.fill(QColor(25, 25, 25));
  EXPECT_LT(psnr(beforeTheEnd, rgbaBytes(background)), 20.0);
  EXPECT_GE(psnr(beforeTheEnd, frameAt(end - 0.02)), 30.0);
  EXPECT_GE(psnr(beforeTheEnd, playedToTheEnd(end - 0.5)), 30.0);
}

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
    importFile(clip);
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
