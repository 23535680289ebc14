// The editor benches' player and engine: a player whose 1080p picture the bench sets (a
// pattern, a new one on demand) and a headless engine on a manual clock that makes it.
#pragma once

#include "engine/nolt_editor_engine.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

namespace tovalen::bench {

class PicturePlayer : public RecordingPlayer {
 public:
  explicit PicturePlayer(std::shared_ptr<Clock> clock) : RecordingPlayer(std::move(clock)) {}
  Frame currentFrame() const override { return frame_; }
  void showNextPicture() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv((serial_ * 7) % 360, 160, 200));
    p.fillRect(QRect(100 + (serial_ * 13) % 1600, 300, 220, 220), Qt::white);
    p.end();
    ++serial_;
    frame_ = Frame::fromImage(image);
    emit frameChanged();
  }

 private:
  Frame frame_;
  int serial_ = 0;
};

/// A headless engine on CLOCK (a manual clock unless given) with its cache in CACHE whose player
/// is a PicturePlayer, set into PLAYER.
inline std::unique_ptr<NoltEditorEngine> makePictureEngine(const QTemporaryDir& cache, PicturePlayer*& player,
                                                           std::shared_ptr<Clock> clock = std::make_shared<ManualClock>()) {
  EngineServices services;
  services.clock = std::move(clock);
  services.cacheFolder = [&cache] { return cache.path(); };
  services.makePlayer = [&player, clock = services.clock] {
    auto made = std::make_unique<PicturePlayer>(clock);
    player = made.get();
    return made;
  };
  return std::make_unique<NoltEditorEngine>(std::move(services));
}

}  // namespace tovalen::bench
