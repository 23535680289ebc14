#include "platform/av/ogg_chain.h"

#include "platform/av/ffmpeg_input.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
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
// The longest a packet of sound lasts, in samples (FLAC's largest block): a longer duration is a
// length the demuxer took from a granule position, not the packet's own.
constexpr int64_t kPacketSamplesLimit = 65535;

// The samples of 48 kHz one Opus packet codes, from its table of contents (RFC 6716, 3.1); 0 when
// it is too short to say.
int64_t opusPacketSamples(const uint8_t* p, int size) {
  if (size < 1) return 0;
  static constexpr int kFrameSamples[32] = {480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 1920,
                                            2880, 480, 960, 480, 960, 120, 240, 480, 960, 120, 240,
                                            480, 960, 120, 240, 480, 960, 120, 240, 480, 960};
  int frames = 1;
  switch (p[0] & 3) {
    case 0: break;
    case 1:
    case 2: frames = 2; break;
    default:
      if (size < 2) return 0;
      frames = p[1] & 0x3F;
  }
  return int64_t(frames) * kFrameSamples[p[0] >> 3];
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

int64_t OggChain::linkEnd(size_t link) const { return link + 1 < links.size() ? links[link + 1].pos : bytes; }

bool OggChain::isEndPage(int64_t pos) const { return pos >= 0 && links[linkAt(pos)].endPage == pos; }

std::shared_ptr<OggChain> readOggChain(AVIOContext* pb) {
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
      chain.links.push_back({pos, -1});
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
  if (chain.links.empty()) return nullptr;
  chain.bytes = avio_size(pb);
  if (chain.bytes < chain.links.back().pos) return nullptr;
  return std::make_shared<OggChain>(std::move(chain));
}

OggLinkReader::OggLinkReader() = default;

OggLinkReader::~OggLinkReader() {
  av_vorbis_parse_free(&vorbis_);
  av_vorbis_parse_free(&vorbisSought_);
}

AVFormatContext* OggLinkReader::context() const { return input_ ? input_->context() : nullptr; }

const AVStream* OggLinkReader::stream() const { return input_ ? input_->context()->streams[0] : nullptr; }

std::optional<MediaError> OggLinkReader::open(const QString& path, const OggChain& chain, size_t link, AVRational tb) {
  link_ = link;
  tb_ = tb;
  endPage_ = link < chain.links.size() ? chain.links[link].endPage : -1;
  const QString where = QStringLiteral("its link %1 of %2 (from byte %3)")
                            .arg(link + 1)
                            .arg(chain.links.size())
                            .arg(link < chain.links.size() ? chain.links[link].pos : -1);
  input_ = std::make_unique<FFmpegInput>();
  if (link >= chain.links.size()) return MediaError::make(MediaError::CorruptData, where + QStringLiteral(" is not in it"));
  if (std::optional<MediaError> error = input_->open(path, chain.links[link].pos, chain.linkEnd(link))) {
    input_.reset();
    return MediaError::make(MediaError::CorruptData, where + QStringLiteral(" cannot be read: ") + error->description);
  }
  const AVFormatContext* ctx = input_->context();
  const AVCodecParameters* par = ctx->nb_streams == 1 ? ctx->streams[0]->codecpar : nullptr;
  std::optional<MediaError> refused;
  if (!par || par->codec_type != AVMEDIA_TYPE_AUDIO) {
    const QString held = !par ? QStringLiteral("%1 streams side by side").arg(ctx->nb_streams)
                         : par->codec_type == AVMEDIA_TYPE_VIDEO
                             ? QStringLiteral("pictures (%1)").arg(QString::fromLatin1(avcodec_get_name(par->codec_id)))
                             : QStringLiteral("no sound");
    refused = MediaError::make(MediaError::CannotOpen, where + QStringLiteral(" holds ") + held + QStringLiteral(", not sound"));
  } else if (!avcodec_find_decoder(par->codec_id)) {
    refused = MediaError::make(MediaError::CannotOpen, where + QStringLiteral(" holds sound in %1, which cannot be decoded here")
                                                                  .arg(QString::fromLatin1(avcodec_get_name(par->codec_id))));
  }
  if (refused) {
    input_.reset();
    return refused;
  }
  if (par->codec_id == AV_CODEC_ID_VORBIS) {
    vorbis_ = av_vorbis_parse_init(par->extradata, par->extradata_size);
    vorbisSought_ = av_vorbis_parse_init(par->extradata, par->extradata_size);
  }
  timeFrom(0, true);
  return std::nullopt;
}

void OggLinkReader::timeFrom(int64_t at, bool linkStart) {
  base_ = at;
  samples_ = 0;
  leading_ = linkStart;
}

int64_t OggLinkReader::at(int64_t samples) const { return base_ + av_rescale_q(samples, stream()->time_base, tb_); }

int64_t OggLinkReader::end() const { return input_ ? at(samples_) : base_; }

void OggLinkReader::sought() {
  fresh_ = false;
  onePage_ = false;
  leading_ = false;
  if (vorbis_) av_vorbis_parse_reset(vorbis_);
}

int OggLinkReader::read(AVPacket* packet) {
  if (!input_) return AVERROR(EINVAL);
  int rc = 0;
  while ((rc = av_read_frame(input_->context(), packet)) >= 0 && packet->stream_index != 0) av_packet_unref(packet);
  if (rc < 0) return rc;
  const AVStream* st = input_->context()->streams[0];
  const AVRational rate{1, std::max(st->codecpar->sample_rate, 1)};
  size_t sideBytes = 0;
  uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &sideBytes);
  if (skip && sideBytes < 8) skip = nullptr;
  const bool first = fresh_;
  fresh_ = false;
  // The samples the packet decodes to, in the stream's time base.
  int64_t samples = packet->duration;
  if (vorbis_) {
    // From the packet's block and the one before, counted from the link's start, less those the
    // side data of the last packet trims.
    int flags = 0;
    const int coded = av_vorbis_parse_frame_flags(vorbis_, packet->data, packet->size, &flags);
    if (first) {
      firstDuration_ = std::max(coded, 0);
      onePage_ = endPage_ >= 0 && packet->pos == endPage_;
    }
    if (coded > 0) {
      int64_t trimmed = skip ? AV_RL32(skip + 4) : 0;
      if (onePage_ && trimmed > 0) {
        // The demuxer counted the first packet as sound and trimmed as much more off this one.
        trimmed -= std::min(trimmed, firstDuration_);
        AV_WL32(skip + 4, uint32_t(trimmed));
      }
      samples = std::max<int64_t>(coded - trimmed, 0);
    }
  } else if (st->codecpar->codec_id == AV_CODEC_ID_OPUS) {
    // The demuxer takes the last packet's length from the link's last granule position.
    const int64_t coded = av_rescale_q(opusPacketSamples(packet->data, packet->size), AVRational{1, 48000}, st->time_base);
    if (coded > 0 && samples > coded) samples = coded;
  }
  if (samples < 0 || samples > av_rescale_q(kPacketSamplesLimit, rate, st->time_base)) samples = 0;
  if (leading_) {
    // The link's first packet: its sound starts where the link's is to, after what it decodes to
    // nothing of.
    leading_ = false;
    samples_ = vorbis_ ? -firstDuration_ : skip ? -av_rescale_q(AV_RL32(skip), rate, st->time_base) : 0;
  }
  packet->pts = packet->dts = at(samples_);
  packet->duration = at(samples_ + samples) - packet->pts;
  packet->time_base = tb_;
  samples_ += samples;
  lastSamples_ = samples;
  return 0;
}

int64_t OggLinkReader::timeWhenSoughtTo(const AVPacket* packet) {
  int64_t samples = lastSamples_;
  if (vorbisSought_) {
    av_vorbis_parse_reset(vorbisSought_);
    int flags = 0;
    const int coded = av_vorbis_parse_frame_flags(vorbisSought_, packet->data, packet->size, &flags);
    if (coded > 0) samples = coded;
  }
  return at(samples_ - samples);
}
}  // namespace tovalen
