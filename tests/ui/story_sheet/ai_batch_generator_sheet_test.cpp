// The sheet's widgets over its model: the step indicator, the setup controls following the keys
// and the director, the review rows' counts and live edits, the portraits, and pictures of the
// three steps (on a virtual screen, photographs of the screen too).
#include "ui/story_sheet/ai_batch_generator_sheet.h"

#include "story_sheet_fixture.h"
#include "support/accessible_action.h"
#include "support/wait_until.h"
#include "ui/kit/option_pill.h"
#include "ui/story_sheet/generate_step_view.h"
#include "ui/kit/theme.h"
#include "ui/story_sheet/story_sheet_widgets.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QRegularExpression>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace tovalen {
namespace {

using State = AIBatchSheetState;
using Step = State::Step;
using storytest::StoryRig;

QColor storyLabelColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

TEST(AIBatchGeneratorSheetTest, TheStepIndicatorMarksReachedStepsAndOnlyShows) {
  StoryRig rig;
  AIBatchGeneratorSheet sheet(rig.inputs(), rig.panels);
  StoryStepIndicator* steps = sheet.stepIndicator();
  EXPECT_EQ(steps->dotColour(Step::setup), Theme::accent());
  EXPECT_NE(steps->dotColour(Step::prompts), Theme::accent());
  EXPECT_EQ(steps->titleColour(Step::generate), NamedColor::secondary());
  EXPECT_TRUE(steps->isTitleSemibold(Step::setup));
  EXPECT_FALSE(steps->isTitleSemibold(Step::prompts));
  sheet.state().setCurrentStep(Step::generate);
  for (Step s : State::allSteps()) EXPECT_EQ(steps->dotColour(s), Theme::accent());
  EXPECT_TRUE(steps->isTitleSemibold(Step::generate));
  EXPECT_FALSE(steps->isTitleSemibold(Step::setup));
  EXPECT_EQ(sheet.steps()->currentIndex(), 2);
  EXPECT_EQ(steps->focusPolicy(), Qt::NoFocus);

  EXPECT_GE(sheet.minimumWidth(), 800);
  EXPECT_GE(sheet.minimumHeight(), 560);
  EXPECT_EQ(sheet.sizeHint(), QSize(900, 640));
  QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
  EXPECT_EQ(rig.dismissed, 1);
}

TEST(AIBatchGeneratorSheetTest, SetupFollowsKeysTranscriptAndTheDirector) {
  StoryRig rig;
  AIBatchGeneratorSheet sheet(rig.inputs(storytest::storyCues(3), 4), rig.panels);
  sheet.show();  // the appear action
  EXPECT_EQ(sheet.sourceText()->text(), QStringLiteral("Timeline transcript (3 cues) — 3 cues"));
  EXPECT_EQ(sheet.keyStatusText()->text(), QStringLiteral("Gemini API key required"));
  EXPECT_FALSE(sheet.warningRow()->isHidden());
  EXPECT_FALSE(sheet.generatePromptsButton()->isEnabled());
  EXPECT_EQ(sheet.barText()->text(),
            QStringLiteral("Required: Gemini API key, Replicate API key (configure in Settings Ctrl+,)"));

  // Keys typed in the settings reach the sheet at once.
  rig.gemini->setApiKey(QStringLiteral("g"));
  EXPECT_EQ(sheet.keyStatusText()->text(), QStringLiteral("Gemini API key configured"));
  // Choosing Gemini Imagen through the pill's accessible press.
  OptionPill* imagen = sheet.enginePills()[0];
  EXPECT_EQ(imagen->accessibleName(), QStringLiteral("Gemini Imagen"));
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(imagen);
  ASSERT_TRUE(a11y && a11y->actionInterface());
  a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // an animated click
  ASSERT_TRUE(test::waitUntil([&] { return sheet.state().imageBackend() == State::ImageBackend::geminiImagen; }));
  EXPECT_TRUE(imagen->isSelected());
  EXPECT_FALSE(sheet.enginePills()[3]->isSelected());
  EXPECT_TRUE(sheet.warningRow()->isHidden());
  EXPECT_EQ(sheet.summaryText()->text(), State::summary(State::ImageBackend::geminiImagen));
  EXPECT_TRUE(sheet.barText()->text().isEmpty());
  EXPECT_TRUE(sheet.generatePromptsButton()->isEnabled());

  // A pill's "Toggle" (its one action over AT-SPI) chooses as its click does; only the new choice
  // reports checked.
  ASSERT_TRUE(test::toggleByAccessibility(sheet.aspectPills()[1]));
  EXPECT_EQ(sheet.state().imageAspectRatio(), State::aspectRatios()[1]);
  for (qsizetype i = 0; i < sheet.aspectPills().size(); ++i) EXPECT_EQ(test::reportsChecked(sheet.aspectPills()[i]), i == 1);
  ASSERT_TRUE(test::toggleByAccessibility(sheet.enginePills()[3]));
  EXPECT_EQ(sheet.state().imageBackend(), State::allImageBackends()[3]);
  EXPECT_FALSE(test::reportsChecked(imagen));
  ASSERT_TRUE(test::toggleByAccessibility(imagen));
  EXPECT_EQ(sheet.state().imageBackend(), State::ImageBackend::geminiImagen);

  // The reference square says what it shows: its placeholder, then the picture.
  const auto described = [&] {
    return QAccessible::queryAccessibleInterface(sheet.referenceBox())->text(QAccessible::Description);
  };
  EXPECT_EQ(described(), QStringLiteral("Drop image here"));
  QImage reference(40, 30, QImage::Format_RGB32);
  reference.fill(Qt::darkCyan);
  sheet.state().setReferenceImage(reference);
  EXPECT_EQ(described(), QStringLiteral("Image set"));
  sheet.state().setReferenceImage(QImage());
  EXPECT_EQ(described(), QStringLiteral("Drop image here"));

  // The density pills change the estimate at once; the style guide hides its placeholder.
  QTest::mouseClick(sheet.densityPills()[4], Qt::LeftButton);
  EXPECT_EQ(sheet.estimateText()->text(), QStringLiteral("~15 images for 3 cues (10-20 scenes per section)"));
  EXPECT_FALSE(sheet.styleGuidePlaceholder()->isHidden());
  QTest::keyClicks(sheet.styleGuideEditor(), QStringLiteral(" "));
  EXPECT_EQ(sheet.state().styleGuide(), QStringLiteral(" "));
  EXPECT_TRUE(sheet.styleGuidePlaceholder()->isHidden());

  // While the director works the column and the button are off and the bar says so.
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QStringLiteral("CHARACTERS:"))));
  rig.stub.enqueue(storytest::kDirectorPath,
                   test::jsonReply(200, test::geminiTextAnswer(QStringLiteral(R"([{"start":0,"end":3,"text":"t","prompt":"p"}])"))));
  QTest::mouseClick(sheet.generatePromptsButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet.setupColumn()->isEnabled());
  EXPECT_FALSE(sheet.generatePromptsButton()->isEnabled());
  EXPECT_EQ(sheet.barText()->text(), QStringLiteral("AI Director is analyzing your transcript…"));
  ASSERT_TRUE(test::waitUntil([&] { return sheet.steps()->currentIndex() == 1; }));
  EXPECT_TRUE(sheet.setupColumn()->isEnabled());
}

TEST(AIBatchGeneratorSheetTest, ReviewRowsCountGraphemesAndEditTheDirectorLive) {
  StoryRig rig;
  rig.runDirector({}, {QString(300, QLatin1Char('a')), QStringLiteral("short")});
  AIBatchGeneratorSheet sheet(rig.inputs(), rig.panels);
  sheet.state().setCurrentStep(Step::prompts);
  ASSERT_EQ(sheet.sceneRows().size(), 2);
  EXPECT_TRUE(sheet.portraitsSection()->isHidden());  // no characters
  EXPECT_EQ(sheet.sceneCountText()->text(), QStringLiteral("2 scenes"));
  const auto& first = sheet.sceneRows()[0];
  EXPECT_EQ(first.chars->text(), QStringLiteral("300 chars"));
  EXPECT_EQ(storyLabelColour(first.chars), NamedColor::gray());
  EXPECT_EQ(first.span->text(), QStringLiteral("0:00 → 0:01"));

  QPlainTextEdit* editor = first.editor;
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  editor->insertPlainText(QStringLiteral("e\u0301"));  // one letter of two code points
  EXPECT_EQ(rig.director->scenePrompts()[0].prompt, QString(300, QLatin1Char('a')) + QStringLiteral("e\u0301"));
  // The same editor stays (the typing is not interrupted), its count turns orange.
  EXPECT_EQ(sheet.sceneRows()[0].editor, editor);
  EXPECT_EQ(first.chars->text(), QStringLiteral("301 chars"));
  EXPECT_EQ(storyLabelColour(first.chars), NamedColor::orange());
  editor->clear();
  EXPECT_EQ(first.chars->text(), QStringLiteral("0 chars"));

  // Closing the gaps moves the scenes' times and keeps their ids: the rows show the new times
  // (as the manifest and the slideshow use them), in the same widgets.
  QList<ai::ScenePrompt> closed = rig.director->scenePrompts();
  closed[0].endTime = 4;
  closed[1].startTime = 4;
  closed[1].endTime = 10;
  rig.director->setScenePrompts(closed);
  ASSERT_EQ(sheet.sceneRows().size(), 2);
  EXPECT_EQ(sheet.sceneRows()[0].editor, editor);
  EXPECT_EQ(sheet.sceneRows()[0].span->text(), QStringLiteral("0:00 → 0:04"));
  EXPECT_EQ(sheet.sceneRows()[1].span->text(), QStringLiteral("0:04 → 0:10"));
  EXPECT_EQ(sheet.sceneRows()[1].editor->accessibleName(), QStringLiteral("Image prompt 0:04 → 0:10"));
  EXPECT_EQ(sheet.sceneRows()[1].editor->parentWidget()->accessibleName(), QStringLiteral("Scene 0:04 → 0:10"));

  // The crossfade slider only takes half seconds.
  sheet.crossfadeSlider()->setValue(5);
  EXPECT_EQ(sheet.state().crossfadeDuration(), 2.5);
  EXPECT_EQ(sheet.crossfadeText()->text(), QStringLiteral("2.5s"));

  QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.state().currentStep(), Step::setup);
  EXPECT_EQ(rig.director->scenePrompts().size(), 2);
}

TEST(AIBatchGeneratorSheetTest, PortraitSlotsFollowTheDirector) {
  StoryRig rig;
  rig.runDirector({QStringLiteral("Leo"), QStringLiteral("Mara"), QStringLiteral("Zed")}, {QStringLiteral("p")});
  AIBatchGeneratorSheet sheet(rig.inputs(), rig.panels);
  sheet.state().setCurrentStep(Step::prompts);
  EXPECT_FALSE(sheet.portraitsSection()->isHidden());
  ASSERT_EQ(sheet.portraitSlots().size(), 3);
  EXPECT_TRUE(sheet.portraitCountText()->parentWidget()->isHidden());
  QImage face(40, 20, QImage::Format_RGB32);
  face.fill(Qt::yellow);
  rig.director->setCharacterPortrait(QStringLiteral("Mara"), face);
  ASSERT_EQ(sheet.portraitSlots().size(), 3);
  EXPECT_EQ(sheet.portraitSlots()[1].remove->accessibleName(), QStringLiteral("Remove portrait of Mara"));
  EXPECT_TRUE(sheet.portraitCountText()->text().startsWith(QStringLiteral("1/3 portraits uploaded")));
  QTest::mouseClick(sheet.portraitSlots()[1].remove, Qt::LeftButton);
  EXPECT_TRUE(rig.director->characterPortraits().isEmpty());
  EXPECT_EQ(sheet.portraitSlots()[1].remove, nullptr);
  // A placeholder asks for a portrait for its own name.
  QTest::mouseClick(sheet.portraitSlots()[2].square, Qt::LeftButton);
  ASSERT_FALSE(rig.panels->asked.isEmpty());
  EXPECT_EQ(rig.panels->asked.back().second, QStringLiteral("Select portrait for Zed"));
}

// Pictures of the three steps for people to look at, as the widgets draw them, into the build
// tree's artefacts; on a real screen (the window check runs this on a virtual one), photographs
// of the screen too: TOVALEN_STORY_SHEET_SCREENSHOT names the Setup step's, the others get the
// step's name before ".png".
TEST(AIBatchGeneratorSheetPictures, TheThreeSteps) {
  const QString folder = QStringLiteral(TOVALEN_STORY_PICTURES);
  const QString screenshot = qEnvironmentVariable("TOVALEN_STORY_SHEET_SCREENSHOT");
  QDir().mkpath(folder);
  StoryRig rig;
  rig.replicate->setApiKey(QStringLiteral("r"));
  rig.runDirector({QStringLiteral("Leo"), QStringLiteral("Mara"), QStringLiteral("Zed")},
                  {QStringLiteral("A lighthouse keeper named Leo climbs the spiral stairs at dusk, warm lamp light, "
                                  "watercolor"),
                   QString(320, QLatin1Char('x')), QStringLiteral("Mara waves from a small boat in a grey sea")});
  rig.director->reportError(QStringLiteral("Failed to parse transcript: The subtitle file contains no parseable cues."));
  QImage face(64, 64, QImage::Format_RGB32);
  face.fill(QColor(200, 150, 120));
  rig.director->setCharacterPortrait(QStringLiteral("Leo"), face);
  rig.director->setStyleDescription(QStringLiteral("Soft watercolor washes, muted blues and warm ochres."));
  QList<SubtitleCue> cues = storytest::storyCues(95);
  cues[0].text = QStringLiteral("The storm had passed by the time Leo reached the top of the lighthouse.");
  AIBatchGeneratorSheet sheet(rig.inputs(cues, 1), rig.panels);
  sheet.resize(900, 640);
  sheet.show();
  QImage reference(90, 60, QImage::Format_RGB32);
  reference.fill(QColor(70, 110, 160));
  sheet.state().setReferenceImage(reference);
  const bool onScreen = !screenshot.isEmpty();
  const auto take = [&](Step step, const QString& name) {
    sheet.state().setCurrentStep(step);
    if (step == Step::generate) sheet.generateStep()->refresh();
    if (onScreen) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/story-") + name + QStringLiteral(".png")));
    if (onScreen) {
      QString shot = screenshot;
      if (name != u"setup") shot.replace(QRegularExpression(QStringLiteral("\\.png$")), QLatin1Char('-') + name + QStringLiteral(".png"));
      EXPECT_TRUE(sheet.screen()->grabWindow(0).save(shot));
    }
  };
  take(Step::setup, QStringLiteral("setup"));
  auto* setupScroll = qobject_cast<QScrollArea*>(sheet.setupColumn()->parentWidget()->parentWidget());
  ASSERT_NE(setupScroll, nullptr);
  setupScroll->verticalScrollBar()->setValue(setupScroll->verticalScrollBar()->maximum());
  take(Step::setup, QStringLiteral("setup-lower"));
  take(Step::prompts, QStringLiteral("review"));
  take(Step::generate, QStringLiteral("generate"));
}

}  // namespace
}  // namespace tovalen
