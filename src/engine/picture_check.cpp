/*
 * Turns the image reader's answer into a CheckedPicture, and releases kept pictures.
 */
#include "engine/picture_check.h"

#include "platform/image/image_file.h"

#include <QImage>

namespace tovalen {

CheckedPicture checkPicture(const QUrl& url) {
  QImage image;
  bool readAnew = false;
  // A refusal leaves readAnew false, whatever the reader set.
  if (std::optional<QString> refused = image::readImageFileToDraw(url, &image, &readAnew)) return {QSize(), refused};
  return {image.size(), std::nullopt, readAnew};
}

void releaseCheckedPicture(const QUrl& url) { image::forgetPictureKeptForDrawing(url); }

}  // namespace tovalen
