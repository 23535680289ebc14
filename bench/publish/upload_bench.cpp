// bench_upload [MIB]: uploads a file of MIB MiB (default 1024) to the local HTTP stub through
// YouTubeUploader (the body assembled into its private file, then streamed) and sends the same
// file with `curl --data-binary @file` to the same stub, then prints both speeds, their ratio,
// how much the resident memory grew during the upload and the longest the main thread went
// without running its event loop (a 5 ms timer's largest gap).
#include "export/youtube_uploader.h"
#include "platform/system/clock.h"
#include "platform/system/secret_store.h"
#include "support/bench_support.h"
#include "support/http_stub.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <fstream>
#include <string>

using namespace tovalen;

namespace {

// The second number in statm is the resident set in pages, taken here as 4096 bytes each: 2560
// pages read as 10 MiB. If the file can't be read, the result is 0.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// Returns the path of a file of BYTES bytes in FOLDER, or an empty string on failure. The size is
// in the name, so runs of different sizes keep separate files, and one that already has the right
// size is used again.
QString ensureFile(const QString& folder, int64_t bytes) {
  QDir().mkpath(folder);
  const QString path = folder + QStringLiteral("/upload_%1.bin").arg(bytes);
  if (QFileInfo(path).size() == bytes) return path;
  // Written under a temporary name and renamed at the end, so a run stopped halfway leaves nothing
  // under the final name.
  QFile f(path + QStringLiteral(".part"));
  if (!f.open(QIODevice::WriteOnly)) return {};
  QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
  // A fixed seed gives the same bytes on every run. The product wraps at 32 bits, and the top byte
  // is used because the low bits of such a generator repeat after a short period.
  uint32_t x = 12345;
  for (char& c : block) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  // The same 4 MiB block is repeated and the last write is cut to what is left: 10 MiB goes out as
  // 4, 4 and 2.
  for (int64_t left = bytes; left > 0; left -= block.size()) f.write(block.constData(), std::min<int64_t>(left, block.size()));
  f.close();
  // QFile::rename does not overwrite, so an old file of another size has to go first.
  QFile::remove(path);
  return QFile::rename(f.fileName(), path) ? path : QString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
  const int64_t bytes = mib * 1024 * 1024;
  const QString folder = QDir::tempPath() + QStringLiteral("/tovalen-bench-upload");
  const QString file = ensureFile(folder, bytes);
  if (file.isEmpty()) {
    std::fprintf(stderr, "cannot write the source file in %s\n", qPrintable(folder));
    return 1;
  }

  test::HttpStub stub;
  // The stub lives in this process, so bodies it kept would count towards the memory growth
  // measured below.
  stub.setBodyKeepLimit(0);
  stub.setHashBodies(false);
  test::HttpStub::Reply ok;
  ok.body = "{}";
  stub.setDefault("/upload/youtube/v3/videos", ok);
  test::HttpStub::Reply token;
  token.body = R"({"access_token":"bench"})";
  stub.setDefault("/token", token);
  const QString address = stub.url().toString() + QStringLiteral("/upload/youtube/v3/videos?uploadType=multipart&part=snippet,status");

  // curl: its best of two sends. `--data-binary @file` reads the file into memory, which curl
  // refuses from 1 GiB on; then it streams the file with `-T file -X POST` instead.
  double curlSeconds = 0;
  QString curlForm = QStringLiteral("--data-binary @file");
  for (int i = 0; i < 2; ++i) {
    // Seconds for one curl run, process start included, or nothing if curl did not finish with
    // exit code 0.
    const auto send = [&](const QStringList& how) -> std::optional<double> {
      QProcess curl;
      QElapsedTimer t;
      t.start();
      curl.start(QStringLiteral("curl"), QStringList{"-s", "-o", "/dev/null", "-H", "Content-Type: video/mp4"} + how +
                                             QStringList{address});
      if (!curl.waitForFinished(-1) || curl.exitCode() != 0) return std::nullopt;
      return t.nsecsElapsed() / 1e9;
    };
    // Once the fallback has been used, curlForm no longer starts with "--data" and the next round
    // goes straight to streaming.
    std::optional<double> s = curlForm.startsWith(QLatin1String("--data")) ? send({"--data-binary", "@" + file}) : std::nullopt;
    if (!s) {
      curlForm = QStringLiteral("-T file -X POST");
      s = send({"-T", file, "-X", "POST"});
    }
    if (!s) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    // The first round sets the value, since a minimum against the initial 0 would stay 0.
    curlSeconds = i == 0 ? *s : std::min(curlSeconds, *s);
  }

  // The uploader, signed in from a stored refresh token.
  auto secrets = std::make_shared<MemorySecretStore>();
  secrets->write(YouTubeUploader::refreshTokenKey, QStringLiteral("bench"));
  YouTubeUploader::Services services;
  services.secrets = secrets;
  services.clock = SystemClock::create();
  net::YouTubeHosts hosts;
  // All four hosts point at the stub, so sign-in and upload both stay local.
  hosts.auth = hosts.token = hosts.upload = hosts.api = stub.url();
  services.hosts = hosts;
  services.client = net::OAuthClient{QStringLiteral("bench"), QString()};
  services.tempFolder = folder;
  services.openUrl = [](const QUrl&) { return false; };
  YouTubeUploader uploader(services);
  bool signedIn = false;
  uploader.authenticate([&](MediaResult<QString> r) { signedIn = r.ok(); });
  while (!signedIn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

  // Taken after the curl runs and sign-in, so only growth during the upload counts.
  const int64_t rssBefore = residentBytes();
  int64_t rssPeak = rssBefore;
  // The peak is sampled from the meter's callback, so a rise and fall between two samples goes
  // unseen.
  bench::EventLoopGapMeter gaps([&] { rssPeak = std::max(rssPeak, residentBytes()); });
  bool done = false;
  bool failed = false;
  double assembledAt = 0;
  QElapsedTimer t;
  QObject::connect(&uploader, &YouTubeUploader::uploadStatusChanged, [&] {
    // Zero means not seen yet, so only the first "Uploading" status is timed.
    if (assembledAt == 0 && uploader.uploadStatus().startsWith(QLatin1String("Uploading"))) assembledAt = t.nsecsElapsed() / 1e9;
  });
  t.start();
  gaps.start();
  uploader.uploadVideo(file, QStringLiteral("Bench"), QStringLiteral("Upload speed"), QStringLiteral("private"),
                       [&](std::optional<YouTubeUploader::Failure> f) {
                         failed = f.has_value();
                         if (f) std::fprintf(stderr, "upload failed: %s\n", qPrintable(f->error.description));
                         done = true;
                       });
  QEventLoop loop;
  QTimer poll;
  // Polling a flag also covers a completion that arrives before exec() starts, when a direct
  // quit() would be lost. It can add about a millisecond to the time.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (done) loop.quit(); });
  poll.start(1);
  loop.exec();
  const double ourSeconds = t.nsecsElapsed() / 1e9;
  gaps.stop();
  if (failed) return 1;

  // Speeds use megabytes of 10^6 bytes while the size is given in MiB: 1024 MiB is 1073.7 MB, so 2
  // s gives 536.9 MB/s.
  const double mb = bytes / 1e6;
  std::printf("upload of %lld MiB to the local stub\n", static_cast<long long>(mib));
  std::printf("curl %-21s %8.1f MB/s (%.2f s)\n", qPrintable(curlForm + QLatin1Char(':')), mb / curlSeconds, curlSeconds);
  std::printf("uploader, with assembly:   %8.1f MB/s (%.2f s)\n", mb / ourSeconds, ourSeconds);
  std::printf("  first body byte sent at: %8.2f s\n", assembledAt);
  // Both sent the same bytes, so the speed ratio is the inverse of the times: 1 s for curl and 2 s
  // for the uploader print 0.50.
  std::printf("uploader / curl:           %8.2f\n", curlSeconds / ourSeconds);
  std::printf("resident memory growth:    %8.1f MiB\n", (rssPeak - rssBefore) / 1048576.0);
  std::printf("longest main-thread stall: %8.1f ms\n", gaps.longestGapMs());
  return 0;
}
