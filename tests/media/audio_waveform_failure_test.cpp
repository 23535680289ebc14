// Waveforms of files that cannot be read to their end report the failure, never partial levels.
#include "media/audio_waveform_analyzer.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tovalen;
using tovalen::test::makeMedia;

using AudioWaveformFailureTest = tovalen::test::MediaFileTest;

TEST_F(AudioWaveformFailureTest, FileCutOffMidwayReportsAnError) {
  TOVALEN_REQUIRE_FFMPEG();
  const QStringList tone = {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=10", "-ac", "2"};
  const struct {
    const char* name;
    QStringList codec;
  } files[] = {
      {"tone.m4a", {"-c:a", "aac", "-movflags", "+faststart"}},  // index first: the samples run out
      {"tone.mka", {"-c:a", "aac"}},                             // ends early without a read error
  };
  // (A WAV file cut off lasts what its bytes hold, FFmpeg setting aside the length its header
  // states, so it is read to its end: see the sound files cut at their end.)
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const QString whole = makeMedia(path(QString("whole_") + f.name), tone + f.codec);
    ASSERT_FALSE(whole.isEmpty());
    const QString cut = path(f.name);
    ASSERT_TRUE(QFile::copy(whole, cut));
    QFile file(cut);
    ASSERT_TRUE(file.resize(file.size() / 2));

    // Both ways of reading: held in memory, and decoded twice for long spans.
    for (int64_t holdLimit : {int64_t{0}, int64_t{1000}}) {
      AudioWaveformAnalyzer analyzer;
      analyzer.setMaxHeldSamplesForTesting(holdLimit);
      EXPECT_TRUE(analyzer.generateWaveform(Asset::createForPath(whole), std::nullopt, 0).ok());
      const auto levels = analyzer.generateWaveform(Asset::createForPath(cut), std::nullopt, 0);
      ASSERT_FALSE(levels.ok()) << "hold limit " << holdLimit << ": " << levels->size() << " levels";
      EXPECT_FALSE(levels.error().description.isEmpty());
    }
  }
}
