// The sound of constant-frame-rate copies: beeps at known instants must sit at the same instants
// in the copy, whatever container the source came in and even when its audio timestamps jump.
#include "media/vfr_transcoder.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovalen;
using tovalen::test::beepOnsets;
using tovalen::test::decodeTimeline;
using tovalen::test::makeAudioGapCopy;
using tovalen::test::makeBeepClip;

namespace {

struct Source {
  const char* name;      // file name; its suffix picks the container
  double seconds;        // length of the clip
  QStringList codecs;    // ffmpeg codec arguments
  double gapAfter = 0;   // audio timestamps from here on moved 1 s later (0: no gap); between
                         // beeps, so that no beep is cut in two
};

const QStringList kH264 = {"-c:v", "libx264", "-preset", "ultrafast"};
const QStringList kVp8 = {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "100k"};

const Source kSources[] = {
    {"screen.mkv", 10, kH264 + QStringList{"-c:a", "aac"}},
    {"gap.mkv", 10, kH264 + QStringList{"-c:a", "aac"}, 3.0},
    {"clip.mp4", 5, kH264 + QStringList{"-c:a", "aac", "-ar", "44100"}},
    {"gap.mp4", 5, kH264 + QStringList{"-c:a", "aac"}, 2.5},
    {"clip.mov", 5, kH264 + QStringList{"-c:a", "pcm_s16le", "-ar", "44100"}},
    {"opus.webm", 5, kVp8 + QStringList{"-c:a", "libopus"}},
    {"vorbis.webm", 5, kVp8 + QStringList{"-c:a", "libvorbis", "-ar", "44100"}},
    {"clip.ts", 5, kH264 + QStringList{"-c:a", "aac"}},
    {"gap.ts", 5, kH264 + QStringList{"-c:a", "aac"}, 2.5},
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

class CFRCopyAudioTest : public tovalen::test::MediaFileTest, public testing::WithParamInterface<Source> {};

}  // namespace

// The instants are read back by the ffmpeg CLI (holes filled by the timestamps) from the source
// and from the copy; a copy may differ by at most one of its frames.
TEST_P(CFRCopyAudioTest, BeepsKeepTheirInstants) {
  TOVALEN_REQUIRE_FFMPEG();
  const Source& s = GetParam();
  const double frame = 1.0 / VFRTranscoder::outputFrameRate;
  QString src = makeBeepClip(path(QString("plain_") + s.name), s.seconds, s.codecs);
  ASSERT_FALSE(src.isEmpty());
  if (s.gapAfter > 0) src = makeAudioGapCopy(src, path(s.name), s.gapAfter, 1.0);
  ASSERT_FALSE(src.isEmpty());

  const QString dst = path(QString(s.name) + ".cfr.mp4");
  const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst));
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();

  const std::vector<float> before = decodeTimeline(src);
  const std::vector<float> after = decodeTimeline(dst);
  const std::vector<double> expected = beepOnsets(before);
  const std::vector<double> found = beepOnsets(after);
  // One beep a second; a gap moves the later ones one second on and adds a second of length.
  const double extra = s.gapAfter > 0 ? 1.0 : 0.0;
  ASSERT_EQ(expected.size(), static_cast<size_t>(s.seconds));
  EXPECT_NEAR(expected.back() - expected.front(), s.seconds - 1 + extra, 0.01);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(found[i], expected[i], frame) << "beep " << i;
  EXPECT_NEAR(after.size() / 48000.0, before.size() / 48000.0, frame);
  EXPECT_NEAR(before.size() / 48000.0, s.seconds + extra, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Containers, CFRCopyAudioTest, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& p) {
                           return QString(p.param.name).replace('.', '_').toStdString();
                         });
