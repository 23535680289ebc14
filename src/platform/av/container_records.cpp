#include "platform/av/container_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/macros.h>
}

namespace tovalen {

namespace {

// Reads the EBML number at PB's position (an element's ID with its length marker, or a size
// without it), into VALUE, and whether it is a size of every value bit set, which says "unknown";
// false where it is longer than 8 bytes or the bytes end.
bool readEbmlNumber(AVIOContext* pb, bool isId, uint64_t* value, bool* unknown) {
  const int first = avio_r8(pb);
  if (first <= 0) return false;
  int length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  uint64_t v = isId ? uint64_t(first) : uint64_t(first & (0xff >> length));
  bool allSet = (first & (0xff >> length)) == (0xff >> length);
  for (int i = 1; i < length; ++i) {
    const int b = avio_r8(pb);
    v = v << 8 | uint64_t(b);
    allSet = allSet && b == 0xff;
  }
  *value = v;
  *unknown = !isId && allSet;
  return !pb->eof_reached;
}

}  // namespace

bool holdsItsSegment(AVIOContext* pb) {
  const int64_t size = avio_size(pb);
  uint64_t id = 0, length = 0;
  bool unknown = false;
  if (size <= 0 || avio_seek(pb, 0, SEEK_SET) != 0 || !readEbmlNumber(pb, true, &id, &unknown) || id != 0x1A45DFA3 ||
      !readEbmlNumber(pb, false, &length, &unknown) || unknown || length > uint64_t(size) ||
      avio_skip(pb, int64_t(length)) < 0 || !readEbmlNumber(pb, true, &id, &unknown) || id != 0x18538067 ||
      !readEbmlNumber(pb, false, &length, &unknown) || unknown)
    return false;
  const int64_t at = avio_tell(pb);
  return at > 0 && length <= uint64_t(size - at);
}

int64_t matroskaClusterFrom(AVIOContext* pb, int64_t from) {
  const int64_t size = avio_size(pb);
  if (from < 0 || size <= from || avio_seek(pb, from, SEEK_SET) != from) return -1;
  constexpr int kChunk = 64 << 10;
  constexpr int kKept = 16;  // an ID, the longest size and the first element's ID
  std::vector<uint8_t> bytes;
  int64_t at = from;  // of bytes[0]
  while (!pb->eof_reached) {
    const size_t kept = bytes.size();
    bytes.resize(kept + kChunk);
    const int got = avio_read(pb, bytes.data() + kept, kChunk);
    bytes.resize(kept + size_t(std::max(got, 0)));
    for (size_t i = 0; i + kKept <= bytes.size(); ++i) {
      if (AV_RB32(bytes.data() + i) != kMatroskaClusterId || bytes[i + 4] == 0) continue;
      const int length = 1 + __builtin_clz(uint32_t(bytes[i + 4]) << 24);  // of its size
      const uint8_t first = bytes[i + 4 + size_t(length)];
      if (first == 0xE7 || first == 0xBF || first == 0xEC) return at + int64_t(i);
    }
    if (got <= 0) break;
    // The last bytes may start a cluster whose rest comes with the next chunk.
    const size_t next = bytes.size() > kKept ? bytes.size() - kKept : 0;
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(next));
    at += int64_t(next);
  }
  return -1;
}

bool statesMoreMp3Bytes(AVIOContext* pb) {
  const int64_t size = avio_size(pb);
  uint8_t tag[10] = {};
  int64_t at = 0;
  if (size <= 0 || avio_seek(pb, 0, SEEK_SET) != 0) return false;
  if (avio_read(pb, tag, sizeof tag) == int(sizeof tag) && std::memcmp(tag, "ID3", 3) == 0) {
    at = 10 + (int64_t(tag[6] & 0x7f) << 21 | int64_t(tag[7] & 0x7f) << 14 | int64_t(tag[8] & 0x7f) << 7 | int64_t(tag[9] & 0x7f));
    if (tag[5] & 0x10) at += 10;  // and its footer
  }
  if (avio_seek(pb, at, SEEK_SET) != at) return false;
  // A frame of MPEG audio Layer III, whose Xing or Info header follows its side information.
  const uint32_t header = avio_rb32(pb);
  if ((header & 0xffe00000) != 0xffe00000 || ((header >> 17) & 3) != 1) return false;
  const bool mpeg1 = ((header >> 19) & 3) == 3;
  const bool mono = ((header >> 6) & 3) == 3;
  avio_skip(pb, mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  const uint32_t name = avio_rb32(pb);
  if (name != MKBETAG('X', 'i', 'n', 'g') && name != MKBETAG('I', 'n', 'f', 'o')) return false;
  const uint32_t flags = avio_rb32(pb);
  if (!(flags & 2)) return false;  // no count of bytes
  if (flags & 1) avio_skip(pb, 4);  // the count of frames
  const int64_t bytes = avio_rb32(pb);
  return !pb->eof_reached && bytes > size - at;
}

}  // namespace tovalen
