// Waveforms of files that cannot be read report the failure, never partial levels; a file cut off
// is drawn as long as it holds.
#include "media/audio_waveform_analyzer.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/recording_fixtures.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tovalen;
using tovalen::test::makeMedia;

using AudioWaveformFailureTest = tovalen::test::MediaFileTest;

// A sound file cut off midway, whose index or Duration states the whole length, is drawn to
// where its data ends, as ffmpeg reads it, both ways of reading: held in memory, and decoded twice
// for long spans.
TEST_F(AudioWaveformFailureTest, FileCutOffMidwayIsDrawnToWhereItsDataEnds) {
  TOVALEN_REQUIRE_FFMPEG();
  const QStringList tone = {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=10", "-ac", "2"};
  const struct {
    const char* name;
    QStringList codec;
  } files[] = {
      {"tone.m4a", {"-c:a", "aac", "-movflags", "+faststart"}},  // index first: the samples run out
      {"tone.mka", {"-c:a", "aac"}},                             // ends early without a read error
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const QString whole = makeMedia(path(QString("whole_") + f.name), tone + f.codec);
    ASSERT_FALSE(whole.isEmpty());
    const QString cut = path(f.name);
    ASSERT_TRUE(QFile::copy(whole, cut));
    QFile file(cut);
    ASSERT_TRUE(file.resize(file.size() / 2));
    const auto length = Asset::createForPath(cut)->duration();
    ASSERT_TRUE(length.ok());
    EXPECT_NEAR(length->seconds(), tovalen::test::ffmpegReading(cut).audio, 0.03);
    for (int64_t holdLimit : {int64_t{0}, int64_t{1000}}) {
      AudioWaveformAnalyzer analyzer;
      analyzer.setMaxHeldSamplesForTesting(holdLimit);
      const auto levels = analyzer.generateWaveform(Asset::createForPath(cut), std::nullopt, 0);
      ASSERT_TRUE(levels.ok()) << "hold limit " << holdLimit << ": " << levels.error().description.toStdString();
      // 300 windows over what it holds, and one more for the samples left over; the tone in all
      // but those of the encoder's priming at the start (17 ms each) and the last.
      ASSERT_GE(levels->size(), 300u);
      ASSERT_LE(levels->size(), 301u);
      for (size_t i = 2; i < 299; ++i) EXPECT_NEAR((*levels)[i], (*levels)[150], 0.005f) << "hold limit " << holdLimit << ", level " << i;
    }
  }
}

// Sound none of which can be decoded (every packet of an AC-3 track damaged) fails the waveform
// with the reader's error, both ways of reading.
TEST_F(AudioWaveformFailureTest, UndecodableSoundReportsAnError) {
  TOVALEN_REQUIRE_FFMPEG();
  QString damaged = makeMedia(path("tone.avi"), {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.128", "-c:a", "ac3"});
  ASSERT_FALSE(damaged.isEmpty());
  for (int k = 0; k < 4; ++k) {
    damaged = tovalen::test::makeDamagedCopy(damaged, path(QStringLiteral("damaged-%1.avi").arg(k)), "a:0", k * 0.032, 20, 100, '\xff');
    ASSERT_FALSE(damaged.isEmpty()) << k;
  }
  for (int64_t holdLimit : {int64_t{0}, int64_t{1000}}) {
    AudioWaveformAnalyzer analyzer;
    analyzer.setMaxHeldSamplesForTesting(holdLimit);
    const auto levels = analyzer.generateWaveform(Asset::createForPath(damaged), std::nullopt, 0);
    ASSERT_FALSE(levels.ok()) << "hold limit " << holdLimit << ": " << levels->size() << " levels";
    EXPECT_TRUE(levels.error().description.contains(QStringLiteral("\"damaged-3.avi\" could be decoded"))) << levels.error().description.toStdString();
  }
}
