/*
 * Maps looks, transitions and fit modes to strings, and works out how large a still image appears
 * on the canvas. The size functions are pure arithmetic on width and height, and they share no
 * state.
 */
#include "model/track_enums.h"

#include "model/json_coding.h"

namespace tovalen {

// The mapping cannot be reversed: vivid and custom share one name, and none and manga both give a
// null string.
QString ciFilterName(TrackStyle style) {
  switch (style) {
    case TrackStyle::none: return QString();
    case TrackStyle::noir: return QStringLiteral("CIPhotoEffectNoir");
    case TrackStyle::chrome: return QStringLiteral("CIPhotoEffectChrome");
    case TrackStyle::instant: return QStringLiteral("CIPhotoEffectInstant");
    case TrackStyle::fade: return QStringLiteral("CIPhotoEffectFade");
    case TrackStyle::vivid: return QStringLiteral("CIColorControls");
    case TrackStyle::cinematic: return QStringLiteral("CIPhotoEffectProcess");
    case TrackStyle::vintage: return QStringLiteral("CIPhotoEffectTransfer");
    case TrackStyle::comic: return QStringLiteral("CIComicEffect");
    case TrackStyle::sketch: return QStringLiteral("CustomChain");
    case TrackStyle::manga: return QString();
    case TrackStyle::custom: return QStringLiteral("CIColorControls");
  }
  return QString();
}

QString displayName(ImageTransition transition) {
  switch (transition) {
    case ImageTransition::pageCurl: return QStringLiteral("Page Curl (3D)");
    case ImageTransition::paperSlide: return QStringLiteral("Paper Slide (2D)");
  }
  return QString();
}

QString displayName(ImageFitMode mode) {
  switch (mode) {
    case ImageFitMode::fit: return QStringLiteral("Fit");
    case ImageFitMode::fill: return QStringLiteral("Fill");
    case ImageFitMode::stretch: return QStringLiteral("Stretch");
    case ImageFitMode::actualSize: return QStringLiteral("Actual Size");
  }
  return QString();
}

QSizeF normalizedSize(ImageFitMode mode, QSizeF imageSize, QSizeF canvasSize) {
  const double w = imageSize.width();
  const double h = imageSize.height();
  const double cw = canvasSize.width();
  const double ch = canvasSize.height();
  // Written as !(x > 0) so that NaN takes the same way as a non-positive size.
  if (!(w > 0) || !(h > 0) || !(cw > 0) || !(ch > 0)) return QSizeF(0.5, 0.5);
  const double a = w / h;
  const double canvasAspect = cw / ch;
  switch (mode) {
    case ImageFitMode::stretch:
      return QSizeF(1, 1);
    case ImageFitMode::actualSize:
      // One image pixel per canvas unit, so a fraction can exceed 1: a 3840 wide image on a 1920
      // wide canvas gives 2.
      return QSizeF(w / cw, h / ch);
    case ImageFitMode::fit:
      // The relatively wider image spans the full width, any other the full height. A square image
      // on 1920x1080 has a = 1 against 1.778, giving (0.5625, 1).
      return canvasAspect <= a ? QSizeF(1, canvasAspect / a) : QSizeF(a / canvasAspect, 1);
    case ImageFitMode::fill:
      // The same test with the results swapped, so the other side overflows: that square image
      // gives (1, 1.778).
      return canvasAspect <= a ? QSizeF(a / canvasAspect, 1) : QSizeF(1, canvasAspect / a);
  }
  return QSizeF(0.5, 0.5);
}

ImageFitMode defaultMode(QSizeF imageSize, QSizeF canvasSize) {
  const double w = imageSize.width();
  const double h = imageSize.height();
  // A NaN or non-positive image size fails these comparisons and falls through to fit, as does an
  // image exceeding the canvas in just one dimension.
  if (w > 0 && w <= canvasSize.width() && h > 0 && h <= canvasSize.height()) return ImageFitMode::actualSize;
  return ImageFitMode::fit;
}

}  // namespace tovalen
