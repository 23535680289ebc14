// The Generate step as the user sees it, inside the sheet: the bar while a run goes and after it
// (progress, count, the error, "Retry Failed (n)", "Save to Folder…", "Insert as Slideshow"), the
// rows' squares, and the bar's actions. It leaves a picture of the step after a stub run, and a
// photograph of the screen when the window check runs it on a virtual one.
#include "png_fixture.h"
#include "story_sheet_fixture.h"
#include "support/log_capture.h"
#include "ui/kit/option_pill.h"
#include "ui/story_sheet/ai_batch_generator_sheet.h"
#include "ui/story_sheet/generate_step_view.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

using storytest::StoryRig;

const QByteArray kDeepInfraPath = "/v1/openai/images/generations";

HttpStub::Reply deepInfraAnswer(const QByteArray& image) {
  return jsonReply(200, QByteArray::fromStdString(nlohmann::json{{"data", {{{"b64_json", image.toBase64().toStdString()}}}}}.dump()));
}

class ChosenFolder : public StoryFolderPanel {
 public:
  explicit ChosenFolder(QString folder) : folder_(std::move(folder)) {}
  std::optional<QString> chooseFolder() override { return folder_; }

 private:
  QString folder_;
};

// The bar's controls by their accessible names, visible or not.
template <class T>
T* named(QWidget& root, const QString& name) {
  for (T* w : root.findChildren<T*>()) {
    if (w->accessibleName() == name || w->text() == name) return w;
  }
  return nullptr;
}

bool shown(QWidget* w) { return w && !w->isHidden(); }

TEST(GenerateStepView, BarFollowsTheRunAndItsOutcome) {
  StoryRig rig;
  QSettings().setValue(QStringLiteral("hosts/deepInfra"), rig.stub.url().toString());
  rig.deepInfra->setApiKey(QStringLiteral("di-key"));
  rig.runDirector({QStringLiteral("Mara")},
                  {QStringLiteral("Mara walks along a harbour wall at dawn, gulls overhead"),
                   QStringLiteral("A lighthouse beam sweeps over dark water"),
                   QStringLiteral("Mara climbs the spiral stairs with a lantern")});
  AIBatchGeneratorSheet sheet(rig.inputs());
  sheet.resize(900, 640);
  sheet.state().setImageBackend(AIBatchSheetState::ImageBackend::deepInfraFluxDev);
  sheet.state().setCurrentStep(AIBatchSheetState::Step::generate);
  GenerateStepView& step = *sheet.generateStep();
  sheet.show();

  rig.stub.enqueue(kDeepInfraPath, deepInfraAnswer(pngFixture(320, 180, QColor(40, 120, 200))));
  rig.stub.enqueue(kDeepInfraPath, jsonReply(500, "{\"error\":\"busy\"}"));
  rig.stub.enqueue(kDeepInfraPath, deepInfraAnswer(pngFixture(180, 320, QColor(220, 140, 40))));
  step.runner().startBatchGeneration();
  step.refresh();
  // Running: progress and count, "Cancel"; no "Back" and no way out.
  EXPECT_FALSE(shown(named<QPushButton>(step, QStringLiteral("Back"))));
  EXPECT_TRUE(shown(named<QPushButton>(step, QStringLiteral("Cancel"))));
  EXPECT_TRUE(shown(step.findChild<QProgressBar*>()));
  EXPECT_TRUE(shown(named<QLabel>(step, QStringLiteral("0/3"))));
  EXPECT_FALSE(shown(named<GlassChipButton>(step, QStringLiteral("Save to Folder…"))));

  const auto run = std::dynamic_pointer_cast<StoryRun>(sheet.state().batchTask());
  ASSERT_TRUE(waitUntil([&] { return run->hasEnded(); }));
  step.refresh();
  EXPECT_TRUE(shown(named<QPushButton>(step, QStringLiteral("Back"))));
  EXPECT_FALSE(shown(named<QPushButton>(step, QStringLiteral("Cancel"))));
  EXPECT_FALSE(shown(step.findChild<QProgressBar*>()));
  EXPECT_TRUE(shown(named<GlassChipButton>(step, QStringLiteral("Retry Failed (1)"))));
  EXPECT_TRUE(shown(named<GlassChipButton>(step, QStringLiteral("Save to Folder…"))));
  EXPECT_TRUE(shown(named<GlassChipButton>(step, QStringLiteral("Insert as Slideshow"))));
  const QString error = sheet.state().batchError().value_or(QString());
  EXPECT_TRUE(error.startsWith(QStringLiteral("DeepInfra Flux Dev failed: DeepInfra API error (500)"))) << error.toStdString();
  EXPECT_TRUE(shown(named<QLabel>(step, error)));
  // The pictures are read on a worker and shown when they arrive.
  const auto squares = [&] {
    QStringList names;
    for (QWidget* w : step.findChildren<QWidget*>()) {
      if (w->width() == 60 && w->height() == 60 && !w->accessibleName().isEmpty()) names << w->accessibleName();
    }
    return names;
  };
  const QStringList expected = {QStringLiteral("Scene image"), QStringLiteral("exclamationmark.triangle.fill"),
                                QStringLiteral("Scene image")};
  EXPECT_TRUE(waitUntil([&] { return squares() == expected; })) << squares().join(QLatin1Char(' ')).toStdString();

  const QString pictures = QStringLiteral(TOVALEN_STORY_PICTURES);
  QDir().mkpath(pictures);
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet.grab().save(pictures + QStringLiteral("/generate-step-after-run.png")));
  // On a real screen (the window check runs this on a virtual one), a photograph of the screen.
  const QString screenshot = qEnvironmentVariable("TOVALEN_STORY_SCREENSHOT");
  if (!screenshot.isEmpty()) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(200);  // let the window manager-less screen settle its first paint
    EXPECT_TRUE(sheet.screen()->grabWindow(0).save(screenshot));
  }

  // "Save to Folder…" copies the two images with their manifest; the step stays.
  QTemporaryDir folder;
  step.setFolderPanel(std::make_unique<ChosenFolder>(folder.path()));
  named<GlassChipButton>(step, QStringLiteral("Save to Folder…"))->click();
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
            (QStringList{QStringLiteral("images_manifest.json"), QStringLiteral("scene_01_0s.png"),
                         QStringLiteral("scene_03_2s.png")}));
  EXPECT_EQ(rig.dismissed, 0);

  // "Back" returns to the review and changes nothing else; "Insert as Slideshow" closes the
  // sheet even with no engine to insert into.
  named<QPushButton>(step, QStringLiteral("Back"))->click();
  EXPECT_EQ(sheet.state().currentStep(), AIBatchSheetState::Step::prompts);
  EXPECT_EQ(sheet.state().generatedImageURLs().size(), 2);
  named<GlassChipButton>(step, QStringLiteral("Insert as Slideshow"))->click();
  EXPECT_EQ(rig.dismissed, 1);
  QSettings().remove(QStringLiteral("hosts"));
}

}  // namespace
}  // namespace tovalen::test
