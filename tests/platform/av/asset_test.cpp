#include "platform/av/asset.h"
#include "platform/av/image_generator.h"
#include "read_fixtures.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace tovalen;
using tovalen::test::readFixture;

namespace {

QJsonObject probeJson(const QString& file) {
  const QString out = tovalen::test::ffprobe({"-show_entries",
                                              "stream=index,codec_type,time_base,duration_ts,width,height,sample_rate,channels,"
                                              "avg_frame_rate,r_frame_rate:stream_disposition=attached_pic:format=duration",
                                              "-of", "json", file});
  return QJsonDocument::fromJson(out.toUtf8()).object();
}

double rate(const QString& text) {
  const auto parts = text.split('/');
  if (parts.size() != 2 || parts[1].toDouble() == 0) return 0;
  return parts[0].toDouble() / parts[1].toDouble();
}

std::shared_ptr<const AssetInfo> probeOK(const QString& path) {
  auto r = Asset::createForPath(path)->probe();
  EXPECT_TRUE(r.ok()) << path.toStdString() << ": " << (r.ok() ? "" : r.error().description.toStdString());
  return r.ok() ? r.value() : nullptr;
}

}  // namespace

// Every video and audio stream (cover art aside) becomes a track whose properties agree with
// ffprobe's reading of the same file.
TEST(AssetTest, TrackPropertiesMatchFfprobe) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const char* name : {"vfr.mp4", "rotated.mp4", "audio.m4a", "tone.wav", "cover.m4a", "ts.ts"}) {
    SCOPED_TRACE(name);
    const QString path = readFixture(name);
    ASSERT_FALSE(path.isEmpty());
    auto info = probeOK(path);
    ASSERT_TRUE(info);
    const QJsonObject probe = probeJson(path);
    size_t expectedTracks = 0;
    for (const QJsonValue& v : probe["streams"].toArray()) {
      const QJsonObject s = v.toObject();
      const QString type = s["codec_type"].toString();
      if (type != "video" && type != "audio") continue;
      const bool cover = s["disposition"].toObject()["attached_pic"].toInt() == 1;
      const auto track = info->trackWithID(s["index"].toInt() + 1);
      if (cover) {
        EXPECT_FALSE(track.has_value()) << "cover art is not a track";
        continue;
      }
      ++expectedTracks;
      ASSERT_TRUE(track.has_value());
      EXPECT_EQ(track->mediaType, type == "video" ? MediaType::Video : MediaType::Audio);
      const auto tb = s["time_base"].toString().split('/');
      ASSERT_EQ(tb.size(), 2);
      ASSERT_EQ(tb[0], "1");
      EXPECT_EQ(track->naturalTimeScale, tb[1].toInt());
      EXPECT_EQ(track->timeRange.duration.timescale(), tb[1].toInt());
      if (QString(name).endsWith(".ts") && type == "audio") {
        // ffprobe's length of an MPEG-TS file's sound is FFmpeg's estimate from the time of its
        // last packet, which holds several frames: the track lasts as long as the sound ffmpeg
        // decodes.
        const QByteArray pcm = test::ffmpegOutput({"-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-c:a", "pcm_s16le"});
        EXPECT_NEAR(track->timeRange.duration.seconds(), double(pcm.size() / 2) / s["sample_rate"].toString().toInt(), 1e-3);
      } else if (s.contains("duration_ts")) {
        EXPECT_EQ(track->timeRange.duration.value(), s["duration_ts"].toVariant().toLongLong());
      }
      if (type == "video") {
        EXPECT_EQ(track->naturalSize, QSize(s["width"].toInt(), s["height"].toInt()));
        double fps = rate(s["avg_frame_rate"].toString());
        if (fps == 0) fps = rate(s["r_frame_rate"].toString());
        EXPECT_NEAR(track->nominalFrameRate, fps, 1e-3);
        EXPECT_TRUE(track->minFrameDuration.isNumeric());
      } else {
        EXPECT_EQ(track->sampleRate, s["sample_rate"].toString().toInt());
        EXPECT_EQ(track->channelCount, s["channels"].toInt());
        EXPECT_FALSE(track->channelLayout.isEmpty());
      }
    }
    EXPECT_EQ(info->tracks.size(), expectedTracks);
    if (!QString(name).endsWith(".ts")) {
      // Stream times start at zero here, so the longest track's end is the container's duration.
      EXPECT_NEAR(info->duration.seconds(), probe["format"].toObject()["duration"].toString().toDouble(), 1e-3);
    }
  }
}

TEST(AssetTest, VariableRateAndRotationAndMissingKinds) {
  TOVALEN_REQUIRE_FFMPEG();
  auto vfr = probeOK(readFixture("vfr.mp4"));
  ASSERT_TRUE(vfr);
  const auto v = vfr->tracksOfType(MediaType::Video);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(vfr->tracksOfType(MediaType::Audio).empty());  // no audio: an empty list, not an error
  EXPECT_EQ(v[0].trackID, 1);
  EXPECT_TRUE(v[0].minFrameDuration.strictlyEqual(MediaTime::make(20, 600)));  // the 30 fps part
  EXPECT_TRUE(v[0].preferredTransform.isIdentity());

  auto rotated = probeOK(readFixture("rotated.mp4"));
  ASSERT_TRUE(rotated);
  const auto r = rotated->tracksOfType(MediaType::Video).at(0);
  EXPECT_EQ(r.naturalSize, QSize(320, 240));
  EXPECT_EQ(r.displaySize(), QSize(240, 320));
  EXPECT_EQ(r.preferredTransform.mapRect(QRectF(0, 0, 320, 240)), QRectF(0, 0, 240, 320));
  EXPECT_EQ(r.orientation(), PictureOrientation::turned(3));  // "rotate=90": a quarter turn anticlockwise
  const auto a = rotated->tracksOfType(MediaType::Audio).at(0);
  EXPECT_EQ(a.trackID, 2);
  EXPECT_EQ(a.channelLayout, "stereo");
  EXPECT_TRUE(a.minFrameDuration.strictlyEqual(MediaTime::make(1024, 48000)));

  auto audioOnly = probeOK(readFixture("cover.m4a"));
  ASSERT_TRUE(audioOnly);
  EXPECT_TRUE(audioOnly->tracksOfType(MediaType::Video).empty());  // the cover picture is not video
  ASSERT_EQ(audioOnly->tracksOfType(MediaType::Audio).size(), 1u);
  EXPECT_EQ(audioOnly->tracksOfType(MediaType::Audio)[0].channelLayout, "mono");
}

// Only local files are opened; everything else fails every load with a clear error.
TEST(AssetTest, RefusesWhatIsNotLocalMedia) {
  QTemporaryDir dir;
  const QString text = dir.path() + "/notes.txt";
  const QString list = dir.path() + "/list.ffconcat";
  const QString playlist = dir.path() + "/list.m3u8";
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some words, not media\n");
  }
  {
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ffconcat version 1.0\nfile '/etc/passwd'\n");
  }
  {
    QFile f(playlist);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n");
  }
  const QString picture = dir.path() + "/picture.png";
  {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
  }
  struct Case {
    QUrl url;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {QUrl("https://example.com/clip.mp4"), MediaError::UnsupportedURL, "unsupported URL scheme"},
      {QUrl("rtmp://example.com/live"), MediaError::UnsupportedURL, "unsupported URL scheme"},
      {QUrl("clip.mp4"), MediaError::UnsupportedURL, "unsupported URL scheme"},  // relative
      {QUrl("file://server/share/clip.mp4"), MediaError::UnsupportedURL, "unsupported URL scheme"},
      {QUrl::fromLocalFile(dir.path() + "/missing.mp4"), MediaError::FileNotFound, "does not exist"},
      {QUrl::fromLocalFile(dir.path()), MediaError::FileNotFound, "cannot be read"},
      {QUrl::fromLocalFile(text), MediaError::CannotOpen, "not a media file"},
      {QUrl::fromLocalFile(list), MediaError::CannotOpen, "not opened as media"},
      {QUrl::fromLocalFile(playlist), MediaError::CannotOpen, "not opened as media"},
      {QUrl::fromLocalFile(picture), MediaError::CannotOpen, "still image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toString().toStdString());
    auto asset = Asset::create(c.url);
    EXPECT_EQ(asset->url(), c.url);  // the URL comes back unchanged
    auto tracks = asset->tracks(MediaType::Video);
    ASSERT_FALSE(tracks.ok());
    EXPECT_EQ(tracks.error().code, c.code);
    EXPECT_TRUE(tracks.error().description.contains(c.text)) << tracks.error().description.toStdString();
    EXPECT_FALSE(asset->duration().ok());
  }
}

// Video whose pictures are larger than the pixel limit (8200 x 8200 is 67.2 megapixels, just
// over 8192 x 8192) is refused with its size when the file is opened, before any picture is
// made, so the probe and every reader fail alike; a container that states a smaller size does
// not get such a picture past a decoder either.
TEST(AssetTest, VideoOverThePixelLimitIsRefusedBeforeAnyPictureIsMade) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString stated = tovalen::test::makeGreyMjpegMovie(dir.filePath("huge.avi"), QSize(8200, 8200));
  const QString hidden = tovalen::test::makeGreyMjpegMovie(dir.filePath("hidden.avi"), QSize(8200, 8200), QSize(64, 64));
  ASSERT_FALSE(stated.isEmpty() || hidden.isEmpty());

  const auto probed = Asset::createForPath(stated)->probe();
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().code, MediaError::CannotOpen);
  EXPECT_EQ(probed.error().description, "\"huge.avi\" is too large a video (8200x8200 pixels).");
  for (const QString& file : {stated, hidden}) {
    SCOPED_TRACE(file.toStdString());
    ImageGenerator generator(Asset::createForPath(file));
    generator.maximumSize = QSize(64, 64);
    const ImageGenerator::Result thumbnail = generator.copyImage(MediaTime::zero());
    EXPECT_TRUE(thumbnail.image.isNull());
    ASSERT_TRUE(thumbnail.error.has_value());
    if (file == stated) {
      EXPECT_EQ(thumbnail.error->description, probed.error().description);
    }
  }
}

// Asynchronous loads complete on the main thread, probe once per asset, and skip a context
// that is gone.
TEST(AssetTest, AsyncLoadsRunOnceAndDeliverOnMainThread) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("rotated.mp4");
  ASSERT_FALSE(path.isEmpty());
  Asset::clearProbeCache();
  auto asset = Asset::createForPath(path);
  QObject context;
  int calls = 0;
  std::vector<std::shared_ptr<const AssetInfo>> seen;
  QEventLoop loop;
  for (int i = 0; i < 3; ++i) {
    asset->load(&context, [&](const MediaResult<std::shared_ptr<const AssetInfo>>& r) {
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      ASSERT_TRUE(r.ok());
      seen.push_back(r.value());
      if (++calls == 4) loop.quit();
    });
  }
  asset->loadTracks(MediaType::Audio, &context, [&](const MediaResult<std::vector<AssetTrack>>& r) {
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().size(), 1u);
    if (++calls == 4) loop.quit();
  });
  bool dropped = true;
  {
    auto gone = std::make_unique<QObject>();
    asset->loadDuration(gone.get(), [&](const MediaResult<MediaTime>&) { dropped = false; });
  }
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::processEvents();
  ASSERT_EQ(calls, 4);
  EXPECT_TRUE(dropped);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[1], seen[2]);
  // A second asset on the same unchanged file is answered from the process-wide cache.
  EXPECT_EQ(Asset::createForPath(path)->probe().value(), seen[0]);
}

// File names are passed to FFmpeg literally: characters that mean something in URLs or to
// FFmpeg's protocols do not change which file is opened.
TEST(AssetTest, OddFileNamesOpenTheNamedFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString tone = readFixture("tone.wav");
  ASSERT_FALSE(tone.isEmpty());
  QTemporaryDir dir;
  for (const QString name : {"with space #1 ?a=b.wav", "percent %20 and %d.wav", "colon:concat:x.wav", "ünïcødé 映像.wav"}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = dir.path() + "/" + name;
    ASSERT_TRUE(QFile::copy(tone, path));
    for (auto asset : {Asset::createForPath(path), Asset::create(QUrl::fromLocalFile(path))}) {
      auto audio = asset->tracks(MediaType::Audio);
      ASSERT_TRUE(audio.ok()) << audio.error().description.toStdString();
      ASSERT_EQ(audio.value().size(), 1u);
      EXPECT_EQ(asset->localPath(), path);
    }
  }
}

// A probe is kept, by the asset and by the process, only while its file holds the bytes it was
// made of: another file saved under the same name (a shorter one, a new inode) is probed anew,
// by an asset made before as by a new one.
TEST(AssetTest, AProbeStandsForItsFileOnlyWhileTheFileIsUnchanged) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
  const auto make = [&](const QString& out, int seconds, const char* colour) {
    return tovalen::test::makeMedia(out, {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=64x36:r=25:d=%2").arg(colour).arg(seconds),
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  };
  ASSERT_FALSE(make(clip, 6, "red").isEmpty());
  const auto asset = Asset::createForPath(clip);
  const auto before = asset->probe();
  ASSERT_TRUE(before.ok());
  EXPECT_NEAR(before.value()->duration.seconds(), 6.0, 0.05);
  ASSERT_TRUE(before.value()->identity);

  ASSERT_FALSE(make(dir.filePath(QStringLiteral("short.mp4")), 3, "blue").isEmpty());
  ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath(QStringLiteral("short.mp4"))).constData(), QFile::encodeName(clip).constData()), 0);
  for (const auto& now : {asset->probe(), Asset::createForPath(clip)->probe()}) {
    ASSERT_TRUE(now.ok());
    EXPECT_NEAR(now.value()->duration.seconds(), 3.0, 0.05);
    EXPECT_TRUE(now.value()->identity->matches(clip));
  }
}
