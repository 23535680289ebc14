// bench_answer_memory [RUNS]: for each hosted client (Gemini text and image, the Replicate,
// SiliconFlow and DeepInfra generations, the download of a generated image, and the HTTP client's
// two ways, a body in memory and a body streamed from a file as the YouTube upload sends it), RUNS
// times (default 3): a request answered by the local HTTP stub with a chunked body that never
// ends. Prints the client's cap, how the request ended, the time it took and the largest growth
// of the process's resident memory over its size before the request (the kernel's peak, reset
// before each run), against twice the cap. The allocator is set up as the program sets it.
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/net/http_client.h"
#include "platform/system/process_memory.h"
#include "platform/system/secret_store.h"
#include "support/http_stub.h"
#include "support/resident_memory.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace tovalen;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct Outcome {
  QString ending;  ///< the error's text, or "an answer"
  double seconds = 0;
  double growthMiB = 0;
};

// Runs START (which calls its argument once the request ended, with how it ended) to its end.
Outcome measure(const std::function<void(std::function<void(QString)>)>& start) {
  test::resetPeakResident();
  const int64_t before = test::residentBytes();
  QElapsedTimer clock;
  clock.start();
  std::optional<QString> ending;
  QEventLoop loop;
  start([&](QString how) {
    ending = std::move(how);
    loop.quit();
  });
  if (!ending) {
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  Outcome o;
  o.seconds = double(clock.elapsed()) / 1000.0;
  o.growthMiB = double(test::peakResidentBytes() - before) / double(kMiB);
  o.ending = ending.value_or(QStringLiteral("no end within two minutes"));
  return o;
}

template <typename T>
QString endingOf(const ai::ServiceResult<T>& r) {
  return r ? QStringLiteral("an answer") : r.error().description;
}

QString endingOf(const MediaResult<net::HttpResponse>& r) {
  return r ? QStringLiteral("an answer of %1 bytes").arg(r->body.size()) : r.error().description;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  configureProcessMemory();
  QGuiApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  // The hosts are settings: kept in a folder of this run's own.
  QTemporaryDir settingsFolder;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
  QCoreApplication::setOrganizationName(QStringLiteral("TovalenBench"));

  test::HttpStub stub;
  test::HttpStub::Reply endless;
  endless.endlessChunked = true;
  const QString base = stub.url().toString();
  for (const QByteArray& path :
       {QByteArray("/v1beta/models/gemini-3-flash-preview:generateContent"),
        ("/v1beta/models/" + ai::GeminiService::imageModel + ":generateContent").toUtf8(),
        QByteArray("/v1/models/") + ai::ReplicateService::schnellModel.toUtf8() + "/predictions",
        QByteArray("/cn/v1/images/generations"), QByteArray("/v1/openai/images/generations"), QByteArray("/img"),
        QByteArray("/endless")}) {
    stub.setDefault(path, endless);
  }
  QSettings settings;
  settings.setValue(QStringLiteral("hosts/replicate"), base);
  settings.setValue(QStringLiteral("hosts/siliconFlowChina"), base + QStringLiteral("/cn"));
  settings.setValue(QStringLiteral("hosts/deepInfra"), base);
  settings.sync();

  auto secrets = std::make_shared<MemorySecretStore>();
  for (const QString& name : {ai::kGeminiKeyName, ai::kReplicateKeyName, ai::kSiliconFlowKeyName, ai::kDeepInfraKeyName})
    secrets->write(name, QStringLiteral("bench-key"));
  ai::GeminiService::Services geminiServices;
  geminiServices.secrets = secrets;
  geminiServices.host = stub.url();
  ai::GeminiService gemini(geminiServices);
  ai::HostedImageClient::Services imageServices;
  imageServices.secrets = secrets;
  ai::ReplicateService replicate(imageServices);
  ai::SiliconFlowService siliconFlow(imageServices);
  ai::DeepInfraService deepInfra(imageServices);
  net::HttpClient http;
  // A DeepInfra answer that names an image whose download never ends.
  test::HttpStub linkStub;
  linkStub.setDefault("/v1/openai/images/generations",
                      test::jsonReply(200, R"({"data":[{"url":")" + base.toUtf8() + R"(/img"}]})"));

  struct Client {
    const char* name;
    qint64 cap;
    std::function<void(std::function<void(QString)>)> start;
  };
  std::vector<std::shared_ptr<void>> keep;  // the calls in flight
  const auto hold = [&keep](auto handle) { keep.push_back(std::make_shared<decltype(handle)>(std::move(handle))); };
  const std::vector<Client> clients = {
      {"Gemini text (and the director)", 16 * kMiB,
       [&](auto end) { hold(gemini.generateText("p", "gemini-3-flash-preview", [end](auto r) { end(endingOf(r)); })); }},
      {"Gemini image", 64 * kMiB,
       [&](auto end) { hold(gemini.generateImage("p", std::nullopt, {}, [end](auto r) { end(endingOf(r)); })); }},
      {"Replicate generation", 16 * kMiB,
       [&](auto end) { hold(replicate.generateImage("p", true, std::nullopt, [end](auto r) { end(endingOf(r)); })); }},
      {"SiliconFlow generation", 16 * kMiB,
       [&](auto end) {
         hold(siliconFlow.generateImage("p", ai::SiliconFlowService::Model::kolors, std::nullopt, std::nullopt,
                                        [end](auto r) { end(endingOf(r)); }));
       }},
      {"DeepInfra generation", 16 * kMiB,
       [&](auto end) { hold(deepInfra.generateImage("p", true, std::nullopt, [end](auto r) { end(endingOf(r)); })); }},
      {"image download (DeepInfra's link)", 64 * kMiB,
       [&](auto end) {
         QSettings().setValue(QStringLiteral("hosts/deepInfra"), linkStub.url().toString());
         hold(deepInfra.generateImage("p", true, std::nullopt, [end, base](auto r) {
           QSettings().setValue(QStringLiteral("hosts/deepInfra"), base);
           end(endingOf(r));
         }));
       }},
      {"HTTP client, body in memory", 16 * kMiB,
       [&](auto end) {
         net::HttpRequest request;
         request.method = "POST";
         request.url = QUrl(base + QStringLiteral("/endless"));
         request.body = "{}";
         hold(std::shared_ptr<net::HttpCall>(http.send(request, [end](auto r) { end(endingOf(r)); })));
       }},
      {"HTTP client, body streamed (the upload)", 16 * kMiB,
       [&](auto end) {
         auto body = std::make_shared<QBuffer>();
         body->setData(QByteArray(64 * 1024, 'v'));
         body->open(QIODevice::ReadOnly);
         net::HttpRequest request;
         request.method = "POST";
         request.url = QUrl(base + QStringLiteral("/endless"));
         request.bodyDevice = body;
         hold(std::shared_ptr<net::HttpCall>(http.send(request, [end](auto r) { end(endingOf(r)); })));
       }},
  };
  std::printf("%-40s %8s %11s %9s  %s\n", "client", "cap MiB", "peak MiB", "seconds", "ended with");
  for (const Client& client : clients) {
    Outcome worst;
    for (int i = 0; i < runs; ++i) {
      const Outcome o = measure(client.start);
      keep.clear();
      if (i == 0 || o.growthMiB > worst.growthMiB) worst = o;
    }
    std::printf("%-40s %8lld %11.1f %9.2f  %s%s\n", client.name, static_cast<long long>(client.cap / kMiB), worst.growthMiB,
                worst.seconds, qPrintable(worst.ending.left(70)),
                worst.growthMiB < 2.0 * double(client.cap / kMiB) ? "" : "  (twice the cap passed)");
  }
  QSettings().remove(QStringLiteral("hosts"));
  return 0;
}
