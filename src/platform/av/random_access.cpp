#include "platform/av/random_access.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovalen {

namespace {

// Whether one SEI NAL unit's bytes (after its header) hold a recovery point message.
bool seiHoldsRecoveryPoint(const uint8_t* p, size_t n) {
  // The escaped bytes (00 00 03) are taken out first: sizes count the unescaped ones.
  std::vector<uint8_t> rbsp;
  rbsp.reserve(n);
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(p[i]);
  }
  size_t at = 0;
  while (at < rbsp.size() && rbsp[at] != 0x80) {  // 0x80: the trailing bits
    uint32_t type = 0, size = 0;
    while (at < rbsp.size() && rbsp[at] == 0xFF) type += 255, ++at;
    if (at >= rbsp.size()) return false;
    type += rbsp[at++];
    while (at < rbsp.size() && rbsp[at] == 0xFF) size += 255, ++at;
    if (at >= rbsp.size()) return false;
    size += rbsp[at++];
    if (type == 6) return true;  // recovery point
    at += size;
  }
  return false;
}

// Calls VISIT(unit, length) for each unit of DATA (SIZE bytes) that follows a start code 00 00 01,
// from the byte after it to the next start code (the zeros before that left out), until VISIT
// returns true; whether one did.
template <typename Visit>
bool visitStartCodeUnits(const uint8_t* data, size_t size, Visit visit) {
  const auto nextStart = [&](size_t from) {
    for (size_t i = from; i + 3 <= size; ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return size;
  };
  for (size_t at = nextStart(0); at < size;) {
    const size_t begin = at + 3;
    size_t end = nextStart(begin);
    const size_t next = end;
    while (end > begin && data[end - 1] == 0) --end;  // the zero of a four-byte start code
    if (visit(data + begin, end - begin)) return true;
    at = next;
  }
  return false;
}

// The bits of LENGTH bytes at DATA, first bit first; past the end, zeros, and overrun() says so.
class BitsOf {
 public:
  BitsOf(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) {}
  uint32_t take(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++at_)
      value = (value << 1) | (at_ < bits_ ? (data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u : 0u);
    return value;
  }
  bool overrun() const { return at_ > bits_; }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t at_ = 0;
};

// How many bits the time increment of each VOP takes under the MPEG-4 Part 2 VOL whose bytes
// (after its start code) are VOL, LENGTH of them; 0 when that cannot be read.
int vopTimeIncrementBits(const uint8_t* vol, size_t length) {
  BitsOf bits(vol, length);
  bits.take(9);  // random_accessible_vol, video_object_type_indication
  uint32_t verid = 1;
  if (bits.take(1)) {  // is_object_layer_identifier
    verid = bits.take(4);
    bits.take(3);
  }
  if (bits.take(4) == 15) bits.take(16);  // aspect_ratio_info: an extended one, its width and height
  if (bits.take(1)) {                      // vol_control_parameters
    bits.take(3);                          // chroma_format, low_delay
    if (bits.take(1)) bits.take(79);       // vbv_parameters
  }
  if (bits.take(2) == 3 && verid != 1) bits.take(4);  // grayscale shape: its extension
  bits.take(1);
  const uint32_t resolution = bits.take(16);
  if (bits.overrun() || resolution == 0) return 0;
  return std::max(1, int(std::bit_width(resolution - 1)));
}

// Whether the MPEG-4 Part 2 VOP whose bytes (after its start code) are VOP, LENGTH of them, is a
// coded I-VOP. Xvid follows a packet that holds an I-VOP and a packed B-VOP with a placeholder of a
// few bytes: a VOP of the I-VOP's type that is "not coded". TIMEBITS is the width of the time
// increment (see vopTimeIncrementBits()); without it (0) the coding type alone decides.
bool isCodedIntraVop(const uint8_t* vop, size_t length, int timeBits) {
  BitsOf bits(vop, length);
  if (bits.take(2) != 0) return false;  // vop_coding_type: P, B or S
  if (timeBits == 0) return true;
  // modulo_time_base (ones ended by a zero), a marker, vop_time_increment, a marker, vop_coded.
  while (bits.take(1) != 0 && !bits.overrun()) continue;
  bits.take(1 + timeBits + 1);
  const bool coded = bits.take(1) != 0;
  return coded && !bits.overrun();
}

}  // namespace

bool isRandomAccessPoint(const AVCodecParameters* par, const AVPacket* packet) {
  const AVCodecID codec = par->codec_id;
  const bool avc = codec == AV_CODEC_ID_H264, hevc = codec == AV_CODEC_ID_HEVC, mpeg4 = codec == AV_CODEC_ID_MPEG4;
  const bool mpeg12 = codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
  if ((!avc && !hevc && !mpeg4 && !mpeg12) || !packet->data || packet->size <= 0) return true;
  const uint8_t* data = packet->data;
  const size_t size = size_t(packet->size);
  // Length-prefixed units (the MP4 and Matroska forms, with a configuration record) or start codes.
  int lengthSize = 0;
  if (avc && par->extradata_size >= 7 && par->extradata[0] == 1) lengthSize = (par->extradata[4] & 3) + 1;
  if (hevc && par->extradata_size >= 23 && par->extradata[0] == 1) lengthSize = (par->extradata[21] & 3) + 1;
  // MPEG-4 Part 2: the width of the VOPs' time increment, from the latest VOL (00 00 01 20 to 2F)
  // met, in the stream's configuration or in the packet before the VOP.
  int timeBits = 0;
  const auto noteVol = [&](const uint8_t* unit, size_t length) {
    if (length >= 1 && (unit[0] & 0xF0) == 0x20)
      if (const int width = vopTimeIncrementBits(unit + 1, length - 1)) timeBits = width;
    return false;
  };
  if (mpeg4 && par->extradata && par->extradata_size > 0)
    visitStartCodeUnits(par->extradata, size_t(par->extradata_size), noteVol);
  bool foundUnit = false;
  // UNIT starts with its type (for the MPEG video codecs, the start code's last byte).
  const auto unitSaysStart = [&](const uint8_t* unit, size_t length) {
    if (mpeg4) {
      noteVol(unit, length);
      if (length < 2 || unit[0] != 0xB6) return false;  // a VOP
      foundUnit = true;
      return isCodedIntraVop(unit + 1, length - 1, timeBits);
    }
    if (mpeg12) {
      // A picture (00): 10 bits of temporal_reference, then 3 of picture_coding_type, 1 for I.
      if (length < 3 || unit[0] != 0x00) return false;
      foundUnit = true;
      return ((unit[2] >> 3) & 7) == 1;
    }
    if (length < 2) return false;
    foundUnit = true;
    if (hevc) {
      const int type = (unit[0] >> 1) & 0x3F;
      return type >= 16 && type <= 23;
    }
    const int type = unit[0] & 0x1F;
    return type == 5 || (type == 6 && seiHoldsRecoveryPoint(unit + 1, length - 1));
  };
  if (lengthSize > 0) {
    size_t at = 0;
    while (at + size_t(lengthSize) <= size) {
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + size_t(i)];
      at += size_t(lengthSize);
      if (length == 0 || length > size - at) break;
      if (unitSaysStart(data + at, length)) return true;
      at += length;
    }
  } else if (visitStartCodeUnits(data, size, unitSaysStart)) {
    return true;
  }
  return !foundUnit;
}

}  // namespace tovalen
