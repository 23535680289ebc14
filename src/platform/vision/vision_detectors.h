// The picture analyses the compositor asks for: faces, their landmarks, lines of text and the
// foreground subject.
//
// Every rectangle is normalised to the picture it was found in: 0 to 1 on each axis, origin at
// the lower left, y upward (a rectangle (x, y, w, h) of a W x H picture's rows, top row first, is
// (x / W, (H - y - h) / H, w / W, h / H)). Each call analyses the picture afresh; nothing is kept
// between calls except the detector objects, which each rendering thread makes once for itself
// (or, for the landmark model, shares under a lock), so calls from several threads may run at once.
//
// An analysis that finds nothing answers an empty list (or no mask); an analysis that could not
// run (a model that cannot be loaded, a picture it cannot take, a failure inside the detector)
// answers an error of domain "Tovalen.Vision", so that a caller can tell "nothing there" from
// "could not look".
#pragma once

#include "core/media_error.h"

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

namespace tovalen::vision {

/// One face: its box in the picture and, when landmarks were asked for and found, the points
/// outlining each eye, brow, the nose and the mouth, normalised to the face box (0 to 1, origin
/// at its lower left).
struct FaceObservation {
  QRectF boundingBox;             ///< normalised to the picture, lower-left origin
  std::vector<QPointF> leftEye;   ///< the eye on the picture's left; empty when absent
  std::vector<QPointF> rightEye;  ///< the eye on the picture's right; empty when absent
  std::vector<QPointF> leftEyebrow;   ///< the brow on the picture's left; empty when absent
  std::vector<QPointF> rightEyebrow;  ///< the brow on the picture's right; empty when absent
  std::vector<QPointF> nose;          ///< the bridge and the nostrils; empty when absent
  std::vector<QPointF> outerLips;     ///< the outline of the mouth; empty when absent
};

/// The error domain of the analyses.
inline const QString kErrorDomain = QStringLiteral("Tovalen.Vision");

/// The analyses. Pictures are premultiplied or straight RGBA8 (other formats are converted); an
/// empty picture is an error.
class Detectors {
 public:
  virtual ~Detectors() = default;
  /// The faces of PICTURE (boxes only).
  virtual MediaResult<std::vector<QRectF>> faceRectangles(const QImage& picture) const = 0;
  /// The lines of text of PICTURE.
  virtual MediaResult<std::vector<QRectF>> textRectangles(const QImage& picture) const = 0;
  /// The faces of PICTURE with their landmarks (a face whose landmarks could not be placed has none).
  virtual MediaResult<std::vector<FaceObservation>> faceLandmarks(const QImage& picture) const = 0;
  /// A mask of PICTURE's size (Format_Grayscale8, 255 on the subject, soft at its edge) of every
  /// foreground subject, or nothing when the picture shows no subject that stands out.
  virtual MediaResult<std::optional<QImage>> foregroundMask(const QImage& picture) const = 0;
};

/// The analyses of this platform: dlib's HOG face detector with its 68-point landmark model,
/// Tesseract's page layout analysis for text lines, and a subject found by spectral-residual
/// saliency and refined by GrabCut. One shared instance for the process.
std::shared_ptr<const Detectors> platformDetectors();

/// RECT, in pixels of a WIDTH x HEIGHT picture whose rows run top row first, normalised as above.
QRectF normalizedFromRows(const QRectF& rect, double width, double height);

}  // namespace tovalen::vision
