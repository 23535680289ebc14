// "Insert to Timeline" of the AI image sheet, timed: a 1024 x 1024 picture from the hosted model
// (a local stub that answers at once) is in the preview; each round presses "Insert to Timeline"
// and waits for the clip to be on the timeline (the engine's track list holds it),
// with the longest stretch the main thread went without turning its event loop. Pin it to two
// cores with `taskset -c 0,1` to stand in for a small machine.
#include "ai/gemini_service.h"
#include "engine/nolt_editor_engine.h"
#include "picture_player.h"
#include "platform/system/console_log.h"
#include "platform/system/secret_store.h"
#include "support/bench_support.h"
#include "support/http_stub.h"
#include "ui/image_sheet/ai_image_insert_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace tovalen;

namespace {

// A photograph-like 1024 x 1024 picture: gradients with grain, so the PNG is not trivially small.
QByteArray benchPicturePng() {
  QImage image(1024, 1024, QImage::Format_RGB32);
  QRandomGenerator random(5);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grain = int(random.bounded(24));
      row[x] = qRgb((x / 4 + grain) & 255, (y / 4 + grain) & 255, (x + y) / 8 & 255);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs = 60'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  ConsoleLog::setSink([](const QString&) {});

  test::HttpStub stub;
  stub.setBodyKeepLimit(0);
  test::HttpStub::Reply answer;
  answer.headers.push_back({"Content-Type", "application/json"});
  answer.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":")" + benchPicturePng().toBase64() + R"("}}]}}]})";
  stub.setDefault("/v1beta/models/gemini-2.5-flash-image:generateContent", answer);

  QTemporaryDir root;
  bench::PicturePlayer* player = nullptr;
  std::unique_ptr<NoltEditorEngine> engine = bench::makePictureEngine(root, player);
  auto secrets = std::make_shared<MemorySecretStore>();
  ai::GeminiService gemini(ai::GeminiService::Services{secrets, {}, stub.url()});
  gemini.setApiKey(QStringLiteral("bench-key"));
  ai::ImageGeneratorService::Services g;
  g.modelsFolder = root.filePath(QStringLiteral("SDModels"));
  g.cacheFolder = root.filePath(QStringLiteral("cache"));
  ai::ImageGeneratorService generator(g);

  const auto clips = [&engine] { return int(engine->tracks().size()); };
  AIImageSheetModel::Services s;
  s.imagesFolder = root.filePath(QStringLiteral("AIGeneratedImages"));
  s.playhead = [&engine] { return engine->currentTime(); };
  s.insert = [&engine](const QString& path, const MediaTime& at) { engine->addImageOverlay(QUrl::fromLocalFile(path), at); };
  AIImageInsertSheet sheet(generator, gemini, s);
  sheet.resize(AIImageInsertSheet::kIdealSize);
  sheet.show();
  sheet.promptEdit()->setPlainText(QStringLiteral("a lighthouse at dusk"));
  sheet.generateButton()->click();
  if (!runUntil([&] { return !sheet.model().currentImage().isNull(); })) {
    std::fprintf(stderr, "no picture from the stub: %s\n", qPrintable(generator.state().message));
    return 1;
  }

  double best = 1e9, worst = 0, worstGap = 0;
  for (int round = 0; round < rounds; ++round) {
    const int before = clips();
    bench::EventLoopGapMeter gaps;
    QElapsedTimer t;
    gaps.start();
    t.start();
    sheet.insertButton()->click();
    if (!runUntil([&] { return clips() > before; })) {
      std::fprintf(stderr, "round %d: no clip on the timeline\n", round + 1);
      return 1;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    gaps.stop();
    std::printf("round %d: click to clip %.1f ms, longest main-thread gap %.1f ms\n", round + 1, ms, gaps.longestGapMs());
    best = std::min(best, ms);
    worst = std::max(worst, ms);
    worstGap = std::max(worstGap, gaps.longestGapMs());
  }
  std::printf("Insert to Timeline, 1024 x 1024: best %.1f ms, worst %.1f ms (target under 150 ms), longest "
              "main-thread gap %.1f ms (target under 50 ms)\n",
              best, worst, worstGap);
  return 0;
}
