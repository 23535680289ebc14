// "hand_pen": the default hand of the hand-drawn reveal, a cartoon hand holding a pen.
#pragma once

#include <QImage>

namespace tovalen {

/// The hand picture (premultiplied RGBA8, clear around the hand), drawn once per process. The
/// pen's tip is at 5 % of the width from the left and a quarter of the height from the top, the
/// point the reveal places on its edge; the arm leaves at the lower right.
const QImage& handPenImage();

}  // namespace tovalen
