// Pictures as encoded bytes, for answers of the stub that must decode as an image.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace tovalen::test {

// IMAGE encoded in FORMAT ("PNG", "JPEG", ...).
inline QByteArray encodedImage(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A small picture of one colour as PNG bytes.
inline QByteArray pngFixture(int width = 4, int height = 3, QColor color = Qt::red) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return encodedImage(image);
}

}  // namespace tovalen::test
