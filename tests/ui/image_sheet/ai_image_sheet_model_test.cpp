// The AI image sheet end to end on the tiny real model: "Download Model" fetches and loads it,
// "Unload" lets it go, one press of Generate loads it again and runs every step to "Done!", and
// "Insert to Timeline" writes the picture and hands it over at the playhead of the click.
// Leaves pictures of the sheet with each backend for people to look at.
#include "ui/image_sheet/ai_image_insert_sheet.h"

#include "image_generator_support.h"
#include "platform/system/secret_store.h"
#include "support/diffusion_fixtures.h"
#include "support/http_stub.h"

#include "ui/image_sheet/image_generator_test_view.h"
#include "ui/kit/option_pill.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tovalen {
namespace {

using Model = AIImageSheetModel;
using Kind = Model::State::Kind;

// A picture of SHEET: rendered into the artefacts folder, and on a real screen also photographed
// next to the window's screenshot.
void picture(QWidget& sheet, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the layouts of the last change
  QDir().mkpath(TOVALEN_GENERATOR_PICTURES);
  QImage image(sheet.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  sheet.render(&image);
  EXPECT_TRUE(image.save(QStringLiteral(TOVALEN_GENERATOR_PICTURES "/%1.png").arg(name)));
  const QString screenshot = qEnvironmentVariable("TOVALEN_GENERATOR_SCREENSHOT");
  if (screenshot.isEmpty()) return;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet.screen()->grabWindow(0).save(QFileInfo(screenshot).path() + QStringLiteral("/%1.png").arg(name)));
}

TEST(AIImageSheetOnTheTinyModel, LoadsGeneratesStepByStepAndInsertsAtTheClick) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  test::HttpStub stub;
  QSettings().setValue("hosts/modelHub", stub.url().toString());
  // The default repository holds Core ML models, as the hub's does; the tiny model lies in another.
  test::serveRepositoryTree(stub, test::tinyDiffusionFixture("repository-base-coreml"));
  const QByteArray torchScript = "tovalen-tests/tiny-sd21-torchscript";
  test::serveRepositoryTree(stub, test::tinyDiffusionFixture("repository-base"), torchScript);

  ai::ImageGeneratorService::Services g;
  g.modelsFolder = root.path() + "/SDModels";
  g.cacheFolder = root.path() + "/cache";
  g.randomSeed = [] { return 1234u; };
  ai::ImageGeneratorService generator(g);
  ai::GeminiService::Services h;
  h.secrets = std::make_shared<MemorySecretStore>();
  h.host = stub.url();
  ai::GeminiService gemini(h);

  MediaTime playhead = MediaTime::fromSeconds(2, 600);
  std::vector<std::pair<QString, MediaTime>> inserted;
  int dismissals = 0;
  Model::Services s;
  s.secondsNow = [] { return int64_t(1'765'000'000); };
  s.randomNumber = [] { return 7; };
  s.imagesFolder = root.path() + "/AIGeneratedImages";
  s.playhead = [&] { return playhead; };
  s.insert = [&](const QString& path, const MediaTime& at) { inserted.push_back({path, at}); };
  s.dismiss = [&] { ++dismissals; };
  AIImageInsertSheet sheet(generator, gemini, s);
  sheet.resize(AIImageInsertSheet::kIdealSize);
  sheet.show();
  Model& m = sheet.model();
  picture(sheet, "ai-image-sheet-gemini");

  // The Core ML repository is known for what it is before anything is downloaded: "Download Model"
  // is disabled, with the reason beside it.
  sheet.backendButton(Model::ImageBackend::localSD)->click();
  ASSERT_TRUE(test::waitUntil([&] { return m.downloadNote() && !m.downloadNote()->text.startsWith("Checking"); }));
  EXPECT_FALSE(sheet.downloadButton()->isEnabled());
  EXPECT_TRUE(sheet.downloadNoteLabel()->isVisible());
  EXPECT_TRUE(sheet.downloadNoteLabel()->text().startsWith("No TorchScript model in apple/coreml-stable-diffusion-2-1-base"))
      << sheet.downloadNoteLabel()->text().toStdString();
  EXPECT_EQ(sheet.downloadButton()->accessibleDescription(), sheet.downloadNoteLabel()->text());
  picture(sheet, "ai-image-sheet-download-refused");

  // The settings pointed at a repository of TorchScript models, as the README tells: the sheet
  // looks at that one and offers the download.
  QSettings().setValue("imageGenerator/sd21Repository", QString::fromLatin1(torchScript));
  sheet.refresh();
  ASSERT_TRUE(test::waitUntil([&] { return sheet.downloadButton()->isEnabled(); }));
  EXPECT_FALSE(sheet.downloadNoteLabel()->isVisible());
  sheet.downloadButton()->click();
  EXPECT_FALSE(sheet.downloadButton()->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return generator.isModelLoaded() && !m.isBusy(); }, 120'000))
      << m.statusLine().text.toStdString();
  EXPECT_TRUE(sheet.unloadButton()->isVisible());
  sheet.unloadButton()->click();
  EXPECT_FALSE(generator.isModelLoaded());
  EXPECT_TRUE(sheet.loadButton()->isVisible());

  std::vector<QString> lines;
  QObject::connect(&m, &Model::changed, &sheet, [&] {
    const QString text = m.statusLine().text;
    if (!text.isEmpty() && (lines.empty() || lines.back() != text)) lines.push_back(text);
  });
  sheet.advancedSwitch()->click();
  sheet.stepsSlider()->setValue(sheet.stepsSlider()->minimum());
  sheet.promptEdit()->setPlainText("a red kite over a green hill");
  ASSERT_TRUE(sheet.generateButton()->isEnabled());
  sheet.generateButton()->click();
  ASSERT_TRUE(test::waitUntil(
      [&] { return generator.state().kind == Kind::finished || generator.state().kind == Kind::error; }, 120'000));
  ASSERT_EQ(generator.state().kind, Kind::finished) << generator.state().message.toStdString();

  // "Loading model into memory…", then every step from 0 to the total, then "Done!".
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), QString::fromUtf8("Loading model into memory…"));
  EXPECT_EQ(lines.back(), "Done!");
  const std::vector<QString> steps(lines.begin() + 1, lines.end() - 1);
  const int total = int(steps.size()) - 1;
  EXPECT_GE(total, 1);
  for (int i = 0; i <= total; ++i) EXPECT_EQ(steps[i], QString::fromUtf8("Generating… step %1/%2").arg(i).arg(total));

  ASSERT_TRUE(sheet.previewImage()->isVisible());
  picture(sheet, "ai-image-sheet-local-sd");

  sheet.insertButton()->click();
  playhead = MediaTime::fromSeconds(8, 600);
  ASSERT_TRUE(test::waitUntil([&] { return !m.isWriting(); }));
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].first, root.path() + "/AIGeneratedImages/ai_1765000000_7.png");
  EXPECT_EQ(inserted[0].second, MediaTime::fromSeconds(2, 600));
  EXPECT_EQ(QImage(inserted[0].first).size(), generator.generatedImages().first().size());
  EXPECT_EQ(dismissals, 1);
  QSettings().remove("hosts/modelHub");
  QSettings().remove("imageGenerator/sd21Repository");
}

}  // namespace
}  // namespace tovalen
