// The diffusion pipeline on tiny random-weight TorchScript models written by the build: the
// tokenizer, the sampling arithmetic, whole generations and the refusals of models this program
// cannot run.
#include "platform/ml/clip_tokenizer.h"
#include "platform/ml/diffusion_pipeline.h"
#include "platform/ml/diffusion_sampling.h"
#include "support/diffusion_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace tovalen {
namespace {

using ml::ClipTokenizer;
using ml::DiffusionSettings;
using test::tinyDiffusionFixture;

// Shared ground for the pipeline and tokenizer tests. GoogleTest builds a new fixture object for
// each test, so dir_ starts empty every time and its copies go away with it. load is for models
// that must load and loadError for models that must be refused, and both record a test failure
// when the opposite happens.
class DiffusionPipelineTest : public ::testing::Test {
 protected:
  // A copy of the fixture NAME that the test may change, under COPYNAME.
  QString copyOf(const QString& name, const QString& copyName) {
    const QString from = tinyDiffusionFixture(name);
    const QString to = dir_.filePath(copyName);
    // The iterator yields plain files only, at any depth. Folders are not visited themselves, so
    // an empty folder in the fixture would not appear in the copy.
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
      // QFile::copy does not create missing folders, so the target's parent has to exist first.
      QDir().mkpath(QFileInfo(target).absolutePath());
      // QFile::copy refuses to overwrite, so two copies within one test need different values of
      // copyName.
      EXPECT_TRUE(QFile::copy(file, target)) << target.toStdString();
    }
    return to;
  }

  static std::unique_ptr<ml::DiffusionPipeline> load(const QString& folder, bool xl, QString* error = nullptr) {
    QString why;
    auto pipeline = ml::loadDiffusionPipeline(folder, xl, &why);
    // ASSERT_TRUE returns from a void function and cannot be used in a helper with a result. A
    // failed load is therefore recorded here and a null pointer handed back, which the calling
    // test has to check before using it.
    EXPECT_TRUE(pipeline) << why.toStdString();
    if (error) *error = why;
    return pipeline;
  }

  static QString loadError(const QString& folder, bool xl) {
    QString why;
    EXPECT_FALSE(ml::loadDiffusionPipeline(folder, xl, &why));
    return why;
  }

  static QImage generateOne(ml::DiffusionPipeline& pipeline, std::uint32_t seed, int steps = 4) {
    DiffusionSettings settings;
    settings.prompt = "a red cat on the sun";
    settings.negativePrompt = "blurry";
    settings.stepCount = steps;
    settings.seed = seed;
    QString error;
    const QList<QImage> images = pipeline.generate(settings, nullptr, &error);
    EXPECT_EQ(images.size(), 1) << error.toStdString();
    // value(0) gives a null QImage for an empty list, where indexing would be out of range. Two
    // null images compare equal, so a test that compares results should first check the size of
    // one.
    return images.value(0);
  }

  QTemporaryDir dir_;
};

TEST_F(DiffusionPipelineTest, TokenizerSplitsMergesFramesAndPads) {
  const QString folder = tinyDiffusionFixture("base");
  ClipTokenizer tokenizer;
  QString error;
  ASSERT_TRUE(tokenizer.load(folder + "/vocab.json", folder + "/merges.txt", &error)) << error.toStdString();
  // Padding uses the bare "!" token, which differs from "!</w>", the token of an exclamation mark
  // written in a prompt. The expected lists below can thus tell padding from text.
  const std::int64_t pad = tokenizer.idOf("!");
  auto id = [&](const char* token) { return tokenizer.idOf(QString::fromUtf8(token)); };
  struct Case {
    QString text;
    std::vector<std::int64_t> expected;  // between the start and end tokens
  };
  // The cases cover trimming and lower-casing, punctuation split from words, and merges that
  // depend on the end of a word. "cats" does not contain "cat</w>", because its t is not the last
  // letter, so it stays "ca", "t", "s</w>". Digits become separate words, each with its own end
  // mark.
  const std::vector<Case> cases = {
      {"  The   CAT ", {id("the</w>"), id("cat</w>")}},
      {"red dog's sun!", {id("red</w>"), id("dog</w>"), id("'"), id("s</w>"), id("sun</w>"), id("!</w>")}},
      {"cats 42", {id("ca"), id("t"), id("s</w>"), id("4</w>"), id("2</w>")}},
      // é is two bytes, each its own symbol of the byte alphabet.
      {"é", {id("Ã"), id("©</w>")}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::int64_t> ids = tokenizer.encode(c.text, pad);
    ASSERT_EQ(ids.size(), 77u);
    // The expected frame is the start token, the text, the end token, then padding up to 77. The
    // empty prompt gives start, end and 75 pads.
    std::vector<std::int64_t> expected{tokenizer.startId()};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.push_back(tokenizer.endId());
    expected.resize(77, pad);
    EXPECT_EQ(ids, expected) << c.text.toStdString();
  }
  // A long prompt keeps 75 text tokens and still ends with the end token.
  const std::vector<std::int64_t> longIds = tokenizer.encode(QString("cat ").repeated(100), pad);
  ASSERT_EQ(longIds.size(), 77u);
  // Of the 77 places the start and end tokens take two, so 75 of the 100 words fit: indices 1 to
  // 75 hold "cat</w>" and index 76 the end token.
  EXPECT_EQ(longIds[75], id("cat</w>"));
  EXPECT_EQ(longIds[76], tokenizer.endId());
}

TEST_F(DiffusionPipelineTest, TokenizerRefusesBrokenFiles) {
  const QString folder = copyOf("base", "tok");
  ClipTokenizer tokenizer;
  QString error;
  EXPECT_FALSE(tokenizer.load(folder + "/none.json", folder + "/merges.txt", &error));
  QFile merges(folder + "/bad-merges.txt");
  ASSERT_TRUE(merges.open(QIODevice::WriteOnly));
  merges.write("#version: 0.2\nt h\nonlyone\n");
  // Closing flushes the buffered bytes; without it the tokenizer could read an incomplete file.
  merges.close();
  EXPECT_FALSE(tokenizer.load(folder + "/vocab.json", folder + "/bad-merges.txt", &error));
  EXPECT_TRUE(error.contains("Line 3")) << error.toStdString();
  QFile vocab(folder + "/no-specials.json");
  ASSERT_TRUE(vocab.open(QIODevice::WriteOnly));
  // Valid JSON, but with no entry for the start and end tokens that frame every encoded prompt.
  vocab.write(R"({"a</w>": 0})");
  vocab.close();
  EXPECT_FALSE(tokenizer.load(folder + "/no-specials.json", folder + "/merges.txt", &error));
}

TEST(DiffusionSampling, NoiseIsFixedBySeedAlone) {
  ml::DiffusionNoise a(42), b(42), c(43);
  const std::vector<float> first = a.next(20000);
  EXPECT_EQ(first, b.next(20000));
  EXPECT_NE(first, c.next(20000));
  // Pinned values (worked out by hand from the generator's definition): a change of generator or transform changes every user's seeds.
  ml::DiffusionNoise pinned(42);
  // A new generator is needed here because a has already moved on by 20000 values; the pinned
  // numbers are the first three of the sequence for seed 42.
  const std::vector<float> head = pinned.next(3);
  EXPECT_NEAR(head[0], 0.404026f, 1e-5);
  EXPECT_NEAR(head[1], -1.341967f, 1e-5);
  EXPECT_NEAR(head[2], 0.129131f, 1e-5);
  const double mean = std::accumulate(first.begin(), first.end(), 0.0) / first.size();
  double var = 0;
  for (float x : first) var += (x - mean) * (x - mean);
  var /= first.size();
  // For 20000 independent standard normal values the mean has a standard error of about 0.007 and
  // the variance one of about 0.01. The bounds are some four and five times that, wide enough for
  // a sound generator and narrow enough to catch a wrong scale.
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(var, 1.0, 0.05);
}

TEST(DiffusionSampling, DdimStepMovesAnExactPredictionAlongTheSchedule) {
  for (bool velocity : {false, true}) {
    ml::NoiseSchedule schedule;
    schedule.predictsVelocity = velocity;
    const ml::DdimScheduler scheduler(schedule, 4);
    // Four steps over 1000 timesteps are 250 apart, offset by one and run from noisy to clear: 3 *
    // 250 + 1 = 751 down to 0 * 250 + 1 = 1.
    EXPECT_EQ(scheduler.timesteps(), (std::vector<int>{751, 501, 251, 1}));
    // Cumulative alphas as the schedule defines them.
    std::vector<double> alphas;
    double product = 1;
    for (int i = 0; i < 1000; ++i) {
      // The square root of beta, not beta itself, runs linearly from the first value to the last.
      // Entry t of alphas is the product of 1 - beta over 0 to t inclusive, so alphas[0] is 1 -
      // 0.00085 = 0.99915.
      const double root = std::sqrt(0.00085) + i / 999.0 * (std::sqrt(0.012) - std::sqrt(0.00085));
      product *= 1 - root * root;
      alphas.push_back(product);
    }
    const float x0 = 0.8f, eps = -0.3f;
    for (int step = 0; step < 4; ++step) {
      const int t = scheduler.timesteps()[step];
      const double a = alphas[t];
      // Each step lands 250 timesteps lower, as from 251 to 1. The last would go from 1 to -249,
      // so it ends on alphas[0] instead, and the result keeps a trace of noise rather than
      // becoming exactly x0.
      const double aPrev = t - 250 >= 0 ? alphas[t - 250] : alphas[0];
      // The sample is mixed from a known picture value and a known noise value. With an exact
      // prediction the step must return the same two values mixed at the previous timestep's
      // alpha, which gives a closed form to compare with.
      std::vector<float> x{float(std::sqrt(a) * x0 + std::sqrt(1 - a) * eps)};
      // The velocity form carries the same information as the noise, turned by the schedule's
      // angle, so both kinds of model must arrive at the same sample.
      const float prediction = velocity ? float(std::sqrt(a) * eps - std::sqrt(1 - a) * x0) : eps;
      scheduler.step(step, {prediction}, &x);
      EXPECT_NEAR(x[0], std::sqrt(aPrev) * x0 + std::sqrt(1 - aPrev) * eps, 1e-5) << "step " << step << " v " << velocity;
    }
  }
  // The first array is the base and the second is what guidance pulls towards: 1 + 7.5 * (3 - 1) =
  // 16 and 2 + 7.5 * (0 - 2) = -13. Swapped arguments would give other numbers.
  const std::vector<float> guided = ml::guidedPrediction(std::vector<float>{1, 2}.data(), std::vector<float>{3, 0}.data(), 2, 7.5f);
  EXPECT_EQ(guided, (std::vector<float>{16, -13}));
}

TEST_F(DiffusionPipelineTest, SameSeedSamePixelsOtherSeedOtherPixels) {
  const QString folder = tinyDiffusionFixture("base");
  auto pipeline = load(folder, false);
  ASSERT_TRUE(pipeline);
  EXPECT_FALSE(pipeline->isXL());
  const QImage first = generateOne(*pipeline, 42);
  ASSERT_EQ(first.size(), QSize(64, 64));
  // Not one flat colour: the decoder drew the latent.
  EXPECT_NE(first.pixel(0, 0), first.pixel(63, 63));
  // A second run on the same pipeline shows that no noise state carries over from one generation
  // to the next; the reloaded pipeline below shows that loading adds no randomness either.
  EXPECT_EQ(generateOne(*pipeline, 42), first);
  auto reloaded = load(folder, false);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(generateOne(*reloaded, 42), first);
  EXPECT_NE(generateOne(*pipeline, 43), first);
}

TEST_F(DiffusionPipelineTest, ProgressCountsStepsAndFalseStopsBetweenSteps) {
  auto pipeline = load(tinyDiffusionFixture("base"), false);
  ASSERT_TRUE(pipeline);
  DiffusionSettings settings;
  settings.prompt = "a dog";
  settings.stepCount = 4;
  settings.seed = 42;
  std::vector<std::pair<int, int>> reports;
  // The text is a marker: finding error empty afterwards proves that generate cleared it, not
  // merely that it left it alone.
  QString error = "untouched";
  QList<QImage> images = pipeline->generate(settings, [&](int step, int total) {
    reports.emplace_back(step, total);
    return true;
  }, &error);
  EXPECT_EQ(images.size(), 1);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

  reports.clear();
  error = "untouched";
  images = pipeline->generate(settings, [&](int step, int total) {
    reports.emplace_back(step, total);
    // Step 1 answers true and step 2 false, so exactly two of the four steps are reported and no
    // image comes back.
    return step < 2;
  }, &error);
  EXPECT_TRUE(images.isEmpty());
  EXPECT_TRUE(error.isEmpty()) << "a stop is not a failure";
  EXPECT_EQ(reports.size(), 2u);

  // Settings the pipeline cannot honour fail with a reason.
  for (auto [steps, count, guidance] : {std::tuple{0, 1, 7.5f}, std::tuple{1001, 1, 7.5f}, std::tuple{2, 0, 7.5f},
                                        std::tuple{2, 1, std::nanf("")}}) {
    // Each tuple spoils one setting and keeps the others usable: no steps, 1001 steps, no images,
    // and a guidance scale that is not a number.
    settings.stepCount = steps;
    settings.imageCount = count;
    settings.guidanceScale = guidance;
    // Cleared for every case, since a message left from the previous one would satisfy the check
    // below.
    error.clear();
    EXPECT_TRUE(pipeline->generate(settings, nullptr, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty()) << steps << " " << count;
  }
}

TEST_F(DiffusionPipelineTest, ModelVariantsGenerate) {
  // The larger family (two encoders, pooled states and size conditioning), a network that takes
  // one prompt per call, and one that predicts velocity.
  for (const char* name : {"xl", "base-single", "base-velocity"}) {
    // The comparison goes through QLatin1String because == on two char pointers would compare
    // addresses, not text.
    const bool xl = QLatin1String(name) == QLatin1String("xl");
    auto pipeline = load(tinyDiffusionFixture(name), xl);
    ASSERT_TRUE(pipeline) << name;
    EXPECT_EQ(pipeline->isXL(), xl);
    DiffusionSettings settings;
    settings.prompt = "the sun";
    settings.stepCount = 3;
    settings.imageCount = 2;
    QString error;
    const QList<QImage> images = pipeline->generate(settings, nullptr, &error);
    ASSERT_EQ(images.size(), 2) << name << ": " << error.toStdString();
    EXPECT_EQ(images[0].size(), QSize(64, 64));
    EXPECT_NE(images[0], images[1]) << "each image has its own noise";
  }
}

TEST_F(DiffusionPipelineTest, CoreMLModelsAreRefusedClearly) {
  for (bool xl : {false, true}) {
    const QString error = loadError(tinyDiffusionFixture(xl ? "xl-coreml" : "base-coreml"), xl);
    EXPECT_TRUE(error.contains("not supported on this system")) << error.toStdString();
    // The message has to open with the name of the network that was refused, which is the first
    // text encoder in both families.
    EXPECT_TRUE(error.startsWith("TextEncoder.mlmodelc")) << error.toStdString();
  }
}

TEST_F(DiffusionPipelineTest, BrokenModelsAreRefusedWithTheirReason) {
  auto rewrite = [](const QString& path, const std::function<void(QJsonObject&)>& change) {
    QFile file(path);
    // A failed ASSERT in this lambda leaves only the lambda, not the test. The descriptor then
    // stays undamaged and the case goes on to fail at loadError as well.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    change(o);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(o).toJson());
  };
  // The name also serves as the folder of the case's copy, so it must be unique in the list.
  struct Case {
    const char* name;
    std::function<void(const QString& folder)> damage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no-unet", [](const QString& f) { QDir(f + "/Unet.mlmodelc").removeRecursively(); }, "Unet.mlmodelc is missing"},
      {"no-merges", [](const QString& f) { QFile::remove(f + "/merges.txt"); }, "merges.txt"},
      {"garbage-net",
       [](const QString& f) {
         QFile file(f + "/VAEDecoder.mlmodelc/model.pt");
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         file.write("not a TorchScript archive");
       },
       "The network in VAEDecoder.mlmodelc cannot be loaded"},
      {"wrong-role",
       [&](const QString& f) { rewrite(f + "/Unet.mlmodelc/descriptor.json", [](QJsonObject& o) { o["role"] = "vae_decoder"; }); },
       "where a unet network belongs"},
      {"model-outside",
       [&](const QString& f) { rewrite(f + "/Unet.mlmodelc/descriptor.json", [](QJsonObject& o) { o["model"] = "../x.pt"; }); },
       "outside its folder"},
      {"not-ours",
       [&](const QString& f) { rewrite(f + "/Unet.mlmodelc/descriptor.json", [](QJsonObject& o) { o["format"] = "coreml"; }); },
       "is not a TorchScript model descriptor"},
      {"context-width",
       [&](const QString& f) {
         // Only the text encoder's declared output changes, yet the message names the Unet,
         // because the fault shows when the Unet's declared inputs are held against what the
         // encoder delivers.
         rewrite(f + "/TextEncoder.mlmodelc/descriptor.json", [](QJsonObject& o) {
           o["outputs"] = QJsonDocument::fromJson(R"([{"name": "h", "shape": [1, 77, 24]}])").array();
         });
       },
       "Unet.mlmodelc does not fit this model"},
      {"huge-image",
       [&](const QString& f) {
         // One side over the limit is enough: 8192 exceeds 4096 although the other side is only 8.
         rewrite(f + "/VAEDecoder.mlmodelc/descriptor.json", [](QJsonObject& o) {
           o["outputs"] = QJsonDocument::fromJson(R"([{"name": "image", "shape": [1, 3, 8192, 8]}])").array();
         });
       },
       "at most 4096 x 4096"},
  };
  for (const Case& c : cases) {
    // Every case starts from an untouched copy, so the damage of one cannot cause the refusal
    // expected of another.
    const QString folder = copyOf("base", c.name);
    c.damage(folder);
    const QString error = loadError(folder, false);
    EXPECT_TRUE(error.contains(c.message)) << c.name << ": " << error.toStdString();
  }
  // A base model is not the larger family.
  EXPECT_TRUE(loadError(tinyDiffusionFixture("base"), true).contains("TextEncoder2.mlmodelc is missing"));
}

TEST_F(DiffusionPipelineTest, DescriptorThatLiesAboutShapesFailsTheRunNotTheProgram) {
  const QString folder = copyOf("base", "liar");
  // The decoder's network draws 64 x 64; a descriptor claiming 32 x 32 is caught when it runs.
  QFile file(folder + "/VAEDecoder.mlmodelc/descriptor.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // This changes every "64" in the descriptor's text, wherever it stands; the network file itself
  // is left as it was.
  text.replace("64", "32");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  auto pipeline = load(folder, false);
  // Loading must succeed, because the descriptor is consistent in itself. The mismatch comes to
  // light only when generate gets the decoder's real output.
  ASSERT_TRUE(pipeline);
  DiffusionSettings settings;
  settings.stepCount = 1;
  QString error;
  EXPECT_TRUE(pipeline->generate(settings, nullptr, &error).isEmpty());
  EXPECT_TRUE(error.contains("image decoder")) << error.toStdString();
}

}  // namespace
}  // namespace tovalen
