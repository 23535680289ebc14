// The compositor's two cartoon models when no network ships (the build has none): each warns once
// per process and stands in with the classical stylizer. CTest runs every test in a process of its
// own, so the first use here is the process's first use.
#include "render/nolt_video_compositor.h"

#include "platform/ml/style_model.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tovalen {
namespace {

TEST(LookModelsTest, WithoutShippedNetworksEachModelWarnsOnceAndStillStylizes) {
  test::LogCapture log;
  std::vector<std::shared_ptr<const ml::StyleModel>> anime(4), cartoon(4);
  std::vector<std::thread> firstUses;
  for (size_t i = 0; i < anime.size(); ++i) {
    firstUses.emplace_back([&, i] {
      anime[i] = NoltVideoCompositor::animeGANModel();
      cartoon[i] = NoltVideoCompositor::colorCartoonGANModel();
    });
  }
  for (std::thread& t : firstUses) t.join();
  EXPECT_EQ(NoltVideoCompositor::animeGANModel(), anime[0]);

  EXPECT_EQ(log.startingWith("⚠️ Engine: AI model").size(), 1);
  EXPECT_EQ(log.startingWith("⚠️ Engine: Cartoon AI model").size(), 1);
  EXPECT_TRUE(log.lines().contains("⚠️ Engine: AI model not found or failed to load."));
  EXPECT_TRUE(log.lines().contains("⚠️ Engine: Cartoon AI model not found or failed to load."));
  for (size_t i = 0; i < anime.size(); ++i) {
    ASSERT_TRUE(anime[i]);
    EXPECT_EQ(anime[i], anime[0]);
    EXPECT_EQ(cartoon[i], cartoon[0]);
  }

  QImage frame(320, 180, QImage::Format_RGBA8888_Premultiplied);
  frame.fill(QColor(30, 140, 90));
  for (const auto& model : {anime[0], cartoon[0]}) {
    ASSERT_TRUE(model);
    const std::optional<QImage> out = model->stylize(frame);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->isNull());
  }
}

}  // namespace
}  // namespace tovalen
