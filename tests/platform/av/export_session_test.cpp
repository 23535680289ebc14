#include "platform/av/asset_reader.h"
#include "platform/av/export_session.h"
#include "platform/av/media_pump.h"
#include "platform/system/worker.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>

using namespace tovalen;
using tovalen::test::makeMedia;
using tovalen::test::meanColour;
using tovalen::test::probeEntry;
using tovalen::test::psnr;

namespace {

// FILE's first picture as the compositor draws it: decoded into 4:2:0 with the colours the
// reader takes it to have, then turned into RGB.
QImage firstPictureRead(const QString& file) {
  auto asset = Asset::createForPath(file);
  auto reader = AssetReader::create(asset);
  const auto tracks = asset->tracks(MediaType::Video);
  if (!reader.ok() || !tracks.ok() || tracks->empty()) return {};
  VideoOutputSettings settings;
  settings.pixelFormat = PixelFormat::YUV420P;
  VideoTrackOutput* output = reader.value()->addVideoOutput(tracks->front(), settings);
  if (!output || !reader.value()->startReading()) return {};
  const std::optional<Frame> frame = output->copyNextFrame();
  return frame ? frame->toRGBA().toImage().copy() : QImage();
}

class ExportSessionTest : public tovalen::test::MediaFileTest {
 protected:
  // Rotated 320x240 video at 30 fps plus two audio tracks: mono 44.1 kHz, then stereo 48 kHz.
  QString source() {
    const QString plain = makeMedia(path("plain.mov"),
                                    {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f", "lavfi", "-i",
                                     "sine=frequency=300:sample_rate=44100:duration=2", "-f", "lavfi", "-i",
                                     "sine=frequency=500:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a",
                                     "-map", "2:a", "-c:v", "libx264", "-c:a", "aac", "-ac:a:1", "2",
                                     "-video_track_timescale", "3000"});
    if (plain.isEmpty()) return {};
    return tovalen::test::makeQuarterTurnCopy(plain, path("source.mov"));
  }

  // The ProRes copy of SOURCE, as a proxy is made, at NAME; "" when the export failed.
  QString proResCopy(const QString& source, const QString& name) {
    auto session = ExportSession::create(Asset::createForPath(source), ExportSession::presetAppleProRes422LPCM);
    if (!session) return {};
    session->setOutputURL(QUrl::fromLocalFile(path(name)));
    const auto error = session->exportBlocking();
    EXPECT_FALSE(error.has_value()) << error->description.toStdString();
    return error ? QString() : path(name);
  }
};

}  // namespace

TEST_F(ExportSessionTest, ProResPresetKeepsEveryTrackInOrderWithItsTimeBaseAndTurn) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = source();
  ASSERT_FALSE(src.isEmpty());
  auto session = ExportSession::create(Asset::createForPath(src), ExportSession::presetAppleProRes422LPCM);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->outputFileType(), MediaFileType::quickTimeMovie);
  const QString out = path("clip_proxy.mov");
  session->setOutputURL(QUrl::fromLocalFile(out));
  const auto error = session->exportBlocking();
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();
  EXPECT_EQ(session->status(), ExportSession::Status::completed);

  EXPECT_EQ(probeEntry(out, "v:0", "stream=codec_name"), "prores");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=pix_fmt"), "yuv422p10le");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=codec_tag_string"), "apcn");  // ProRes 422 standard
  EXPECT_EQ(probeEntry(out, "v:0", "stream=width"), "320");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=height"), "240");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=time_base"), probeEntry(src, "v:0", "stream=time_base"));
  EXPECT_EQ(probeEntry(out, "v:0", "stream=nb_frames"), "60");
  const QString turn = probeEntry(src, "v:0", "stream_side_data=rotation");
  EXPECT_FALSE(turn.isEmpty());
  EXPECT_EQ(probeEntry(out, "v:0", "stream_side_data=rotation"), turn);
  EXPECT_EQ(probeEntry(out, "", "stream=codec_type").split('\n'), (QStringList{"video", "audio", "audio"}));
  struct {
    const char* stream;
    const char* channels;
    const char* rate;
  } audio[] = {{"a:0", "1", "44100"}, {"a:1", "2", "48000"}};
  for (const auto& a : audio) {
    EXPECT_EQ(probeEntry(out, a.stream, "stream=codec_name"), "pcm_s16le") << a.stream;
    EXPECT_EQ(probeEntry(out, a.stream, "stream=channels"), a.channels) << a.stream;
    EXPECT_EQ(probeEntry(out, a.stream, "stream=sample_rate"), a.rate) << a.stream;
    EXPECT_NEAR(probeEntry(out, a.stream, "stream=duration").toDouble(), 2.0, 0.03) << a.stream;
  }
}

// An Xvid AVI with B-frames, whose decoder hands its first picture out one packet late (at
// 0.042 s) and its last without a time: the copy spans the source's track, its first picture
// from 0 and its last to the track's end, and shows at every picture's time the source's picture.
TEST_F(ExportSessionTest, ProResCopyShowsTheSourcesPicturesOverTheSourcesSpan) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = tovalen::test::makeReorderedXvidAvi(path("trailer.avi"));
  ASSERT_FALSE(src.isEmpty());
  const QString out = proResCopy(src, "trailer_proxy.mov");
  ASSERT_FALSE(out.isEmpty());

  EXPECT_EQ(probeEntry(out, "v:0", "stream=start_time"), probeEntry(src, "v:0", "stream=start_time"));
  EXPECT_NEAR(probeEntry(out, "v:0", "stream=duration").toDouble(), probeEntry(src, "v:0", "stream=duration").toDouble(), 1e-3);
  // As the media layer sees both: the range a clip of the file is clamped to.
  const auto sourceTracks = Asset::createForPath(src)->tracks(MediaType::Video);
  const auto copyTracks = Asset::createForPath(out)->tracks(MediaType::Video);
  ASSERT_TRUE(sourceTracks.ok() && copyTracks.ok() && !sourceTracks->empty() && !copyTracks->empty());
  const MediaTimeRange span = sourceTracks->front().timeRange;
  EXPECT_EQ(copyTracks->front().timeRange.start, span.start);
  EXPECT_NEAR(copyTracks->front().timeRange.end().seconds(), span.end().seconds(), 1e-3);

  // Read by ffmpeg (one picture to the next measures 17 dB here). The last picture comes at the
  // track's end, where nothing of the track shows any more.
  const QSize small(180, 132);
  const tovalen::test::ShownPictures source(src, small), copy(out, small);
  ASSERT_EQ(source.times.size(), 270u);
  std::vector<double> times{0.0, span.end().seconds() - 0.02};
  for (double t : source.times)
    if (t < span.end().seconds() - 1e-3) times.push_back(t);  // ffprobe rounds to microseconds
  for (double t : times) EXPECT_GE(psnr(source.at(t), copy.at(t)), 30.0) << "at " << t << " s";
}

// The copy states BT.709 in its stream and in every picture's header, as its pictures are, and
// ffmpeg and the media layer read its colours as the source's: an untagged SD picture (taken as
// BT.601) and a BT.709-tagged HD one.
TEST_F(ExportSessionTest, ProResCopyStatesItsColoursAndKeepsThem) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    const char* what;
    QSize size;
    bool tagged;
  } cases[] = {{"untagged SD", {720, 528}, false}, {"BT.709 HD", {1280, 720}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString src = tovalen::test::makeFlatColourClip(path(QStringLiteral("%1.mp4").arg(c.size.width())), c.size, 0x4080C0, c.tagged);
    ASSERT_FALSE(src.isEmpty());
    const QString out = proResCopy(src, QStringLiteral("%1_proxy.mov").arg(c.size.width()));
    ASSERT_FALSE(out.isEmpty());
    for (const char* entry : {"stream=color_space", "stream=color_primaries", "stream=color_transfer"})
      EXPECT_EQ(probeEntry(out, "v:0", entry), "bt709") << entry;
    EXPECT_EQ(probeEntry(out, "v:0", "stream=color_range"), "tv");
    EXPECT_EQ(tovalen::test::ffprobe({"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries", "frame=color_space",
                                      "-of", "csv=p=0", out})
                  .trimmed(),
              "bt709");

    const std::array<QImage, 2> outside = {tovalen::test::ShownPictures(src, c.size / 4).at(0),
                                           tovalen::test::ShownPictures(out, c.size / 4).at(0)};
    const std::array<QImage, 2> read = {firstPictureRead(src), firstPictureRead(out)};
    for (const auto& [reader, pictures] : {std::pair{"ffmpeg", outside}, std::pair{"the media layer", read}}) {
      // The middle quarter of each.
      const QRect middle(pictures[0].width() / 4, pictures[0].height() / 4, pictures[0].width() / 2, pictures[0].height() / 2);
      const std::array<double, 3> before = meanColour(pictures[0], middle), after = meanColour(pictures[1], middle);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], before[i], 3.0) << reader << ", channel " << i;
    }
  }
}

TEST_F(ExportSessionTest, M4aPresetWritesTheFirstAudioTrackAsAac) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = source();
  ASSERT_FALSE(src.isEmpty());
  auto session = ExportSession::create(Asset::createForPath(src), ExportSession::presetAppleM4A);
  ASSERT_TRUE(session);
  const QString out = path("sound.m4a");
  session->setOutputURL(QUrl::fromLocalFile(out));
  ASSERT_FALSE(session->exportBlocking().has_value());
  EXPECT_EQ(probeEntry(out, "", "stream=codec_type"), "audio");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=codec_name"), "aac");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=channels"), "1");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=sample_rate"), "44100");
  EXPECT_NEAR(probeEntry(out, "a:0", "stream=duration").toDouble(), 2.0, 0.05);
}

// A copy records the file it was made from, which a probe of the copy reads back: the record
// matches the file while it is unchanged and no longer once another file is saved under its name.
TEST_F(ExportSessionTest, TheCopyRecordsTheFileItWasMadeFrom) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = makeMedia(path("clip.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264"});
  ASSERT_FALSE(src.isEmpty());
  const std::optional<FileIdentity> before = FileIdentity::of(src);
  ASSERT_TRUE(before);
  const QString copy = proResCopy(src, QStringLiteral("clip_proxy.mov"));
  ASSERT_FALSE(copy.isEmpty());
  const auto probed = Asset::createForPath(copy)->probe();
  ASSERT_TRUE(probed.ok());
  ASSERT_TRUE(probed.value()->madeFrom);
  EXPECT_TRUE(probed.value()->madeFrom->sameStat(*before));
  EXPECT_EQ(probed.value()->madeFrom->digest, before->digest);
  EXPECT_TRUE(probed.value()->madeFrom->matches(src));
  EXPECT_EQ(probeEntry(copy, "", "stream=codec_type"), "video");
  const QString other = makeMedia(path("other.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264"});
  ASSERT_FALSE(other.isEmpty());
  ASSERT_TRUE(QFile::remove(src));
  ASSERT_TRUE(QFile::rename(other, src));
  EXPECT_FALSE(Asset::createForPath(path("clip_proxy.mov"))->probe().value()->madeFrom->matches(src));
  // A file made otherwise records nothing.
  EXPECT_FALSE(Asset::createForPath(src)->probe().value()->madeFrom);
}

TEST_F(ExportSessionTest, UnknownPresetsAndFailedExports) {
  TOVALEN_REQUIRE_FFMPEG();
  EXPECT_EQ(ExportSession::create(Asset::createForPath(path("x.mov")), "AppleProRes4444"), nullptr);
  const QString video = makeMedia(path("video.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1", "-c:v", "libx264"});
  ASSERT_FALSE(video.isEmpty());
  struct Case {
    const char* what;
    QString source, preset, output;
  } cases[] = {
      {"no folder", video, ExportSession::presetAppleProRes422LPCM, path("missing/out.mov")},
      {"no audio for M4A", video, ExportSession::presetAppleM4A, path("out.m4a")},
      {"missing source", path("gone.mp4"), ExportSession::presetAppleProRes422LPCM, path("out2.mov")},
  };
  for (const auto& c : cases) {
    auto session = ExportSession::create(Asset::createForPath(c.source), c.preset);
    ASSERT_TRUE(session) << c.what;
    session->setOutputURL(QUrl::fromLocalFile(c.output));
    EXPECT_TRUE(session->exportBlocking().has_value()) << c.what;
    EXPECT_EQ(session->status(), ExportSession::Status::failed) << c.what;
    EXPECT_FALSE(QFile::exists(c.output)) << c.what;
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"video.mp4"});
}

// A cancelled export ends as cancelled, answers on the main thread and leaves no file.
TEST_F(ExportSessionTest, CancelledExportLeavesNothing) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = makeMedia(path("long.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=4", "-c:v",
                                                   "libx264", "-preset", "ultrafast"});
  ASSERT_FALSE(src.isEmpty());
  auto session = ExportSession::create(Asset::createForPath(src), ExportSession::presetAppleProRes422LPCM);
  const QString out = path("long_proxy.mov");
  session->setOutputURL(QUrl::fromLocalFile(out));
  QObject context;
  QEventLoop loop;
  std::optional<std::optional<MediaError>> answer;
  session->exportAsynchronously(&context, [&](std::optional<MediaError> e) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    answer = e;
    loop.quit();
  });
  // Once the first frames are in, the main thread cancels while the export's lane waits for it.
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  MediaPump::Hooks hooks;
  hooks.appended = [&](MediaPump&, int lane, int64_t appended) {
    if (lane != 0 || appended != 3) return;
    postToMainThread([&] {
      session->cancelExport();
      std::lock_guard lock(mutex);
      cancelled = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return cancelled; });
  };
  MediaPump::setHooks(hooks);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  MediaPump::setHooks({});
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->code, MediaError::Cancelled);
  EXPECT_EQ(session->status(), ExportSession::Status::cancelled);
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"long.mp4"});
}
