/*
 * Packs the times of a copied picture into a frame's side data and reads them back. Both
 * directions share one fixed layout: the 16-byte identifier, then start, duration and ownFrame. A
 * reader recognises the message by type, exact size and identifier, so a change to the layout
 * makes messages already written unreadable.
 */
#include "platform/av/copied_picture.h"

#include <cstring>

namespace tovalen {

namespace {

// The UUID that names the message (a version 4 UUID made for it).
constexpr uint8_t kCopiedPictureId[16] = {0x6f, 0x3c, 0x1e, 0x52, 0x9a, 0x47, 0x4d, 0x0b,
                                          0x8e, 0x21, 0xc4, 0x75, 0x0d, 0x93, 0x5a, 0xe8};
// Three times, each a 64-bit value and a 32-bit timescale, little-endian (timescale 0: none).
constexpr size_t kTimeBytes = 12;
// 16 + 3 x 12 = 52 bytes.
constexpr size_t kPayloadBytes = sizeof kCopiedPictureId + 3 * kTimeBytes;

// Shifting out single bytes makes the result independent of the machine's byte order: 1001/30000
// begins with e9 03 and its timescale with 30 75.
void putTime(uint8_t* at, const MediaTime& t) {
  const uint64_t value = t.isNumeric() ? uint64_t(t.value()) : 0;
  const uint32_t timescale = t.isNumeric() ? uint32_t(t.timescale()) : 0;
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(value >> (8 * i));
  for (int i = 0; i < 4; ++i) at[8 + i] = uint8_t(timescale >> (8 * i));
}

MediaTime timeAt(const uint8_t* at) {
  uint64_t value = 0;
  uint32_t timescale = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t(at[i]) << (8 * i);
  for (int i = 0; i < 4; ++i) timescale |= uint32_t(at[8 + i]) << (8 * i);
  // A timescale that does not fit MediaTime's (or none) gives the invalid time.
  if (timescale == 0 || timescale > uint32_t(INT32_MAX)) return MediaTime::invalid();
  return MediaTime::make(int64_t(value), int32_t(timescale));
}

}  // namespace

bool addCopiedPicture(AVFrame* frame, const CopiedPicture& picture) {
  // The frame owns this buffer; the writes below fill all of it.
  AVFrameSideData* data = av_frame_new_side_data(frame, AV_FRAME_DATA_SEI_UNREGISTERED, kPayloadBytes);
  if (!data) return false;
  std::memcpy(data->data, kCopiedPictureId, sizeof kCopiedPictureId);
  putTime(data->data + sizeof kCopiedPictureId, picture.start);
  putTime(data->data + sizeof kCopiedPictureId + kTimeBytes, picture.duration);
  putTime(data->data + sizeof kCopiedPictureId + 2 * kTimeBytes, picture.ownFrame);
  return true;
}

std::optional<CopiedPicture> copiedPictureOf(const AVFrame* frame) {
  for (int i = 0; i < frame->nb_side_data; ++i) {
    const AVFrameSideData* data = frame->side_data[i];
    // Other unregistered messages may sit on the same frame, so a mismatch moves on to the next.
    if (data->type != AV_FRAME_DATA_SEI_UNREGISTERED || data->size != kPayloadBytes ||
        std::memcmp(data->data, kCopiedPictureId, sizeof kCopiedPictureId) != 0)
      continue;
    CopiedPicture picture;
    picture.start = timeAt(data->data + sizeof kCopiedPictureId);
    picture.duration = timeAt(data->data + sizeof kCopiedPictureId + kTimeBytes);
    picture.ownFrame = timeAt(data->data + sizeof kCopiedPictureId + 2 * kTimeBytes);
    // A start is required, while duration and ownFrame may come back invalid. The first matching
    // message decides; later ones are not tried.
    if (!picture.start.isNumeric()) return std::nullopt;
    return picture;
  }
  return std::nullopt;
}

}  // namespace tovalen
