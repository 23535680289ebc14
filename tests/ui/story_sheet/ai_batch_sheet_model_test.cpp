// The sheet's rules without widgets, against the director and the hosted clients on the local
// HTTP stub: readiness, the appear action, transcript import, estimates, prompt generation,
// reference pictures, the review's counts and edits, and the character portraits.
#include "ui/story_sheet/ai_batch_sheet_model.h"

#include "story_sheet_fixture.h"
#include "support/log_capture.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovalen {
namespace {

using State = AIBatchSheetState;
using Backend = State::ImageBackend;
using storytest::StoryRig;

// A failed open is recorded but does not stop the test, since the helper returns a value and so
// cannot use ASSERT. The file is closed when f goes out of scope, so the bytes are on disk before
// the caller gets the path. It lives only as long as the QTemporaryDir.
QString writeStoryFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

// Qt picks the file format from the suffix in the name. The picture is one solid colour, so a
// single pixel identifies it later, and its 12 by 8 size is what the reference picture test looks
// for.
QString writeStoryImage(const QTemporaryDir& dir, const QString& name, QColor colour) {
  QImage image(12, 8, QImage::Format_RGB32);
  image.fill(colour);
  const QString path = dir.filePath(name);
  EXPECT_TRUE(image.save(path));
  return path;
}

// Each row sets a combination of keys, a backend and perhaps a transcript, then compares four
// answers of the model. The key warning covers the image backend's key alone, while the bar also
// lists the Gemini key and the transcript: with nothing set, the warning names only Replicate but
// the bar names all three.
TEST(AIBatchSheetModelTest, ReadinessFollowsTheKeysTheRequestsUse) {
  struct Case {
    const char* name;
    Backend backend;
    bool gemini, replicate, deepInfra, china, intl, cues;
    // Speaks of keys only. The second row is ready without a transcript, yet its prompts cannot be
    // generated.
    bool ready;
    const char* warning;  // nullptr: none
    const char* bar;      // nullptr: nothing shown
  };
  const Case cases[] = {
      {"nothing set, Flux Dev", Backend::fluxDev, false, false, false, false, false, false, false,
       "Replicate API key required — configure in Settings (Ctrl+,)",
       "Required: Gemini API key, Replicate API key, transcript (configure in Settings Ctrl+,)"},
      {"all keys, no transcript", Backend::fluxDev, true, true, true, true, true, false, true, nullptr,
       "Required: transcript (configure in Settings Ctrl+,)"},
      {"Gemini Imagen with its key alone", Backend::geminiImagen, true, false, false, false, false, true, true, nullptr,
       nullptr},
      {"DI Flux Schnell with a Replicate key", Backend::deepInfraFluxSchnell, true, true, false, false, false, true, false,
       "DeepInfra API key required — configure in Settings (Ctrl+,)",
       "Required: DeepInfra API key (configure in Settings Ctrl+,)"},
      {"Kolors with the international key only", Backend::kolors, true, false, false, false, true, true, false,
       "SiliconFlow API key required — configure in Settings (Ctrl+,)",
       "Required: SiliconFlow API key (configure in Settings Ctrl+,)"},
      {"Kolors with the China key", Backend::kolors, true, false, false, true, false, true, true, nullptr, nullptr},
      // Kontext requests go out with the international key: the China key alone is not enough.
      {"Kontext with the China key only", Backend::kontextDev, true, false, false, true, false, true, false,
       "SiliconFlow API key required — configure in Settings (Ctrl+,)",
       "Required: SiliconFlow API key (configure in Settings Ctrl+,)"},
      {"Kontext with the international key", Backend::kontextDev, true, false, false, false, true, true, true, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    // A new rig for each row keeps keys set by one row from making the next one look ready.
    StoryRig rig;
    rig.gemini->setApiKey(c.gemini ? QStringLiteral("g") : QString());
    rig.replicate->setApiKey(c.replicate ? QStringLiteral("r") : QString());
    rig.deepInfra->setApiKey(c.deepInfra ? QStringLiteral("d") : QString());
    rig.siliconFlow->setApiKey(c.china ? QStringLiteral("s") : QString());
    rig.siliconFlow->setIntlApiKey(c.intl ? QStringLiteral("i") : QString());
    AIBatchSheetModel model(rig.inputs(), rig.panels);
    model.state().setImageBackend(c.backend);
    if (c.cues) model.state().setTranscriptCues(storytest::storyCues(3));
    // Puts the row's name into any failure below, as the line number is the same for all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model.hasRequiredAPIKeys(), c.ready);
    // Compared as an optional, so that no warning and an empty warning stay different results.
    EXPECT_EQ(model.keyWarning(), c.warning ? std::optional<QString>(QString::fromUtf8(c.warning)) : std::nullopt);
    EXPECT_EQ(model.barText(), c.bar ? QString::fromUtf8(c.bar) : QString());
    EXPECT_EQ(model.canGeneratePrompts(), c.ready && c.cues);
  }
}

// Three scopes, each with its own log capture and model: nothing preloaded, cues preloaded into an
// empty transcript, and cues preloaded when a transcript is already there. Only the second may
// change the state.
TEST(AIBatchSheetModelTest, AppearLogsAndTakesThePreloadedCuesOnlyIntoAnEmptyTranscript) {
  StoryRig rig;
  {
    test::LogCapture log;
    AIBatchSheetModel model(rig.inputs(), rig.panels);
    model.appear();
    EXPECT_EQ(log.startingWith(QStringLiteral("📋")),
              QStringList{QStringLiteral("📋 AIBatchSheet: onAppear — preloadedCues=0, sourceLayer=nil")});
    EXPECT_TRUE(model.state().transcriptCues().isEmpty());
    EXPECT_FALSE(model.state().transcriptFileName());
  }
  {
    test::LogCapture log;
    // The second argument is the source layer, which the log prints as Optional(2); without it the
    // log says nil.
    AIBatchSheetModel model(rig.inputs(storytest::storyCues(12), 2), rig.panels);
    model.appear();
    EXPECT_EQ(log.startingWith(QStringLiteral("📋")),
              (QStringList{QStringLiteral("📋 AIBatchSheet: onAppear — preloadedCues=12, sourceLayer=Optional(2)"),
                           QStringLiteral("📋 AIBatchSheet: Loaded 12 cues from transcript track")}));
    EXPECT_EQ(model.state().transcriptCues().size(), 12);
    // The count appears twice because the first part is the source's name, which already contains
    // it, and the second is the suffix that imported files get too, as in "Episode.SRT — 2 cues".
    EXPECT_EQ(model.sourceText(), QStringLiteral("Timeline transcript (12 cues) — 12 cues"));
  }
  {
    test::LogCapture log;
    AIBatchSheetModel model(rig.inputs(storytest::storyCues(12), 2), rig.panels);
    model.state().setTranscriptCues(storytest::storyCues(3));
    model.state().setTranscriptFileName(QStringLiteral("mine.srt"));
    model.appear();
    // Only the onAppear line is logged. A second line would mean the preloaded cues had been taken
    // over the user's own three.
    EXPECT_EQ(log.startingWith(QStringLiteral("📋")).size(), 1);
    EXPECT_EQ(model.state().transcriptCues().size(), 3);
    EXPECT_EQ(model.state().transcriptFileName(), QStringLiteral("mine.srt"));
  }
}

// One model goes through a chain of imports, so each step starts from what the last one left: two
// good files, three failures, a good file again and a cancelled panel. The order matters for the
// checks that the transcript and the error survive.
TEST(AIBatchSheetModelTest, TranscriptsAreReadByTheirLowerCasedLastExtension) {
  StoryRig rig;
  QTemporaryDir dir;
  // The upper-case suffix checks the lower-casing. The first cue ends at 00:00:02,500, which must
  // come out as 2.5 seconds.
  const QString srt = writeStoryFile(dir, QStringLiteral("Episode.SRT"),
                                     "1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n");
  // The last extension of this name is json, not tts.json, so a lookup by last extension has to
  // accept json.
  const QString json = writeStoryFile(
      dir, QStringLiteral("talk.tts.json"),
      R"({"segments":[{"text":"One","startTime":0,"duration":1.5},{"text":"Two","startTime":2,"duration":1}]})");
  const QString txt = writeStoryFile(dir, QStringLiteral("notes.txt"), "just words\n");
  const QString empty = writeStoryFile(dir, QStringLiteral("empty.vtt"), "WEBVTT\n\n");
  AIBatchSheetModel model(rig.inputs(storytest::storyCues(12), 2), rig.panels);
  model.appear();

  // The fake panels hand out one answer for each request. Once this one is used up, the last
  // import in the test gets none and counts as cancelled.
  rig.panels->answers = {srt};
  model.importTranscript();
  ASSERT_EQ(rig.panels->asked.size(), 1);
  EXPECT_EQ(rig.panels->asked[0].second, QStringLiteral("Select a transcript file (.tts.json, .srt, or .vtt)"));
  // ASSERT, since the lines below index into the list and would read past its end if parsing had
  // failed.
  ASSERT_EQ(model.state().transcriptCues().size(), 2);
  EXPECT_EQ(model.state().transcriptCues()[0].text, QStringLiteral("Hello there"));
  EXPECT_EQ(model.state().transcriptCues()[0].endTime, 2.5);
  EXPECT_EQ(model.sourceText(), QStringLiteral("Episode.SRT — 2 cues"));

  model.importTranscriptFile(json);
  ASSERT_EQ(model.state().transcriptCues().size(), 2);
  EXPECT_EQ(model.state().transcriptCues()[1].text, QStringLiteral("Two"));
  EXPECT_EQ(model.state().transcriptFileName(), QStringLiteral("talk.tts.json"));
  // Makes sure the error slate is empty before the failures, so the next message can only come
  // from the .txt file.
  EXPECT_FALSE(rig.director->error());

  // Failures keep the transcript and show their reason as the director's error.
  model.importTranscriptFile(txt);
  EXPECT_EQ(rig.director->error(),
            QStringLiteral("Failed to parse transcript: File must be .srt, .vtt, or .tts.json."));
  EXPECT_EQ(model.state().transcriptFileName(), QStringLiteral("talk.tts.json"));
  EXPECT_EQ(model.barStatus(), AIBatchSheetModel::BarStatus::error);
  model.importTranscriptFile(empty);
  EXPECT_EQ(rig.director->error(),
            QStringLiteral("Failed to parse transcript: The subtitle file contains no parseable cues."));
  model.importTranscriptFile(dir.filePath(QStringLiteral("missing.srt")));
  // Only the prefix is compared here; the reason that follows for a file that cannot be opened is
  // left open. The dereference relies on the two failures above having set an error.
  EXPECT_TRUE(rig.director->error()->startsWith(QStringLiteral("Failed to parse transcript: ")));
  EXPECT_EQ(model.state().transcriptCues().size(), 2);

  // A later good import keeps the error until the director's next operation.
  model.importTranscriptFile(srt);
  EXPECT_EQ(model.state().transcriptFileName(), QStringLiteral("Episode.SRT"));
  EXPECT_TRUE(rig.director->error().has_value());

  // A cancelled panel changes nothing.
  model.importTranscript();
  EXPECT_EQ(model.state().transcriptFileName(), QStringLiteral("Episode.SRT"));
}

// Each action opens a panel that destroys the model before it returns. The model's method is then
// still on the stack, so after the panel it must notice that its object is gone and leave without
// touching a member.
TEST(AIBatchSheetModelTest, AChoiceMadeAfterTheSheetClosedIsDropped) {
  // The panel runs modally: the sheet (and its model) can be closed while it is up.
  struct ClosingPanel : StoryFilePanels {
    // Points at the loop's own unique_ptr, which changes with each pass, so it has to be set again
    // before the action runs.
    std::unique_ptr<AIBatchSheetModel>* model = nullptr;
    QString path;
    // Closes the sheet first and then still returns a real path. Returning nothing would look like
    // a cancelled panel and would pass even if the model ignored its own destruction.
    std::optional<QString> openFile(Kind, const QString&) override {
      model->reset();
      return path;
    }
  };
  StoryRig rig;
  QTemporaryDir dir;
  auto panel = std::make_shared<ClosingPanel>();
  panel->path = writeStoryFile(dir, QStringLiteral("a.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  for (int action = 0; action < 3; ++action) {
    // Built anew for each pass, because the panel destroyed the one before.
    auto model = std::make_unique<AIBatchSheetModel>(rig.inputs(), panel);
    panel->model = &model;
    if (action == 0) model->importTranscript();
    if (action == 1) model->chooseReferenceImage();
    if (action == 2) model->selectPortrait(QStringLiteral("Leo"));
    // Proves that the panel was really opened by this action; otherwise the checks after the loop
    // would pass without testing anything.
    EXPECT_EQ(model, nullptr);
  }
  EXPECT_FALSE(rig.director->error());
  EXPECT_TRUE(rig.director->characterPortraits().isEmpty());
  // Choosing a reference picture normally asks the director for its style over HTTP, so a request
  // here would betray a choice that was still carried out.
  EXPECT_TRUE(rig.stub.requests().empty());
}

// The dots follow the text even when nothing was cut, as the 30-character cue shows. Without cues
// there is no preview at all, not an empty one.
TEST(AIBatchSheetModelTest, PreviewShowsTheFirstHundredCharactersOfTheFirstCue) {
  StoryRig rig;
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  EXPECT_FALSE(model.previewText());
  model.state().setTranscriptCues({{QString(30, QLatin1Char('a')), 0, 1}});
  EXPECT_EQ(model.previewText(), QStringLiteral("Preview: \"") + QString(30, QLatin1Char('a')) + QStringLiteral("...\""));
  model.state().setTranscriptCues({{QString(250, QLatin1Char('b')), 0, 1}});
  EXPECT_EQ(model.previewText(), QStringLiteral("Preview: \"") + QString(100, QLatin1Char('b')) + QStringLiteral("...\""));
}

// Cues are split into sections of 80, rounded up, and each section counts a fixed number of images
// near the middle of its range. So 81 cues make 2 sections, 2 × 2 = 4 at minimal; 200 make 3, 3 ×
// 6 = 18 at medium; 1000 make 13, 13 × 15 = 195 at maximum.
TEST(AIBatchSheetModelTest, EstimatesCountSectionsOfEightyCues) {
  struct Case {
    qsizetype cues;
    State::DetailLevel level;
    const char* text;
  };
  // 80 and 81 sit on either side of a section boundary. With no cues the text falls back to the
  // range alone.
  const Case cases[] = {
      {0, State::DetailLevel::low, "2-5 scenes per section of transcript"},
      {80, State::DetailLevel::minimal, "~2 images for 80 cues (1-3 scenes per section)"},
      {81, State::DetailLevel::minimal, "~4 images for 81 cues (1-3 scenes per section)"},
      {200, State::DetailLevel::medium, "~18 images for 200 cues (3-8 scenes per section)"},
      {1000, State::DetailLevel::maximum, "~195 images for 1000 cues (10-20 scenes per section)"},
  };
  StoryRig rig;
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  for (const Case& c : cases) {
    model.state().setTranscriptCues(storytest::storyCues(c.cues));
    model.state().setDetailLevel(c.level);
    EXPECT_EQ(model.estimateText(), QString::fromUtf8(c.text)) << c.cues;
  }
  // Counts UTF-8 bytes, not characters, as a short check that the placeholder's wording is
  // unchanged.
  EXPECT_EQ(AIBatchSheetModel::styleGuidePlaceholder().toUtf8().size(), 88);
}

// Follows one run from the settings to the review step: the director first asks for a character
// sheet, then for the scenes of the only block. The second request must carry the trimmed style
// guide, the density and the character sheet from the first answer.
TEST(AIBatchSheetModelTest, GeneratePromptsHandsTheSettingsToTheDirectorAndMovesOnWithScenes) {
  StoryRig rig;
  rig.gemini->setApiKey(QStringLiteral("g"));
  rig.replicate->setApiKey(QStringLiteral("r"));
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  const QList<SubtitleCue> cues = storytest::storyCues(3);
  model.state().setTranscriptCues(cues);
  model.state().setImageBackend(Backend::fluxSchnell);
  // The blanks and line break around the text must be gone in the instruction that is sent.
  model.state().setStyleGuide(QStringLiteral("  Dark mood \n"));
  // Replies are used in the order they are queued, so the character sheet must come before the
  // scenes.
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QStringLiteral("CHARACTERS: Leo"))));
  rig.stub.enqueue(storytest::kDirectorPath,
                   test::jsonReply(200, test::geminiTextAnswer(QStringLiteral(
                                            R"([{"start":0,"end":3,"text":"c0 c1 c2","prompt":"Leo at sea"}])"))));
  model.generatePrompts();
  // Checked before the event loop runs again, so the run is still under way: the setup is locked
  // and a second start is refused.
  EXPECT_EQ(model.barStatus(), AIBatchSheetModel::BarStatus::processing);
  EXPECT_FALSE(model.isSetupEnabled());
  EXPECT_FALSE(model.canGeneratePrompts());
  ASSERT_TRUE(test::waitUntil([&] { return model.state().currentStep() == State::Step::prompts; }));

  const auto sent = rig.stub.requests(storytest::kDirectorPath);
  // Stops here if a request is missing, since sent[1] below would be out of range.
  ASSERT_EQ(sent.size(), 2u);
  // The expected instruction is built with the director's own function, so the test pins the
  // settings that go in and not the wording. The density 3-8 belongs to the default medium level,
  // and the concise flag is on because Flux Schnell is token-limited.
  ai::AIDirectorService::BlockRequest block;
  block.cues = cues;
  block.userInstructions = QStringLiteral("Dark mood");
  block.densityRange = QStringLiteral("3-8");
  block.conciseForTokenLimit = true;
  block.characterSheet = QStringLiteral("CHARACTERS: Leo");
  const auto body = nlohmann::json::parse(sent[1].body.toStdString());
  EXPECT_EQ(QString::fromStdString(body["contents"][0]["parts"][0]["text"].get<std::string>()),
            ai::AIDirectorService::blockInstruction(block));
  EXPECT_EQ(model.sceneCountText(), QStringLiteral("1 scenes"));
}

// The second answer is not JSON, so the only block yields no scenes. The sheet must then stay on
// setup and show the director's error in the bar.
TEST(AIBatchSheetModelTest, AFailedFirstBlockStaysOnSetupWithTheError) {
  StoryRig rig;
  rig.gemini->setApiKey(QStringLiteral("g"));
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  model.state().setImageBackend(Backend::geminiImagen);
  model.state().setStyleGuide(QStringLiteral(" \n \n"));
  model.state().setTranscriptCues(storytest::storyCues(2));
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QStringLiteral("CHARACTERS:"))));
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QStringLiteral("not json"))));
  model.generatePrompts();
  // Waits for the end of processing, as the step never changes in this run and could not serve as
  // the signal.
  ASSERT_TRUE(test::waitUntil([&] { return !rig.director->isProcessing(); }));
  EXPECT_EQ(model.state().currentStep(), State::Step::setup);
  EXPECT_EQ(model.barStatus(), AIBatchSheetModel::BarStatus::error);
  EXPECT_TRUE(model.barText().startsWith(QStringLiteral("Failed to generate prompts: ")));
  // Blank instructions travel as none; Gemini Imagen is not token-limited.
  const auto sent = rig.stub.requests(storytest::kDirectorPath);
  ASSERT_EQ(sent.size(), 2u);
  // The instructions and the concise flag are left at their defaults on purpose: they are the two
  // fields in which this request differs from the Flux one.
  ai::AIDirectorService::BlockRequest block;
  block.cues = storytest::storyCues(2);
  block.densityRange = QStringLiteral("3-8");
  block.characterSheet = QStringLiteral("CHARACTERS:");
  const auto body = nlohmann::json::parse(sent[1].body.toStdString());
  EXPECT_EQ(QString::fromStdString(body["contents"][0]["parts"][0]["text"].get<std::string>()),
            ai::AIDirectorService::blockInstruction(block));
}

// Tracks three things that belong together: the picture, its path in the state, and the style
// description the director derives from it through a request. Each choice or drop queues its reply
// first, because the request goes out as part of the action.
TEST(AIBatchSheetModelTest, ReferencePicturesAreChosenDroppedAndCleared) {
  StoryRig rig;
  rig.gemini->setApiKey(QStringLiteral("g"));
  QTemporaryDir dir;
  const QString red = writeStoryImage(dir, QStringLiteral("red.png"), Qt::red);
  const QString broken = writeStoryFile(dir, QStringLiteral("broken.png"), "not a picture");
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QStringLiteral("Ink wash"))));

  rig.panels->answers = {red};
  model.chooseReferenceImage();
  EXPECT_EQ(rig.panels->asked.back().second, QStringLiteral("Select a reference image for art style"));
  EXPECT_EQ(model.state().referenceImageURL(), red);
  EXPECT_EQ(model.state().referenceImage().size(), QSize(12, 8));
  // The picture is there at once, but the style arrives later. Waiting here also keeps this
  // request from mixing with the next one.
  ASSERT_TRUE(test::waitUntil([&] { return !rig.director->isProcessing(); }));
  EXPECT_EQ(rig.director->styleDescription(), QStringLiteral("Ink wash"));

  // A cancelled panel keeps the picture and its style.
  model.chooseReferenceImage();
  EXPECT_EQ(model.state().referenceImageURL(), red);

  // A file that does not decode leaves the box empty, but its style is still asked for.
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(500, "down"));
  rig.panels->answers = {broken};
  model.chooseReferenceImage();
  EXPECT_TRUE(model.state().referenceImage().isNull());
  ASSERT_TRUE(test::waitUntil([&] { return !rig.director->isProcessing(); }));
  EXPECT_EQ(rig.director->styleDescription(), QStringLiteral("Ink wash"));  // kept after a failure

  // A drop takes the first source that can give a picture.
  struct Source : ReferenceImageSource {
    // The stand-alone source keeps its picture apart from whether it claims to be loadable, so a
    // test can offer one that must be skipped.
    QImage image;
    bool loadable;
    Source(QImage i, bool l) : image(std::move(i)), loadable(l) {}
    bool canLoadImage() const override { return loadable; }
    QImage loadImage() const override { return image; }
  };
  // The pictures differ in size, so the size alone tells which source was taken.
  QImage blue(5, 5, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  QImage green(6, 6, QImage::Format_RGB32);
  green.fill(Qt::green);
  rig.stub.enqueue(storytest::kDirectorPath, test::jsonReply(200, test::geminiTextAnswer(QStringLiteral("Blue period"))));
  // The first source cannot load and is passed over, the second gives the 5 by 5 picture, and the
  // third must be ignored although it could load too.
  model.handleReferenceImageDrop({std::make_shared<Source>(QImage(), false), std::make_shared<Source>(blue, true),
                                  std::make_shared<Source>(green, true)});
  ASSERT_TRUE(test::waitUntil([&] { return model.state().referenceImage().size() == QSize(5, 5); }));
  ASSERT_TRUE(test::waitUntil([&] { return rig.director->styleDescription() == QStringLiteral("Blue period"); }));

  // Nothing loadable: nothing changes.
  model.handleReferenceImageDrop({std::make_shared<Source>(QImage(), false)});
  EXPECT_EQ(model.state().referenceImage().size(), QSize(5, 5));

  model.clearReferenceImage();
  EXPECT_TRUE(model.state().referenceImage().isNull());
  EXPECT_FALSE(model.state().referenceImageURL());
  EXPECT_TRUE(rig.director->styleDescription().isEmpty());
}

// Covers the review's static helpers first, then an edit and the moves between steps with a real
// director. The prompts live in the director, so the model holds no copy that could fall behind.
TEST(AIBatchSheetModelTest, PromptsAreCountedInGraphemesAndEditedInTheDirector) {
  struct Case {
    QString text;
    qsizetype count;
  };
  // A count of UTF-16 units would give 2 for the accented letter and more for the family and the
  // flag, where several code points make up one visible character.
  const Case cases[] = {
      {QString(), 0},
      {QString(300, QLatin1Char('a')), 300},
      {QString(301, QLatin1Char('a')), 301},
      {QStringLiteral("e\u0301"), 1},                                    // e with a combining accent
      {QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1},  // family
      {QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ok"), 4},     // flag, blank, o, k
  };
  for (const Case& c : cases) EXPECT_EQ(AIBatchSheetModel::graphemeCount(c.text), c.count) << c.text.toStdString();
  // The limit is inclusive: 300 still fits and 301 is the first long one.
  EXPECT_FALSE(AIBatchSheetModel::isLongPrompt(300));
  EXPECT_TRUE(AIBatchSheetModel::isLongPrompt(301));
  // Seconds are cut, not rounded, so 59.9 stays 0:59 and does not become 1:00.
  EXPECT_EQ(AIBatchSheetModel::spanText(59.9, 61.2), QStringLiteral("0:59 → 1:01"));
  EXPECT_EQ(AIBatchSheetModel::crossfadeText(1.0), QStringLiteral("1.0s"));
  // Values snap to the nearest half second and are held between 0 and 3. For example 2.74 / 0.5 =
  // 5.48, which rounds to 5 steps or 2.5, while 9.0 and -1.0 end at the limits.
  for (auto [in, out] : {std::pair{0.2, 0.0}, {0.3, 0.5}, {2.74, 2.5}, {9.0, 3.0}, {-1.0, 0.0}})
    EXPECT_EQ(AIBatchSheetModel::snapCrossfade(in), out) << in;

  StoryRig rig;
  rig.runDirector({QStringLiteral("Leo")}, {QStringLiteral("first"), QStringLiteral("second")});
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  ASSERT_EQ(rig.director->scenePrompts().size(), 2);
  // Scenes are edited by id, not by position; the second is used so that a mix-up with the first
  // would show.
  const QUuid second = rig.director->scenePrompts()[1].id;
  int published = 0;
  QObject::connect(rig.director.get(), &ai::AIDirectorService::scenePromptsChanged, [&] { ++published; });
  model.setScenePrompt(second, QStringLiteral(" edited, untrimmed "));
  EXPECT_EQ(rig.director->scenePrompts()[1].prompt, QStringLiteral(" edited, untrimmed "));
  EXPECT_EQ(rig.director->scenePrompts()[0].prompt, QStringLiteral("first"));
  // One edit must give exactly one signal, so that views are not refreshed twice for it.
  EXPECT_EQ(published, 1);

  // Back keeps everything; Generate Images moves on and starts the batch.
  int started = 0;
  // Replaces the real batch start. The check inside it fixes the order: the step has already moved
  // to generate when the batch begins.
  model.setBatchStarter([&] {
    EXPECT_EQ(model.state().currentStep(), State::Step::generate);
    ++started;
  });
  model.state().setCurrentStep(State::Step::prompts);
  model.backToSetup();
  EXPECT_EQ(model.state().currentStep(), State::Step::setup);
  EXPECT_EQ(rig.director->scenePrompts()[1].prompt, QStringLiteral(" edited, untrimmed "));
  model.generateImages();
  EXPECT_EQ(started, 1);
}

// Portraits are stored under the character's name, and a prompt gets those whose names it
// contains. The test covers choosing, failing, cancelling, matching and removing.
TEST(AIBatchSheetModelTest, PortraitsBelongToNamesTheyAreChosenFor) {
  StoryRig rig;
  rig.runDirector({QStringLiteral("Leo"), QStringLiteral("Mara"), QStringLiteral("Zed"), QStringLiteral("Al")},
                  {QStringLiteral("p")});
  ASSERT_EQ(rig.director->extractedCharacters().size(), 4);
  QTemporaryDir dir;
  AIBatchSheetModel model(rig.inputs(), rig.panels);
  EXPECT_FALSE(model.portraitCountText());

  // Answers are used in order by the four calls below: Leo's picture, a file that does not decode,
  // a cancelled panel and Zed's picture. Mara takes the middle two and so must end without a
  // portrait.
  rig.panels->answers = {writeStoryImage(dir, QStringLiteral("leo.png"), Qt::red),
                         writeStoryFile(dir, QStringLiteral("bad.png"), "nope"), std::nullopt,
                         writeStoryImage(dir, QStringLiteral("zed.png"), Qt::blue)};
  model.selectPortrait(QStringLiteral("Leo"));
  EXPECT_EQ(rig.panels->asked.back().second, QStringLiteral("Select portrait for Leo"));
  EXPECT_EQ(model.portraitCountText(), QStringLiteral("1/4 portraits uploaded — used by Gemini Imagen & Kontext Dev"));
  model.selectPortrait(QStringLiteral("Mara"));  // not a picture
  model.selectPortrait(QStringLiteral("Mara"));  // cancelled
  model.selectPortrait(QStringLiteral("Zed"));
  EXPECT_EQ(rig.director->characterPortraits().keys(), (QStringList{QStringLiteral("Leo"), QStringLiteral("Zed")}));

  // Reads one pixel of each solid picture and masks off the alpha byte, so the result compares as
  // plain red, green and blue.
  const auto colours = [](const QList<QImage>& images) {
    QList<QRgb> out;
    for (const QImage& i : images) out.append(i.pixel(0, 0) & 0xFFFFFF);
    return out;
  };
  const ai::AIDirectorService& d = *rig.director;
  // Mara is named too but has no portrait, so she adds nothing to the list.
  EXPECT_EQ(colours(State::portraitsForPrompt(d, QStringLiteral("Mara and Leo walk"))), QList<QRgb>{0xFF0000});
  // Matching is case-sensitive: the same names in lower case find nothing.
  EXPECT_TRUE(State::portraitsForPrompt(d, QStringLiteral("mara and leo walk")).isEmpty());
  // Leo's red comes first although the prompt names Zed first, so the order does not follow the
  // prompt's wording.
  EXPECT_EQ(colours(State::portraitsForPrompt(d, QStringLiteral("Zed, then Leo"))), (QList<QRgb>{0xFF0000, 0x0000FF}));

  rig.panels->answers = {writeStoryImage(dir, QStringLiteral("al.png"), Qt::green)};
  model.selectPortrait(QStringLiteral("Al"));
  // Names match as plain substrings, not whole words: "Always" begins with "Al" and therefore gets
  // Al's portrait.
  EXPECT_EQ(colours(State::portraitsForPrompt(d, QStringLiteral("Always"))), QList<QRgb>{0x00FF00});

  model.removePortrait(QStringLiteral("Leo"));
  model.removePortrait(QStringLiteral("Zed"));
  model.removePortrait(QStringLiteral("Al"));
  // With the last portrait gone the text disappears again, as at the start, and does not read
  // "0/4".
  EXPECT_FALSE(model.portraitCountText());
}

}  // namespace
}  // namespace tovalen
