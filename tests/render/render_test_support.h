// What the compositor's tests share: video clips, solid source frames and pixel reads.
#pragma once

#include "model/editor_track.h"
#include "platform/av/asset.h"
#include "platform/av/composition.h"
#include "platform/av/frame.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <array>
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
