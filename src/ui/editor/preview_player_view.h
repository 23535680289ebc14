// PreviewPlayerView: the bare picture of a player, for the editor's preview canvas to embed and
// lay its overlays on. No controls of its own: the frame the player shows, fitted inside the view
// with its aspect ratio kept, black around it.
//
// The view shares its player and never makes or releases one. setPlayer() with the player it
// shows already changes nothing; with another one it switches to that player's picture at once.
// Frames are painted from a QImage over the frame's own pixels (no copy per frame).
#pragma once

#include "platform/av/frame.h"
#include "platform/av/player.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace tovalen {

class PreviewPlayerView : public QWidget {
  Q_OBJECT

 public:
  /// A view of PLAYER's picture (none: black).
  explicit PreviewPlayerView(Player* player, QWidget* parent = nullptr);
  ~PreviewPlayerView() override;

  /// The player shown.
  Player* player() const { return player_; }
  /// Shows PLAYER's picture; nothing happens when it is the player shown already.
  void setPlayer(Player* player);
  /// Where the picture is drawn: fitted in the view, centred; empty without a picture.
  QRect pictureRect() const;

  QSize sizeHint() const override { return {640, 360}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  /// The player's current picture (null without one), for views that paint it themselves.
  const QImage& picture() const { return image_; }

 private:
  void bind(Player* player);
  void takeFrame();

  QPointer<Player> player_;
  QMetaObject::Connection frameConnection_;
  Frame frame_;   // keeps the pixels image_ shows alive
  QImage image_;  // over frame_'s pixels
};

}  // namespace tovalen
