// YuvCanvas: drawing into a YUV 4:2:0 picture in its own planes.
//
// A canvas starts as a copy of one decoded picture at the output size (libswscale scales it when
// the sizes differ) and takes what is drawn over it where it is drawn: premultiplied RGBA8
// pixels blended source-over, taken to the canvas's matrix and range only where they are, and
// other decoded pictures scaled straight from their planes into a rectangle. Nothing outside
// those rectangles is read or converted, so a title or an inset over a clip costs what the
// title or the inset covers.
//
// Rectangles are in canvas pixels, top row first. Chroma is kept per 2 x 2 block, as 4:2:0
// stores it: a block that something covers only in part (an edge at an odd column or row) mixes
// what covers its pixels with the block's previous chroma for the rest, each pixel counting a
// quarter (a half or all at the canvas's odd right or bottom edge).
//
// Canvases are plain values, used by one thread at a time; the scalers are the calling thread's.
#pragma once

#include "platform/av/frame.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

namespace tovalen {

class YuvCanvas {
 public:
  /// A canvas of SIZE holding BASE (YUV 4:2:0), in OUT when it is a YUV420P frame of SIZE (else a
  /// new frame): BASE's planes copied, or scaled to SIZE (bilinear; limited range, its matrix
  /// kept, as the renderer scales a whole source frame). Nothing when BASE is not 4:2:0, SIZE is
  /// empty or the scaling fails.
  static std::optional<YuvCanvas> over(const Frame& base, QSize size, Frame out = {});

  /// The picture drawn so far (its colour description says its matrix and range).
  const Frame& frame() const { return frame_; }
  /// The same, for work on its planes in place (a new colour description is then the canvas's).
  Frame& frame() { return frame_; }

  /// Runs WORK(begin, end) over the parts of 0 .. COUNT, at least MINPART each, perhaps at once
  /// on several threads, and returns when all are done (a work pool's parallel for).
  using Spread = std::function<void(int count, int minPart, const std::function<void(int begin, int end)>& work)>;

  /// Blends PIXELS (premultiplied RGBA8, Format_RGBA8888_Premultiplied) source-over with their
  /// top-left pixel at TOPLEFT; what falls outside the canvas is left out, and so are the
  /// transparent pixels at the ends of each row. Rows are handed to SPREAD, when given, two
  /// by two (a pair shares its chroma).
  void blend(const QImage& pixels, QPoint topLeft, const Spread& spread = {});

  /// SOURCE (YUV 4:2:0, any size) scaled with libswscale to cover RECT opaquely; the parts of RECT
  /// outside the canvas are left out. False, with the canvas unchanged, when SOURCE is not 4:2:0,
  /// its matrix is not the canvas's or it cannot be scaled.
  bool place(const Frame& source, const QRect& rect);

 private:
  explicit YuvCanvas(Frame frame) : frame_(std::move(frame)) {}
  Frame frame_;
};

}  // namespace tovalen
