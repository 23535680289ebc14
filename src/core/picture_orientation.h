// How a picture stored in a file is shown: one of the eight ways of laying a rectangle of pixels
// onto an upright one, quarter turns after a mirror or none, as a video track's display matrix
// states it. Decided once from the matrix; every reader, size and analysis takes it from here.
#pragma once

#include <QSize>

namespace tovalen {

class PictureOrientation {
 public:
  /// Upright: shown as stored.
  constexpr PictureOrientation() = default;
  /// QUARTERTURNS clockwise (any whole number), after a mirror left to right when MIRRORED.
  static constexpr PictureOrientation turned(int quarterTurns, bool mirrored = false) {
    PictureOrientation o;
    o.turns_ = ((quarterTurns % 4) + 4) % 4;
    o.mirrored_ = mirrored;
    return o;
  }
  /// What a display matrix whose first four numbers are A, B, C, D states: the stored pixel
  /// (x, y) shows at (A x + C y, B x + D y), y down, as MP4 and QuickTime track headers and
  /// QTransform hold them. Quarter turns and mirrors are taken exactly, as ffmpeg shows them; a
  /// matrix that turns by another angle is taken to the nearest quarter turn (its mirror kept).
  static PictureOrientation fromDisplayMatrix(double a, double b, double c, double d);

  /// Quarter turns clockwise after the mirror (0 to 3).
  constexpr int quarterTurns() const { return turns_; }
  /// Left and right change places before the turn.
  constexpr bool isMirrored() const { return mirrored_; }
  constexpr bool isUpright() const { return turns_ == 0 && !mirrored_; }

  // The same as where each stored pixel lands: the pixel (x, y) first goes to (y, x) when
  // `transposes`, then the columns of the shown picture run right to left when `flipsX` and its
  // rows bottom to top when `flipsY`.
  constexpr bool transposes() const { return turns_ % 2 == 1; }
  constexpr bool flipsX() const { return (turns_ == 1 || turns_ == 2) != (mirrored_ && !transposes()); }
  constexpr bool flipsY() const { return (turns_ == 2 || turns_ == 3) != (mirrored_ && transposes()); }

  /// The shown size of a picture stored at STORED.
  constexpr QSize shownSize(QSize stored) const { return transposes() ? stored.transposed() : stored; }
  /// The EXIF number of the same orientation: 1 upright, 2 mirrored, 3 half a turn, 4 upside
  /// down, 5 transposed, 6 a quarter turn clockwise, 7 transposed across the other diagonal, 8 a
  /// quarter turn anticlockwise.
  constexpr int exifOrientation() const {
    constexpr int plain[4] = {1, 6, 3, 8}, mirrored[4] = {2, 7, 4, 5};
    return mirrored_ ? mirrored[turns_] : plain[turns_];
  }

  constexpr bool operator==(const PictureOrientation&) const = default;

 private:
  int turns_ = 0;
  bool mirrored_ = false;
};

}  // namespace tovalen
