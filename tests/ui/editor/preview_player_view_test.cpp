#include "ui/editor/preview_player_view.h"

#include "platform/av/recording_player.h"

#include <QAccessible>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

using namespace tovalen;

namespace {

// A player that shows a picture the test sets.
class PicturePlayer : public RecordingPlayer {
 public:
  PicturePlayer() : RecordingPlayer(std::make_shared<ManualClock>()) {}
  Frame currentFrame() const override { return frame_; }
  // Shows a WIDTH x HEIGHT picture of one colour.
  void showColour(int width, int height, QRgb colour) {
    frame_ = Frame::fromImage(QImage(width, height, QImage::Format_RGB32));
    frame_.toImage().fill(QColor(colour));
    emit frameChanged();
  }

 private:
  Frame frame_;
};

QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

}  // namespace

TEST(PreviewPlayerViewTest, FitsThePictureWithBlackAroundIt) {
  PicturePlayer player;
  PreviewPlayerView view(&player);
  view.resize(400, 400);
  player.showColour(160, 90, qRgb(200, 30, 30));
  // 16:9 in a square: bands above and below.
  EXPECT_EQ(view.pictureRect(), QRect(0, 87, 400, 225));
  QImage shot = view.grab().toImage();
  EXPECT_EQ(at(shot, 200, 40), 0u);
  EXPECT_EQ(at(shot, 200, 360), 0u);
  EXPECT_EQ(at(shot, 200, 200), qRgb(200, 30, 30) & 0xffffff);

  // A tall picture: bands left and right.
  player.showColour(90, 160, qRgb(30, 200, 30));
  EXPECT_EQ(view.pictureRect(), QRect(87, 0, 225, 400));
  shot = view.grab().toImage();
  EXPECT_EQ(at(shot, 20, 200), 0u);
  EXPECT_EQ(at(shot, 380, 200), 0u);
  EXPECT_EQ(at(shot, 200, 200), qRgb(30, 200, 30) & 0xffffff);
}

TEST(PreviewPlayerViewTest, FollowsOnlyThePlayerItShows) {
  PicturePlayer first;
  PicturePlayer second;
  first.showColour(16, 9, qRgb(255, 0, 0));
  second.showColour(16, 9, qRgb(0, 0, 255));
  PreviewPlayerView view(&first);
  view.resize(160, 90);
  EXPECT_EQ(at(view.grab().toImage(), 80, 45), qRgb(255, 0, 0) & 0xffffff);

  view.setPlayer(&first);  // the same player: nothing changes
  EXPECT_EQ(view.player(), &first);
  view.setPlayer(&second);  // another one shows at once, and the first one is no longer followed
  EXPECT_EQ(at(view.grab().toImage(), 80, 45), qRgb(0, 0, 255) & 0xffffff);
  first.showColour(16, 9, qRgb(0, 255, 0));
  EXPECT_EQ(at(view.grab().toImage(), 80, 45), qRgb(0, 0, 255) & 0xffffff);

  // Without a player the view is black.
  view.setPlayer(nullptr);
  EXPECT_TRUE(view.pictureRect().isEmpty());
  EXPECT_EQ(at(view.grab().toImage(), 80, 45), 0u);
}

TEST(PreviewPlayerViewTest, IsNamedForAssistiveTools) {
  PicturePlayer player;
  PreviewPlayerView view(&player);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Animation);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Preview"));
}
