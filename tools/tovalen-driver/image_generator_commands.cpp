// The on-device image generator's commands, as its windows run them: one generator for the
// script, its models in the program's models folder, the hub's host and repositories from the
// settings ("hosts/modelHub", group "imageGenerator").
//
//   download-model VARIANT        downloads the model (VARIANT: "sd21Base", "sdxlBase" or the
//                                 picker's name); a failure sets the state as the windows do
//   load-model VARIANT            selects and loads it
//   generate PROMPT NEGATIVE STEPS GUIDANCE SEED OUT.png
//                                 generates one image, waits for the run to end and writes the
//                                 first image to OUT.png
//   cancel-generation             cancels the generation
//   unload-model                  lets go of the loaded model
//
// Every change of the generator's state is one JSON line: {"state": {"case": NAME[, "progress":
// F][, "step": N, "totalSteps": N][, "message": TEXT]}}; then {"result": ...} or
// {"error": {"domain", "code", "description"}}. An error is an answer, not a failure of the script.
#include "driver.h"

#include "ai/image_generator_service.h"

#include <QCoreApplication>
#include <QImage>

namespace {

using namespace tovalen;
using namespace tovalen::driver;
using ai::ImageGeneratorService;
using State = ImageGeneratorService::GeneratorState;

nlohmann::ordered_json generatorStateJson(const State& state) {
  nlohmann::ordered_json s;
  s["case"] = state.caseName().toStdString();
  if (state.kind == State::Kind::downloadingModel) s["progress"] = state.progress;
  if (state.kind == State::Kind::generating) {
    s["step"] = state.step;
    s["totalSteps"] = state.totalSteps;
  }
  if (state.kind == State::Kind::error) s["message"] = state.message.toStdString();
  return {{"state", s}};
}

nlohmann::ordered_json generatorErrorAnswer(const MediaError& error) {
  nlohmann::ordered_json e;
  e["domain"] = error.domain.toStdString();
  e["code"] = error.code;
  e["description"] = error.description.toStdString();
  return {{"error", e}};
}

ImageGeneratorService& sharedImageGenerator() {
  static ImageGeneratorService* service = [] {
    auto* s = new ImageGeneratorService(QCoreApplication::instance());
    QObject::connect(s, &ImageGeneratorService::stateChanged, s, [s] { printJson(generatorStateJson(s->state())); });
    return s;
  }();
  return *service;
}

ImageGeneratorService::ModelVariant modelVariantArgument(const QString& text) {
  const std::optional<ImageGeneratorService::ModelVariant> v = ImageGeneratorService::variantNamed(text);
  if (!v) throw CommandError{QStringLiteral("unknown model variant: ") + text};
  return *v;
}

void waitForGeneratorStep(const bool& done) {
  while (!done) runEventLoopFor(5);
}

// Runs CALL (a download or a load) to its end; a failure sets the state as the windows do.
void runGeneratorModelStep(const std::function<void(ImageGeneratorService::Done)>& call) {
  bool done = false;
  std::optional<MediaError> error;
  call([&](std::optional<MediaError> e) {
    error = std::move(e);
    done = true;
  });
  waitForGeneratorStep(done);
  if (error) {
    sharedImageGenerator().setErrorState(error->description);  // as the windows show a failed download or load
    printJson(generatorErrorAnswer(*error));
  } else {
    printJson({{"result", true}});
  }
}

Command downloadModelCommand("download-model", "VARIANT", 1, 1, [](const QStringList& args) {
  const auto variant = modelVariantArgument(args[0]);
  runGeneratorModelStep([variant](ImageGeneratorService::Done done) { sharedImageGenerator().downloadModel(variant, std::move(done)); });
});

Command loadModelCommand("load-model", "VARIANT", 1, 1, [](const QStringList& args) {
  const auto variant = modelVariantArgument(args[0]);
  sharedImageGenerator().setSelectedModel(variant);
  runGeneratorModelStep([variant](ImageGeneratorService::Done done) { sharedImageGenerator().loadModel(variant, std::move(done)); });
});

Command generateImageCommand("generate", "PROMPT NEGATIVE STEPS GUIDANCE SEED OUT.png", 6, 6, [](const QStringList& args) {
  ImageGeneratorService::GenerationConfig config;
  config.prompt = args[0];
  config.negativePrompt = args[1];
  const double steps = parseNumber(args[2]);
  const double guidance = parseNumber(args[3]);
  const double seed = parseNumber(args[4]);
  if (steps < 1 || steps > 1000 || steps != static_cast<int>(steps)) throw CommandError{QStringLiteral("STEPS must be 1 to 1000")};
  if (seed < 0 || seed > 4294967295.0 || seed != static_cast<double>(static_cast<uint32_t>(seed)))
    throw CommandError{QStringLiteral("SEED must be 0 to 4294967295")};
  config.stepCount = static_cast<int>(steps);
  config.guidanceScale = static_cast<float>(guidance);
  config.seed = static_cast<uint32_t>(seed);
  const QString out = resolvePath(args[5]);
  ImageGeneratorService& g = sharedImageGenerator();
  g.generate(config);
  // The run starts on the next turn of the event loop and ends in finished, error or idle.
  do {
    runEventLoopFor(5);
  } while (g.isGenerationRunning() || g.state().kind == State::Kind::generating || g.state().kind == State::Kind::loadingModel);
  if (g.state().kind != State::Kind::finished) {
    printJson(generatorErrorAnswer(MediaError::make(QStringLiteral("ImageGenerator"), 0,
                                           g.state().kind == State::Kind::error ? g.state().message : QStringLiteral("The generation was cancelled."))));
    return;
  }
  const QList<QImage> images = g.generatedImages();
  if (images.isEmpty() || !images.first().save(out, "PNG")) {
    printJson(generatorErrorAnswer(MediaError::make(QStringLiteral("ImageGenerator"), 0,
                                           images.isEmpty() ? QStringLiteral("The generation returned no image.")
                                                            : QStringLiteral("The image could not be written to ") + out)));
    return;
  }
  printJson({{"result", {{"path", out.toStdString()}, {"images", images.size()}}}});
});

Command cancelGenerationCommand("cancel-generation", "", 0, 0, [](const QStringList&) {
  sharedImageGenerator().cancelGeneration();
  printJson({{"result", true}});
});

Command unloadModelCommand("unload-model", "", 0, 0, [](const QStringList&) {
  sharedImageGenerator().unloadModel();
  printJson({{"result", true}});
});

}  // namespace
