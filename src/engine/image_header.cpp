#include "engine/image_header.h"

#include "platform/system/regular_file.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

namespace tovalen {

std::optional<QSize> readImagePixelSize(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  QFile file;
  if (RegularFile::open(url.toLocalFile(), &file)) return std::nullopt;
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  // size() asks the format's handler for the header's dimensions; nothing is decoded.
  QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  return size;
}

}  // namespace tovalen
