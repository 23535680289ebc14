// Files whose containers leave their timing to be read from their packets: an MPEG-TS capture
// whose sound runs past the length FFmpeg estimates for it, MPEG program streams and Flash video,
// whose demuxers add their streams only as their packets come, and two recordings joined into one
// MPEG-TS file, whose times jump. Each plays and exports as ffmpeg's own conversion reads it.
#include "export_support.h"

#include "media/vfr_transcoder.h"
#include "media/waveform_cache.h"
#include "support/ogg_fixtures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>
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

// A movie as ffmpeg writes one every day, FORMAT's codecs in the container NAME names: 2 s of a
// moving 320x180 picture at RATE frames a second, all white for its picture at 1 s, with 48 kHz
// sound silent but for 0.1 s of a 1 kHz tone from that picture's time. Most muxers write the
// sound first: the picture starts 5 to 43 ms after it.
struct Container {
  const char* name;
  std::array<const char*, 8> format;  // ended by nullptr where shorter
  bool soundCompared = true;          // false: ffmpeg's conversion itself moves the file's sound (WMV)
  const char* rate = "30";            // a fraction, as ffmpeg takes it
  bool streamsLater = false;          // its demuxer adds its streams only as their packets come
};

QString makeContainerMovie(const QString& folder, const Container& c) {
  const QStringList fraction = QString::fromLatin1(c.rate).split(QLatin1Char('/'));
  const double rate = fraction[0].toDouble() / (fraction.size() == 2 ? fraction[1].toDouble() : 1.0);
  const long white = std::lround(rate);
  const QString beep = QString::number(white / rate, 'f', 6);
  QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=320x180:r=%1:d=2").arg(QLatin1String(c.rate)), "-f",
                   "lavfi", "-i",
                   QStringLiteral("aevalsrc='if(between(t,%1,%1+0.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=2").arg(beep), "-vf",
                   QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='eq(n,%1)'").arg(white)};
  for (const char* a : c.format)
    if (a) args << QString::fromLatin1(a);
  return makeMedia(QDir(folder).filePath(QLatin1String(c.name)), args);
}

class ContainerTest : public ExportTest, public ::testing::WithParamInterface<Container> {};

// Every reader puts the movie's pictures on the frames where ffmpeg's conversion of it puts them,
// from the file and from its proxy: the export's first frame is a picture, the white picture
// comes on ffmpeg's frame, the beep within half a frame of where ffmpeg has it from that frame;
// the player (the canvas, paused and scrubbed) shows at each frame's time what the export shows
// on that frame; the constant-frame-rate copy puts each picture on its frame nearest the
// picture's start. The movie imports with ffmpeg's length; where its demuxer adds its streams as
// their packets come (program streams, Flash video), the thumbnails show ffmpeg's picture in the
// middle of a picture, and the waveform is loud at the beep alone.
TEST_P(ContainerTest, EveryReaderPutsThePicturesOnFfmpegsFrames) {
  TOVALEN_REQUIRE_FFMPEG();
  const Container& c = GetParam();
  const QString movie = makeContainerMovie(workDir.path(), c);
  ASSERT_FALSE(movie.isEmpty());
  const double length = probeEntry(movie, {}, "format=duration").toDouble();
  const double beep = beepTime(movie);
  ASSERT_NEAR(flashTime(movie), 1.0, 0.05);
  ASSERT_NEAR(beep, 1.0, 0.05);

  importFile(movie);
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_NEAR(engine->masterDuration().seconds(), length, 0.04);
  // The project takes the movie's rate (30 for NTSC's 29.97), and so does the export.
  const int fps = engine->effectiveFPS();
  const QString conversion = ffmpegConversion(movie, fps, outPath(QStringLiteral("ffmpeg.mp4")));
  // The movie to a little past its white picture and beep.
  const auto exported = [&](const QString& name) {
    return exportAll(name, ExportSettings::FileType::video, ExportSettings::Framerate::matchProject, 1.25);
  };
  const QString fromFile = exported(QStringLiteral("file.mp4"));
  {
    SCOPED_TRACE("export from the file");
    expectLandsAsFfmpegDoes(fromFile, conversion, c.soundCompared);
  }
  expectPlayerShowsFrames(fromFile, QSize(320, 180), {fps / 2, fps, 0, fps + fps / 6});
  if (c.streamsLater) {
    // A quarter into the pictures at 0.5 and 1.5 s, as the file counts them from its start.
    const double first = ShownPictures(movie, QSize(32, 18)).times.front() - startOf(movie);
    const double picture = 1.0 / fps;
    expectThumbnailsShowFfmpegsPictures(movie, QSize(320, 180),
                                        {first + (fps / 2 + 0.25) * picture, first + (fps + fps / 2 + 0.25) * picture});
    expectWaveformLoudAtBeepAlone(movie, 2, beep);
  }
  {
    SCOPED_TRACE("constant-frame-rate copy");
    expectLandsOnTheNearestFrames(constantRateCopy(movie, QStringLiteral("copy.mp4")), movie);
  }
  attachProxy();
  SCOPED_TRACE("export from the proxy");
  expectLandsAsFfmpegDoes(exported(QStringLiteral("proxy.mp4")), conversion, c.soundCompared);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ContainerTest,
    ::testing::Values(Container{"movie.mp4", {"-c:v", "libx264", "-c:a", "aac"}},
                      Container{"movie.mov", {"-c:v", "libx264", "-c:a", "aac"}},
                      Container{"movie.ogg", {"-c:v", "libtheora", "-q:v", "5", "-c:a", "libvorbis"}},
                      Container{"capture.ts", {"-c:v", "libx264", "-c:a", "aac"}},
                      Container{"camcorder.m2ts", {"-c:a", "ac3"}},
                      Container{"movie.mkv", {"-c:v", "libx264", "-c:a", "libopus"}},
                      Container{"movie.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}},
                      // Its sound's pre-roll starts the file 7 ms before zero, which moves every picture by
                      // almost half a frame at 60 fps.
                      Container{"movie60.mkv", {"-c:v", "libx264", "-c:a", "libopus"}, true, "60"},
                      Container{"clip.flv", {}, true, "30", true},
                      Container{"h264.flv", {"-c:v", "libx264", "-c:a", "aac"}, true, "30", true},
                      Container{"movie.wmv", {}, false},
                      Container{"ntsc.vob", {"-target", "ntsc-dvd"}, true, "30", true},
                      Container{"pal.vob", {"-target", "pal-dvd"}, true, "25", true},
                      Container{"m1.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, true, "30", true}),
    [](const ::testing::TestParamInfo<Container>& param) {
      return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

// At the frame rates people use, and at another speed, the pictures of an MPEG-TS capture (which
// start 21 ms after its sound) land where ffmpeg's conversion at the file's rate puts them, with
// their sound, in the export at the project's rate (the file's, which an empty project takes:
// 24 for 23.976, 30 for 29.97) and in the player; at 1.5x, with more pictures than frames, each
// frame shows the picture whose start at that speed is nearest it (the white picture, which starts
// 14 ms after frame 20 and 19 ms before frame 21, is nearest neither), the beep where the file has
// it at that speed.
TEST_F(ExportTest, PicturesLandOnFfmpegsFramesAtEveryRateAndSpeed) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    const char* rate;
    float speed;
  } cases[] = {{"24000/1001", 1}, {"25", 1}, {"30000/1001", 1}, {"50", 1}, {"60", 1}, {"30", 1.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " fps at " << c.speed << "x");
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QByteArray name = "capture" + QByteArray(c.rate).replace('/', '_') + ".ts";
    const QString movie =
        makeContainerMovie(workDir.path(), {name.constData(), {"-c:v", "libx264", "-c:a", "aac"}, true, c.rate, false});
    ASSERT_FALSE(movie.isEmpty());
    importFile(movie);
    const int fps = engine->effectiveFPS();
    if (c.speed != 1) {
      engine->changeSpeed(engine->tracks().front().id(), c.speed);
      ASSERT_TRUE(runUntil([&] { return !engine->hasPendingWork(); }));
    }
    const QString exported = exportAll(QString::fromLatin1(name) + QStringLiteral(".mp4"), ExportSettings::FileType::video,
                                       ExportSettings::Framerate::matchProject, 1.25 / c.speed);
    if (c.speed == 1) {
      expectLandsAsFfmpegDoes(exported, ffmpegConversion(movie, fps, outPath(QString::fromLatin1(name) + QStringLiteral(".ffmpeg.mp4"))));
    } else {
      expectShowsTheNearestPictures(exported, movie, c.speed, int(1.25 / c.speed * fps) - 1, QSize(320, 180));
      EXPECT_NEAR(beepTime(exported), beepTime(movie) / c.speed, 0.003);
    }
    expectPlayerShowsFrames(exported, QSize(320, 180), {fps / 3, fps * 2 / 3, int(std::lround(fps / c.speed))});
  }
}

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
  const double beep = beepTime(converted);
  ASSERT_NEAR(length, 4.0, 0.05);
  ASSERT_NEAR(flashTime(converted), 3.0, 0.05);
  ASSERT_NEAR(beep, 1.0, 0.05);

  importFile(joined);
  ASSERT_EQ(engine->tracks().size(), 2);
  // Not the 94,000 s between the two clocks, which the export would take hours to write.
  ASSERT_NEAR(engine->masterDuration().seconds(), length, 0.04);
  // The export at the project's rate, the file's 25, and the player on its frames, as the
  // conversion; the thumbnails mid-picture: the conversion moves the pictures to its 25 fps grid
  // from zero, 11 ms before the joined file's times.
  const auto exported = [&](const QString& name) {
    return exportAll(name, ExportSettings::FileType::video, ExportSettings::Framerate::matchProject);
  };
  {
    SCOPED_TRACE("export from the file");
    expectLandsAsFfmpegDoes(exported(QStringLiteral("file.mp4")), converted);
  }
  expectPlayerShowsFrames(converted, QSize(320, 180), {13, 76, 48, 51, 6, 97});
  expectThumbnailsShowFfmpegsPictures(joined, QSize(320, 180), {0.51, 3.03, 1.91, 2.03, 0.23, 3.91}, converted);
  expectWaveformLoudAtBeepAlone(joined, 4, beep);
  {
    // At 60 fps the white picture, which the conversion shows from the frame of 25 fps nearest its
    // start, comes less than half a frame of each from it; the beep where the conversion has it.
    SCOPED_TRACE("constant-frame-rate copy");
    const QString copy = constantRateCopy(joined, QStringLiteral("copy.mp4"));
    ASSERT_FALSE(copy.isEmpty());
    const Landing got = landingOf(copy);
    EXPECT_FALSE(got.flatStart);
    EXPECT_NEAR(got.white * got.frame, flashTime(converted), 0.5 / 25 + 0.5 / VFRTranscoder::outputFrameRate);
    EXPECT_NEAR(beepTime(copy), beep, 0.002);
  }
  attachProxy();
  SCOPED_TRACE("export from the proxy");
  expectLandsAsFfmpegDoes(exported(QStringLiteral("proxy.mp4")), converted);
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

// A chain of a 44.1 kHz stereo link, an 8 kHz mono one and another 44.1 kHz stereo one, as `cat
// a.ogg b.ogg a.ogg` joins music and a voice memo: 2 s each of a tone, silent for a quarter of a
// second 0.5, 1.0 and 1.5 s into each. The clip lasts the 6 s of its links; the export holds each
// link where it lies, with no silence but the pauses; and the waveform the timeline draws of the
// clip (its cache, over the clip's stretch) has each pause where the export has it.
TEST_F(ExportTest, ChainOfLinksOfOtherRatesExportsAndDrawsEachWhereItLies) {
  TOVALEN_REQUIRE_FFMPEG();
  const OggLink music{330, 44100, 2, "libvorbis", 2, 0.5}, memo{770, 8000, 1, "libvorbis", 2, 1.0};
  const OggLink again{330, 44100, 2, "libvorbis", 2, 1.5};
  const QString chain = makeChainedOgg(workDir.filePath(QStringLiteral("aba.ogg")), {music, memo, again});
  ASSERT_FALSE(chain.isEmpty());
  importFile(chain);
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_NEAR(engine->masterDuration().seconds(), 6.0, 0.01);
  const QString exported = exportSound(QStringLiteral("aba.m4a"));
  ASSERT_FALSE(exported.isEmpty());
  const std::vector<float> sound = ffmpegMono(exported, 44100);
  EXPECT_NEAR(double(sound.size()) / 44100, 6.0, 0.05);
  EXPECT_NEAR(toneFrequency(sound, 44100, 1.2, 1.4), 330, 5);
  EXPECT_NEAR(toneFrequency(sound, 44100, 3.5, 3.7), 770, 5);
  EXPECT_NEAR(toneFrequency(sound, 44100, 4.6, 4.8), 330, 5);
  // Each pause where ffmpeg's conversion of its link alone has it (its encoder smears a pause's
  // edges, the 8 kHz one's by 30 ms), moved by the links before.
  const std::vector<std::pair<double, double>> pauses = silentRuns(sound, 44100, 0.05, 5.9);
  ASSERT_EQ(pauses.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const QString link = chain + QStringLiteral(".link%1.ogg").arg(i);
    const std::vector<std::pair<double, double>> own = silentRuns(ffmpegMono(link, 44100), 44100, 0.05, 1.95);
    ASSERT_EQ(own.size(), 1u) << "link " << i;
    EXPECT_NEAR(pauses[i].first, own[0].first + 2.0 * double(i), 0.003) << "pause " << i;
    EXPECT_NEAR(pauses[i].second, own[0].second, 0.003) << "pause " << i;
  }

  // The lane's request: the clip's file and stretch. Levels stand for equal shares of it.
  const EditorTrack clip = engine->tracks().front();
  WaveformCache cache;
  std::optional<MediaResult<std::vector<float>>> levels;
  QObject context;
  cache.waveform(Asset::create(*clip.assetURL), clip.timeRangeInAsset, 0, &context, [&](const auto& r) { levels = r; });
  ASSERT_TRUE(runUntil([&] { return levels.has_value(); }));
  ASSERT_TRUE(*levels) << levels->error().description.toStdString();
  const std::vector<float>& drawn = levels->value();
  ASSERT_GE(drawn.size(), 300u);
  const double share = clip.timeRangeInAsset.duration.seconds() / double(drawn.size());
  std::vector<double> quiet;  // where each run of silent levels starts
  for (size_t i = 0; i < drawn.size(); ++i)
    if (drawn[i] < 0.01f && (i == 0 || drawn[i - 1] >= 0.01f)) quiet.push_back(double(i) * share);
  ASSERT_EQ(quiet.size(), pauses.size());
  for (size_t i = 0; i < quiet.size(); ++i) EXPECT_NEAR(quiet[i], pauses[i].first, 2 * share) << "pause " << i;
}

// A WMV movie (WMV2 with WMA2 sound, as `ffmpeg -i FILE out.wmv` writes one), beeping for 50 ms at
// the start of every second: its muxer moved everything 43 ms later, ASF's demuxer takes the file's
// preroll off its times, and the WMA decoder drops its first two frames (85 ms), the first beep
// but for its last 7 ms with them. Its export, from the file and from its proxy, sounds where
// ffmpeg's conversion of it does and where its own sound does: from that first sound on, each beep
// within 5 ms.
TEST_F(ExportTest, AWmvMoviesSoundIsWhereFfmpegsConversionHasIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString movie = makeBeepClip(workDir.filePath(QStringLiteral("beeps.wmv")), 3, {"-c:v", "wmv2", "-c:a", "wmav2"});
  ASSERT_FALSE(movie.isEmpty());
  const auto beeps = [](const QString& file) { return beepOnsets(decodeTimeline(file)); };
  const std::vector<double> own = beeps(movie);
  ASSERT_EQ(own.size(), 3u) << "the first beep's end and the beeps at 1 and 2 s";
  importFile(movie);
  const QString conversion = ffmpegConversion(movie, engine->effectiveFPS(), outPath(QStringLiteral("beeps.ffmpeg.mp4")));
  const std::vector<double> ffmpeg = beeps(conversion);
  ASSERT_EQ(ffmpeg.size(), own.size());
  const auto expectBeepsAsFfmpeg = [&](const QString& exported) {
    const std::vector<double> got = beeps(exported);
    ASSERT_EQ(got.size(), ffmpeg.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], ffmpeg[i], 0.005) << "beep " << i << " against ffmpeg's conversion";
      EXPECT_NEAR(got[i], own[i], 0.005) << "beep " << i << " against the file's own sound";
    }
  };
  {
    SCOPED_TRACE("from the file");
    expectBeepsAsFfmpeg(exportAll(QStringLiteral("beeps.file.mp4"), ExportSettings::FileType::video, ExportSettings::Framerate::matchProject));
  }
  attachProxy();
  SCOPED_TRACE("from its proxy");
  expectBeepsAsFfmpeg(exportAll(QStringLiteral("beeps.proxy.mp4"), ExportSettings::FileType::video, ExportSettings::Framerate::matchProject));
}

}  // namespace container_timing_test
}  // namespace tovalen::test
