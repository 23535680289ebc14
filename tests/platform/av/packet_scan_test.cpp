// Reading the packets of a file whose times jump (MPEG-TS recordings joined with `cat`): every
// jump and every start of decoding is kept within the memory the file's bytes allow, and a file
// that would keep more is refused with its reason rather than read with its times unspliced.
#include "platform/av/ffmpeg_input.h"
#include "platform/av/packet_scan.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tovalen;

namespace {

class PacketScanTest : public test::MediaFileTest {};

TEST_F(PacketScanTest, KeepsEveryJumpWithinWhatTheFileBytesAllow) {
  TOVALEN_REQUIRE_FFMPEG();
  // Three pairs of 0.4 s recordings, the first's clock from 1000 s, the second's from 50 s: five
  // jumps, and a start of decoding (a keyframe) in each piece.
  const auto piece = [&](const char* name, const char* offset) {
    return test::makeMedia(path(QLatin1String(name)), {"-f", "lavfi", "-i", "color=s=16x16:r=5:d=0.4", "-c:v", "mpeg2video",
                                                       "-output_ts_offset", offset, "-f", "mpegts"});
  };
  const QString joined = test::joinFiles(path("joined.ts"), {piece("first.ts", "1000"), piece("second.ts", "50")}, 3);
  ASSERT_FALSE(joined.isEmpty());
  FFmpegInput input;
  ASSERT_FALSE(input.open(joined));
  const auto scan = [&](int64_t keptBytes) {
    FFmpegInput scanned;
    EXPECT_FALSE(scanned.open(joined));
    return readPacketsToEnd(input.context(), scanned.context(), keptBytes);
  };

  const MediaResult<PacketScan> whole = scan(spliceBytesFor(QFileInfo(joined).size()));
  ASSERT_TRUE(whole.ok()) << whole.error().description.toStdString();
  ASSERT_TRUE(whole->splices);
  const TimeSplices& splices = *whole->splices;
  EXPECT_EQ(splices.shifts.size(), 6u);  // none at the start, then one where each later piece starts
  ASSERT_EQ(splices.startsOf(0).size(), 6u);
  for (size_t i = 1; i < splices.shifts.size(); ++i) EXPECT_EQ(splices.shifts[i].pos, splices.startsOf(0)[i].pos);
  const int64_t kept = int64_t(splices.shifts.size() + splices.startsOf(0).size()) * 16;
  EXPECT_TRUE(scan(kept).ok());

  // One place more than the bytes allow: refused, saying why, and nothing is spliced in part.
  const MediaResult<PacketScan> refused = scan(kept - 16);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, MediaError::CorruptData);
  EXPECT_TRUE(refused.error().description.contains(QStringLiteral("times jump"))) << refused.error().description.toStdString();
}

}  // namespace
