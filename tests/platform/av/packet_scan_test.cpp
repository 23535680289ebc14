// Reading the packets of a file whose times jump (MPEG-TS recordings joined with `cat`): every
// jump and every start of decoding is kept within the memory the file's bytes allow, and a file
// that would keep more is refused with its reason rather than read with its times unspliced.
#include "platform/av/ffmpeg_input.h"
#include "platform/av/packet_scan.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"
#include "support/recording_fixtures.h"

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

// An MPEG-TS file whose packets are longer than its 188 bytes (M2TS, 204-byte packets), its times
// running on, keeps where decoding can start in it, and a byte seek to each start, at its sync
// byte, reads the start's packet first; sent to the position FFmpeg states for it, the reading
// passes over a key picture whose arrival time holds a byte 0x47. A file of 188-byte packets is
// read from where they are stated, and keeps nothing.
TEST_F(PacketScanTest, LongerPacketsAreSoughtByTheirStartsFromTheirSyncBytes) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString ts = test::makeMedia(path("keyed.ts"), {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-c:v", "libx264", "-g", "25",
                                                         "-sc_threshold", "0", "-f", "mpegts"});
  ASSERT_FALSE(ts.isEmpty());
  const struct {
    int bytes;
    int64_t offset;
  } packings[] = {{188, 0}, {192, 4}, {204, 16}};
  for (const auto& p : packings) {
    SCOPED_TRACE(p.bytes);
    const QString file = p.bytes == 188 ? ts : test::withTransportPackets(ts, path(QStringLiteral("keyed%1.ts").arg(p.bytes)), p.bytes);
    ASSERT_FALSE(file.isEmpty());
    FFmpegInput input;
    ASSERT_FALSE(input.open(file));
    ASSERT_FALSE(input.findStreamInfoIfNeeded());
    AVFormatContext* ctx = input.context();
    EXPECT_EQ(packetReadingOffset(ctx), p.offset);
    if (p.offset == 0) {
      EXPECT_FALSE(input.splices());
      continue;
    }
    ASSERT_TRUE(input.splices());
    const std::vector<TimeSplices::Start>& starts = input.splices()->startsOf(0);
    ASSERT_EQ(starts.size(), 3u);  // a key picture a second
    AVPacket* packet = av_packet_alloc();
    // The first packet of the picture stream read from BYTE on.
    const auto firstFrom = [&](int64_t byte) {
      EXPECT_GE(av_seek_frame(ctx, -1, byte, AVSEEK_FLAG_BYTE), 0);
      while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == 0) return std::pair{packet->pos, packet->dts};
        av_packet_unref(packet);
      }
      return std::pair{int64_t(-1), int64_t(AV_NOPTS_VALUE)};
    };
    int passedOver = 0;
    for (const TimeSplices::Start& start : starts) {
      const auto [pos, dts] = firstFrom(start.pos + p.offset);
      av_packet_unref(packet);
      EXPECT_EQ(pos, start.pos);
      EXPECT_EQ(dts, start.ts);
      passedOver += firstFrom(start.pos).second != start.ts;
      av_packet_unref(packet);
    }
    EXPECT_EQ(passedOver, 3);  // the fixture's arrival times and error correction hold 0x47 there
    av_packet_free(&packet);
  }
}

}  // namespace
