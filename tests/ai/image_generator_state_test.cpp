// The generator's state machine on a fake pipeline: loading with its one retry, generation with
// progress, cancellation and replacement, and unloading while a generation runs.
#include "ai/image_generator_service.h"
#include "ai/model_files.h"
#include "image_generator_support.h"
#include "support/log_capture.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tovalen::test {
namespace {

// What the fake pipelines of one test share: a gate the test opens step by step, and a record of
// what ran.
struct Stage {
  // Held for the step count and the run counters, which a running generation changes while the
  // test thread adds steps. The tests set ignoreStop, failWith and images without it, before they
  // start the generation that reads them.
  std::mutex mutex;
  std::condition_variable changed;
  // Steps belong to no particular run: they add up until some run takes them, so a test may allow
  // them before or after the generation asks.
  int stepsAllowed = 0;       ///< steps a generation may still take
  bool ignoreStop = false;    ///< go on (and return images) when told to stop
  QString failWith;           ///< a generation fails with this text
  QList<QImage> images;       ///< what a generation returns
  int running = 0;
  // The highest value running has reached; it stays at 1 as long as no two generations overlap.
  int mostAtOnce = 0;
  int started = 0;
  int ended = 0;
  std::vector<uint32_t> seeds;
  std::atomic<int> alive{0};  ///< pipelines not yet destroyed

  void allow(int steps) {
    std::lock_guard lock(mutex);
    stepsAllowed += steps;
    changed.notify_all();
  }
  // Waits (bounded) until a step is allowed; false when none came.
  bool takeStep() {
    // A step allowed earlier is taken at once, because the condition is checked before waiting.
    // The time limit keeps a test that allows too few steps from hanging.
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [this] { return stepsAllowed > 0; })) return false;
    --stepsAllowed;
    return true;
  }
};

// Runs no model: each step costs one from the stage, so the test decides how far a generation
// gets. It holds the stage by reference, so the stage must outlive every pipeline.
class FakePipeline : public ml::DiffusionPipeline {
 public:
  // Counted here and in the destructor, so alive shows when the service has really let go of a
  // pipeline, whichever thread destroys it.
  FakePipeline(Stage& stage, bool xl) : stage_(stage), xl_(xl) { ++stage_.alive; }
  ~FakePipeline() override { --stage_.alive; }
  bool isXL() const override { return xl_; }
  QList<QImage> generate(const ml::DiffusionSettings& settings, const ml::DiffusionProgress& progress, QString* error) override {
    {
      // The lock ends with this block: takeStep() locks the same mutex, which is not recursive, so
      // holding it through the loop would deadlock.
      std::lock_guard lock(stage_.mutex);
      ++stage_.started;
      // Raises running first and then compares: a run entering while another is still inside makes
      // running 2, and mostAtOnce keeps that 2 after both have ended.
      stage_.mostAtOnce = std::max(stage_.mostAtOnce, ++stage_.running);
      stage_.seeds.push_back(settings.seed);
    }
    bool stopped = false;
    for (int step = 1; step <= settings.stepCount; ++step) {
      if (!stage_.takeStep()) break;
      // The step is reported even when stops are ignored, since progress() is called first. A
      // false answer asks to stop, and it is seen only after a step was taken, so a cancelled run
      // needs one more allowed step to notice.
      if (!progress(step, settings.stepCount) && !stage_.ignoreStop) {
        stopped = true;
        break;
      }
    }
    std::lock_guard lock(stage_.mutex);
    --stage_.running;
    ++stage_.ended;
    stage_.changed.notify_all();
    // A stopped run returns no images and leaves the error text untouched, even if failWith is
    // set.
    if (stopped) return {};
    if (!stage_.failWith.isEmpty()) {
      *error = stage_.failWith;
      return {};
    }
    return stage_.images;
  }

 private:
  Stage& stage_;
  bool xl_;
};

QImage solid(QRgb colour) {
  // fill() with a number stores it as the raw pixel of this format, not as an ARGB colour. Compare
  // with the pixel of another solid() image, as the tests do, and not with the number itself.
  QImage image(8, 8, QImage::Format_RGBA8888);
  image.fill(colour);
  return image;
}

class ImageGeneratorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // The null image in the middle must be dropped by the service: of three returned, two are
    // kept.
    stage.images = {solid(0xff0000ff), QImage(), solid(0xff00ff00)};
    Service::Services s;
    s.modelsFolder = root.path() + "/SDModels";
    s.cacheFolder = root.path() + "/ModelCache";
    // A fixed draw, so that a test can recognise the seed used when the configuration asks for
    // seed 0.
    s.randomSeed = [] { return 777u; };
    // Stands in for the real loader. Each call is counted and uses up one queued failure; with the
    // queue empty it succeeds. One queued text thus fails the first attempt alone, two fail the
    // retry as well.
    s.loadPipeline = [this](const QString&, bool xl, QString* error) -> std::unique_ptr<ml::DiffusionPipeline> {
      std::lock_guard lock(loadsMutex);
      ++loads;
      if (!loadFailures.empty()) {
        *error = loadFailures.front();
        loadFailures.pop_front();
        return nullptr;
      }
      return std::make_unique<FakePipeline>(stage, xl);
    };
    service = std::make_unique<Service>(s);
    makeDownloadedModel(service->variantFolder(Variant::sd21Base));
    makeDownloadedModel(service->variantFolder(Variant::sdxlBase));
  }

  // Waits for the load to report back; an empty result means success, so EXPECT_FALSE(load(...))
  // expects the model to load.
  std::optional<MediaError> load(Variant variant) {
    Outcome outcome;
    service->loadModel(variant, outcome.callback());
    EXPECT_TRUE(outcome.wait());
    return outcome.error;
  }

  Service::GenerationConfig config(int steps = 3, uint32_t seed = 42) {
    Service::GenerationConfig c;
    c.prompt = "a lighthouse";
    c.stepCount = steps;
    c.seed = seed;
    return c;
  }

  bool waitForState(const State& state) { return waitUntil([&] { return service->state() == state; }); }
  // Not the same as waiting for a state: after a cancel or an unload the state is idle while the
  // pipeline is still working through its steps.
  bool waitForRunsToEnd() { return waitUntil([&] { return !service->isGenerationRunning(); }); }

  QTemporaryDir root;
  Stage stage;
  std::mutex loadsMutex;
  int loads = 0;
  std::deque<QString> loadFailures;
  // Declared last so that it is destroyed first: its loader uses the mutex, counter and queue
  // above, and its pipelines refer to stage.
  std::unique_ptr<Service> service;
};

TEST_F(ImageGeneratorStateTest, LoadOfAMissingOrLoadedModelLeavesTheStateAlone) {
  QDir(service->variantFolder(Variant::sdxlBase)).removeRecursively();
  StateLog states(*service);
  std::optional<MediaError> error = load(Variant::sdxlBase);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "ImageGenerator");
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->description, "Model not downloaded yet.");
  EXPECT_TRUE(states.states.empty());

  LogCapture log;
  EXPECT_FALSE(load(Variant::sd21Base));
  EXPECT_EQ(states.states, (std::vector<State>{State::loadingModel(), State::idle()}));
  EXPECT_TRUE(log.lines().contains("✅ ImageGenerator: Pipeline loaded (sd21-base-compiled)"));

  // The loaded variant again: at once, even over a finished generation's state.
  service->generate(config());
  stage.allow(3);
  ASSERT_TRUE(waitForState(State::finished()));
  states.states.clear();
  EXPECT_FALSE(load(Variant::sd21Base));
  EXPECT_TRUE(states.states.empty());
  // Neither the missing model nor the repeated load reached the loader.
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(load(Variant::sdxlBase));
  EXPECT_EQ(service->loadedModelVariant(), Variant::sd21Base);
}

TEST_F(ImageGeneratorStateTest, AFailedLoadIsRetriedOnceAfterTheCacheIsCleared) {
  struct Case {
    const char* name;
    bool cacheExists;
  };
  for (const Case c : {Case{"with a cache", true}, Case{"without a cache", false}}) {
    SCOPED_TRACE(c.name);
    // Without this the second case would find the variant loaded and return at once, with no
    // attempt to fail.
    service->unloadModel();
    if (c.cacheExists) writeFile(service->compiledModelCacheFolder() + "/graph.bin", "cached");
    loadFailures = {"first try"};
    LogCapture log;
    StateLog states(*service);
    EXPECT_FALSE(load(Variant::sd21Base));
    // One loadingModel for each attempt: the first takes the queued failure, the second finds the
    // queue empty and succeeds.
    EXPECT_EQ(states.states, (std::vector<State>{State::loadingModel(), State::loadingModel(), State::idle()}));
    EXPECT_TRUE(log.lines().contains("⚠️ ImageGenerator: Pipeline load attempt 1 failed: first try"));
    EXPECT_TRUE(log.lines().contains("✅ ImageGenerator: Pipeline loaded on retry after cache clear (sd21-base-compiled)"));
    EXPECT_EQ(log.startingWith("🧹 ImageGenerator: Cleared Core ML cache at ").size(), c.cacheExists ? 1 : 0);
    EXPECT_FALSE(QFileInfo::exists(service->compiledModelCacheFolder()));
    EXPECT_TRUE(service->isModelLoaded());
  }
}

TEST_F(ImageGeneratorStateTest, TwoFailedAttemptsKeepThePreviousPipeline) {
  ASSERT_FALSE(load(Variant::sd21Base));
  // One text for each attempt. The caller gets the second as it is, while the state puts its own
  // words before it.
  loadFailures = {"first", "Model format not supported on this system"};
  const std::optional<MediaError> error = load(Variant::sdxlBase);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "Model format not supported on this system");
  EXPECT_EQ(service->state(), State::error("Failed to load model after clearing cache: Model format not supported on this system"));
  EXPECT_TRUE(service->isModelLoaded());
  EXPECT_EQ(service->loadedModelVariant(), Variant::sd21Base);
}

TEST_F(ImageGeneratorStateTest, OnlyRecordedFilesWithTheirDigestsAreLoaded) {
  const QString folder = service->variantFolder(Variant::sd21Base);
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"changed file", [&] { writeFile(folder + "/Unet.mlmodelc/model.pt", "weights of Unet.mlmodelc/model.XX"); }},
      {"added file", [&] { writeFile(folder + "/Unet.mlmodelc/extra.pt", "code"); }},
      {"no record", [&] { QFile::remove(folder + "/" + ai::kDownloadRecordName); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeDownloadedModel(folder);
    // Takes away what the "added file" case left behind, so that the next case is refused for its
    // own damage.
    QFile::remove(folder + "/Unet.mlmodelc/extra.pt");
    c.damage();
    Outcome outcome;
    service->loadModel(Variant::sd21Base, outcome.callback());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    // Refused before the loader is called: damaged files never reach a pipeline.
    EXPECT_EQ(loads, 0);
    EXPECT_FALSE(service->isModelLoaded());
  }
}

TEST_F(ImageGeneratorStateTest, GenerationReportsEachStepAndKeepsOnlyRealImages) {
  service->generate(config());
  ASSERT_TRUE(waitForState(State::error("Pipeline not loaded. Download and load a model first.")));

  ASSERT_FALSE(load(Variant::sd21Base));
  LogCapture log;
  StateLog states(*service);
  service->generate(config(3, 42));
  stage.allow(3);
  ASSERT_TRUE(waitForState(State::finished()));
  EXPECT_EQ(states.states, (std::vector<State>{State::generating(0, 3), State::generating(1, 3), State::generating(2, 3),
                                                State::generating(3, 3), State::finished()}));
  ASSERT_EQ(service->generatedImages().size(), 2);
  // Index 1 is the third image of the stage, moved up because the null one before it was dropped.
  EXPECT_EQ(service->generatedImages()[1].pixel(0, 0), solid(0xff00ff00).pixel(0, 0));
  EXPECT_TRUE(log.lines().contains("✅ ImageGenerator: Generated 2 image(s)"));

  // Seed 0 draws one; any other passes unchanged.
  service->generate(config(1, 0));
  stage.allow(1);
  ASSERT_TRUE(waitForRunsToEnd());
  // Two seeds for three calls: the first generate() had no pipeline to run on. 42 passed through,
  // and 0 became the 777 of the fixture.
  EXPECT_EQ(stage.seeds, (std::vector<uint32_t>{42, 777}));

  stage.failWith = "out of memory";
  service->generate(config(1));
  stage.allow(1);
  ASSERT_TRUE(waitForState(State::error("out of memory")));
  EXPECT_EQ(log.startingWith("❌ ImageGenerator: ").size(), 1);
}

TEST_F(ImageGeneratorStateTest, GenerationForAnotherModelLoadsItFirst) {
  ASSERT_FALSE(load(Variant::sd21Base));
  service->setSelectedModel(Variant::sdxlBase);
  StateLog states(*service);
  service->generate(config(1));
  stage.allow(1);
  ASSERT_TRUE(waitForState(State::finished()));
  // The load goes through the same states as one asked for directly, including idle, before the
  // first generating state.
  EXPECT_EQ(states.states, (std::vector<State>{State::loadingModel(), State::idle(), State::generating(0, 1),
                                                State::generating(1, 1), State::finished()}));
  EXPECT_EQ(service->loadedModelVariant(), Variant::sdxlBase);
}

TEST_F(ImageGeneratorStateTest, CancelledGenerationDropsItsImagesAndStaysIdle) {
  ASSERT_FALSE(load(Variant::sd21Base));
  stage.ignoreStop = true;  // the pipeline goes on and returns its images all the same
  service->generate(config(3));
  // One step now and two after the cancel make the full three, so the run reaches its end and
  // hands over images that the service has to discard.
  stage.allow(1);
  ASSERT_TRUE(waitForState(State::generating(1, 3)));
  StateLog states(*service);
  service->cancelGeneration();
  EXPECT_EQ(service->state(), State::idle());
  stage.allow(2);
  ASSERT_TRUE(waitForRunsToEnd());
  EXPECT_EQ(states.states, (std::vector<State>{State::idle()}));  // late reports change nothing
  EXPECT_TRUE(service->generatedImages().isEmpty());
}

TEST_F(ImageGeneratorStateTest, ANewGenerationStartsAfterTheReplacedOneStopped) {
  ASSERT_FALSE(load(Variant::sd21Base));
  service->generate(config(5));
  stage.allow(1);
  ASSERT_TRUE(waitForState(State::generating(1, 5)));
  service->generate(config(2, 9));
  stage.allow(3);  // one ends the replaced run at its next step, two make the new one
  ASSERT_TRUE(waitForState(State::finished()));
  ASSERT_TRUE(waitForRunsToEnd());
  // Had the new run started beside the old one, this would be 2, and both would have drawn on the
  // same allowed steps.
  EXPECT_EQ(stage.mostAtOnce, 1);
  EXPECT_EQ(stage.started, 2);
  EXPECT_EQ(service->generatedImages().size(), 2);
  EXPECT_EQ(service->state(), State::finished());
}

TEST_F(ImageGeneratorStateTest, UnloadDuringAGenerationFreesThePipelineOnlyWhenItEnds) {
  ASSERT_FALSE(load(Variant::sd21Base));
  service->generate(config(2));
  stage.allow(1);
  ASSERT_TRUE(waitForState(State::generating(1, 2)));
  service->unloadModel();
  EXPECT_EQ(service->state(), State::idle());
  EXPECT_FALSE(service->isModelLoaded());
  // The running generation still holds the pipeline, though the service already says that nothing
  // is loaded.
  EXPECT_EQ(stage.alive.load(), 1);
  stage.allow(1);
  ASSERT_TRUE(waitForRunsToEnd());
  // Polled, because the last hold on the pipeline may be released slightly after the run is
  // reported as ended.
  EXPECT_TRUE(waitUntil([&] { return stage.alive.load() == 0; }));
  // Unloading does not cancel: the run completes its second step and its result still counts, so
  // the state goes from idle to finished.
  EXPECT_EQ(service->state(), State::finished());

  // Nothing loaded: unload still says idle.
  service->unloadModel();
  EXPECT_EQ(service->state(), State::idle());
}

}  // namespace
}  // namespace tovalen::test
