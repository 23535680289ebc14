#include "engine/picture_check.h"

#include "platform/image/image_file.h"

#include <QImage>

namespace tovalen {

CheckedPicture checkPicture(const QUrl& url) {
  // The compositor reads local files alone, by the URL's own path.
  if (!url.isLocalFile()) return {QSize(), url.toDisplayString() + QStringLiteral(" is not a local file")};
  QImage image;
  if (std::optional<QString> refused = image::readImageFileToDraw(url.toLocalFile(), &image)) return {QSize(), refused};
  return {image.size(), std::nullopt};
}

}  // namespace tovalen
