// Files whose containers leave their timing to be read from their packets: an MPEG-TS capture
// whose sound runs past the length FFmpeg estimates for it, MPEG program streams and Flash video,
// whose demuxers add their streams only as their packets come, and two recordings joined into one
// MPEG-TS file, whose times jump. Each plays and exports as ffmpeg's own conversion reads it.
#include "export_support.h"

#include "media/vfr_transcoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tovalen::test {
namespace container_timing_test {

// Where the sound of FILE ends, from the file's start, as ffmpeg reads it: its last sample above
// a whisper.
double soundEnd(const QString& file) {
  const std::vector<float> samples = decodeTimeline(file);
  const auto loud = std::find_if(samples.rbegin(), samples.rend(), [](float s) { return std::abs(s) > 0.05f; });
  return loud == samples.rend() ? -1 : double(samples.rend() - loud) / 48000.0;
}

// A capture made as the repro makes it, 4 s long, its sound starting SOUNDOFFSET seconds
// after its picture.
struct Capture {
  const char* name;
  const char* soundOffset;
};

class CaptureSoundTest : public ExportTest, public ::testing::WithParamInterface<Capture> {};

// A capture's sound plays to its last sample, from the file and from its proxy: FFmpeg's estimate
// of its length, from the time of its last packet, leaves out that packet's own frames (an AAC
// packet of an MPEG-TS file holds several), a quarter of a second.
TEST_P(CaptureSoundTest, PlaysToItsEnd) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString capture = makeMedia(workDir.filePath(QLatin1String(GetParam().name)),
                                    {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-itsoffset", GetParam().soundOffset,
                                     "-f", "lavfi", "-i", "sine=d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                     "-f", "mpegts"});
  ASSERT_FALSE(capture.isEmpty());
  const double end = soundEnd(capture);
  // The fixture is what it stands for: FFmpeg's stated length of the sound falls short of it.
  const double stated = probeEntry(capture, "a:0", "stream=start_time").toDouble() +
                        probeEntry(capture, "a:0", "stream=duration").toDouble() -
                        probeEntry(capture, {}, "format=start_time").toDouble();
  ASSERT_GT(end, stated + 0.1);

  importFile(capture);
  EXPECT_NEAR(engine->masterDuration().seconds(), end, 0.04);
  EXPECT_NEAR(soundEnd(exportAll(QStringLiteral("file.mp4"))), end, 0.04);
  attachProxy();
  EXPECT_NEAR(soundEnd(exportAll(QStringLiteral("proxy.mp4"))), end, 0.04);
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureSoundTest,
                         ::testing::Values(Capture{"tail.ts", "0"}, Capture{"late.ts", "0.48"}),
                         [](const ::testing::TestParamInfo<Capture>& param) {
                           return std::string(param.param.soundOffset) == "0" ? "SoundWithPicture" : "SoundLate";
                         });

// 4 s of a moving 320x180 picture at 25 fps, all white for one picture at 2 s, with 48 kHz sound
// silent but for 0.1 s of a 1 kHz tone at 3 s, written as FORMAT says.
struct Recording {
  const char* name;
  std::array<const char*, 6> format;  // ended by nullptr where shorter
};

class StreamsLaterTest : public ExportTest, public ::testing::WithParamInterface<Recording> {};

// A recording whose demuxer adds its streams as their packets come imports with ffmpeg's length,
// and flashes and beeps where ffmpeg reads them in its export, from the file and from its proxy;
// the player and the thumbnails show ffmpeg's picture after seeks, and the waveform is loud at
// the beep alone.
TEST_P(StreamsLaterTest, PlaysAsFfmpegReadsIt) {
  TOVALEN_REQUIRE_FFMPEG();
  QStringList args{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-f", "lavfi", "-i",
                   "aevalsrc='if(between(t,3,3.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=4", "-vf",
                   "drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='between(t,2,2.039)'"};
  for (const char* a : GetParam().format)
    if (a) args << QString::fromLatin1(a);
  const QString recording = makeMedia(workDir.filePath(QLatin1String(GetParam().name)), args);
  ASSERT_FALSE(recording.isEmpty());
  const double length = probeEntry(recording, {}, "format=duration").toDouble();
  const double flash = flashTime(recording);
  const double beep = beepTime(recording);
  ASSERT_NEAR(flash, 2.0, 0.05);
  ASSERT_NEAR(beep, 3.0, 0.05);
  const auto expectTiming = [&](const QString& movie, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(movie.isEmpty());
    const double shown = flashTime(movie);
    EXPECT_GE(shown, flash - 1e-4);
    EXPECT_LT(shown, flash + 1 / 30.0);
    EXPECT_NEAR(beepTime(movie), beep, 0.002);
  };

  importFile(recording);
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_NEAR(engine->masterDuration().seconds(), length, 0.04);
  expectTiming(exportAll(QStringLiteral("file.mp4")), "export from the file");
  expectSeeksShowFfmpegsPictures(recording, QSize(320, 180), {0.5, 3.0, 1.0, 3.62});
  expectWaveformLoudAtBeepAlone(recording, 4, beep);
  attachProxy();
  expectTiming(exportAll(QStringLiteral("proxy.mp4")), "export from the proxy");
}

INSTANTIATE_TEST_SUITE_P(Recordings, StreamsLaterTest,
                         ::testing::Values(Recording{"dvd.vob", {"-target", "pal-dvd"}},
                                           Recording{"m1.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}},
                                           Recording{"rec.flv", {"-c:v", "libx264", "-c:a", "aac"}}),
                         [](const ::testing::TestParamInfo<Recording>& param) {
                           return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
                         });

// Two MPEG-TS recordings of 2 s joined into one file, as `cat` joins a camcorder's pieces: the
// first's clock runs from 1000 s, the second's from 50 s. The first beeps at 1 s, the second shows
// a white picture 1 s after its start. ffmpeg's conversion splices the jump: 4 s, the beep at
// 1 s, the flash at 3 s.
TEST_F(ExportTest, JoinedRecordingsPlayOneAfterTheOther) {
  TOVALEN_REQUIRE_FFMPEG();
  const auto piece = [&](const char* name, const char* offset, const char* sound, const char* flash) {
    return makeMedia(workDir.filePath(QLatin1String(name)),
                     {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                      QStringLiteral("aevalsrc='%1':s=48000:d=2").arg(QLatin1String(sound)), "-vf",
                      QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='%1'").arg(QLatin1String(flash)), "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-output_ts_offset", offset});
  };
  const QString first = piece("p1.ts", "1000", "if(between(t,1,1.1),0.8*sin(2*PI*1000*t),0)", "0");
  const QString second = piece("p2.ts", "50", "0", "between(t,1,1.039)");
  ASSERT_FALSE(first.isEmpty() || second.isEmpty());
  const QString joined = joinFiles(workDir.filePath(QStringLiteral("joined.ts")), {first, second});
  ASSERT_FALSE(joined.isEmpty());
  // ffmpeg's conversion, the reference.
  const QString converted = makeMedia(workDir.filePath(QStringLiteral("converted.mp4")), {"-i", joined});
  ASSERT_FALSE(converted.isEmpty());
  const double length = probeEntry(converted, {}, "format=duration").toDouble();
  const double flash = flashTime(converted);
  const double beep = beepTime(converted);
  ASSERT_NEAR(length, 4.0, 0.05);
  ASSERT_NEAR(flash, 3.0, 0.05);
  ASSERT_NEAR(beep, 1.0, 0.05);
  const auto expectTiming = [&](const QString& movie, double frame, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(movie.isEmpty());
    const double shown = flashTime(movie);
    EXPECT_GE(shown, flash - 1e-4);
    EXPECT_LT(shown, flash + frame);
    EXPECT_NEAR(beepTime(movie), beep, 0.002);
  };

  importFile(joined);
  ASSERT_EQ(engine->tracks().size(), 2);
  // Not the 94,000 s between the two clocks, which the export would take hours to write.
  ASSERT_NEAR(engine->masterDuration().seconds(), length, 0.04);
  expectTiming(exportAll(QStringLiteral("file.mp4")), 1 / 30.0, "export from the file");
  // Mid-picture: the conversion moves the pictures to its 25 fps grid from zero, 11 ms before
  // the joined file's times.
  expectSeeksShowFfmpegsPictures(joined, QSize(320, 180), {0.51, 3.03, 1.91, 2.03, 0.23, 3.91}, converted);
  expectWaveformLoudAtBeepAlone(joined, 4, beep);
  const QString copy = outPath(QStringLiteral("copy.mp4"));
  const std::optional<MediaError> error =
      VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(joined), QUrl::fromLocalFile(copy));
  ASSERT_FALSE(error) << error->description.toStdString();
  expectTiming(copy, 1 / 25.0, "constant-frame-rate copy");
  attachProxy();
  expectTiming(exportAll(QStringLiteral("proxy.mp4")), 1 / 30.0, "export from the proxy");
}

// 2,600 pairs of such recordings, each 0.4 s of a 16x16 picture at 5 fps, the first all red from
// 1000 s, the second all blue from 50 s, joined: the times jump 5,200 times, in 5 MB. ffmpeg's
// conversion splices every jump: 2,080 s, blue at 0.6 s and at 1000.6 s. The clip lasts as long,
// and the player and the thumbnails show the conversion's colour at each time. At 0.2 s, the
// first time asked, decoding starts at the first blue picture (decoded at 0.2 s, shown at 0.4 s)
// and steps back: a reader whose first packet is one of the second recording, whose clock is 950 s
// behind the first's.
TEST_F(ExportTest, ThousandsOfJoinedRecordingsPlayOneAfterTheOther) {
  TOVALEN_REQUIRE_FFMPEG();
  const auto piece = [&](const char* name, const char* offset, const char* colour) {
    // Its tables written once, so that a piece is five packets of MPEG-TS.
    return makeMedia(workDir.filePath(QLatin1String(name)),
                     {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=16x16:r=5:d=0.4").arg(QLatin1String(colour)), "-c:v",
                      "mpeg2video", "-g", "100", "-pat_period", "1000", "-sdt_period", "1000", "-output_ts_offset", offset, "-f",
                      "mpegts"});
  };
  const QString joined = joinFiles(workDir.filePath(QStringLiteral("joined.ts")),
                                   {piece("red.ts", "1000", "red"), piece("blue.ts", "50", "blue")}, 2600);
  ASSERT_FALSE(joined.isEmpty());
  // ffmpeg's conversion, the reference.
  const QString converted = makeMedia(workDir.filePath(QStringLiteral("converted.mp4")), {"-i", joined});
  ASSERT_FALSE(converted.isEmpty());
  const double length = probeEntry(converted, {}, "format=duration").toDouble();
  ASSERT_NEAR(length, 2080.0, 0.05);
  // The middle of a picture: the square picture's, whatever bars a frame of another shape gives it.
  const auto colourOf = [](const QImage& picture) {
    return meanColour(picture, QRect(picture.width() / 4, picture.height() / 4, picture.width() / 2, picture.height() / 2));
  };
  // The conversion's picture at T, the start of one of its pictures.
  const auto convertedAt = [&](double t) {
    const QByteArray rgb =
        ffmpegOutput({"-ss", QString::number(t), "-i", converted, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
    if (rgb.size() != 16 * 16 * 3) return QImage();
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), 16, 16, 16 * 3, QImage::Format_RGB888).copy();
  };
  const auto blue = [](const std::array<double, 3>& c) { return c[2] > 200 && c[0] < 50; };

  importFile(joined);
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_NEAR(engine->masterDuration().seconds(), length, 0.04);
  ImageGenerator thumbnails(Asset::createForPath(joined));
  // At the starts of pictures; red (the first recording) at 0.2 s and 2079.2 s.
  for (const double t : {0.2, 0.6, 1000.6, 2079.2}) {
    SCOPED_TRACE(testing::Message() << "at " << t << " s");
    const QImage reference = convertedAt(t);
    ASSERT_FALSE(reference.isNull());
    const std::array<double, 3> expected = colourOf(reference);
    // The fixture is what it stands for: the second recording where the issue saw the first.
    ASSERT_EQ(blue(expected), t == 0.6 || t == 1000.6);
    const auto expectColour = [&](const QImage& picture, const char* what) {
      ASSERT_FALSE(picture.isNull()) << what;
      const std::array<double, 3> shown = colourOf(picture);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[size_t(c)], expected[size_t(c)], 16.0) << what << ", channel " << c;
    };
    const SoughtPlayer played = playerAt(MediaTime::fromSeconds(t, 600));
    const Frame frame = played.player->currentFrame();
    expectColour(frame.isNull() ? QImage() : frame.toRGBA().toImage(), "the player");
    expectColour(thumbnails.copyImage(MediaTime::fromSeconds(t, 600)).image, "the thumbnail");
  }
}

// Two Ogg files joined with `cat`, as the repro joins them: 3 s of a 440 Hz tone, then 3 s
// of 880 Hz. ffmpeg's conversion reads both links, 6 s with 880 Hz at 4.5 s, where the Ogg demuxer
// states the last link's 3 s. The clip imports as long as that, its export holds both tones where
// the conversion has them, and its waveform stays up to its end.
TEST_F(ExportTest, ChainedOggPlaysEveryLink) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString chain = makeChainedOgg(workDir.filePath(QStringLiteral("chain.ogg")), {{440, 44100, 1}, {880, 44100, 1}});
  ASSERT_FALSE(chain.isEmpty());
  const QString converted = makeMedia(workDir.filePath(QStringLiteral("converted.m4a")), {"-i", chain});
  ASSERT_FALSE(converted.isEmpty());
  ASSERT_NEAR(probeEntry(converted, {}, "format=duration").toDouble(), 6.0, 0.02);
  ASSERT_NEAR(probeEntry(chain, {}, "format=duration").toDouble(), 3.0, 0.02);
  const auto expectTones = [](const std::vector<float>& sound, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(double(sound.size()) / 44100, 6.0, 0.05);
    EXPECT_NEAR(toneFrequency(sound, 44100, 1.4, 1.6), 440, 5);
    EXPECT_NEAR(toneFrequency(sound, 44100, 4.4, 4.6), 880, 5);
    EXPECT_NEAR(toneFrequency(sound, 44100, 5.7, 5.9), 880, 5);
  };
  expectTones(ffmpegMono(converted, 44100), "ffmpeg's conversion");

  importFile(chain);
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_NEAR(engine->masterDuration().seconds(), 6.0, 0.01);
  const QString exported = exportSound(QStringLiteral("chain.m4a"));
  ASSERT_FALSE(exported.isEmpty());
  expectTones(ffmpegMono(exported, 44100), "the export");

  const MediaTimeRange whole{MediaTime::zero(), MediaTime::make(6, 1)};
  const auto levels = AudioWaveformAnalyzer().generateWaveform(Asset::createForPath(chain), whole, 0);
  ASSERT_TRUE(levels.ok()) << levels.error().description.toStdString();
  ASSERT_FALSE(levels->empty());
  // The tone's RMS, 0.088, in every level: none silent after the first link.
  const auto [quietest, loudest] = std::minmax_element(levels->begin(), levels->end());
  EXPECT_GT(*quietest, 0.07f) << "at level " << quietest - levels->begin() << " of " << levels->size();
  EXPECT_LT(*loudest, 0.1f);
}

}  // namespace container_timing_test
}  // namespace tovalen::test
