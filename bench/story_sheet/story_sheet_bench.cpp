// The story sheet's image run and folder export, timed.
//
// Run: 100 scenes through the Replicate client (Flux Dev, the default engine) and then the
// DeepInfra client against the local stub, which answers at once with the same 1024 x 576
// picture, then Flux Dev again under the Generate step's view, shown off screen; the whole run's
// wall clock and the longest stretch the main thread went without turning its event loop. Export: 100 files of 2 MB copied into an empty
// folder with the manifest, beside `cp` copying the same files into another empty folder; best of
// five each. Pin it to two cores with `taskset -c 0,1` to stand in for a small machine.
#include "ai/ai_director_service.h"
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/system/console_log.h"
#include "platform/system/secret_store.h"
#include "support/bench_support.h"
#include "support/http_stub.h"
#include "ui/story_sheet/generate_step_view.h"
#include "ui/story_sheet/story_export.h"
#include "ui/story_sheet/story_run.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace tovalen;

namespace {

QByteArray benchPicturePng() {
  QImage image(1024, 576, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grain = int(random.bounded(24));
      row[x] = qRgb((x / 4 + grain) & 255, (y / 3 + grain) & 255, (x + y) / 8 & 255);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

QList<ai::ScenePrompt> benchScenes(int count) {
  QList<ai::ScenePrompt> scenes;
  for (int i = 0; i < count; ++i) {
    ai::ScenePrompt s;
    s.prompt = QStringLiteral("Scene %1: a lighthouse keeper climbs the stairs at dusk").arg(i + 1);
    s.startTime = i * 5;
    s.endTime = i * 5 + 5;
    scenes.append(s);
  }
  return scenes;
}

// BACKEND's 100-scene run: Flux Dev through Replicate (a finished prediction naming the picture,
// then its download) or DeepInfra (the picture inline in the answer as base64).
// With VIEWED, the run goes on under the Generate step's view, shown off screen.
int timeRun(int rounds, AIBatchSheetState::ImageBackend backend, bool viewed) {
  test::HttpStub stub;
  stub.setBodyKeepLimit(0);
  stub.setHashBodies(false);
  const QByteArray png = benchPicturePng();
  test::HttpStub::Reply inlineAnswer;
  inlineAnswer.body = R"({"data":[{"b64_json":")" + png.toBase64() + R"("}]})";
  inlineAnswer.headers.push_back({"Content-Type", "application/json"});
  stub.setDefault("/v1/openai/images/generations", inlineAnswer);
  test::HttpStub::Reply prediction;
  prediction.status = 201;
  prediction.body = R"({"id":"p1","status":"succeeded","output":[")" + stub.url().toString().toUtf8() + R"(/files/out.png"]})";
  prediction.headers.push_back({"Content-Type", "application/json"});
  stub.setDefault("/v1/models/black-forest-labs/flux-dev/predictions", prediction);
  test::HttpStub::Reply picture;
  picture.body = png;
  picture.headers.push_back({"Content-Type", "image/png"});
  stub.setDefault("/files/out.png", picture);
  QSettings().setValue(QStringLiteral("hosts/deepInfra"), stub.url().toString());
  QSettings().setValue(QStringLiteral("hosts/replicate"), stub.url().toString());

  auto secrets = std::make_shared<MemorySecretStore>();
  secrets->write(ai::kDeepInfraKeyName, QStringLiteral("bench-key"));
  secrets->write(ai::kReplicateKeyName, QStringLiteral("bench-key"));
  ai::GeminiService gemini(ai::GeminiService::Services{secrets, {}, stub.url()});
  ai::DeepInfraService deepInfra({secrets, {}});
  ai::ReplicateService replicate({secrets, {}});
  ai::AIDirectorService director(gemini);
  director.setScenePrompts(benchScenes(100));

  double best = 1e9;
  double worstGap = 0;
  for (int round = 0; round < rounds; ++round) {
    QTemporaryDir folder;
    AIBatchSheetState state;
    state.setImageBackend(backend);
    const StoryRunServices services{&director, &gemini, &replicate, &deepInfra, nullptr, folder.path(), {}};
    AIBatchSheetInputs inputs;
    inputs.director = &director;
    std::unique_ptr<GenerateStepView> view;
    std::unique_ptr<StoryRunner> ownRunner;
    if (viewed) {
      view = std::make_unique<GenerateStepView>(state, inputs, services);
      view->resize(900, 560);
      view->show();
      QCoreApplication::processEvents();
    } else {
      ownRunner = std::make_unique<StoryRunner>(state, services);
    }
    StoryRunner& runner = viewed ? view->runner() : *ownRunner;
    bench::EventLoopGapMeter gaps;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    gaps.start();
    runner.startBatchGeneration();
    auto run = std::dynamic_pointer_cast<StoryRun>(state.batchTask());
    QObject::connect(run.get(), &StoryRun::ended, &loop, &QEventLoop::quit);
    if (!run->hasEnded()) loop.exec();
    const double seconds = t.nsecsElapsed() / 1e9;
    gaps.stop();
    const int made = int(state.generatedImageURLs().size());
    std::printf("run %d: 100 scenes in %.0f ms, %d images, longest main-thread gap %.1f ms\n", round + 1,
                seconds * 1000, made, gaps.longestGapMs());
    if (made != 100) {
      std::fprintf(stderr, "the run made %d images: %s\n", made, qPrintable(state.batchError().value_or(QString())));
      return 1;
    }
    best = std::min(best, seconds);
    worstGap = std::max(worstGap, gaps.longestGapMs());
  }
  std::printf("100-scene run, %s%s, %.1f MB picture: best %.0f ms (target under 2000 ms), longest main-thread gap %.1f ms "
              "(target under 50 ms)\n",
              qPrintable(AIBatchSheetState::rawValue(backend)), viewed ? " under the Generate step" : "", png.size() / 1e6, best * 1000, worstGap);
  QSettings().remove(QStringLiteral("hosts"));
  return 0;
}

int timeExport(int rounds) {
  QTemporaryDir sources;
  QList<ai::ScenePrompt> scenes = benchScenes(100);
  QHash<QUuid, QString> images;
  QStringList files;
  QRandomGenerator random(11);
  QByteArray bytes(2 * 1024 * 1024, Qt::Uninitialized);
  for (int i = 0; i < 100; ++i) {
    for (qsizetype k = 0; k < bytes.size(); k += 4) {
      const quint32 v = random.generate();
      std::memcpy(bytes.data() + k, &v, 4);
    }
    const QString path = sources.filePath(QStringLiteral("ai_batch_%1.png").arg(i));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
    images.insert(scenes[i].id, path);
    files.append(path);
  }
  bench::BestTimes times;
  for (int round = 0; round < rounds; ++round) {
    QTemporaryDir ours;
    QElapsedTimer t;
    t.start();
    const FolderExportOutcome outcome = exportStoryImages(scenes, images, ours.path());
    const double seconds = t.nsecsElapsed() / 1e9;
    if (outcome.saved != 100 || !outcome.manifestWritten) return 1;
    times.record("export", seconds);
    QTemporaryDir theirs;
    const std::optional<double> cp = bench::timeCommand(QStringLiteral("cp"), QStringList(files) << theirs.path());
    if (!cp) return 1;
    times.record("cp", *cp);
    std::printf("round %d: export %.0f ms, cp %.0f ms\n", round + 1, seconds * 1000, *cp * 1000);
  }
  times.printRatio("export", "cp");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ConsoleLog::setSink([](const QString&) {});  // the run's lines are not what is measured
  for (const auto backend : {AIBatchSheetState::ImageBackend::fluxDev, AIBatchSheetState::ImageBackend::deepInfraFluxDev}) {
    if (const int failed = timeRun(rounds, backend, false)) return failed;
  }
  if (const int failed = timeRun(rounds, AIBatchSheetState::ImageBackend::fluxDev, true)) return failed;
  return timeExport(rounds);
}
