// The media work on clips with one damaged packet (a few bytes of a healthy file overwritten):
// constant-frame-rate copies, waveforms and thumbnails go through the damage and keep the sound
// where the healthy file has it.
#include "media/audio_waveform_analyzer.h"
#include "media/vfr_transcoder.h"
#include "media/waveform_cache.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/recording_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tovalen;
using tovalen::test::beepOnsets;
using tovalen::test::decodeTimeline;
using tovalen::test::makeBeepClip;
using tovalen::test::makeDamagedCopy;

namespace {

class DamagedMediaWorkTest : public tovalen::test::MediaFileTest {
 protected:
  void SetUp() override {
    MediaFileTest::SetUp();
    TOVALEN_REQUIRE_FFMPEG();
    // 4 s with a beep at the start of every second: AC-3 in AVI with the sound packet inside the
    // beep at 2 s damaged, and H.264 with MP3 in MP4 with the picture at 1.5 s damaged.
    trailer = makeBeepClip(path("trailer.avi"), 4, {"-c:v", "mpeg4", "-c:a", "ac3"});
    const QString beeps = makeBeepClip(path("beeps.wav"), 4, {"-c:a", "pcm_s16le"}, false);
    phone = tovalen::test::makeMedia(path("phone.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-i", beeps,
                                                         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"});
    ASSERT_FALSE(trailer.isEmpty() || phone.isEmpty());
    damagedTrailer = makeDamagedCopy(trailer, path("damaged-trailer.avi"), "a:0", 2.0, 20, 100, '\xff');
    damagedPhone = makeDamagedCopy(phone, path("damaged-phone.mp4"), "v:0", 1.5, 4, 8, '\xff');
    ASSERT_FALSE(damagedTrailer.isEmpty() || damagedPhone.isEmpty());
  }
  QString trailer, phone, damagedTrailer, damagedPhone;
};

}  // namespace

// The copy is made, as long as the source, with every beep but the damaged one where the healthy
// file has it.
TEST_F(DamagedMediaWorkTest, ConstantFrameRateCopiesGoThroughDamage) {
  const double frame = 1.0 / VFRTranscoder::outputFrameRate;
  for (const auto& [healthy, damaged] : {std::pair{trailer, damagedTrailer}, std::pair{phone, damagedPhone}}) {
    SCOPED_TRACE(QFileInfo(damaged).fileName().toStdString());
    const QString copy = damaged + ".cfr.mp4";
    const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(damaged), QUrl::fromLocalFile(copy));
    ASSERT_FALSE(error.has_value()) << error->description.toStdString();
    const std::vector<float> before = decodeTimeline(healthy);
    const std::vector<float> after = decodeTimeline(copy);
    EXPECT_NEAR(after.size() / 48000.0, before.size() / 48000.0, frame);
    std::vector<double> expected = beepOnsets(before);
    std::vector<double> found = beepOnsets(after);
    for (auto* onsets : {&expected, &found}) std::erase_if(*onsets, [](double t) { return t > 1.9 && t < 2.1; });
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(found[i], expected[i], frame) << "beep " << i;
  }
}

// The waveform has the healthy file's number of levels, and they match it away from the damage:
// what follows the lost packet is not pulled earlier.
TEST_F(DamagedMediaWorkTest, WaveformsKeepTheirLengthAndPlaces) {
  const AudioWaveformAnalyzer analyzer;
  const auto healthy = analyzer.generateWaveform(Asset::createForPath(trailer), std::nullopt, 0);
  const auto damaged = analyzer.generateWaveform(Asset::createForPath(damagedTrailer), std::nullopt, 0);
  ASSERT_TRUE(healthy.ok());
  ASSERT_TRUE(damaged.ok()) << damaged.error().description.toStdString();
  ASSERT_EQ(damaged->size(), healthy->size());
  const size_t n = healthy->size();  // 300 levels over 4 s
  for (size_t i = 0; i < n; ++i) {
    const double t = 4.0 * double(i) / double(n);
    if (t > 1.95 && t < 2.1) continue;
    EXPECT_NEAR((*damaged)[i], (*healthy)[i], 0.02) << "level " << i << " at " << t << " s";
  }
}

// A thumbnail row of the damaged clip has all its pictures.
TEST_F(DamagedMediaWorkTest, ThumbnailsAreMadeAcrossDamage) {
  const MediaTimeRange whole{MediaTime::zero(), MediaTime::make(4, 1)};
  const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(damagedPhone), whole);
  EXPECT_EQ(row.size(), ThumbnailCache::thumbnailTimes(whole).size());
  // A thumbnail at 2.5 s takes the first picture within a second before it: the damaged one's place.
  const MediaTimeRange damaged{MediaTime::make(5, 2), MediaTime::make(1, 30)};
  EXPECT_EQ(ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(damagedPhone), damaged).size(), 1u);
}

// The waveform of a clip whose last sound packet was cut before it was muxed is drawn to the
// clip's end in every container: the tone's level up to the lost frame, silence for it.
TEST_F(DamagedMediaWorkTest, WaveformsReachTheEndOfSoundWhoseLastPacketIsCut) {
  const AudioWaveformAnalyzer analyzer;
  for (const char* name : {"cut.avi", "cut.mkv", "cut.mp4", "cut.mov"}) {
    SCOPED_TRACE(name);
    const QString clip = tovalen::test::makeCutSoundTailClip(path(name), 2);
    ASSERT_FALSE(clip.isEmpty());
    const auto levels = analyzer.generateWaveform(Asset::createForPath(clip), std::nullopt, 0);
    ASSERT_TRUE(levels.ok()) << levels.error().description.toStdString();
    // 2.016 s of stereo: 193,536 samples in windows of 645, the last one of 36.
    ASSERT_EQ(levels->size(), 301u);
    const float tone = (*levels)[10];
    EXPECT_NEAR(tone, 0.0625f, 0.002f);  // the tone at 1/8 of full scale, spread over two channels
    for (size_t i = 1; i < 294; ++i) EXPECT_NEAR((*levels)[i], tone, 0.005f) << "level " << i;
    for (size_t i = 298; i < 301; ++i) EXPECT_EQ((*levels)[i], 0.0f) << "level " << i;
  }
}

// The waveform of a sound file cut off at its end is drawn to its end: the tone's level in every
// window but the first and the last, which hold the encoders' priming and padding, and those of
// the silence of a lost frame.
TEST_F(DamagedMediaWorkTest, WaveformsReachTheEndOfSoundFilesCutAtTheirEnd) {
  const AudioWaveformAnalyzer analyzer;
  for (const tovalen::test::CutSoundFile& c : tovalen::test::makeCutSoundFiles(dir.path())) {
    SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
    const auto levels = analyzer.generateWaveform(Asset::createForPath(c.path), std::nullopt, 0);
    EXPECT_TRUE(levels.ok()) << levels.error().description.toStdString();
    if (!levels.ok()) continue;
    // 300 windows, and one more for the samples left over.
    ASSERT_GE(levels->size(), 300u);
    ASSERT_LE(levels->size(), 301u);
    const float tone = (*levels)[150];
    EXPECT_NEAR(tone, 0.125f / std::sqrt(2.0f), 0.002f);  // the tone at 1/8 of full scale
    // The tone lasts until the lost frame, where the file's data was cut off.
    const double toneEnds = c.cutOffAt.isEmpty() || c.damageAt.isEmpty() ? c.seconds : c.damageAt.toDouble();
    const size_t last = std::min<size_t>(299, size_t(toneEnds / c.seconds * 300) - 1);
    for (size_t i = 1; i < last; ++i) EXPECT_NEAR((*levels)[i], tone, 0.005f) << "level " << i;
  }
}

// The filmstrip and the waveform of a file whose data ends before the length it states (MP4 with
// its index in front, finished and stopped Matroska, a trimmed AVI whose last frames were dropped)
// reach the end of its clip, which is where its data ends: a thumbnail at every time of the strip,
// and the tone in the waveform's last windows.
TEST_F(DamagedMediaWorkTest, FilmstripsAndWaveformsOfFilesCutOffReachTheirEnd) {
  const AudioWaveformAnalyzer analyzer;
  for (const char* name : {"web.mp4", "finished.mkv", "stopped.mkv", "trimmed.avi"}) {
    SCOPED_TRACE(name);
    const QString file = tovalen::test::makeCutOff(path("cut"), QString::fromLatin1(name), 4, 60);
    ASSERT_FALSE(file.isEmpty());
    const auto length = Asset::createForPath(file)->duration();
    ASSERT_TRUE(length.ok());
    const MediaTimeRange clip{MediaTime::zero(), *length};
    EXPECT_EQ(ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(file), clip).size(), ThumbnailCache::thumbnailTimes(clip).size());
    if (QFileInfo(file).suffix() == QLatin1String("avi")) continue;  // no sound
    const auto levels = analyzer.generateWaveform(Asset::createForPath(file), std::nullopt, 0);
    ASSERT_TRUE(levels.ok()) << levels.error().description.toStdString();
    ASSERT_GE(levels->size(), 300u);
    for (size_t i = 280; i < 298; ++i) EXPECT_NEAR((*levels)[i], (*levels)[150], 0.01f) << "level " << i;
  }
}

// Recordings cut off (a DVD's program stream at a sector, a camcorder's M2TS at a unit, MPEG-TS
// inside a picture, Matroska written live), and files cut off before the length they state,
// whose sound ends apart from their picture by how far the muxer stored one ahead of the other,
// are not taken for drifting sound: they get no constant-frame-rate copy. Sound that stops early
// in a movie that goes on without it still does.
TEST_F(DamagedMediaWorkTest, RecordingsCutOffNeedNoConstantRateCopy) {
  for (const char* name : {"cut.vob", "cut.m2ts", "cut.ts", "live70.mkv", "finished.mkv", "web.mp4", "stopped.webm"}) {
    SCOPED_TRACE(name);
    const QString recording = tovalen::test::makeRecording(path("recordings"), QString::fromLatin1(name), 2);
    const QString file = recording.isEmpty() ? tovalen::test::makeCutOff(path("cut"), QString::fromLatin1(name), 4, 85) : recording;
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(VFRTranscoder::shared().analyzeVFRProfile(Asset::createForPath(file)).requiresOptimization);
  }
  const QString early = tovalen::test::makeMedia(
      path("early.ts"), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=1.5", "-c:v", "mpeg2video", "-c:a", "mp2"});
  ASSERT_FALSE(early.isEmpty());
  EXPECT_TRUE(VFRTranscoder::shared().analyzeVFRProfile(Asset::createForPath(early)).requiresOptimization);
}
