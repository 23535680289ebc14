// A decoded picture: pixels, size, stride and presentation time.
//
// Frames are cheap to copy: the pixels live in one reference-counted buffer that every copy,
// every QImage view (`toImage`) and every cv::Mat view (`toMat`) shares, so a frame passes
// between the decoder, the compositor (OpenCV) and the UI (Qt) without copying pixels.
// Pixels are named by a serial (`pixelSerial`) that every copy shares and that changes whenever
// writable pixels are handed out or new ones are made, so a consumer can tell "the same picture
// again" from "new pixels in a recycled or reused buffer" (the buffers themselves are pooled).
// The usual format is RGBA8 (R, G, B, A bytes in memory order, straight alpha, alpha 255 for
// decoded video). Readers can also pass decoded YUV 4:2:0 through untouched for a writer that
// encodes it again (`PixelFormat::YUV420P`, three planes, with the colour description).
#pragma once

#include "core/media_time.h"
#include "core/picture_orientation.h"

#include <QImage>
#include <QSize>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace cv {
class Mat;
}

namespace tovalen {

/// Pixel layouts a `Frame` can hold.
enum class PixelFormat {
  RGBA8,    ///< one plane, 4 bytes per pixel: R, G, B, A
  YUV420P,  ///< three planes (Y full size, U and V half width and half height), 8 bits
};

/// The picture of another file a frame repeats: a constant-frame-rate copy records in each of its
/// frames the picture of the file it was made from that the frame shows, as that file states it,
/// so that a reader of the copy takes the file's own pictures.
struct CopiedPicture {
  MediaTime start;     ///< where the picture starts in the file
  MediaTime duration;  ///< its duration as the file states it; invalid when it states none
  MediaTime ownFrame;  ///< the file's own frame duration, as ffmpeg takes its rate; invalid when unknown
};

/// How YUV samples map to RGB (only meaningful for YUV frames).
struct ColorDescription {
  enum class Matrix { BT601, BT709 } matrix = Matrix::BT709;  ///< YUV <-> RGB matrix
  bool fullRange = false;  ///< true: 0..255 ("JPEG" range); false: 16..235 ("video" range)
};

class Frame {
 public:
  /// An empty frame (isNull()).
  Frame() = default;

  /// A new RGBA8 frame of WIDTH x HEIGHT with rows aligned to 64 bytes; pixels uninitialised.
  static Frame allocate(int width, int height, PixelFormat format = PixelFormat::RGBA8);

  /// A frame that views memory owned by OWNER (kept alive as long as any copy or view lives).
  /// PLANES/STRIDES give up to three planes as the format needs.
  static Frame wrap(PixelFormat format, int width, int height, std::array<uint8_t*, 3> planes,
                    std::array<int, 3> strides, std::shared_ptr<void> owner);

  /// A copy of IMAGE's pixels converted to RGBA8 (QImage::Format_RGBA8888).
  static Frame fromImage(const QImage& image);

  /// Bytes of released pixel buffers kept for reuse by later frames (process-wide): a few
  /// buffers, at most 256 MiB of them.
  static int64_t pooledBytes();

  bool isNull() const { return !pixels_; }                    ///< holds no pixels
  PixelFormat format() const { return format_; }             ///< pixel layout
  int width() const { return width_; }                       ///< pixels per row
  int height() const { return height_; }                     ///< rows
  QSize size() const { return {width_, height_}; }           ///< width x height
  int planeCount() const;                                    ///< 1 for RGBA8, 3 for YUV420P
  /// First byte of PLANE, for writing: the pixels get a new serial (take it again for each change).
  uint8_t* data(int plane = 0) const {
    touch();
    return planes_[plane];
  }
  const uint8_t* constData(int plane = 0) const { return planes_[plane]; }  ///< first byte of PLANE, for reading
  int stride(int plane = 0) const { return strides_[plane]; }    ///< bytes per row of PLANE
  /// Bytes of the rows of every plane (strides included); 0 when null.
  int64_t byteCount() const;
  /// Row Y of plane 0, for writing (a new serial, as data()).
  uint8_t* scanLine(int y) const { return data(0) + static_cast<ptrdiff_t>(y) * strides_[0]; }
  /// Row Y of plane 0, for reading.
  const uint8_t* constScanLine(int y) const { return planes_[0] + static_cast<ptrdiff_t>(y) * strides_[0]; }
  /// Names the current pixels: equal for every copy of this frame until writable pixels are
  /// handed out (data(), scanLine(), toImage(), toMat()); never given to other pixels; 0 when null.
  uint64_t pixelSerial() const { return pixels_ ? pixels_->serial.load(std::memory_order_acquire) : 0; }

  MediaTime pts() const { return pts_; }                     ///< presentation time (source timescale)
  void setPts(const MediaTime& t) { pts_ = t; }
  MediaTime duration() const { return duration_; }           ///< display duration; invalid when unknown
  void setDuration(const MediaTime& d) { duration_ = d; }
  ColorDescription color() const { return color_; }          ///< colour description of YUV frames
  void setColor(ColorDescription c) { color_ = c; }
  /// The picture of another file this frame repeats (a constant-frame-rate copy's), if any.
  const std::optional<CopiedPicture>& copied() const { return copied_; }
  void setCopied(std::optional<CopiedPicture> c) { copied_ = std::move(c); }

  /// A QImage (Format_RGBA8888) over the same pixels, keeping them alive; RGBA8 frames only
  /// (a YUV frame gives a converted copy). Writing into it writes into the frame (a new serial).
  QImage toImage() const;
  /// A cv::Mat (CV_8UC4 for RGBA8, CV_8UC1 of plane 0 for YUV) over the same pixels (a new
  /// serial). The Mat does not keep the pixels alive: keep this frame (or a copy) while it is used.
  cv::Mat toMat() const;
  /// A deep copy with its own pixels (same times and colour).
  Frame clone() const;
  /// This frame in RGBA8 (itself when already RGBA8, else converted with libswscale).
  Frame toRGBA() const;
  /// A copy laid out as ORIENTATION shows it, turned and mirrored (same times and colour); itself
  /// when upright. Each 4:2:0 chroma plane is turned as a whole, as ffmpeg turns it (odd sizes
  /// included).
  Frame oriented(const PictureOrientation& orientation) const;

 private:
  // What keeps the pixels alive, and the serial of their current contents; shared by every copy.
  struct Pixels {
    std::shared_ptr<void> owner;
    std::atomic<uint64_t> serial{0};
  };
  static std::shared_ptr<Pixels> makePixels(std::shared_ptr<void> owner);
  void touch() const;  // writable pixels go out: they get a new serial

  PixelFormat format_ = PixelFormat::RGBA8;
  int width_ = 0;
  int height_ = 0;
  std::array<uint8_t*, 3> planes_{};
  std::array<int, 3> strides_{};
  std::shared_ptr<Pixels> pixels_;
  MediaTime pts_;
  MediaTime duration_;
  ColorDescription color_;
  std::optional<CopiedPicture> copied_;
};

}  // namespace tovalen
