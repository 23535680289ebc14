// bench_answer_memory [RUNS]: for each client that reads answers (Gemini text and image, the
// Replicate, SiliconFlow and DeepInfra generations, the download of a generated image, the model
// hub's listing, an archive's end and its download of a file of no listed size, the YouTube token
// refresh, the update feed, and the HTTP client's two ways, a body in memory and a body streamed
// from a file as the YouTube upload sends it), RUNS times (default 3): a request answered by the
// local HTTP stub with a chunked body that never ends. Prints the client's cap, how the request
// ended, the time it took and the largest growth of the process's resident memory over its size
// before the request (the kernel's peak, reset before each run), against twice the cap. The
// allocator is set up as the program sets it. Then the sign-in listener under a 1,024-descriptor
// limit, the lowest 64 taken as the editor's own: how long 1,000 idle peers (a child process's
// connections that send nothing) take to be let in, the processor time the process spent
// meanwhile, how long a browser's redirect then takes to get its whole page, and how many peers
// the listener still holds.
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/model_hub.h"
#include "ai/model_source.h"
#include "ai/silicon_flow_service.h"
#include "app/software_updater.h"
#include "export/youtube_uploader.h"
#include "platform/net/http_client.h"
#include "platform/net/loopback_listener.h"
#include "platform/net/service_hosts.h"
#include "platform/system/clock.h"
#include "platform/system/process_memory.h"
#include "platform/system/secret_store.h"
#include "platform/system/user_defaults.h"
#include "support/http_stub.h"
#include "support/idle_peers.h"
#include "support/resident_memory.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSettings>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>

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

// Runs the event loop until DONE holds or MS passed; whether DONE holds.
bool runUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || clock.elapsed() > ms) loop.quit();
  });
  poll.start(5);
  if (!done()) loop.exec();
  return done();
}

double processorSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The sign-in listener beside 1,000 idle peers under a 1,024-descriptor limit.
void measureSignInListener() {
  net::LoopbackListener listener(QStringLiteral("/cb"));
  if (!listener.listen()) {
    std::printf("\nthe sign-in listener could not listen\n");
    return;
  }
  const auto port = static_cast<uint16_t>(QUrl(listener.redirectUri()).port());
  bool arrived = false;
  QObject::connect(&listener, &net::LoopbackListener::received, [&] { arrived = true; });
  std::vector<int> own;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    own.push_back(fd);
    if (fd >= 63) break;
  }
  const test::DescriptorLimit limit(1024);
  const double cpuBefore = processorSeconds();
  QElapsedTimer clock;
  clock.start();
  test::IdleCrowd crowd(port, 1000);
  const bool connected = crowd.started() && limit.ok() && runUntil([&] { return crowd.connected(); }, 120'000);
  const qint64 crowdMs = clock.elapsed();
  const double cpu = processorSeconds() - cpuBefore;
  // The browser on a thread of its own: the listener answers on this one.
  QByteArray page;
  std::atomic<bool> done{false};
  clock.restart();
  std::thread browser([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (socket.waitForConnected(30'000)) {
      socket.write("GET /cb?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n");
      while (socket.waitForReadyRead(30'000)) page += socket.readAll();
    }
    done = true;
  });
  runUntil([&] { return done.load(); }, 60'000);
  const qint64 signInMs = clock.elapsed();
  browser.join();
  for (const int fd : own) ::close(fd);
  // Whole: as many body bytes as its head announced.
  const qsizetype headEnd = page.indexOf("\r\n\r\n");
  const qsizetype at = page.indexOf("Content-Length: ");
  const bool whole = page.startsWith("HTTP/1.1 200") && headEnd > 0 && at > 0 &&
                     page.size() - headEnd - 4 == page.mid(at + 16, page.indexOf("\r\n", at) - at - 16).toLongLong();
  std::printf("\nsign-in listener, 1,024 descriptors (64 the editor's): 1,000 idle peers %s in %.2f s using %.2f"
              " processor-s; a sign-in then took %lld ms (%s, %s); %d peers held after\n",
              connected ? "let in" : "NOT all let in", double(crowdMs) / 1000.0, cpu, static_cast<long long>(signInMs),
              whole ? "its whole page" : "NO whole page", arrived ? "the code handed over" : "NO code",
              listener.waitingPeers());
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
        QByteArray("/endless"), QByteArray("/api/models/org/model/tree/main/unet"),
        QByteArray("/org/model/resolve/main/unet/weights.bin"), QByteArray("/org/model/resolve/main/model.zip"),
        QByteArray("/token"), QByteArray("/feed.json")}) {
    stub.setDefault(path, endless);
  }
  QSettings settings;
  settings.setValue(QStringLiteral("hosts/replicate"), base);
  settings.setValue(QStringLiteral("hosts/siliconFlowChina"), base + QStringLiteral("/cn"));
  settings.setValue(QStringLiteral("hosts/deepInfra"), base);
  settings.sync();
  UserDefaults().set(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey), base + QStringLiteral("/feed.json"));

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
  // The model hub's requests run on the calling thread (a download thread in the program).
  net::StreamControl hubControl;
  ai::ModelHub hub(stub.url(), QStringLiteral("main"), hubControl);
  const ai::DownloadLimits downloadLimits;
  QTemporaryDir modelFolder;
  secrets->write(YouTubeUploader::refreshTokenKey, QStringLiteral("bench-refresh-token"));
  YouTubeUploader::Services youTubeServices;
  youTubeServices.secrets = secrets;
  youTubeServices.hosts = net::YouTubeHosts{stub.url(), stub.url(), stub.url(), stub.url()};
  youTubeServices.client = net::OAuthClient{QStringLiteral("bench-client"), QStringLiteral("bench-secret")};
  YouTubeUploader youTube(youTubeServices);
  SoftwareUpdater updater(SystemClock::create(), QStringLiteral("0.1.0"));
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
      {"model hub listing", downloadLimits.listing.maxBytes,
       [&](auto end) {
         const auto r = hub.listFiles(QStringLiteral("org/model"), QStringLiteral("unet"));
         end(r ? QStringLiteral("a listing of %1 files").arg(r->size()) : r.error().description);
       }},
      {"model hub file of no listed size (to disk)", downloadLimits.maxUnlistedFileBytes,
       [&](auto end) {
         const QString destination = modelFolder.filePath(QStringLiteral("weights.bin"));
         const auto r = hub.downloadFile(hub.fileAddress(QStringLiteral("org/model"), QStringLiteral("unet/weights.bin")),
                                         destination, ai::ListedFile{QStringLiteral("unet/weights.bin"), -1, {}},
                                         downloadLimits.maxUnlistedFileBytes);
         end(r ? QStringLiteral("a file of %1 bytes").arg(r->size) : r.error().description);
       }},
      {"model hub archive's end (sent whole)", ai::kMaxWholeArchiveBytes,
       [&](auto end) {
         ai::ModelSource source{stub.url(), QStringLiteral("main"), QStringLiteral("org/model"), {}, QStringLiteral("model.zip")};
         const auto r = ai::checkModelSource(source, hubControl);
         end(r ? (r->runnable ? QStringLiteral("runnable") : r->reason) : r.error().description);
       }},
      {"YouTube token refresh", 16 * kMiB,
       [&](auto end) { youTube.refreshAccessToken([end](MediaResult<QString> r) { end(r ? QStringLiteral("a token") : r.error().description); }); }},
      {"update feed", SoftwareUpdater::kMaxFeedBytes,
       [&](auto end) {
         auto connection = std::make_shared<QMetaObject::Connection>();
         *connection = QObject::connect(&updater, &SoftwareUpdater::checkFinished, [end, connection](const UpdateCheck& check) {
           QObject::disconnect(*connection);
           end(check.detail);
         });
         updater.checkForUpdates();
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
  std::printf("%-44s %8s %11s %9s  %s\n", "client", "cap MiB", "peak MiB", "seconds", "ended with");
  for (const Client& client : clients) {
    Outcome worst;
    for (int i = 0; i < runs; ++i) {
      const Outcome o = measure(client.start);
      keep.clear();
      if (i == 0 || o.growthMiB > worst.growthMiB) worst = o;
    }
    const double capMiB = double(client.cap) / double(kMiB);
    std::printf("%-44s %8.2f %11.1f %9.2f  %s%s\n", client.name, capMiB, worst.growthMiB, worst.seconds,
                qPrintable(worst.ending.left(70)), worst.growthMiB < 2.0 * capMiB ? "" : "  (twice the cap passed)");
  }
  QSettings().remove(QStringLiteral("hosts"));
  UserDefaults().remove(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey));
  measureSignInListener();
  return 0;
}
