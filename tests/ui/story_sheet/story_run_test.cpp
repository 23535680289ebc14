// The story sheet's image run against the local HTTP stub: one scene at a time, existing images
// skipped, never an image file overwritten, answers that are no image failed, the Gemini safety
// rephrase and its one retry, each backend's failure texts, "Retry Failed", cancelling, a run
// that waits for a cancelled one and a run that outlives its sheet.
#include "ai/ai_director_service.h"
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "ai_test_support.h"
#include "platform/system/secret_store.h"
#include "png_fixture.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "ui/story_sheet/story_run.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalen::test {
namespace story_run_test {

using Backend = AIBatchSheetState::ImageBackend;
using Json = nlohmann::json;

const QByteArray kDeepInfraPath = "/v1/openai/images/generations";
// The stub queues replies by path, so the image model and the text model can be scripted
// separately although both sit behind the same URL.
const QByteArray kGeminiImagePath = geminiModelPath(QStringLiteral("gemini-2.5-flash-image"));
const QByteArray kGeminiTextPath = geminiModelPath(QStringLiteral("gemini-3-flash-preview"));
// The runner's clock is fixed at this value, which makes the saved names predictable: the scene at
// index 0 becomes ai_batch_1700000000_0.png.
constexpr int64_t kNow = 1700000000;

// Wraps the bytes as data[0].b64_json. It does not check that they are a picture, so tests also
// use it to send an answer that is well formed but holds no image.
HttpStub::Reply deepInfraImage(const QByteArray& bytes) {
  return jsonReply(200, QByteArray::fromStdString(Json{{"data", {{{"b64_json", bytes.toBase64().toStdString()}}}}}.dump()));
}

// The picture sits at candidates[0].content.parts[0].inlineData.data. The depth of the braces
// matters: an extra pair is what turns an object into a one-element array.
HttpStub::Reply geminiImage(const QByteArray& bytes) {
  return jsonReply(200, QByteArray::fromStdString(
                            Json{{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"data", bytes.toBase64().toStdString()}}}}}}}}}}}}.dump()));
}

// The block arrives with status 200, so it can only be recognised from finishReason in the body.
HttpStub::Reply geminiSafetyBlock() {
  return jsonReply(200, R"({"candidates":[{"finishReason":"IMAGE_SAFETY","content":{"parts":[{"text":"no"}]}}]})");
}

// The sides differ, 8 by 6, so a conversion that swapped or changed them would show in the size
// check.
QByteArray jpegFixture() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::green);
  return encodedImage(image, "JPEG");
}

// With exceptions off, a body that is not JSON gives a discarded value instead of throwing a parse
// error here.
Json bodyOf(const HttpStub::Request& r) { return Json::parse(r.body.toStdString(), nullptr, false); }

ai::ScenePrompt scene(const QString& prompt, double start, double end) {
  ai::ScenePrompt s;
  s.prompt = prompt;
  s.text = prompt;
  s.startTime = start;
  s.endTime = end;
  return s;
}

// The stub behind every host, the four clients on a private key store, a director holding the
// scenes, a sheet's state and a runner writing into a folder of its own at a fixed time.
struct RunRig {
  // The order of the members matters. The clients below are initialised from stub and secrets, so
  // both must be declared first, and members are destroyed in reverse, so the stub outlives the
  // clients that point at it.
  HttpStub stub;
  LogCapture log;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  QTemporaryDir folder;
  // Gemini is given the stub's URL directly, while the three hosted clients are pointed at it
  // through the settings that hostedServices() writes.
  ai::GeminiService gemini{ai::GeminiService::Services{secrets, {}, stub.url()}};
  ai::ReplicateService replicate{hostedServices()};
  ai::DeepInfraService deepInfra{hostedServices()};
  ai::SiliconFlowService siliconFlow{hostedServices()};
  ai::AIDirectorService director{gemini};
  // Held by pointer so that a test can destroy the state while a run is still going, as closing
  // the sheet does.
  std::unique_ptr<AIBatchSheetState> state = std::make_unique<AIBatchSheetState>();
  // Declared after the state, and so destroyed before it, because the runner is built on a
  // reference to the state.
  std::unique_ptr<StoryRunner> runner;

  explicit RunRig(const QList<ai::ScenePrompt>& scenes, Backend backend = Backend::deepInfraFluxDev) {
    setKeys(QStringLiteral("KEY"));
    director.setScenePrompts(scenes);
    state->setImageBackend(backend);
    runner = std::make_unique<StoryRunner>(*state, services());
  }
  // QSettings outlives the rig, so host entries left behind would point later tests at a stub that
  // is gone.
  ~RunRig() { QSettings().remove(QStringLiteral("hosts")); }

  // SiliconFlow takes two keys, one for each of its two hosts. An empty string clears every
  // client, which is how a test makes all backends fail.
  void setKeys(const QString& key) {
    gemini.setApiKey(key);
    replicate.setApiKey(key);
    deepInfra.setApiKey(key);
    siliconFlow.setApiKey(key);
    siliconFlow.setIntlApiKey(key);
  }

  // The addresses travel through QSettings and not through the returned value. The function runs
  // once for each hosted client and writes the same four entries each time.
  ai::HostedImageClient::Services hostedServices() {
    QSettings settings;
    for (const char* host : {"replicate", "deepInfra", "siliconFlowChina", "siliconFlowIntl"}) {
      settings.setValue(QStringLiteral("hosts/") + QLatin1String(host), stub.url().toString());
    }
    return {secrets, {}};
  }
  // These are plain pointers into the rig, so a run must be over before its rig goes away; that is
  // one reason the tests wait for the end.
  StoryRunServices services() {
    return {&director, &gemini, &replicate, &deepInfra, &siliconFlow, folder.path(), [] { return kNow; }};
  }

  // Gives null when the state holds no task or one of another kind. It reads through state, so it
  // must not be called once a test has reset that.
  std::shared_ptr<StoryRun> currentRun() const { return std::dynamic_pointer_cast<StoryRun>(state->batchTask()); }
  // Starts a run and waits for its end.
  void runToEnd() {
    // The run is fetched right after the start and kept in a shared pointer, so its end can be
    // asked for whatever the state does with its own copy.
    runner->startBatchGeneration();
    const auto run = currentRun();
    ASSERT_TRUE(run);
    ASSERT_TRUE(waitUntil([&] { return run->hasEnded(); })) << "the run never ended";
  }
  QStringList files() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }
  QByteArray fileBytes(const QString& name) const {
    QFile f(QDir(folder.path()).filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST(StoryRun, GeneratesOneSceneAtATimeSkipsImagesThatExistAndNeverOverwrites) {
  const QList<ai::ScenePrompt> scenes = {scene("one", 0, 4), scene("two", 4, 8), scene("three", 8, 12)};
  RunRig rig(scenes);
  // Scene two already has its image; a stranger's file holds the name scene three would take.
  const QString existing = QDir(rig.folder.path()).filePath(QStringLiteral("earlier.png"));
  // The file stays empty because its content does not matter: the URL recorded in the state below
  // is what makes the run skip the scene.
  QFile(existing).open(QIODevice::WriteOnly);
  rig.state->setGeneratedImageURL(scenes[1].id, existing);
  {
    // File names use the index counted from zero, so scene three would be saved as _2. The inner
    // block closes the file, and so writes its bytes, before the run starts.
    QFile taken(QDir(rig.folder.path()).filePath(QStringLiteral("ai_batch_1700000000_2.png")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep me");
  }
  const QByteArray png = pngFixture();
  // Replies are handed out in order, so scene one gets the PNG and scene three the JPEG. There are
  // two for three scenes because scene two should send nothing.
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage(png));
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage(jpegFixture()));

  rig.state->setImageAspectRatio(QStringLiteral("9:16"));
  rig.runToEnd();

  const auto requests = rig.stub.requests(kDeepInfraPath);
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(bodyOf(requests[0])["prompt"], "one");
  EXPECT_EQ(bodyOf(requests[0])["size"], "768x1344");
  EXPECT_EQ(bodyOf(requests[1])["prompt"], "three");
  EXPECT_EQ(rig.fileBytes(QStringLiteral("ai_batch_1700000000_0.png")), png);  // PNG kept as it came
  EXPECT_EQ(rig.fileBytes(QStringLiteral("ai_batch_1700000000_2.png")), "keep me");
  // The taken name is avoided by adding -2, while the stranger's file keeps its bytes.
  const QByteArray converted = rig.fileBytes(QStringLiteral("ai_batch_1700000000_2-2.png"));
  EXPECT_TRUE(converted.startsWith("\x89PNG\r\n\x1a\n"));  // the JPEG stored as PNG
  EXPECT_EQ(QImage::fromData(converted).size(), QSize(8, 6));

  const auto& urls = rig.state->generatedImageURLs();
  EXPECT_EQ(urls.value(scenes[0].id), QDir(rig.folder.path()).filePath(QStringLiteral("ai_batch_1700000000_0.png")));
  EXPECT_EQ(urls.value(scenes[1].id), existing);
  EXPECT_EQ(urls.value(scenes[2].id), QDir(rig.folder.path()).filePath(QStringLiteral("ai_batch_1700000000_2-2.png")));
  // The index ends one past the last scene, and the skipped scene counts as passed.
  EXPECT_EQ(rig.state->generatingIndex(), 3);
  EXPECT_FALSE(rig.state->isBatchGenerating());
  EXPECT_FALSE(rig.state->batchError());
  EXPECT_TRUE(rig.state->failedSceneIDs().isEmpty());
  // The whole log is compared, so the skipped scene must leave no line.
  EXPECT_EQ(rig.log.lines(), (QStringList{QStringLiteral("✅ DeepInfra Flux Dev: Generated image at ai_batch_1700000000_0.png"),
                                          QStringLiteral("✅ DeepInfra Flux Dev: Generated image at ai_batch_1700000000_2-2.png")}));
}

TEST(StoryRun, AnEmptyListAndAFullOneEndAtOnce) {
  RunRig empty({});
  empty.runToEnd();
  EXPECT_EQ(empty.state->generatingIndex(), 0);
  EXPECT_FALSE(empty.state->isBatchGenerating());
  // Even a run with nothing to do leaves the output folder in place.
  EXPECT_TRUE(QFileInfo(empty.folder.path()).isDir());
  EXPECT_TRUE(empty.stub.requests().empty());
}

TEST(StoryRun, EachBackendSaysWhoFailed) {
  struct Case {
    Backend backend;
    const char* line;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Backend::geminiImagen, "❌ Gemini Imagen: ", "Gemini image failed: "},
      {Backend::kolors, "❌ SiliconFlow Kolors: ", "SiliconFlow Kolors failed: "},
      {Backend::kontextDev, "❌ SiliconFlow Kontext Dev: ", "SiliconFlow Kontext Dev failed: "},
      {Backend::fluxDev, "❌ Flux Dev: ", "Flux Dev failed: "},
      {Backend::fluxSchnell, "❌ Flux Schnell: ", "Flux Schnell failed: "},
      {Backend::deepInfraFluxDev, "❌ DeepInfra Flux Dev: ", "DeepInfra Flux Dev failed: "},
      {Backend::deepInfraFluxSchnell, "❌ DeepInfra Flux Schnell: ", "DeepInfra Flux Schnell failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AIBatchSheetState::rawValue(c.backend).toStdString());
    const ai::ScenePrompt only = scene("p", 0, 1);
    RunRig rig({only}, c.backend);
    // The rig's constructor has already set a key, so it is cleared here, before the run starts.
    rig.setKeys(QString());  // every client fails before sending: no key
    rig.runToEnd();
    ASSERT_TRUE(rig.state->batchError());
    const QString message = *rig.state->batchError();
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("API key not set"))) << message.toStdString();
    // Cutting the backend's prefix off the message leaves the error's own description. The log
    // line must end in exactly that text, so the sheet and the log give the same reason.
    const QString description = message.mid(QString::fromUtf8(c.message).size());
    EXPECT_EQ(rig.log.lines(), QStringList{QString::fromUtf8(c.line) + description});
    EXPECT_EQ(rig.state->failedSceneIDs(), QSet<QUuid>{only.id});
    EXPECT_TRUE(rig.state->generatedImageURLs().isEmpty());
    EXPECT_TRUE(rig.files().isEmpty());
  }
}

TEST(StoryRun, GeminiRephrasesASafetyBlockOnceAndTriesAgain) {
  // An empty prompt yields only the fixed instructions. The byte count and the ending pin that
  // text, and the scene's prompt is expected straight after it in the request checked below.
  const QString fixedPart = storyRephraseRequest(QString());
  EXPECT_EQ(fixedPart.toUtf8().size(), 308);
  EXPECT_TRUE(fixedPart.endsWith(QStringLiteral("nothing else.\n\nOriginal prompt:\n")));

  // Blocked, rephrased, then drawn: the scene keeps its image under its own name.
  {
    const ai::ScenePrompt s = scene("a knight in battle", 0, 3);
    RunRig rig({s}, Backend::geminiImagen);
    rig.state->setImageAspectRatio(QStringLiteral("1:1"));
    rig.stub.enqueue(kGeminiImagePath, geminiSafetyBlock());
    // The answer is padded with spaces and line breaks on purpose: the second image request must
    // carry "a calm knight" with nothing around it.
    rig.stub.enqueue(kGeminiTextPath, jsonReply(200, geminiTextAnswer(QStringLiteral("  \n a calm knight \n"))));
    rig.stub.enqueue(kGeminiImagePath, geminiImage(pngFixture()));
    rig.runToEnd();

    const auto images = rig.stub.requests(kGeminiImagePath);
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(bodyOf(images[0])["contents"][0]["parts"][0]["text"], "a knight in battle");
    EXPECT_FALSE(bodyOf(images[0])["generationConfig"].contains("image_config"));  // "1:1" is not sent
    EXPECT_EQ(bodyOf(images[1])["contents"][0]["parts"][0]["text"], "a calm knight");
    EXPECT_FALSE(bodyOf(images[1])["generationConfig"].contains("image_config"));
    const auto texts = rig.stub.requests(kGeminiTextPath);
    ASSERT_EQ(texts.size(), 1);
    // The request holds the fixed instructions followed by the scene's own prompt, with nothing in
    // between.
    EXPECT_EQ(bodyOf(texts[0])["contents"][0]["parts"][0]["text"], (fixedPart + s.prompt).toStdString());
    EXPECT_TRUE(rig.state->failedSceneIDs().isEmpty());
    EXPECT_FALSE(rig.state->batchError());
    EXPECT_EQ(rig.files(), QStringList{QStringLiteral("ai_batch_1700000000_0.png")});
    EXPECT_EQ(rig.director.scenePrompts()[0].prompt, s.prompt);  // the director's prompt stays
    // Only the lines naming this backend are compared, so other log output during the run cannot
    // break the test.
    const QStringList lines = rig.log.lines().filter(QStringLiteral("Gemini Imagen"));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("🔄 Gemini Imagen: Safety block — rephrasing prompt and retrying…"),
                                  QStringLiteral("🔄 Gemini Imagen: Rephrased prompt: a calm knight…"),
                                  QStringLiteral("✅ Gemini Imagen: Retry succeeded for scene at ai_batch_1700000000_0.png")}));
  }
  // Blocked twice: one rephrase, one retry, then the scene fails.
  {
    const ai::ScenePrompt s = scene("a knight", 0, 3);
    RunRig rig({s}, Backend::geminiImagen);
    rig.stub.enqueue(kGeminiImagePath, geminiSafetyBlock());
    rig.stub.enqueue(kGeminiTextPath, jsonReply(200, geminiTextAnswer(QStringLiteral("a knight at rest"))));
    // A second block is queued behind the first. No further replies follow, as the run must stop
    // after one rephrase and one retry.
    rig.stub.enqueue(kGeminiImagePath, geminiSafetyBlock());
    rig.runToEnd();
    EXPECT_EQ(rig.stub.requests(kGeminiImagePath).size(), 2);
    EXPECT_EQ(rig.stub.requests(kGeminiTextPath).size(), 1);
    // This rig never sets an aspect ratio, so the 16:9 sent here is the state's default. Unlike
    // "1:1" above, it does appear in the request.
    EXPECT_EQ(bodyOf(rig.stub.requests(kGeminiImagePath)[0])["generationConfig"]["image_config"]["aspect_ratio"], "16:9");
    // The reason is taken from the service itself, so the check follows its wording instead of
    // repeating it.
    const QString why = ai::GeminiService::makeError(ai::GeminiService::imageSafety).description;
    EXPECT_EQ(rig.state->batchError(), QStringLiteral("Gemini image failed after rephrase: ") + why);
    EXPECT_EQ(rig.state->failedSceneIDs(), QSet<QUuid>{s.id});
    EXPECT_TRUE(rig.log.lines().contains(QStringLiteral("❌ Gemini Imagen: Retry also failed — ") + why));
    EXPECT_TRUE(rig.files().isEmpty());
  }
}

TEST(StoryRun, AnswersThatAreNoImageFailAndRetryFailedAsksOnlyForThoseScenes) {
  const QList<ai::ScenePrompt> scenes = {scene("one", 0, 4), scene("two", 4, 8), scene("three", 8, 12)};
  RunRig rig(scenes);
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage(pngFixture()));
  // Status 200 and valid base64, but the decoded bytes are no picture, so the failure can only
  // come from looking at the content. The next reply fails by its status instead.
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage("<html>not a picture</html>"));
  rig.stub.enqueue(kDeepInfraPath, jsonReply(500, "{}"));
  rig.runToEnd();

  EXPECT_EQ(rig.state->failedSceneIDs(), (QSet<QUuid>{scenes[1].id, scenes[2].id}));
  EXPECT_EQ(rig.state->generatedImageURLs().keys(), QList<QUuid>{scenes[0].id});
  EXPECT_EQ(rig.files(), QStringList{QStringLiteral("ai_batch_1700000000_0.png")});  // nothing kept of the others
  EXPECT_TRUE(rig.log.lines().contains(QStringLiteral("❌ DeepInfra Flux Dev: The service's answer is not an image.")));
  // Two scenes failed, but the state keeps one message: the last failure, scene three's 500. Scene
  // two's reason is still found in the log.
  ASSERT_TRUE(rig.state->batchError());
  EXPECT_TRUE(rig.state->batchError()->startsWith(QStringLiteral("DeepInfra Flux Dev failed: DeepInfra API error (500)")));

  // Clearing the stub's log leaves only the second run's requests to be counted below.
  rig.stub.clearLog();
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage(pngFixture()));
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage(pngFixture()));
  // The retry is an ordinary start. Scene one has its image and is skipped, so only the two failed
  // scenes are asked for again, in list order.
  rig.runToEnd();
  const auto retried = rig.stub.requests(kDeepInfraPath);
  ASSERT_EQ(retried.size(), 2);
  EXPECT_EQ(bodyOf(retried[0])["prompt"], "two");
  EXPECT_EQ(bodyOf(retried[1])["prompt"], "three");
  // Success on the second run must also clear the failed ids and the message the first run left.
  EXPECT_TRUE(rig.state->failedSceneIDs().isEmpty());
  EXPECT_FALSE(rig.state->batchError());
  EXPECT_EQ(rig.state->generatedImageURLs().size(), 3);
}

TEST(StoryRun, CancelStopsBeforeTheNextSceneAndANewRunWaitsForTheCancelledOne) {
  const QList<ai::ScenePrompt> scenes = {scene("one", 0, 4), scene("two", 4, 8), scene("three", 8, 12)};
  RunRig rig(scenes);
  // One reply for each scene across both runs, so the script leaves no room for a scene to be
  // drawn twice.
  for (int i = 0; i < 3; ++i) rig.stub.enqueue(kDeepInfraPath, deepInfraImage(pngFixture()));
  // Whenever the step turns idle, the sheet's run must be cancelled or over: an older run's end
  // never turns a newer run's step idle.
  int idleWhileRunning = 0;
  // The handler only counts, since the signal can fire at any point of either run; the total must
  // be zero once both have ended.
  QObject::connect(rig.state.get(), &AIBatchSheetState::isBatchGeneratingChanged, [&] {
    const auto run = rig.currentRun();
    if (!rig.state->isBatchGenerating() && run && !run->isCancelled() && !run->hasEnded()) ++idleWhileRunning;
  });

  // The second scene's turn: cancel (its request still goes out) and start again at once.
  std::shared_ptr<StoryRun> first;
  std::shared_ptr<StoryRun> second;
  QObject::connect(rig.state.get(), &AIBatchSheetState::generatingIndexChanged, [&] {
    // The check on second makes the handler act once. Without it, a later pass over index 1 by the
    // new run would cancel that run too and start a third.
    if (rig.state->generatingIndex() != 1 || second) return;
    first = rig.currentRun();
    rig.runner->cancelBatchGeneration();
    EXPECT_FALSE(rig.state->isBatchGenerating());  // idle at once
    rig.runner->startBatchGeneration();
    second = rig.currentRun();
  });
  rig.runner->startBatchGeneration();
  // second is set inside the handler, so it stays null until scene two's turn and has to be tested
  // before it is asked for its end.
  ASSERT_TRUE(waitUntil([&] { return second && second->hasEnded(); }));
  ASSERT_NE(first, second);
  // Once the second run has ended the first must have too, which shows that the new run waited its
  // turn.
  EXPECT_TRUE(first->hasEnded());

  // The first run kept the image of the scene in flight; the second asked only for the last.
  const auto requests = rig.stub.requests(kDeepInfraPath);
  // Three requests and not four: the second run began while scene two was still in flight, yet it
  // did not ask for it again, because it waited until that image was recorded.
  ASSERT_EQ(requests.size(), 3);
  EXPECT_EQ(bodyOf(requests[0])["prompt"], "one");
  EXPECT_EQ(bodyOf(requests[1])["prompt"], "two");
  EXPECT_EQ(bodyOf(requests[2])["prompt"], "three");
  EXPECT_EQ(rig.state->generatedImageURLs().size(), 3);
  EXPECT_EQ(idleWhileRunning, 0);
  EXPECT_FALSE(rig.state->isBatchGenerating());
  EXPECT_EQ(rig.state->generatingIndex(), 3);

  // Cancelled alone: the scene in flight is still recorded, no further scene is asked for, and
  // the unreached scenes are not counted as failed.
  RunRig alone(scenes);
  for (int i = 0; i < 2; ++i) alone.stub.enqueue(kDeepInfraPath, deepInfraImage(pngFixture()));
  QObject::connect(alone.state.get(), &AIBatchSheetState::generatingIndexChanged, [&] {
    if (alone.state->generatingIndex() == 1) alone.runner->cancelBatchGeneration();
  });
  alone.runner->startBatchGeneration();
  // Fetched right after the start, so this is the run that the handler above cancels.
  const auto run = alone.currentRun();
  ASSERT_TRUE(waitUntil([&] { return run->hasEnded(); }));
  EXPECT_EQ(alone.stub.requests(kDeepInfraPath).size(), 2);
  EXPECT_EQ(alone.state->generatedImageURLs().size(), 2);
  EXPECT_FALSE(alone.state->generatedImageURLs().contains(scenes[2].id));
  // The index still moves to the end after a cancel, though only two of the three scenes were
  // drawn, so it must not be read as a count of images.
  EXPECT_EQ(alone.state->generatingIndex(), 3);
  EXPECT_TRUE(alone.state->failedSceneIDs().isEmpty());
}

TEST(StoryRun, ARunOutlivesItsClosedSheet) {
  const QList<ai::ScenePrompt> scenes = {scene("one", 0, 4), scene("two", 4, 8)};
  RunRig rig(scenes);
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage(pngFixture()));
  // These bytes are no picture, so the second scene fails after the state is gone. That takes the
  // run through reporting a failure with no sheet left to tell.
  rig.stub.enqueue(kDeepInfraPath, deepInfraImage("no image"));
  // The sheet closes during the second scene's turn: its state is gone, the run goes on.
  QObject::connect(rig.state.get(), &AIBatchSheetState::generatingIndexChanged, rig.state.get(), [&] {
    if (rig.state->generatingIndex() != 1) return;
    // The delay of zero puts the reset off until control is back in the event loop. Resetting here
    // would destroy the state in the middle of its own signal.
    QTimer::singleShot(0, [&] {
      // The runner goes first because it was built on a reference to the state.
      rig.runner.reset();
      rig.state.reset();
    });
  });
  rig.runner->startBatchGeneration();
  // The run must be fetched before the state is reset, since currentRun() reads through it. This
  // shared pointer also keeps the run within reach afterwards.
  const auto run = rig.currentRun();
  ASSERT_TRUE(waitUntil([&] { return run->hasEnded(); }));
  // Both requests went out, so closing the sheet did not cut the run short, and only the first
  // answer became a file.
  EXPECT_EQ(rig.stub.requests(kDeepInfraPath).size(), 2);
  EXPECT_EQ(rig.files(), QStringList{QStringLiteral("ai_batch_1700000000_0.png")});
}

}  // namespace story_run_test
}  // namespace tovalen::test
