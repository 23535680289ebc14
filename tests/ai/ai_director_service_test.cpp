// The director against the local HTTP stub: the requests a run sends and in which order, what
// it publishes after each block, its repairs, its failures and its log lines.
#include "ai/ai_director_service.h"

#include "ai/gemini_service.h"
#include "ai_test_support.h"
#include "support/wait_until.h"
#include "support/log_capture.h"

#include "platform/system/clock.h"
#include "platform/system/secret_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalen::ai {
namespace {

using test::HttpStub;

// Character sheets, scene blocks and style extraction all post to this path, so a test must queue
// its answers in the order the run asks for them.
const QByteArray kModelPath = test::geminiModelPath(QStringLiteral("gemini-3-flash-preview"));

// The model's answer carrying TEXT.
HttpStub::Reply modelReply(const std::string& text) {
  return test::jsonReply(200, test::geminiTextAnswer(QString::fromStdString(text)));
}

// The prompt text a request carried.
QString sentPrompt(const HttpStub::Request& request) {
  const auto body = nlohmann::json::parse(request.body.toStdString());
  return QString::fromStdString(body["contents"][0]["parts"][0]["text"].get<std::string>());
}

// Scenes in the JSON form the model answers with, numbered from 1: {{0, 40}, {40, 80}} gives the
// prompts "p1" and "p2", which lets a check tell which scene it is looking at.
std::string scenesText(std::initializer_list<std::pair<double, double>> times) {
  nlohmann::json scenes = nlohmann::json::array();
  int n = 0;
  for (auto [start, end] : times) {
    ++n;
    scenes.push_back({{"start", start}, {"end", end}, {"text", QStringLiteral("t%1").arg(n).toStdString()},
                      {"prompt", QStringLiteral("p%1").arg(n).toStdString()}});
  }
  return scenes.dump();
}

// COUNT cues of one second each from FIRST seconds on, with the texts "c0", "c1", ...
QList<SubtitleCue> cues(qsizetype count, double first = 0) {
  QList<SubtitleCue> out;
  for (qsizetype i = 0; i < count; ++i) {
    // Each cue ends where the next begins: for cues(60, 100) the last one, with i = 59, runs from
    // 159 to 160.
    out.append({QStringLiteral("c%1").arg(i), first + double(i), first + double(i) + 1});
  }
  return out;
}

// A director on a Gemini service that talks to the stub, with its log lines and published scenes
// recorded. Members are destroyed in reverse order, so the director goes before the service it was
// built on, and the stub goes last. The director is held by pointer so that a test can also
// destroy it in the middle of a run.
struct Rig {
  HttpStub stub;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<GeminiService> gemini;
  std::unique_ptr<AIDirectorService> director;
  test::LogCapture log;
  QList<QList<ScenePrompt>> published;  ///< every scenePrompts the director published

  explicit Rig(const QString& key = QStringLiteral("test-key")) {
    GeminiService::Services services;
    services.secrets = secrets;
    services.host = stub.url();
    services.timing = ServiceTiming(std::make_shared<ManualClock>());
    gemini = std::make_unique<GeminiService>(services);
    gemini->setApiKey(key);
    director = std::make_unique<AIDirectorService>(*gemini);
    // Keeps a copy at each signal, because the director's final list no longer shows the steps
    // before it. Connected here, ahead of a run, so that the emptying at its start is recorded
    // too.
    QObject::connect(director.get(), &AIDirectorService::scenePromptsChanged, director.get(),
                     [this] { published.append(director->scenePrompts()); });
  }

  // Runs a generation to its end.
  void run(const QList<SubtitleCue>& cueList, const QString& range = QStringLiteral("3-8"),
           std::optional<QString> style = std::nullopt, std::optional<QString> instructions = std::nullopt) {
    bool done = false;
    director->generateScenePrompts(cueList, style, instructions, range, false, [&done] { done = true; });
    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_FALSE(director->isProcessing());
  }

  // The director's lines begin with differing symbols, so they are picked by a word inside them
  // and not by a prefix.
  QStringList directorLines() const { return log.startingWith(QString()).filter(QStringLiteral("AIDirector")); }
};

// A run without cues still finishes normally: it asks for neither sheet nor scenes, sets no error
// and logs a total of 0.
TEST(AIDirectorServiceTest, EmptyCuesSendNothing) {
  Rig rig;
  rig.run({});
  EXPECT_TRUE(rig.stub.requests().empty());
  EXPECT_TRUE(rig.director->scenePrompts().isEmpty());
  EXPECT_FALSE(rig.director->error());
  EXPECT_EQ(rig.directorLines(), QStringList{QStringLiteral("🎬 AIDirector: Generated 0 scene prompts total")});
}

// Text of nothing but spaces, or none, skips the sheet but not the block. One answer is queued and
// one request expected, and its opening words show that it is the block's.
TEST(AIDirectorServiceTest, BlankTranscriptsAskForNoCharacterSheet) {
  for (const char* text : {"   ", ""}) {
    // A new rig for each text, so that the request count starts from zero.
    Rig rig;
    rig.stub.enqueue(kModelPath, modelReply("[]"));
    QList<SubtitleCue> blank = cues(2);
    for (SubtitleCue& c : blank) c.text = QString::fromUtf8(text);
    rig.run(blank);
    const auto sent = rig.stub.requests(kModelPath);
    ASSERT_EQ(sent.size(), 1u) << text;
    EXPECT_TRUE(sentPrompt(sent[0]).startsWith(QStringLiteral("You are an AI Director"))) << text;
  }
}

// Eighty cues are the most that fit in one block; the next test adds one more. The run then sends
// two requests, the sheet's and the block's.
TEST(AIDirectorServiceTest, EightyCuesAreOneBlock) {
  Rig rig;
  rig.stub.enqueue(kModelPath, modelReply("  CHARACTERS: Anna | Ben\nAnna: a pilot in her thirties."));
  rig.stub.enqueue(kModelPath, modelReply(scenesText({{0, 40}, {40, 80}})));
  rig.run(cues(80), QStringLiteral("3-8"), QStringLiteral("ink"), QStringLiteral("No logos"));
  const auto sent = rig.stub.requests(kModelPath);
  ASSERT_EQ(sent.size(), 2u);
  QStringList texts;
  for (const SubtitleCue& c : cues(80)) texts.append(c.text);
  // The expected text comes from the service's own function, so this checks what is passed in,
  // here the cue texts joined by spaces, and not the wording.
  EXPECT_EQ(sentPrompt(sent[0]), AIDirectorService::characterSheetInstruction(texts.join(QLatin1Char(' '))));

  // The block carries the sheet as the model wrote it, and nothing of a second block.
  AIDirectorService::BlockRequest block;
  block.cues = cues(80);
  block.style = QStringLiteral("ink");
  block.userInstructions = QStringLiteral("No logos");
  block.densityRange = QStringLiteral("3-8");
  // The two leading spaces stay: the sheet is passed on untrimmed, while the names are still found
  // in its first line.
  block.characterSheet = QStringLiteral("  CHARACTERS: Anna | Ben\nAnna: a pilot in her thirties.");
  EXPECT_EQ(sentPrompt(sent[1]), AIDirectorService::blockInstruction(block));
  EXPECT_FALSE(sentPrompt(sent[1]).contains(QStringLiteral("This is part")));

  EXPECT_EQ(rig.director->characterSheet(), block.characterSheet);
  EXPECT_EQ(rig.director->extractedCharacters(), (QStringList{QStringLiteral("Anna"), QStringLiteral("Ben")}));
  ASSERT_EQ(rig.director->scenePrompts().size(), 2);
  EXPECT_EQ(rig.director->scenePrompts()[1].prompt, QStringLiteral("p2"));
  // The sheet's line break is logged as a backslash and an n, which keeps the entry on one line. A
  // run of a single block logs no "Processing chunk" line.
  EXPECT_EQ(rig.directorLines(),
            (QStringList{QStringLiteral("📋 AIDirector: Character sheet —   CHARACTERS: Anna | Ben\\nAnna: a pilot in "
                                        "her thirties...."),
                         QStringLiteral("📋 AIDirector: Extracted 2 characters: Anna, Ben"),
                         QStringLiteral("🎬 AIDirector: Generated 2 scene prompts total")}));
}

// The cue after the eightieth opens a second block, which holds just c80, from 80 s to 81 s. The
// refused sheet costs a warning and the names, but the run goes on to both blocks.
TEST(AIDirectorServiceTest, EightyOneCuesAreTwoBlocksJoinedWithoutGaps) {
  Rig rig;
  rig.stub.enqueue(kModelPath, test::jsonReply(400, "no sheet today"));
  // The scenes arrive in a code fence with words after it, and both must be left out when the JSON
  // is read.
  rig.stub.enqueue(kModelPath, modelReply(QStringLiteral("```json\n%1\n```\nDone!")
                                                .arg(QString::fromStdString(scenesText({{0, 30}, {30, 79.5}})))
                                                .toStdString()));
  rig.stub.enqueue(kModelPath, modelReply(scenesText({{80.5, 81}})));
  rig.run(cues(81), QStringLiteral("10-20"));
  const auto sent = rig.stub.requests(kModelPath);
  ASSERT_EQ(sent.size(), 3u);
  // The times are the start of the block's first cue and the end of its last; "at least 10, up to
  // 20" comes from the range "10-20" given to the run.
  EXPECT_TRUE(sentPrompt(sent[1]).contains(QStringLiteral(
      "This is part 1 of 2 of the transcript (covering 0.0s to 80.0s). Generate approximately 16 scenes (at least "
      "10, up to 20) for this section.\n")));
  EXPECT_TRUE(sentPrompt(sent[2]).contains(QStringLiteral("This is part 2 of 2 of the transcript (covering 80.0s "
                                                          "to 81.0s).")));
  EXPECT_FALSE(sentPrompt(sent[1]).contains(QStringLiteral("CHARACTER REFERENCE SHEET")));
  EXPECT_EQ(rig.directorLines(),
            (QStringList{QStringLiteral("⚠️ AIDirector: Character sheet generation failed, continuing without: Gemini "
                                        "API error (400): no sheet today (GeminiService.GeminiError 0)"),
                         QStringLiteral("🎬 AIDirector: Processing chunk 1/2 (80 cues)"),
                         QStringLiteral("🎬 AIDirector: Processing chunk 2/2 (1 cues)"),
                         QStringLiteral("🎬 AIDirector: Generated 3 scene prompts total")}));
  EXPECT_TRUE(rig.director->extractedCharacters().isEmpty());
  EXPECT_FALSE(rig.director->error());

  // Published: emptied, block 1, blocks 1 and 2 as returned, then with the gap closed.
  ASSERT_EQ(rig.published.size(), 4);
  EXPECT_TRUE(rig.published[0].isEmpty());
  EXPECT_EQ(rig.published[1].size(), 2);
  // The end is still the model's 79.5 here. The last step moves it to 80.5, where the third scene
  // starts, so a gap is closed by lengthening the earlier scene.
  EXPECT_EQ(rig.published[2][1].endTime, 79.5);
  const QList<ScenePrompt>& scenes = rig.director->scenePrompts();
  ASSERT_EQ(scenes.size(), 3);
  EXPECT_EQ(scenes[1].endTime, 80.5);
  EXPECT_EQ(scenes[2].startTime, 80.5);
  // A scene keeps its id from its first publication through the closing of gaps.
  EXPECT_EQ(scenes[0].id, rig.published[1][0].id);
}

// The model's scenes cover 2 s to 20 s, far from the block's 100 s to 160 s, so their times are
// replaced. The 60 seconds are shared equally among four scenes, 15 each: 100 to 115, 115 to 130,
// 130 to 145 and 145 to 160.
TEST(AIDirectorServiceTest, BunchedBlocksAreSpreadOverTheirCues) {
  Rig rig;
  rig.stub.enqueue(kModelPath, modelReply("CHARACTERS:"));
  rig.stub.enqueue(kModelPath, modelReply(scenesText({{2, 6}, {6, 10}, {10, 15}, {15, 20}})));
  rig.run(cues(60, 100));  // one block from 100 s to 160 s
  const QList<ScenePrompt>& scenes = rig.director->scenePrompts();
  ASSERT_EQ(scenes.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(scenes[i].startTime, 100 + 15.0 * i);
    EXPECT_EQ(scenes[i].endTime, 115 + 15.0 * i);
  }
  EXPECT_EQ(rig.log.startingWith(QStringLiteral("⚠️ AIDirector: Gemini returned bunched")).size(), 1);
}

// Both stages fail for the same reason but count differently: the sheet's failure is a warning and
// the run goes on, while the block's ends it and sets the error.
TEST(AIDirectorServiceTest, WithoutAKeyTheRunFailsUnsent) {
  Rig rig{QString()};
  rig.run(cues(3));
  EXPECT_TRUE(rig.stub.requests().empty());
  EXPECT_EQ(rig.director->error(),
            QStringLiteral("Failed to generate prompts: Gemini API key not set. Enter your key in the AI Director "
                           "settings."));
  EXPECT_TRUE(rig.director->scenePrompts().isEmpty());
  const QStringList lines = rig.directorLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("⚠️ AIDirector: Character sheet generation failed")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("❌ AIDirector: Gemini API key not set.")));
}

// 170 cues make blocks of 80, 80 and 10. The second answer has no prompt field, so the run stops
// there after three requests: the sheet and two blocks.
TEST(AIDirectorServiceTest, AnUnreadableBlockEndsTheRunAndKeepsEarlierScenes) {
  Rig rig;
  rig.stub.enqueue(kModelPath, modelReply("CHARACTERS: Anna"));
  // The gap from 50 to 60 is there on purpose: it would be closed if the run succeeded.
  rig.stub.enqueue(kModelPath, modelReply(scenesText({{0, 50}, {60, 80}})));
  rig.stub.enqueue(kModelPath, modelReply(R"([{"start": 80, "end": 120, "text": "no prompt"}])"));
  rig.run(cues(170));
  EXPECT_EQ(rig.stub.requests(kModelPath).size(), 3u);  // the third block is never sent
  ASSERT_TRUE(rig.director->error());
  EXPECT_TRUE(rig.director->error()->startsWith(QStringLiteral("Failed to generate prompts: The model's reply")));
  // The message has to name the field that was missing.
  EXPECT_TRUE(rig.director->error()->contains(QStringLiteral("prompt")));
  const QList<ScenePrompt>& scenes = rig.director->scenePrompts();
  ASSERT_EQ(scenes.size(), 2);
  EXPECT_EQ(scenes[0].endTime, 50);  // no gap closing after a failure
  // The line with the total belongs to a completed run.
  EXPECT_TRUE(rig.log.startingWith(QStringLiteral("🎬 AIDirector: Generated")).isEmpty());
  EXPECT_EQ(rig.log.startingWith(QStringLiteral("❌ AIDirector: The model's reply")).size(), 1);
}

TEST(AIDirectorServiceTest, OneRunAtATimeAndNothingAfterTheDirectorIsGone) {
  Rig rig;
  HttpStub::Reply stall;
  // Holds the first run at its sheet request, so that it is still busy for the rest of the test.
  stall.stall = true;
  rig.stub.enqueue(kModelPath, stall);
  bool firstDone = false;
  rig.director->generateScenePrompts(cues(2), std::nullopt, std::nullopt, QStringLiteral("3-8"), false,
                                     [&] { firstDone = true; });
  ASSERT_TRUE(test::waitUntil([&] { return !rig.stub.requests().empty(); }));
  bool secondDone = false;
  rig.director->generateScenePrompts(cues(5), std::nullopt, std::nullopt, QStringLiteral("3-8"), false,
                                     [&] { secondDone = true; });
  // Checked without waiting: a call made during a run must report done before it returns, and must
  // not disturb the run in progress.
  EXPECT_TRUE(secondDone);
  EXPECT_TRUE(rig.director->isProcessing());
  rig.director.reset();  // with the request in flight
  // A dropped request answers on a later turn of the event loop at the latest.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // Destroying the director drops its callback, which could otherwise reach a caller that no
  // longer expects it.
  EXPECT_FALSE(firstDone);
  // Still the first run's request: the refused call sent nothing, and the abandoned run did not go
  // on to its block.
  EXPECT_EQ(rig.stub.requests().size(), 1u);
}

// Three extractions and then a run, on one rig, because each step checks what the one before left
// behind: the style, the log and the error.
TEST(AIDirectorServiceTest, StylesComeFromFilesAndImages) {
  Rig rig;
  // Longer than the 80 characters the log shows, so the cut can be told from the full style.
  const std::string style(100, 's');
  // The spaces, quotes and line break around the style must not end up in the description.
  rig.stub.enqueue(kModelPath, modelReply(QStringLiteral("  \"%1\"\n").arg(QString::fromStdString(style)).toStdString()));
  rig.stub.enqueue(kModelPath, modelReply("Flat pastel shapes"));
  rig.stub.enqueue(kModelPath, test::jsonReply(500, "down"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ref.png"));
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(path));

  bool done = false;
  rig.director->extractStyleFromFile(path, [&] { done = true; });
  // The flag is set within the call, before the event loop has run.
  EXPECT_TRUE(rig.director->isProcessing());
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(rig.director->styleDescription(), QString::fromStdString(style));
  EXPECT_EQ(rig.directorLines(), QStringList{QStringLiteral("🎨 AIDirector: Style extracted — ") +
                                             QString(80, QLatin1Char('s')) + QStringLiteral("...")});

  // Reset before each call, or the wait would end at once on the previous result.
  done = false;
  rig.director->extractStyleFromImage(image, [&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(rig.director->styleDescription(), QStringLiteral("Flat pastel shapes"));
  EXPECT_EQ(rig.directorLines().size(), 1);  // nothing logged for an image

  done = false;
  rig.director->extractStyleFromImage(image, [&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  // A failed extraction leaves the earlier style in place, and its error lacks the "Failed to
  // generate prompts" that a scene run puts in front.
  EXPECT_EQ(rig.director->styleDescription(), QStringLiteral("Flat pastel shapes"));
  EXPECT_EQ(rig.director->error(), QStringLiteral("Gemini API error (500): down"));
  EXPECT_FALSE(rig.director->isProcessing());

  // The style is every later run's default art style.
  rig.stub.enqueue(kModelPath, modelReply("CHARACTERS:"));
  rig.stub.enqueue(kModelPath, modelReply("[]"));
  rig.run(cues(1));
  // The new run has cleared the error left by the failed extraction.
  EXPECT_FALSE(rig.director->error());
  // The last request is the block's. No style was passed to run(), so the text can only come from
  // the extracted one.
  EXPECT_TRUE(sentPrompt(rig.stub.requests(kModelPath).back())
                  .contains(QStringLiteral("6. Apply this art style throughout all prompts: \"Flat pastel shapes\"\n")));
}

}  // namespace
}  // namespace tovalen::ai
