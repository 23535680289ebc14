// PNG bytes of a picture, written fast: the pictures the hosted AI services are sent.
//
// Eight bits per channel, RGB for an opaque picture and RGBA (straight alpha) otherwise, every
// row with the Sub filter and the whole image as one zlib stream from libdeflate at its fastest
// level: a 1920 x 1080 photograph takes a few tens of milliseconds and comes out about as small as
// zlib's default level makes it in twenty times that. No other chunk than IHDR, IDAT and IEND.
// A PngEncoder keeps its working buffers from one picture to the next (one encoder per thread);
// encodePng makes one for a single picture. The picture is only read.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace tovalen::image {

class PngEncoder {
 public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  /// The PNG bytes of IMAGE; empty for a null picture or one that cannot be encoded.
  QByteArray encode(const QImage& image);

 private:
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const;
  };
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  std::vector<uint8_t> filtered_;
  std::vector<uint8_t> compressed_;
};

/// The PNG bytes of IMAGE (a PngEncoder of its own); empty for a null picture.
QByteArray encodePng(const QImage& image);

}  // namespace tovalen::image
