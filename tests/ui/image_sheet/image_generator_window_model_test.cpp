// The image-generator window end to end on the tiny real model: "Download Model" fetches it from
// the local hub and loads it, Generate runs its steps and shows the image, and "Save to Desktop"
// twice in one second writes two files. Leaves a picture of the window after the generation.
#include "ui/image_sheet/image_generator_test_view.h"

#include "image_generator_support.h"
#include "support/diffusion_fixtures.h"
#include "support/http_stub.h"

#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovalen {
namespace image_generator_window_model_test {

using Model = ImageGeneratorTestModel;
using Kind = Model::State::Kind;

QPushButton* buttonIn(QWidget* view, const QString& text) {
  for (QPushButton* b : view->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

TEST(ImageGeneratorWindow, DownloadsLoadsGeneratesShowsAndSaves) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  test::HttpStub stub;
  QSettings().setValue("hosts/modelHub", stub.url().toString());
  test::serveRepositoryTree(stub, test::tinyDiffusionFixture("repository-base"));

  Model::Services s;
  s.generator.modelsFolder = root.path() + "/SDModels";
  s.generator.cacheFolder = root.path() + "/cache";
  s.generator.randomSeed = [] { return 1234u; };
  s.desktopFolder = root.path() + "/Desktop";
  s.secondsNow = [] { return int64_t(1'765'000'000); };
  ImageGeneratorTestView view(s);
  view.resize(ImageGeneratorTestView::kSize);
  view.show();
  Model& m = view.model();

  std::vector<QString> lines;
  QObject::connect(&m, &Model::changed, &view, [&] {
    const QString text = m.statusLine().text;
    if (lines.empty() || lines.back() != text) lines.push_back(text);
  });

  // Offered once the repository was looked at and found to hold a model this program runs.
  ASSERT_TRUE(test::waitUntil([&] { return buttonIn(&view, "Download Model")->isEnabled(); }));
  buttonIn(&view, "Download Model")->click();
  EXPECT_FALSE(buttonIn(&view, "Download Model")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return m.generator().isModelLoaded() && !m.isBusy(); }, 120'000))
      << m.statusLine().text.toStdString();
  EXPECT_NE(std::find(lines.begin(), lines.end(), QString::fromUtf8("Loading model into memory…")), lines.end());
  EXPECT_TRUE(m.isDownloaded());

  // The fewest steps the slider offers.
  auto* steps = view.findChild<QSlider*>();
  ASSERT_NE(steps, nullptr);
  steps->setValue(steps->minimum());
  const int total = steps->minimum();
  lines.clear();
  buttonIn(&view, "Generate")->click();
  ASSERT_TRUE(test::waitUntil([&] { return m.generator().state().kind == Kind::finished || m.generator().state().kind == Kind::error; }, 120'000));
  ASSERT_EQ(m.generator().state().kind, Kind::finished) << m.generator().state().message.toStdString();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Done! Right-click image to save.");
  EXPECT_NE(std::find(lines.begin(), lines.end(), QString::fromUtf8("Generating… step %1/%1").arg(total)), lines.end());

  auto* image = view.findChild<GeneratedImageView*>();
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->isVisible());
  EXPECT_EQ(image->image().size(), QSize(64, 64));

  for (const char* expected : {"Saved to tovalen_ai_1765000000.png", "Saved to tovalen_ai_1765000000-2.png"}) {
    m.saveToDesktop(image->image());
    ASSERT_TRUE(test::waitUntil([&] { return !m.isSaving(); }));
    EXPECT_EQ(m.saveMessage(), QString::fromLatin1(expected));
  }
  EXPECT_TRUE(QFileInfo::exists(root.path() + "/Desktop/tovalen_ai_1765000000-2.png"));

  QDir().mkpath(TOVALEN_GENERATOR_PICTURES);
  QImage picture(view.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::black);
  view.render(&picture);
  EXPECT_TRUE(picture.save(TOVALEN_GENERATOR_PICTURES "/image-generator-after-generation.png"));
  // On a real screen (the window check runs this on a virtual one), a photograph of the screen.
  const QString screenshot = qEnvironmentVariable("TOVALEN_GENERATOR_SCREENSHOT");
  if (!screenshot.isEmpty()) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.screen()->grabWindow(0).save(screenshot));
  }
  QSettings().remove("hosts/modelHub");
}

}  // namespace image_generator_window_model_test
}  // namespace tovalen
