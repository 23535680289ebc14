#include "core/picture_orientation.h"

#include <cmath>

namespace tovalen {

PictureOrientation PictureOrientation::fromDisplayMatrix(double a, double b, double c, double d) {
  // A matrix that turns the picture over (its determinant below zero) is a mirror left to right,
  // (-1, 0, 0, 1), followed by a turn: the turn is the matrix with that mirror taken off.
  const bool mirrored = a * d - b * c < 0;
  if (mirrored) {
    a = -a;
    b = -b;
  }
  const double degrees = std::atan2(b, a) * 180.0 / M_PI;
  return turned(static_cast<int>(std::lround(degrees / 90.0)), mirrored);
}

}  // namespace tovalen
