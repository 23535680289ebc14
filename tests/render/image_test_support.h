// What the image-track and page-flip tests share: picture files, image tracks, frames of image
// slices and pixel reads in frame coordinates.
#pragma once

#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdlib>

namespace tovalen::test {

/// A time of S seconds.
inline MediaTime secondsTime(double s) { return MediaTime::fromSeconds(s, 600000); }

/// An image track of FILE on LANE lasting LENGTH seconds from START, fitted into the whole canvas.
inline EditorTrack imageTrack(const QString& file, double start, double length, int64_t lane = 0) {
  EditorTrack t;
  t.imageURL = QUrl::fromLocalFile(file);
  t.startTimeInTimeline = secondsTime(start);
  t.timeRangeInAsset = {MediaTime::zero(), secondsTime(length)};
  t.layerIndex = lane;
  t.boxSize = {1, 1};
  t.imageFitMode = ImageFitMode::fit;
  return t;
}

/// An instruction over the first minute holding IMAGES, drawn at SIZE for a PROJECT canvas.
inline std::shared_ptr<const NoltVideoInstruction> imageSlice(const QList<EditorTrack>& images, QSizeF size,
                                                              bool preview = false, QSizeF project = {1920, 1080}) {
  return std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::zero(), MediaTime::make(60, 1)},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, images, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QHash<QUuid, int32_t>{}, preview, MediaTime::zero(), size, project);
}

/// The frame of INSTRUCTION at S seconds as an RGBA8 bitmap.
inline QImage frameAt(const NoltVideoCompositor& compositor, const NoltVideoInstruction& instruction, double s) {
  const MediaResult<Frame> f = compositor.renderPixelBuffer(instruction, secondsTime(s));
  if (!f) return {};
  QImage out(f->width(), f->height(), QImage::Format_RGBA8888);
  for (int y = 0; y < f->height(); ++y) std::memcpy(out.scanLine(y), f->constScanLine(y), size_t(4 * f->width()));
  return out;
}

/// The colour of IMAGE at frame point (X, Y), origin at the lower left.
inline Rgb pixel(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, image.height() - 1 - y);
  return {c.red(), c.green(), c.blue()};
}

/// True when A and B differ by at most TOLERANCE in every channel.
inline bool near(const Rgb& a, const Rgb& b, int tolerance = 3) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[size_t(i)] - b[size_t(i)]) > tolerance) return false;
  return true;
}

/// Saves IMAGE as NAME.png into the folder $TOVALEN_TEST_PICTURES names, if it names one, for a
/// person to look at.
inline void keepForLooking(const QImage& image, const QString& name) {
  const QString folder = qEnvironmentVariable("TOVALEN_TEST_PICTURES");
  if (!folder.isEmpty()) image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace tovalen::test

