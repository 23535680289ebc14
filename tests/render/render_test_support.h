// What the compositor's tests share: video clips, solid source frames and pixel reads.
#pragma once

#include "model/editor_track.h"
#include "platform/av/asset.h"
#include "platform/av/composition.h"
#include "platform/av/frame.h"
#include "render/frame_picture.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QUrl>

#include <array>
#include <cstring>
#include <memory>

namespace tovalen::test {

using Rgb = std::array<int, 3>;

/// The background every frame is drawn over, in 8 bits.
inline const Rgb kBackground{26, 26, 26};

/// A video clip on LAYER with LAYOUT.
inline EditorTrack clip(int64_t layer, LayoutPreference layout = LayoutPreference::fullScreen) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  t.layerIndex = layer;
  t.layoutPreference = layout;
  return t;
}

/// A W x H frame of one opaque colour.
inline Frame solid(int w, int h, Rgb c) {
  Frame f = Frame::allocate(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = f.scanLine(y) + 4 * x;
      p[0] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[2]), p[3] = 255;
    }
  return f;
}

/// The pixel of F in column X, row Y from the top (expected opaque).
inline Rgb at(const Frame& f, int x, int y) {
  const uint8_t* p = f.constScanLine(y) + 4 * x;
  EXPECT_EQ(p[3], 255) << "opaque at " << x << "," << y;
  return {p[0], p[1], p[2]};
}

/// IMAGE as an RGBA8 frame of its size.
inline Frame frameOf(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  Frame f = Frame::allocate(rgba.width(), rgba.height());
  for (int y = 0; y < rgba.height(); ++y) std::memcpy(f.scanLine(y), rgba.constScanLine(y), size_t(rgba.width()) * 4);
  return f;
}

/// SOURCE drawn by COMPOSITOR as the one clip TRACK of a frame of SOURCE's size (full screen: the
/// source's pixels land unscaled), as an export (PREVIEW false) or the live preview.
inline Frame renderSource(const EditorTrack& track, const Frame& source, bool preview, const NoltVideoCompositor& compositor) {
  const QSizeF size(source.width(), source.height());
  QHash<QUuid, int32_t> map{{track.id(), 1}};
  const NoltVideoInstruction instruction(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, {track}, {}, {}, {},
                                         {}, {}, {}, map, preview, MediaTime::zero(), size, size);
  Frame out = Frame::allocate(source.width(), source.height());
  renderInto(compositor.renderFrame(instruction, MediaTime::make(1, 1),
                                    [&](int32_t id) -> std::optional<Frame> {
                                      if (id != 1) return std::nullopt;
                                      return source;
                                    }),
             out);
  return out;
}

/// A 33-point table that bends every channel and lifts black to (0.2, 0.1, 0.3), written as a
/// ".cube" file at PATH.
inline QString writeBentCube(const QString& path) {
  QByteArray text = "TITLE \"bent\"\nLUT_3D_SIZE 33\n";
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
        const double out[3] = {0.2 + 0.8 * R * R, 0.1 + 0.9 * std::sqrt(G), 0.3 + 0.7 * (0.5 * B + 0.5 * R * G)};
        for (int c = 0; c < 3; ++c) text += QByteArray::number(out[c], 'f', 6) + (c < 2 ? " " : "\n");
      }
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return path;
}

/// A composition whose one video lane plays the first second of FILE's picture; null LANE on failure.
struct OneLane {
  decltype(Asset::createForPath(QString())) asset;
  MutableComposition composition;
  MutableCompositionTrack* lane = nullptr;
};
inline std::unique_ptr<OneLane> firstSecondOf(const QString& file) {
  auto made = std::make_unique<OneLane>();
  made->asset = Asset::createForPath(file);
  const AssetTrack track = made->asset->tracks(MediaType::Video).value().front();
  made->lane = made->composition.addMutableTrack(MediaType::Video);
  if (made->lane->insertTimeRange({MediaTime::zero(), MediaTime::make(1, 1)}, *made->asset, track, MediaTime::zero()))
    made->lane = nullptr;
  return made;
}

}  // namespace tovalen::test
