#include "overlay_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tovalen;
using namespace tovalen::overlaytest;

namespace {

// Pixels (of at least half opacity) whose channels differ by more than 60: colour, not grey.
int colouredPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const auto p = pixel(img, x, y);
      if (p[3] > 127 && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60) ++n;
    }
  return n;
}

TEST(OverlayEmoji, EmojiAreDrawnInColour) {
  // The default sans font has monochrome glyphs for the smiley and the heart; they must not win.
  for (const char* text : {"\U0001F600", "\u2764\uFE0F", "\U0001F308", "\U0001F44D\U0001F3FD", "\U0001F1E9\U0001F1EA"}) {
    const auto layer = drawEmojiLayer(emojiTrack(QString::fromUtf8(text)), smallFrame(), at(0));
    ASSERT_TRUE(layer) << text;
    EXPECT_GT(colouredPixels(layer->image), 200) << text;
  }
}

TEST(OverlayEmoji, SizeIsTheBoxWidthAgainstTheCanvasHeight) {
  // Box width 0.15 of a 1080-high canvas: 162 px; twice the width, twice the glyph.
  const FrameGeometry frame = frameOf(1920, 1080, 1920, 1080);
  EditorTrack small = emojiTrack(QString::fromUtf8("\U0001F600"), 0.15);
  small.boxSize.setHeight(0.9);  // the box's height does not enter
  const QRect a = inkRect(placed(*drawEmojiLayer(small, frame, at(0)), 1920, 1080));
  const QRect b = inkRect(placed(*drawEmojiLayer(emojiTrack(QString::fromUtf8("\U0001F600"), 0.3), frame, at(0)), 1920, 1080));
  EXPECT_NEAR(a.width(), 162, 162 * 0.2);
  EXPECT_NEAR(double(b.width()) / a.width(), 2, 0.05);
  EXPECT_NEAR(a.center().x(), 960, 2);
  EXPECT_NEAR(a.center().y(), 540, 0.1 * 162);
}

TEST(OverlayEmoji, NothingToDrawGivesNoLayer) {
  EXPECT_FALSE(drawEmojiLayer(EditorTrack(), smallFrame(), at(0)));
  EXPECT_FALSE(drawEmojiLayer(emojiTrack(QString()), smallFrame(), at(0)));
  EXPECT_FALSE(drawEmojiLayer(emojiTrack(QString::fromUtf8("\U0001F600"), 0), smallFrame(), at(0)));
}

}  // namespace
