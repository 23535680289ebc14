// A clip whose ProRes proxy came as an import brings it (2 s later on the engine's clock) shows
// what it showed from its own file: in the export, picture for picture to the last one, in the
// frame drawn just before its end, in playback to its end, at the end itself, and in the same
// colours. The fixtures are Xvid AVIs with B-frames, whose first picture the decoder hands out
// one packet late, a QuickTime movie whose sound outlasts its picture by a hair, and
// flat-coloured clips, untagged SD and BT.709-tagged HD.
#include "export_support.h"

#include "editing/timeline_queries.h"
#include "platform/av/audio_output.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/ffmpeg_player.h"
#include "render/nolt_video_compositor.h"

#include <QCoreApplication>
#include <QtEndian>

#include <array>
#include <chrono>
#include <string>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

class ProxyTimelineTest : public ExportTest {
 protected:
  // The frame a player shows once it played the timeline from SECONDS to its end, RGBA.
  QByteArray playedToTheEnd(double seconds) {
    SoughtPlayer played = playerAt(MediaTime::fromSeconds(seconds, 600));
    bool ended = false;
    QObject::connect(played.player.get(), &Player::didPlayToEnd, [&ended](quint64) { ended = true; });
    played.player->play();
    // The player's clock moves on once the player holds what the next step plays.
    for (int steps = 0; !ended && steps < 1000; ++steps) {
      EXPECT_TRUE(played.player->waitUntilBuffered(20ms, 60s)) << "the player's workers stalled";
      QCoreApplication::processEvents();
      played.clock->advance(5ms);
    }
    EXPECT_TRUE(ended);
    return played.shown();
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
  const QByteArray beforeTheEnd = itemFrame(end - 0.02);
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
  EXPECT_GE(psnr(beforeTheEnd, itemFrame(end - 0.02)), 30.0);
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

// Clips whose sound outlasts their picture, at 23.976 fps: by 23 us (320 x 180 Xvid with B-frames
// and AC-3 at 44.1 kHz in an AVI file, 557 pictures and 667 frames of sound), by 10 us (H.264 and
// 96 kHz PCM in a QuickTime movie, 60 pictures and 240,241 samples) and by 0.3 s (the same movie
// with 0.3 s more sound); and, as a film trailer is made, Xvid at 29.97 fps with AC-3 sound
// counted in bytes, which states no length of its own, so that the file's, its picture's, stands
// for it, while its data runs on: the proxy's sound, decoded to the end of the frame of sound that
// holds that length, ends after the picture. Their ends are not on the timeline's 1/600 s grid.
struct SoundOutlasting {
  const char* name;
  bool lastPicture;  // the end shows the last picture, else the background
};

// The AVI file SOURCE, written by ffmpeg, with its sound's stream header rewritten as other
// muxers write compressed sound: in bytes (its rate the bytes a second, each "sample" a byte),
// its length the bytes it holds. FFmpeg then finds no length of the sound's own.
QString withSoundCountedInBytes(const QString& source, const QString& output) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray avi = in.readAll();
  const qsizetype headers = avi.indexOf("movi");
  const auto le32 = [&avi](qsizetype at) { return qFromLittleEndian<uint32_t>(avi.constData() + at); };
  const auto put = [&avi](qsizetype at, auto value) { qToLittleEndian(value, avi.data() + at); };
  // The sound's "strh" (fccType "auds"; scale, rate and length at 20, 24 and 32, the sample size
  // at 44) and the "strf" after it (a WAVEFORMATEX: its bytes a second at 8, block size at 12).
  qsizetype h = -1;
  for (qsizetype at = avi.indexOf("strh"); at >= 0 && h < 0; at = avi.indexOf("strh", at + 4))
    if (avi.mid(at + 8, 4) == "auds") h = at + 8;
  const qsizetype format = h < 0 ? -1 : avi.indexOf("strf", h);
  if (headers < 0 || format < 0 || format > headers) return {};
  const qsizetype f = format + 8;
  const uint32_t scale = le32(h + 20), rate = le32(h + 24), length = le32(h + 32), bytesPerSecond = le32(f + 8);
  if (rate == 0) return {};
  put(h + 20, uint32_t(1));
  put(h + 24, bytesPerSecond);
  put(h + 32, uint32_t(uint64_t(length) * scale * bytesPerSecond / rate));
  put(h + 44, uint32_t(1));
  put(f + 12, uint16_t(1));
  put(f + 14, uint16_t(0));
  QFile out(output);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(avi) != avi.size()) return {};
  return output;
}

QString makeSoundOutlasting(const QString& folder, const SoundOutlasting& c) {
  const QString path = QDir(folder).filePath(QString::fromLatin1(c.name));
  if (path.endsWith(QLatin1String("bytes.avi"))) {
    // 48 pictures (the last three the same, so that ffmpeg's picture a frame before the end is its
    // last) end at 1.6016 s: 76,876.8 samples at 48 kHz, 38,438.4 bytes of sound, 960.96 ticks of
    // 1/600 s. The sound's frames of 32 ms run to 1.888 s.
    const QString muxed = makeMedia(path + QStringLiteral(".muxed.avi"),
                                    {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30000/1001", "-f", "lavfi", "-i",
                                     "sine=f=440:r=48000:d=1.8", "-vf", "trim=end_frame=46,tpad=stop=2:stop_mode=clone", "-c:v",
                                     "mpeg4", "-vtag", "XVID", "-bf", "2", "-q:v", "4", "-c:a", "ac3", "-b:a", "192k", "-ac", "2"});
    return muxed.isEmpty() ? QString() : withSoundCountedInBytes(muxed, path);
  }
  if (path.endsWith(QLatin1String(".avi"))) {
    const QString picture = makeMedia(path + QStringLiteral(".video.avi"),
                                      {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=24000/1001", "-vf", "trim=end_frame=557", "-c:v",
                                       "mpeg4", "-vtag", "XVID", "-bf", "2", "-q:v", "4"});
    // 667 frames of 1,536 samples once the encoder's delay is added: muxed on its own, so that
    // the file states what it holds.
    const QString sound = makeMedia(path + QStringLiteral(".ac3"), {"-f", "lavfi", "-i", "sine=f=440:r=44100", "-af",
                                                                    "atrim=end_sample=1024256", "-c:a", "ac3", "-b:a", "96k"});
    if (picture.isEmpty() || sound.isEmpty()) return {};
    return makeMedia(path, {"-i", picture, "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy"});
  }
  const QString samples = QString::number(c.lastPicture ? 240241 : 240241 + 28800);
  return makeMedia(path, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=24000/1001", "-f", "lavfi", "-i", "sine=f=440:r=96000",
                          "-filter_complex", "[0:v]trim=end_frame=60[v];[1:a]atrim=end_sample=" + samples + "[a]", "-map", "[v]",
                          "-map", "[a]", "-c:v", "libx264", "-bf", "2", "-c:a", "pcm_s16le"});
}

// The picture of FILE showing at T seconds as ffmpeg shows it (the last whose time is not after T,
// before the first that one), RGBA at 1280 x 720. The times are listed with pictures of 2 x 2
// and that picture alone is scaled: a file of 557 pictures made 1.5 GB of them at the full size.
QByteArray shownPictureAt(const QString& file, double t) {
  const ShownPictures listed(file, QSize(2, 2));
  size_t shown = 0;
  for (size_t i = 0; i < listed.times.size(); ++i)
    if (listed.times[i] <= t) shown = i;
  const QByteArray raw = ffmpegOutput({"-i", file, "-map", "0:v:0", "-vf", QStringLiteral("select=eq(n\\,%1),scale=1280:720").arg(shown),
                                       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24"});
  if (raw.size() != 1280 * 720 * 3) return {};
  return rgbaBytes(QImage(reinterpret_cast<const uchar*>(raw.constData()), 1280, 720, 1280 * 3, QImage::Format_RGB888));
}

// At the end of the timeline (the End key's playhead, the last clip's end), the preview and the
// output preview show the clip's last picture when it ends less than a frame before, from the
// file and from the proxy, as a playhead a frame earlier does and as ffmpeg shows it there; a
// picture that ends earlier leaves the background.
TEST_F(ProxyTimelineTest, TheEndShowsTheLastPictureWhereItEndsLessThanAFrameBeforeTheClip) {
  TOVALEN_REQUIRE_FFMPEG();
  const SoundOutlasting cases[] = {{"hair.avi", true}, {"hair.mov", true}, {"longer.mov", false}, {"bytes.avi", true}};
  QImage flat(1280, 720, QImage::Format_RGBA8888);
  flat.fill(NoltVideoCompositor::backgroundColor());
  const QByteArray background = rgbaBytes(flat);
  for (const SoundOutlasting& c : cases) {
    SCOPED_TRACE(c.name);
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QString file = makeSoundOutlasting(workDir.path(), c);
    ASSERT_FALSE(file.isEmpty());
    importFile(file);
    const MediaTime end = timelineEnd(engine->tracks());
    ASSERT_NE(end.convertScale(600), end);
    const MediaTime frame = MediaTime::make(1, engine->effectiveFPS());
    const QByteArray lastPicture = shownPictureAt(file, (end - frame).seconds());
    ASSERT_FALSE(lastPicture.isEmpty());
    for (const bool proxy : {false, true}) {
      if (proxy) attachProxy();
      for (const bool output : {false, true}) {
        SCOPED_TRACE(std::string(proxy ? "proxy" : "file") + (output ? ", output preview" : ", preview"));
        if (engine->isOutputPreview() != output) {
          engine->toggleOutputPreview();
          ASSERT_TRUE(runUntil([&] { return !engine->hasPendingWork(); }));
        }
        const QByteArray atTheEnd = shownAt(end);
        if (!c.lastPicture) {
          EXPECT_GE(psnr(atTheEnd, background), 40.0);
          continue;
        }
        EXPECT_LT(psnr(atTheEnd, background), 20.0);
        EXPECT_GE(psnr(atTheEnd, shownAt(end - frame)), 40.0);
        EXPECT_GE(psnr(atTheEnd, lastPicture), 25.0);
      }
    }
  }
}

}  // namespace
}  // namespace tovalen::test
