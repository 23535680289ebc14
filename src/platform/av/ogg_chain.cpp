#include "platform/av/ogg_chain.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/crc.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/macros.h>
#include <libavutil/mathematics.h>
}

namespace tovalen {

namespace {

// An Ogg page: "OggS", version, flags, granule position (8), serial (4), sequence (4), CRC (4),
// the count of its segments; then that many segment lengths, then its data.
constexpr int kPageHeaderBytes = 27;
constexpr uint8_t kFirstPage = 0x02;  // beginning of a stream: the page of a link's first header
constexpr uint8_t kLastPage = 0x04;   // end of a stream
constexpr int kCrcAt = 22;
// A link's first page holds its identification header alone, a few dozen bytes; a page claiming
// more is read as any other.
constexpr int kFirstPageBytes = 1024;
// The highest sample rate a header is taken at; beyond it the rate is unknown.
constexpr int64_t kRateLimit = 384000;
// The longest a packet of sound lasts, in samples (FLAC's largest block). The demuxer gives the
// last packet of a link whose data fit one page the negative of a few samples, wrapped round, as
// its length.
constexpr int64_t kPacketSamplesLimit = 65535;

// The rate the times of a link count samples at, from its first packet (its codec's
// identification header); 0 when the header does not say.
int headerRate(const uint8_t* p, size_t size) {
  int64_t rate = 0;
  if (size >= 16 && p[0] == 1 && std::memcmp(p + 1, "vorbis", 6) == 0) {
    rate = AV_RL32(p + 12);
  } else if (size >= 8 && std::memcmp(p, "OpusHead", 8) == 0) {
    rate = 48000;  // Opus counts its granule positions at 48 kHz whatever it was made from
  } else if (size >= 30 && p[0] == 0x7F && std::memcmp(p + 1, "FLAC", 4) == 0) {
    rate = (int64_t(p[27]) << 12) | (int64_t(p[28]) << 4) | (p[29] >> 4);  // STREAMINFO's 20 bits
  } else if (size >= 40 && std::memcmp(p, "Speex   ", 8) == 0) {
    rate = AV_RL32(p + 36);
  }
  return rate > 0 && rate <= kRateLimit ? int(rate) : 0;
}

// Whether PACKET is one of its codec's headers, which the demuxer hands on as a packet where a
// link follows one of the same serial number: its decoder takes it and gives no sound for it.
bool isHeader(const AVPacket* packet) {
  const uint8_t* p = packet->data;
  const int size = packet->size;
  if (size >= 7 && (p[0] & 1) && std::memcmp(p + 1, "vorbis", 6) == 0) return true;
  if (size >= 8 && (std::memcmp(p, "OpusHead", 8) == 0 || std::memcmp(p, "OpusTags", 8) == 0)) return true;
  return size >= 5 && p[0] == 0x7F && std::memcmp(p + 1, "FLAC", 4) == 0;
}

// Whether the page PAGE, whole, carries the CRC it states (read as FFmpeg's table gives it).
bool crcHolds(std::vector<uint8_t>& page) {
  const uint32_t stated = AV_RB32(page.data() + kCrcAt);
  AV_WB32(page.data() + kCrcAt, 0);
  const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, page.data(), page.size());
  AV_WB32(page.data() + kCrcAt, stated);
  return crc == stated;
}

// Reads on from where PB stands to just after the next "OggS" and returns the position of its
// "O"; -1 at the end of the file.
int64_t nextSync(AVIOContext* pb) {
  uint32_t last = 0;
  for (;;) {
    const int c = avio_r8(pb);
    if (avio_feof(pb)) return -1;
    last = (last << 8) | uint32_t(c);
    if (last == MKBETAG('O', 'g', 'g', 'S')) return avio_tell(pb) - 4;
  }
}

}  // namespace

size_t OggChain::linkAt(int64_t pos) const {
  const auto after = std::upper_bound(links.begin(), links.end(), pos, [](int64_t p, const Link& l) { return p < l.pos; });
  return after == links.begin() ? 0 : size_t(std::prev(after) - links.begin());
}

void OggChain::countTimes(AVPacket* packet, size_t link, AVRational tb) const {
  if (packet->duration > kPacketSamplesLimit || isHeader(packet)) packet->duration = 0;
  if (link >= links.size() || links[link].rate <= 0) return;
  const AVRational counted{1, links[link].rate};
  for (int64_t* ts : {&packet->pts, &packet->dts})
    if (*ts != AV_NOPTS_VALUE) *ts = av_rescale_q(*ts, counted, tb);
  if (packet->duration > 0) packet->duration = av_rescale_q(packet->duration, counted, tb);
}

bool OggChain::isEndPage(int64_t pos) const { return pos >= 0 && links[linkAt(pos)].endPage == pos; }

std::shared_ptr<const OggChain> readOggChain(AVIOContext* pb) {
  // Page by page, by their headers: the data of a page is passed over, the first page of each
  // link read whole and checked, as the demuxer checks it. A page that is not where the one before
  // ends (damage) is looked for further on, as the demuxer does.
  if (avio_seek(pb, 0, SEEK_SET) < 0) return nullptr;
  OggChain chain;
  bool dataSinceLink = false;  // a page of data came since the latest link's first page
  std::vector<uint8_t> page;
  int64_t pos = 0;
  for (;;) {
    std::array<uint8_t, kPageHeaderBytes> head{};
    if (avio_read(pb, head.data(), kPageHeaderBytes) < kPageHeaderBytes) break;  // the end, or a page cut short
    if (std::memcmp(head.data(), "OggS", 4) != 0 || head[4] != 0) {
      if (avio_seek(pb, pos + 1, SEEK_SET) < 0 || (pos = nextSync(pb)) < 0) break;
      avio_seek(pb, pos, SEEK_SET);
      continue;
    }
    const int segments = head[26];
    std::array<uint8_t, 255> lacing{};
    if (avio_read(pb, lacing.data(), segments) < segments) break;
    int bodyBytes = 0;
    for (int i = 0; i < segments; ++i) bodyBytes += lacing[size_t(i)];
    const uint8_t flags = head[5];
    if ((flags & kFirstPage) && bodyBytes <= kFirstPageBytes) {
      page.assign(head.begin(), head.end());
      page.insert(page.end(), lacing.begin(), lacing.begin() + segments);
      page.resize(page.size() + size_t(bodyBytes));
      const int headed = kPageHeaderBytes + segments;
      if (avio_read(pb, page.data() + headed, bodyBytes) < bodyBytes) break;
      if (!crcHolds(page)) {
        // Not a page after all: the demuxer passes it over too.
        if (avio_seek(pb, pos + 1, SEEK_SET) < 0 || (pos = nextSync(pb)) < 0) break;
        avio_seek(pb, pos, SEEK_SET);
        continue;
      }
      // A second stream beginning beside the first (a movie's picture and sound) is no chain: the
      // demuxer reads no link after such a start.
      if (!chain.links.empty() && !dataSinceLink) return nullptr;
      size_t firstPacket = 0;
      for (int i = 0; i < segments; ++i) {
        firstPacket += lacing[size_t(i)];
        if (lacing[size_t(i)] < 255) break;
      }
      chain.links.push_back({pos, -1, headerRate(page.data() + headed, firstPacket)});
      dataSinceLink = false;
    } else {
      if (chain.links.empty()) return nullptr;  // no link starts the file
      dataSinceLink = dataSinceLink || !(flags & kFirstPage);
      if (flags & kLastPage) chain.links.back().endPage = pos;
      if (avio_skip(pb, bodyBytes) < 0) break;
    }
    pos += kPageHeaderBytes + segments + bodyBytes;
  }
  if (pb->error < 0 && pb->error != AVERROR_EOF) return nullptr;
  if (chain.links.size() < 2) return nullptr;
  return std::make_shared<const OggChain>(std::move(chain));
}

}  // namespace tovalen
