// The image generator end to end on tiny random-weight models that the build writes: downloaded
// from the local HTTP stub as the model hub serves them, loaded through libtorch and run. A
// program of its own, kept out of the thread-checked programs: libtorch's OpenMP workers are not
// instrumented.
#include "ai/image_generator_service.h"
#include "image_generator_support.h"
#include "support/diffusion_fixtures.h"
#include "support/http_stub.h"

#include <QSettings>
#include <QTemporaryDir>

namespace tovalen::test {
namespace {

class ImageGeneratorModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    QSettings().setValue("hosts/modelHub", stub.url().toString());
    Service::Services s;
    s.modelsFolder = root.path() + "/SDModels";
    s.cacheFolder = root.path() + "/cache";
    service = std::make_unique<Service>(s);
  }
  void TearDown() override {
    service.reset();
    QSettings().remove("hosts/modelHub");
  }

  std::optional<MediaError> downloadAndLoad(Variant variant) {
    Outcome downloaded;
    service->downloadModel(variant, downloaded.callback());
    EXPECT_TRUE(downloaded.wait());
    if (downloaded.error) return downloaded.error;
    Outcome loaded;
    service->loadModel(variant, loaded.callback());
    EXPECT_TRUE(loaded.wait());
    return loaded.error;
  }

  // The images of one generation of 4 steps with SEED.
  QList<QImage> generate(uint32_t seed) {
    Service::GenerationConfig config;
    config.prompt = "a red cat on the sun";
    config.negativePrompt = "blurry";
    config.stepCount = 4;
    config.seed = seed;
    StateLog states(*service);
    service->generate(config);
    EXPECT_TRUE(waitUntil([&states] {
      return !states.states.empty() && (states.states.back().kind == State::Kind::finished ||
                                        states.states.back().kind == State::Kind::error);
    }, 120'000));
    EXPECT_EQ(service->state(), State::finished()) << service->state().message.toStdString();
    return service->generatedImages();
  }

  QTemporaryDir root;
  HttpStub stub;
  std::unique_ptr<Service> service;
};

TEST_F(ImageGeneratorModelTest, PerFileModelFromTheHubGeneratesTheSameImageForTheSameSeed) {
  serveRepositoryTree(stub, tinyDiffusionFixture("repository-base"));
  const std::optional<MediaError> error = downloadAndLoad(Variant::sd21Base);
  ASSERT_FALSE(error) << error->description.toStdString();
  const QList<QImage> first = generate(42);
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0].size(), QSize(64, 64));
  const QList<QImage> again = generate(42);
  ASSERT_EQ(again.size(), 1);
  EXPECT_EQ(again[0], first[0]);
  const QList<QImage> other = generate(43);
  ASSERT_EQ(other.size(), 1);
  EXPECT_NE(other[0], first[0]);
}

TEST_F(ImageGeneratorModelTest, ArchiveModelFromTheHubGenerates) {
  stub.setDefault("/apple/coreml-stable-diffusion-xl-base/resolve/main/coreml-stable-diffusion-xl-base_original_compiled.zip",
                  reply(200, fileBytes(tinyDiffusionFixture("archive-xl.zip"))));
  const std::optional<MediaError> error = downloadAndLoad(Variant::sdxlBase);
  ASSERT_FALSE(error) << error->description.toStdString();
  service->setSelectedModel(Variant::sdxlBase);
  const QList<QImage> images = generate(42);
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0].size(), QSize(64, 64));
}

// A repository of Core ML models (the hub's default ones) is known for what it is before any of
// its files is fetched: nothing is downloaded to be refused at loading.
TEST_F(ImageGeneratorModelTest, CoreMLRepositoryIsRefusedBeforeAnythingIsDownloaded) {
  serveRepositoryTree(stub, tinyDiffusionFixture("repository-base-coreml"));
  const std::optional<MediaError> error = downloadAndLoad(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::ModelNotRunnable);
  EXPECT_TRUE(error->description.contains("Core ML models do not run on this system")) << error->description.toStdString();
  for (const HttpStub::Request& r : stub.requests()) EXPECT_FALSE(r.path.contains("/resolve/")) << r.path.constData();
  EXPECT_FALSE(service->isModelDownloaded(Variant::sd21Base));
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Service::RepositoryStatus::Kind::notRunnable);
}

}  // namespace
}  // namespace tovalen::test
