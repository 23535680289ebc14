// Media with one damaged packet, made at test time: a copy of a healthy file with a few bytes of
// one packet overwritten. Reading passes over the damage as the ffmpeg program does, keeps the
// sound in its time (silence where it was lost), and says once per file and stream what was
// skipped; only a stream left with nothing decodable fails, naming the file.
#include "platform/av/asset_reader.h"
#include "platform/av/export_session.h"
#include "platform/av/image_generator.h"
#include "support/log_capture.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/recording_fixtures.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using namespace tovalen;
using tovalen::test::LogCapture;
using tovalen::test::makeDamagedCopy;

namespace {

constexpr int kRate = 48000;

// How the copy of a clip is damaged.
struct Damage {
  const char* name;
  const char* streams;  // "a:0" or "v:0"
  double at;            // the first packet showing at or after this time, seconds
  int offset;           // where in the packet, from its end when negative
  int count;            // bytes overwritten
  char byte;
};

// Everything one audio output of FILE gives, mono at 48 kHz, with the reader's outcome.
struct Heard {
  std::vector<float> samples;  // the buffers one after another, as a consumer that only counts them sees them
  bool contiguous = true;      // every buffer starts where the one before ended
  double end = 0;              // where the last buffer ends, seconds
  AssetReader::Status status = AssetReader::Status::Unknown;
  std::optional<MediaError> error;
};

Heard hear(const QString& file, std::optional<MediaTimeRange> range = std::nullopt) {
  Heard h;
  auto reader = AssetReader::create(Asset::createForPath(file));
  if (!reader.ok()) {
    h.status = AssetReader::Status::Failed;
    h.error = reader.error();
    return h;
  }
  if (range) reader.value()->setTimeRange(*range);
  auto* out = reader.value()->addAudioOutput(reader.value()->asset()->tracks(MediaType::Audio).value().front(),
                                             {.sampleRate = kRate, .channelCount = 1});
  EXPECT_TRUE(out);
  if (out && reader.value()->startReading()) {
    std::optional<MediaTime> expected;
    while (auto b = out->copyNextBuffer()) {
      if (expected && std::abs((b->presentationTime - *expected).seconds()) > 0.002) h.contiguous = false;
      expected = b->presentationTime + b->duration;
      h.end = expected->seconds();
      const auto* f = reinterpret_cast<const float*>(b->planes[0].constData());
      h.samples.insert(h.samples.end(), f, f + b->frameCount);
    }
  }
  h.status = reader.value()->status();
  h.error = reader.value()->error();
  return h;
}

// The presentation times of every picture of FILE's video, in seconds, with the reader's outcome.
std::vector<double> pictureTimes(const QString& file, AssetReader::Status* status) {
  std::vector<double> times;
  auto reader = AssetReader::create(Asset::createForPath(file));
  if (!reader.ok()) return times;
  auto* out = reader.value()->addVideoOutput(reader.value()->asset()->tracks(MediaType::Video).value().front(),
                                             VideoOutputSettings{.pixelFormat = PixelFormat::YUV420P, .size = {}, .threadCount = 0});
  if (out && reader.value()->startReading())
    while (auto f = out->copyNextFrame()) times.push_back(f->pts().seconds());
  *status = reader.value()->status();
  return times;
}

// The frequency of the tone in SAMPLES (at kRate) from FROM to TO seconds, by its rising zero crossings.
double toneFrequency(const std::vector<float>& samples, double from, double to) {
  const size_t end = std::min(samples.size(), static_cast<size_t>(to * kRate));
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (size_t i = std::max<size_t>(1, static_cast<size_t>(from * kRate)); i < end; ++i) {
    const float a = samples[i - 1];
    const float b = samples[i];
    if (a < 0 && b >= 0) {
      const double at = double(i - 1) + double(a / (a - b));
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) / ((last - first) / kRate) : 0;
}

// The damage lines logged since CAPTURE started.
QStringList damageLines(const LogCapture& capture) { return capture.startingWith(QStringLiteral("⚠️ Media: ")); }

class DamagedMediaTest : public tovalen::test::MediaFileTest {
 protected:
  void SetUp() override {
    MediaFileTest::SetUp();
    TOVALEN_REQUIRE_FFMPEG();
  }

  // 4 s of grey video and a 50 ms beep at the start of every second, in CONTAINER with CODECS.
  QString beeps(const QString& name, const QStringList& codecs) {
    const QString clip = tovalen::test::makeBeepClip(path(name), 4, codecs);
    EXPECT_FALSE(clip.isEmpty());
    return clip;
  }
  // A copy of SOURCE named NAME with DAMAGE done to it.
  QString damaged(const QString& source, const QString& name, const Damage& d) {
    const QString copy = makeDamagedCopy(source, path(name), QString::fromLatin1(d.streams), d.at, d.offset, d.count, d.byte);
    EXPECT_FALSE(copy.isEmpty()) << d.name;
    return copy;
  }
  // FILE's probe, whose length is within TOLERANCE of where ffmpeg's reading of it ends (READ);
  // nothing when FILE was not made, ffmpeg read little of it, or it could not be probed.
  std::shared_ptr<const AssetInfo> probedAsFfmpegReads(const QString& file, double tolerance, tovalen::test::FfmpegReading* read) {
    if (file.isEmpty()) return nullptr;
    *read = tovalen::test::ffmpegReading(file);
    EXPECT_GT(read->end, 0.5);
    const auto info = Asset::createForPath(file)->probe();
    EXPECT_TRUE(info.ok()) << info.error().description.toStdString();
    if (read->end <= 0.5 || !info.ok()) return nullptr;
    EXPECT_NEAR(info.value()->duration.seconds(), read->end, tolerance);
    return info.value();
  }
  // 4 s of 320x240 H.264 at 30 fps with a key frame every second, and MP3 sound: a phone's clip.
  QString phoneClip() {
    const QString clip = tovalen::test::makeMedia(
        path("phone.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast",
                            "-g", "30", "-c:a", "libmp3lame"});
    EXPECT_FALSE(clip.isEmpty());
    return clip;
  }
};

}  // namespace

// One damaged sound packet: the reader goes on, its buffers follow one another without a hole,
// the file's length is kept to the sample and every beep after the damage is heard at its time,
// so the lost stretch became silence of its own length instead of dropped time.
TEST_F(DamagedMediaTest, DamagedSoundBecomesSilenceOfItsLength) {
  const QString ac3 = beeps("beeps.avi", {"-c:v", "mpeg4", "-c:a", "ac3"});
  const QString mp3 = beeps("beeps.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"});
  struct Case {
    QString source;
    Damage damage;
  };
  // The packets damaged hold the second beep: the decoder refuses them (their headers) or gives
  // noise (their contents).
  for (const Case& c : {Case{ac3, {"ac3 header", "a:0", 2.0, 0, 2, 0}}, Case{ac3, {"ac3 contents", "a:0", 2.0, 20, 100, '\xff'}},
                        Case{mp3, {"mp3 header", "a:0", 2.0, 0, 4, '\xff'}}}) {
    SCOPED_TRACE(c.damage.name);
    LogCapture log;
    const QString file = damaged(c.source, QStringLiteral("damaged-%1.%2").arg(QString(c.damage.name).replace(' ', '-'), QFileInfo(c.source).suffix()), c.damage);
    const Heard h = hear(file);
    EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
    EXPECT_TRUE(h.contiguous);
    const Heard whole = hear(c.source);
    EXPECT_EQ(h.samples.size(), whole.samples.size());
    // The beep at 2 s may be lost with its packet; the others are where the healthy file has them.
    const auto onsets = [](const std::vector<float>& samples) {
      std::vector<double> t = tovalen::test::beepOnsets(samples);
      std::erase_if(t, [](double s) { return s > 1.9 && s < 2.1; });
      return t;
    };
    const std::vector<double> heard = onsets(h.samples);
    const std::vector<double> healthy = onsets(whole.samples);
    ASSERT_EQ(healthy.size(), 3u);
    ASSERT_EQ(heard.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(heard[i], healthy[i], 0.001) << "beep " << i;
    const QStringList lines = damageLines(log);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    const QRegularExpression form(QStringLiteral("^⚠️ Media: %1: audio stream 1: skipped \\d+ damaged packets? at (\\d+\\.\\d{3}) s \\(.+\\)$")
                                      .arg(QRegularExpression::escape(QFileInfo(file).fileName())));
    const auto match = form.match(lines.front());
    ASSERT_TRUE(match.hasMatch()) << lines.front().toStdString();
    EXPECT_NEAR(match.captured(1).toDouble(), 2.0, 0.1);
  }
}

// One damaged picture: the reader goes on to the last picture, in order; a picture the decoder
// refused is left out (the one before shows longer), one whose damage it concealed is kept.
TEST_F(DamagedMediaTest, DamagedPictureIsPassedOver) {
  const QString clip = phoneClip();
  struct Case {
    Damage damage;
    size_t pictures;
    const char* says;
  };
  for (const Case& c : {Case{{"slice header", "v:0", 1.5, 4, 8, '\xff'}, 119, "skipped 1 damaged packet at 1.500 s"},
                        Case{{"slice data", "v:0", 1.5, 1000, 64, 0x5a}, 120, "showed 1 damaged picture"}}) {
    SCOPED_TRACE(c.damage.name);
    LogCapture log;
    const QString file = damaged(clip, QStringLiteral("%1.mp4").arg(QString(c.damage.name).replace(' ', '-')), c.damage);
    AssetReader::Status status{};
    const std::vector<double> times = pictureTimes(file, &status);
    EXPECT_EQ(status, AssetReader::Status::Completed);
    EXPECT_EQ(times.size(), c.pictures);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.back(), 119.0 / 30, 1e-6);
    const QStringList lines = damageLines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("⚠️ Media: %1: video stream 0: %2").arg(QFileInfo(file).fileName(), c.says)))
        << lines.front().toStdString();
  }
}

// The damage line comes once per file and stream, however often the file is read again.
TEST_F(DamagedMediaTest, DamageIsLoggedOncePerFileAndStream) {
  const QString file = damaged(beeps("beeps.avi", {"-c:v", "mpeg4", "-c:a", "ac3"}), "once.avi", {"sound", "a:0", 1.5, 0, 2, 0});
  LogCapture log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hear(file, MediaTimeRange::fromStartEnd(MediaTime::make(i, 2), MediaTime::make(3, 1))).status,
                                        AssetReader::Status::Completed);
  EXPECT_EQ(damageLines(log).size(), 1);
}

// Damage that leaves nothing of the range asked for fails the read with an error naming the file:
// a file whose every sound packet is damaged, and the span of one damaged packet on its own.
TEST_F(DamagedMediaTest, NothingDecodableIsAnErrorThatNamesTheFile) {
  QString all = tovalen::test::makeMedia(path("short.avi"), {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.128",
                                                              "-c:a", "ac3"});
  ASSERT_FALSE(all.isEmpty());
  for (int k = 0; k < 4; ++k) {
    all = makeDamagedCopy(all, path(QStringLiteral("all-%1.avi").arg(k)), "a:0", k * 0.032, 20, 100, '\xff');
    ASSERT_FALSE(all.isEmpty()) << k;
  }
  const QString one = damaged(beeps("beeps.avi", {"-c:v", "mpeg4", "-c:a", "ac3"}), "one.avi", {"one", "a:0", 2.0, 20, 100, '\xff'});
  const MediaTime at = MediaTime::make(252, 125);  // the 64th frame of 1536 samples shows at 2.016 s
  struct Case {
    QString file;
    std::optional<MediaTimeRange> range;
  };
  for (const Case& c : {Case{all, std::nullopt}, Case{one, MediaTimeRange{at, MediaTime::make(3, 125)}}}) {
    SCOPED_TRACE(QFileInfo(c.file).fileName().toStdString());
    const Heard h = hear(c.file, c.range);
    EXPECT_EQ(h.status, AssetReader::Status::Failed);
    ASSERT_TRUE(h.error);
    EXPECT_EQ(h.error->code, MediaError::CorruptData);
    EXPECT_TRUE(h.error->description.contains('"' + QFileInfo(c.file).fileName() + '"')) << h.error->description.toStdString();
  }
  // Around that packet there is sound to hear: no failure.
  EXPECT_EQ(hear(one, MediaTimeRange{at - MediaTime::make(1, 10), MediaTime::make(2, 10)}).status, AssetReader::Status::Completed);
}

// Thumbnails and still frames: a picture is made at every frame's time, exactly, however the
// frame there was damaged.
TEST_F(DamagedMediaTest, ImagesAreMadeAcrossDamage) {
  const QString clip = phoneClip();
  for (const Damage& d : {Damage{"header", "v:0", 1.5, 4, 8, '\xff'}, Damage{"data", "v:0", 1.5, 1000, 64, 0x5a}}) {
    SCOPED_TRACE(d.name);
    ImageGenerator generator(Asset::createForPath(damaged(clip, QStringLiteral("%1.mp4").arg(d.name), d)));
    generator.requestedTimeToleranceBefore = MediaTime::zero();
    generator.requestedTimeToleranceAfter = MediaTime::zero();
    for (int n = 40; n < 60; ++n) {
      const ImageGenerator::Result r = generator.copyImage(MediaTime::make(n, 30));
      EXPECT_FALSE(r.image.isNull()) << "frame " << n << ": " << (r.error ? r.error->description.toStdString() : "");
    }
  }
}

// A generator that refuses damaged pictures (the filmstrip's) never gives out the damaged one:
// without a tolerance there is no image, with one the next clean picture stands in.
TEST_F(DamagedMediaTest, ARefusingGeneratorGivesOutNoDamagedPicture) {
  const QString file = damaged(phoneClip(), QStringLiteral("refused.mp4"), Damage{"data", "v:0", 1.5, 1000, 64, 0x5a});
  ImageGenerator exact(Asset::createForPath(file));
  exact.refusesDamagedPictures = true;
  exact.requestedTimeToleranceBefore = MediaTime::zero();
  exact.requestedTimeToleranceAfter = MediaTime::zero();
  const ImageGenerator::Result none = exact.copyImage(MediaTime::make(45, 30));
  EXPECT_TRUE(none.image.isNull());
  ASSERT_TRUE(none.error.has_value());
  EXPECT_EQ(none.error->description, QStringLiteral("The picture at the requested time is damaged."));
  EXPECT_FALSE(exact.copyImage(MediaTime::make(44, 30)).image.isNull());  // the picture before is clean

  ImageGenerator near(Asset::createForPath(file));
  near.refusesDamagedPictures = true;
  near.requestedTimeToleranceBefore = MediaTime::zero();
  near.requestedTimeToleranceAfter = MediaTime::make(1, 2);
  const ImageGenerator::Result later = near.copyImage(MediaTime::make(45, 30));
  ASSERT_FALSE(later.image.isNull()) << (later.error ? later.error->description.toStdString() : "");
  EXPECT_GT(later.actualTime, MediaTime::make(45, 30));
  EXPECT_LE(later.actualTime, MediaTime::make(60, 30));
}

// A whole-file export as the proxies are made (ProRes and PCM) goes through a damaged sound packet
// and a damaged picture, and keeps the source's length.
TEST_F(DamagedMediaTest, ProxyExportGoesThroughDamage) {
  QString file = damaged(phoneClip(), "both.mp4", {"sound", "a:0", 2.0, 0, 4, '\xff'});
  file = damaged(file, "both2.mp4", {"picture", "v:0", 1.5, 4, 8, '\xff'});
  auto session = ExportSession::create(Asset::createForPath(file), ExportSession::presetAppleProRes422LPCM);
  ASSERT_TRUE(session);
  session->setOutputURL(QUrl::fromLocalFile(path("proxy.mov")));
  const std::optional<MediaError> error = session->exportBlocking();
  ASSERT_FALSE(error) << error->description.toStdString();
  EXPECT_NEAR(tovalen::test::probeEntry(path("proxy.mov"), "v:0", "stream=duration").toDouble(), 4.0, 1.0 / 30 + 1e-3);
  EXPECT_NEAR(tovalen::test::probeEntry(path("proxy.mov"), "a:0", "stream=duration").toDouble(), 4.0, 1.0 / 30);
}

// Sound whose first two packets are damaged: FFmpeg's probing decodes them and states dozens of
// channels for AAC that decodes as one. The proxy is made all the same, its sound in the form the
// sound decodes to, every beep after the damage in its place, and the damage said once.
TEST_F(DamagedMediaTest, AProxyOfSoundThatStartsWithDamageHasTheSoundsOwnForm) {
  const QString clip = beeps("aac.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // The first packet shows before zero (the encoder's priming), the second at zero.
  QString file = damaged(clip, "first.mp4", {"first", "a:0", -1.0, 0, 8, '\xaa'});
  file = damaged(file, "second.mp4", {"second", "a:0", -0.01, 0, 8, '\xaa'});
  ASSERT_GT(tovalen::test::probeEntry(file, "a:0", "stream=channels").toInt(), 8) << "the damage no longer misleads the probing";
  LogCapture log;
  auto session = ExportSession::create(Asset::createForPath(file), ExportSession::presetAppleProRes422LPCM);
  ASSERT_TRUE(session);
  const QString proxy = path("proxy.mov");
  session->setOutputURL(QUrl::fromLocalFile(proxy));
  const std::optional<MediaError> error = session->exportBlocking();
  ASSERT_FALSE(error) << error->description.toStdString();
  EXPECT_EQ(tovalen::test::probeEntry(proxy, "a:0", "stream=channels"), "1");
  EXPECT_EQ(tovalen::test::probeEntry(proxy, "a:0", "stream=sample_rate"), "48000");
  const Heard played = hear(proxy);
  ASSERT_EQ(played.status, AssetReader::Status::Completed);
  EXPECT_NEAR(played.samples.size() / double(kRate), 4.0, 1.0 / 30);
  // The beep at zero may be lost with the damaged packets; the others are where the healthy clip has them.
  const auto onsets = [](const std::vector<float>& samples) {
    std::vector<double> t = tovalen::test::beepOnsets(samples);
    std::erase_if(t, [](double s) { return s < 0.5; });
    return t;
  };
  const std::vector<double> heard = onsets(played.samples);
  const std::vector<double> healthy = onsets(hear(clip).samples);
  ASSERT_EQ(healthy.size(), 3u);
  ASSERT_EQ(heard.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(heard[i], healthy[i], 0.001) << "beep " << i + 1;
  const QStringList lines = damageLines(log);
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.front().startsWith(QStringLiteral("⚠️ Media: second.mp4: audio stream 1: skipped 2 damaged packets")))
      << lines.front().toStdString();
}

// AC-3 whose first two packets are damaged so that FFmpeg's probing states another rate or other
// channels than the sound has, as in a trailer; the decoder gives the damaged packets in that
// form. The proxy is written in the sound's own rate and channels, and the proxy and the clip,
// read at a rate of one's own, end where the healthy clip does, without an overlap, and keep the
// tone's pitch.
TEST_F(DamagedMediaTest, AC3ThatStartsWithDamageIsReadInItsOwnRateAndChannels) {
  struct Case {
    const char* name;
    int channels;
    int offset;  // of the byte damaged in each packet
    char byte;
    const char* entry;   // what the probing gets wrong
    const char* probed;  // and what it states
  };
  // Byte 4 of an AC-3 frame holds the rate's code and the frame's size code, byte 6 the channel
  // mode and what follows it. A Matroska packet's position is that of its block, whose header
  // takes the four bytes before the frame.
  for (const Case& c : {Case{"mono.avi", 1, 4, '\x88', "stream=sample_rate", "32000"},  // 32 kHz, the frame's size kept
                        Case{"stereo.mp4", 2, 4, '\x90', "stream=sample_rate", "32000"},
                        Case{"mono.mkv", 1, 4 + 6, '\x4f', "stream=channels", "3"},  // stereo (and LFE, as the rest is read)
                        Case{"stereo.avi", 2, 6, '\x23', "stream=channels", "1"}}) {
    SCOPED_TRACE(c.name);
    const QString clip = tovalen::test::makeMedia(
        path(QStringLiteral("clean-%1").arg(c.name)),
        {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-ac", QString::number(c.channels), "-c:a",
         "ac3", "-b:a", c.channels == 1 ? "96k" : "192k"});
    ASSERT_FALSE(clip.isEmpty());
    QString file = damaged(clip, QStringLiteral("first-%1").arg(c.name), {"first", "a:0", -1.0, c.offset, 1, c.byte});
    file = damaged(file, c.name, {"second", "a:0", 0.001, c.offset, 1, c.byte});
    ASSERT_EQ(tovalen::test::probeEntry(file, "a:0", c.entry), c.probed) << "the damage no longer misleads the probing";

    auto session = ExportSession::create(Asset::createForPath(file), ExportSession::presetAppleProRes422LPCM);
    ASSERT_TRUE(session);
    const QString proxy = path(QStringLiteral("proxy-%1.mov").arg(c.name));
    session->setOutputURL(QUrl::fromLocalFile(proxy));
    const std::optional<MediaError> error = session->exportBlocking();
    ASSERT_FALSE(error) << error->description.toStdString();
    EXPECT_EQ(tovalen::test::probeEntry(proxy, "a:0", "stream=sample_rate,channels"), QStringLiteral("48000\n%1").arg(c.channels));

    // The sound lost may start up to a few milliseconds late: the decoder moves the first
    // packet's time past the encoder's priming at the rate it held then.
    const Heard clean = hear(clip);
    for (const QString& read : {proxy, file}) {
      SCOPED_TRACE(QFileInfo(read).fileName().toStdString());
      const Heard h = hear(read);
      EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
      EXPECT_TRUE(h.contiguous);
      EXPECT_NEAR(h.end, clean.end, 0.001);
      EXPECT_NEAR(h.samples.size() / double(kRate), clean.samples.size() / double(kRate), 0.003);
      EXPECT_NEAR(toneFrequency(h.samples, 0.2, 1.8), 1000.0, 0.5);
    }
  }
}

// A clip whose last sound packet was cut before it was muxed, as a film trailer's AC-3 may be, in
// the four containers: its sound is read to the length the file states with the lost frame as
// silence, the damage said once, and its proxy is made whole. The same clip cut off well before
// that length is a clip of what its data holds: its sound is read to where ffmpeg's reading of it
// ends.
TEST_F(DamagedMediaTest, SoundWhoseLastPacketIsCutIsReadToItsEnd) {
  for (const char* name : {"cut.avi", "cut.mkv", "cut.mp4", "cut.mov"}) {
    SCOPED_TRACE(name);
    const QString clip = tovalen::test::makeCutSoundTailClip(path(name), 2);
    ASSERT_FALSE(clip.isEmpty());
    LogCapture log;
    const Heard h = hear(clip);
    EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
    EXPECT_TRUE(h.contiguous);
    EXPECT_NEAR(h.end, 63 * 1536 / double(kRate), 0.001);  // 63 frames, the last one silence
    EXPECT_NEAR(toneFrequency(h.samples, 0.2, 1.9), 440.0, 0.5);
    const QStringList lines = damageLines(log);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("⚠️ Media: %1: audio stream 1: skipped 1 damaged packet at 1.984 s").arg(name)))
        << lines.front().toStdString();

    auto session = ExportSession::create(Asset::createForPath(clip), ExportSession::presetAppleProRes422LPCM);
    ASSERT_TRUE(session);
    const QString proxy = path(QStringLiteral("proxy-%1.mov").arg(name));
    session->setOutputURL(QUrl::fromLocalFile(proxy));
    const std::optional<MediaError> error = session->exportBlocking();
    ASSERT_FALSE(error) << error->description.toStdString();
    EXPECT_NEAR(tovalen::test::probeEntry(proxy, "v:0", "stream=duration").toDouble(), 2.0, 0.05);
    EXPECT_NEAR(tovalen::test::probeEntry(proxy, "a:0", "stream=duration").toDouble(), 2.016, 0.001);
  }
  QFile cutOff(path("cut.mkv"));
  ASSERT_TRUE(cutOff.resize(cutOff.size() * 7 / 10));
  const Heard h = hear(cutOff.fileName());
  EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
  EXPECT_TRUE(h.contiguous);
  EXPECT_LT(h.end, 1.8);
  EXPECT_NEAR(h.end, tovalen::test::ffmpegReading(cutOff.fileName()).audio, 0.03);
}

// Sound files cut off at their end, as recordings are when the power or the card ran out. Each
// lasts what it holds from its import on (a file that states no length of its own, ADTS or MP3
// without a header, is measured by its frames; PCM by its whole samples, whatever length its
// header states, as in AIFF and RF64), and a reader that opens it after the import reads it to
// that length, its lost sound silence, with the damage said once at the damaged packet's time.
// Files whose data falls well short of the length they state (M4A, FLAC) last what their data
// holds too, and say once where it ends.
TEST_F(DamagedMediaTest, SoundFilesCutAtTheirEndAreReadToWhatTheyHold) {
  const std::vector<tovalen::test::CutSoundFile> files = tovalen::test::makeCutSoundFiles(dir.path());
  ASSERT_FALSE(files.empty());
  for (const tovalen::test::CutSoundFile& c : files) {
    const QString name = QFileInfo(c.path).fileName();
    SCOPED_TRACE(name.toStdString());
    const auto duration = Asset::createForPath(c.path)->duration();
    ASSERT_TRUE(duration.ok()) << duration.error().description.toStdString();
    EXPECT_NEAR(duration->seconds(), c.seconds, 1e-6);
    LogCapture log;
    const Heard h = hear(c.path);
    EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
    EXPECT_TRUE(h.contiguous);
    // The sound ends within a sample of the clip's length (PCM with its last whole sample).
    EXPECT_NEAR(h.end, c.seconds, 1.0 / kRate + 1e-9);
    EXPECT_NEAR(toneFrequency(h.samples, 0.2, 9.6), 440.0, 0.5);
    const QStringList lines = damageLines(log);
    if (c.damageAt.isEmpty() && c.cutOffAt.isEmpty()) {
      EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
      continue;
    }
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("⚠️ Media: %1: audio stream 0: ").arg(name))) << lines.front().toStdString();
    if (!c.damageAt.isEmpty()) {
      EXPECT_TRUE(lines.front().contains(QStringLiteral(": skipped 1 damaged packet at %1 s").arg(c.damageAt))) << lines.front().toStdString();
    }
    if (!c.cutOffAt.isEmpty()) {
      EXPECT_TRUE(lines.front().endsWith(QStringLiteral("its data ends at %1 s: the file was cut off").arg(c.cutOffAt))) << lines.front().toStdString();
    }
  }
}

// PCM to the end of its file, as ffmpeg decodes it: WAV files cut off within their last sample,
// and whole ones written to a pipe, which state no sizes (0xFFFFFFFF, or 0), whose last packet
// the demuxer finds shorter than it asked for. Every whole sample comes out, sample for sample
// what ffmpeg decodes, in buffers that follow one another, and nothing is said to be damaged.
TEST_F(DamagedMediaTest, PcmIsReadToItsLastWholeSample) {
  const QStringList files = tovalen::test::makePcmToItsEnd(dir.path());
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    LogCapture log;
    auto reader = AssetReader::create(Asset::createForPath(file));
    ASSERT_TRUE(reader.ok()) << reader.error().description.toStdString();
    auto* out = reader.value()->addAudioOutput(reader.value()->asset()->tracks(MediaType::Audio).value().front(),
                                               {.format = AudioSampleFormat::Int16});
    ASSERT_TRUE(out && reader.value()->startReading());
    QByteArray samples;
    std::optional<MediaTime> expected;
    while (auto b = out->copyNextBuffer()) {
      if (expected) {
        EXPECT_EQ(b->presentationTime, *expected);
      }
      expected = b->presentationTime + b->duration;
      samples += b->planes[0];
    }
    EXPECT_EQ(reader.value()->status(), AssetReader::Status::Completed);
    const QByteArray decoded = tovalen::test::ffmpegOutput({"-i", file, "-f", "s16le"});
    ASSERT_FALSE(decoded.isEmpty());
    EXPECT_EQ(samples.size(), decoded.size());
    EXPECT_TRUE(samples == decoded.left(samples.size()));
    EXPECT_TRUE(damageLines(log).isEmpty()) << damageLines(log).join('\n').toStdString();
  }
}

// Recordings as recorders and copies leave them: files that state no length (Matroska and WebM
// written live, an FLV file written to a pipe, and such files cut off) and files cut off or
// damaged on the way (MPEG-TS cut inside a picture, with packets lost or a stretch of zeros, a
// camcorder's M2TS and a DVD's program stream cut at their units, an AVI file without its index,
// a fragmented MP4 file cut in its last fragment, WMV whose sound ends before its picture), with
// two controls (random bytes in an MPEG-TS file, an Ogg movie cut off). Each is a clip as long as
// ffmpeg reads it (a length from the last packets' times and durations may pass the last frame
// ffmpeg decodes whole by a little), each of its tracks is read to where ffmpeg's reading of it
// ends, its proxy is made whole, and its damage (DAMAGED: reading it meets some) is said once per
// stream, naming where it was met.
struct RecordingCase {
  const char* name;
  bool damaged;
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class RecordingReadTest : public DamagedMediaTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingReadTest, IsAClipOfWhatFfmpegReads) {
  const QString file = tovalen::test::makeRecording(path("recordings"), QLatin1String(GetParam().name), 2);
  const QString name = QFileInfo(file).fileName();
  LogCapture log;
  tovalen::test::FfmpegReading ffmpeg;
  const std::shared_ptr<const AssetInfo> info = probedAsFfmpegReads(file, 0.2, &ffmpeg);
  ASSERT_TRUE(info);
  const double length = info->duration.seconds();
  for (const AssetTrack& t : info->tracks) {
    const bool sound = t.mediaType == MediaType::Audio;
    SCOPED_TRACE(sound ? "audio" : "video");
    EXPECT_TRUE(t.timeRange.duration.isNumeric());
    if (sound) {
      const Heard h = hear(file);
      EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
      EXPECT_NEAR(h.end, ffmpeg.audio, 0.1);
    } else {
      AssetReader::Status status{};
      const std::vector<double> times = pictureTimes(file, &status);
      EXPECT_EQ(status, AssetReader::Status::Completed);
      ASSERT_FALSE(times.empty());
      EXPECT_NEAR(times.back() + 1001 / 24000.0, ffmpeg.video, 0.1);
    }
  }
  auto session = ExportSession::create(Asset::createForPath(file), ExportSession::presetAppleProRes422LPCM);
  ASSERT_TRUE(session);
  const QString proxy = path(QStringLiteral("proxy.mov"));
  session->setOutputURL(QUrl::fromLocalFile(proxy));
  const std::optional<MediaError> error = session->exportBlocking();
  EXPECT_FALSE(error) << error->description.toStdString();
  if (!error) {
    EXPECT_NEAR(tovalen::test::probeEntry(proxy, {}, "format=duration").toDouble(), length, 0.1);
  }

  const QStringList lines = damageLines(log);
  EXPECT_EQ(!lines.isEmpty(), GetParam().damaged) << lines.join('\n').toStdString();
  QSet<QString> streams;
  const QRegularExpression form(QStringLiteral("^⚠️ Media: %1: (\\w+ stream \\d+): .* at (\\d+\\.\\d{3}) s").arg(QRegularExpression::escape(name)));
  for (const QString& line : lines) {
    const auto match = form.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_FALSE(streams.contains(match.captured(1))) << "said twice: " << line.toStdString();
    streams.insert(match.captured(1));
    EXPECT_LE(match.captured(2).toDouble(), length) << line.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingReadTest,
                         ::testing::Values(RecordingCase{"live.mkv", false}, RecordingCase{"rec.webm", false},
                                           RecordingCase{"live70.mkv", false}, RecordingCase{"pipe.flv", true},
                                           RecordingCase{"cut.ts", true}, RecordingCase{"lost.ts", true},
                                           RecordingCase{"zeros.ts", true}, RecordingCase{"cut.m2ts", true},
                                           RecordingCase{"cut.vob", true}, RecordingCase{"cut.avi", true},
                                           RecordingCase{"cut.mp4", true}, RecordingCase{"short.wmv", false},
                                           RecordingCase{"random.ts", false}, RecordingCase{"cut.ogv", false}),
                         [](const ::testing::TestParamInfo<RecordingCase>& param) {
                           return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
                         });

// Files that state their length and whose data ends before it, as a download or a copy that
// stopped leaves them (MP4 and QuickTime with their index in front, finished Matroska and WebM
// files, M4A, FLAC and VBR MP3 with its Xing header, conversions to Matroska and WebM written to a
// pipe and stopped), cut at several points, and a stream copy of an AVI file whose recorder
// dropped its last frames. Each is a clip as long as ffmpeg reads it, each of its tracks ends
// where ffmpeg's reading of it does and is read there to its end (its sound the tone), its proxy
// is made whole with ffmpeg's pictures near its end, and each stream says once where its data
// ends.
struct CutOffCase {
  const char* name;
  int percent;  // of the file's bytes kept (a file not cut: 100)
  // Of its source: a FLAC file of a tone holds 9 KB a second, and its end is read from its last
  // 64 KB when it holds more.
  double seconds = 4;
};
void PrintTo(const CutOffCase& c, std::ostream* os) { *os << c.name << " at " << c.percent << " %"; }

class CutOffReadTest : public DamagedMediaTest, public ::testing::WithParamInterface<CutOffCase> {};

TEST_P(CutOffReadTest, IsAClipOfWhatFfmpegReads) {
  const QString file = tovalen::test::makeCutOff(path("cut"), QLatin1String(GetParam().name), GetParam().seconds, GetParam().percent);
  const QString name = QFileInfo(file).fileName();
  LogCapture log;
  // Within a frame of its picture or its sound (a FLAC frame lasts 0.096 s; ffmpeg decodes none of
  // one cut off).
  constexpr double kFrame = 0.1 + 1e-3;
  tovalen::test::FfmpegReading ffmpeg;
  const std::shared_ptr<const AssetInfo> info = probedAsFfmpegReads(file, kFrame, &ffmpeg);
  ASSERT_TRUE(info);
  const double length = info->duration.seconds();
  std::map<QString, double> ends;  // each track's end, by the stream the damage line names
  for (const AssetTrack& t : info->tracks) {
    const bool sound = t.mediaType == MediaType::Audio;
    SCOPED_TRACE(sound ? "audio" : "video");
    ASSERT_TRUE(t.timeRange.duration.isNumeric());
    const double end = t.timeRange.end().seconds();
    ends[QStringLiteral("%1 stream %2").arg(sound ? "audio" : "video").arg(t.streamIndex)] = end;
    EXPECT_NEAR(end, sound ? ffmpeg.audio : ffmpeg.video, kFrame);
    if (sound) {
      const Heard h = hear(file);
      EXPECT_EQ(h.status, AssetReader::Status::Completed) << (h.error ? h.error->description.toStdString() : "");
      EXPECT_TRUE(h.contiguous);
      EXPECT_NEAR(h.end, end, 0.002);
      EXPECT_NEAR(toneFrequency(h.samples, ffmpeg.audio - 0.5, ffmpeg.audio - 0.02), 440.0, 1.0);
    } else {
      AssetReader::Status status{};
      const std::vector<double> times = pictureTimes(file, &status);
      EXPECT_EQ(status, AssetReader::Status::Completed);
      ASSERT_FALSE(times.empty());
      const double start = tovalen::test::probeEntry(file, {}, "format=start_time").toDouble();
      EXPECT_NEAR(times.back() - start + pictureDuration(t).seconds(), ffmpeg.video, pictureDuration(t).seconds() + 0.001);
    }
  }
  auto session = ExportSession::create(Asset::createForPath(file), ExportSession::presetAppleProRes422LPCM);
  ASSERT_TRUE(session);
  const QString proxy = path(QStringLiteral("proxy.mov"));
  session->setOutputURL(QUrl::fromLocalFile(proxy));
  const std::optional<MediaError> error = session->exportBlocking();
  ASSERT_FALSE(error) << error->description.toStdString();
  EXPECT_NEAR(tovalen::test::probeEntry(proxy, {}, "format=duration").toDouble(), length, 0.05);
  if (ffmpeg.video > 0) {
    // The proxy's picture 2 s and 0.5 s before the end (a little after a picture's start) is
    // ffmpeg's picture there, nearer to it than to the pictures before and after it.
    const tovalen::test::ShownPictures source(file, QSize(160, 120)), copy(proxy, QSize(160, 120));
    for (const double before : {2.0, 0.5}) {
      const double end = tovalen::test::probeEntry(file, {}, "format=start_time").toDouble() + ffmpeg.video;
      const auto picture = std::find_if(source.times.rbegin(), source.times.rend(), [&](double p) { return p <= end - before; });
      if (picture == source.times.rend()) continue;
      const double t = *picture + 0.01;
      const QImage got = copy.at(t);
      const double own = tovalen::test::psnr(got, source.at(t));
      const double neighbours = std::max(tovalen::test::psnr(got, source.nearest(t, -1)), tovalen::test::psnr(got, source.nearest(t, 1)));
      EXPECT_GE(own, 22.0) << before << " s before the end";
      EXPECT_GE(own, neighbours + 3.0) << before << " s before the end, a picture away " << neighbours << " dB";
    }
  }

  const QStringList lines = damageLines(log);
  const QRegularExpression form(QStringLiteral("^⚠️ Media: %1: (\\w+ stream \\d+): (.*; )?its data ends at (\\d+\\.\\d{3}) s: the file was cut off$")
                                    .arg(QRegularExpression::escape(name)));
  for (const QString& line : lines) {
    const auto match = form.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    ASSERT_TRUE(ends.count(match.captured(1))) << "said twice, or of no track: " << line.toStdString();
    EXPECT_NEAR(match.captured(3).toDouble(), ends[match.captured(1)], 0.001) << line.toStdString();
    ends.erase(match.captured(1));
  }
  EXPECT_TRUE(ends.empty()) << "a track whose data end is not said";
}

INSTANTIATE_TEST_SUITE_P(CutOff, CutOffReadTest,
                         ::testing::Values(CutOffCase{"web.mp4", 60}, CutOffCase{"web.mp4", 30}, CutOffCase{"web.mov", 60},
                                           CutOffCase{"finished.mkv", 60}, CutOffCase{"finished.mkv", 85},
                                           CutOffCase{"finished.webm", 60}, CutOffCase{"podcast.m4a", 60},
                                           CutOffCase{"album.flac", 60, 30}, CutOffCase{"album.flac", 30}, CutOffCase{"vbr.mp3", 60},
                                           CutOffCase{"vbr.mp3", 85}, CutOffCase{"stopped.mkv", 60}, CutOffCase{"stopped.webm", 60},
                                           CutOffCase{"trimmed.avi", 100}),
                         [](const ::testing::TestParamInfo<CutOffCase>& param) {
                           return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString() + "_" +
                                  std::to_string(param.param.percent);
                         });
