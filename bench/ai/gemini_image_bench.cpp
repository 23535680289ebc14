// bench_gemini_image [RUNS]: sends RUNS (default 5) Gemini image requests, each with 14 reference
// pictures of 1920 x 1080, to the local HTTP stub through GeminiService and prints, per run and as
// the best and the median: the time from the call until the stub had read the whole body (the
// pictures' PNG, their base64 and the body built off the main thread, then sent), the time until
// the answer was decoded, the body's size, and the longest the main thread went without running
// its event loop (a 5 ms timer's largest gap). Pin it with `taskset -c 0,1` for two cores.
#include "ai/gemini_service.h"
#include "platform/system/secret_store.h"
#include "support/bench_support.h"
#include "support/http_stub.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tovalen;

namespace {

// A picture with the large smooth areas, edges and grain of a photograph.
QImage photoLike(int seed) {
  QImage image(1920, 1080, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, 1080);
  sky.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 120, 230));
  sky.setColorAt(1, QColor::fromHsv((seed * 37 + 60) % 360, 90, 90));
  p.fillRect(image.rect(), sky);
  QRandomGenerator random(static_cast<quint32>(seed));
  for (int i = 0; i < 40; ++i) {
    p.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(40, 200), random.bounded(60, 250)));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(random.bounded(1920), random.bounded(1080)), random.bounded(30, 300), random.bounded(30, 200));
  }
  p.end();
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grain = static_cast<int>(random.bounded(7)) - 3;
      const QRgb c = row[x];
      row[x] = qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255),
                    std::clamp(qBlue(c) + grain, 0, 255));
    }
  }
  return image;
}

QByteArray answerWithImage() {
  QImage small(64, 64, QImage::Format_RGB32);
  small.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(small);
  return R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":")" + png.toBase64() +
         R"("}}]}}]})";
}

// CPU seconds of the whole process so far (every thread).
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  QList<QImage> references;
  for (int i = 0; i < 14; ++i) references << photoLike(i + 1);

  // The request's parts alone, as the worker makes them: the pictures' PNG, then the body. The
  // best of five rounds (the first pays for fresh memory).
  {
    double bestPngMs = 1e9, bestBodyMs = 1e9;
    int64_t pngBytes = 0, bodyBytes = 0;
    for (int round = 0; round < 5; ++round) {
      QElapsedTimer phase;
      phase.start();
      const std::vector<QByteArray> pngs = ai::GeminiService::referencePngs(references);
      bestPngMs = std::min(bestPngMs, phase.nsecsElapsed() / 1e6);
      pngBytes = 0;
      for (const QByteArray& png : pngs) pngBytes += png.size();
      phase.restart();
      const QByteArray body = ai::GeminiService::imageRequestBody(QStringLiteral("p"), QStringLiteral("16:9"), pngs);
      bestBodyMs = std::min(bestBodyMs, phase.nsecsElapsed() / 1e6);
      bodyBytes = body.size();
    }
    std::printf("best of 5: PNG of 14 pictures %.0f ms (%.1f MB), body with base64 %.0f ms (%.1f MB), together %.0f ms\n",
                bestPngMs, pngBytes / 1e6, bestBodyMs, bodyBytes / 1e6, bestPngMs + bestBodyMs);
  }

  test::HttpStub stub;
  stub.setBodyKeepLimit(0);
  stub.setHashBodies(false);
  test::HttpStub::Reply ok;
  ok.body = answerWithImage();
  const QByteArray path = "/v1beta/models/" + ai::GeminiService::imageModel.toUtf8() + ":generateContent";
  stub.setDefault(path, ok);

  auto secrets = std::make_shared<MemorySecretStore>();
  secrets->write(QStringLiteral("GeminiAPIKey"), QStringLiteral("bench-key"));
  ai::GeminiService::Services services;
  services.secrets = secrets;
  services.host = stub.url();
  ai::GeminiService service(services);

  std::vector<double> sentSeconds, answeredSeconds, gapsMs;
  int64_t bodyBytes = 0;
  for (int run = 0; run < runs; ++run) {
    stub.clearLog();
    double sentAt = 0;
    QElapsedTimer t;
    bench::EventLoopGapMeter gaps([&] {
      if (sentAt == 0 && !stub.requests(path).empty()) sentAt = t.nsecsElapsed() / 1e9;
    });
    bool done = false;
    bool failed = false;
    QEventLoop loop;
    const double cpuAtStart = processCpuSeconds();
    t.start();
    gaps.start();
    service.generateImage(QStringLiteral("A lighthouse at dusk, in the style of the references"), QStringLiteral("16:9"),
                          references, [&](ai::ServiceResult<QByteArray> r) {
                            failed = !r;
                            if (!r) std::fprintf(stderr, "request failed: %s\n", qPrintable(r.error().description));
                            done = true;
                            loop.quit();
                          });
    if (!done) loop.exec();
    const double answered = t.nsecsElapsed() / 1e9;
    const double cpuMs = (processCpuSeconds() - cpuAtStart) * 1000;
    gaps.stop();
    if (failed) return 1;
    const std::vector<test::HttpStub::Request> sent = stub.requests(path);
    if (sentAt == 0) sentAt = answered;
    bodyBytes = sent.empty() ? 0 : sent.front().bodySize;
    sentSeconds.push_back(sentAt);
    answeredSeconds.push_back(answered);
    gapsMs.push_back(gaps.longestGapMs());
    std::printf("run %d: request read by the server after %.0f ms, answer after %.0f ms (CPU of every thread, the "
                "server's too: %.0f ms), body %.1f MB, longest main-thread gap %.1f ms\n",
                run + 1, sentAt * 1000, answered * 1000, cpuMs, bodyBytes / 1e6, gaps.longestGapMs());
  }
  std::printf("best: answer after %.0f ms; median: answer after %.0f ms, request read after %.0f ms; "
              "longest main-thread gap %.1f ms (worst run)\n",
              *std::min_element(answeredSeconds.begin(), answeredSeconds.end()) * 1000, median(answeredSeconds) * 1000,
              median(sentSeconds) * 1000, *std::max_element(gapsMs.begin(), gapsMs.end()));
  return 0;
}
