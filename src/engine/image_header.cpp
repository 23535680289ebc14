/*
 * Screens out URLs that are not local, then leaves reading the header to the image layer.
 */
#include "engine/image_header.h"

#include "platform/image/image_file.h"

namespace tovalen {

std::optional<QSize> readImagePixelSize(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  return image::readImageHeaderSize(url.toLocalFile());
}

}  // namespace tovalen
