#include "engine/picture_check.h"

#include "platform/image/image_file.h"

#include <QImage>

namespace tovalen {

CheckedPicture checkPicture(const QUrl& url) {
  QImage image;
  if (std::optional<QString> refused = image::readImageFileToDraw(url, &image)) return {QSize(), refused};
  return {image.size(), std::nullopt};
}

}  // namespace tovalen
