// bench_model_download [MIB] [ZIPMIB]: downloads a file of MIB MiB (default 1024) from the local
// HTTP stub (run in a child process, so its copy of the body does not count here) through the
// model hub's transfer (streamed into a partial file, hashed, renamed) and with `curl -o`, and
// prints both speeds, their ratio and how much this process's resident memory grew during the
// transfer. Then writes a stored zip of ZIPMIB MiB (default 2048) and unpacks it with the model
// archive's extractor and with `bsdtar -xf`, and prints both times and their ratio.
// `bench_model_download --serve MIB` is the child: it prints the stub's port and serves.
#include "ai/model_files.h"
#include "ai/model_hub.h"
#include "support/http_stub.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace tovalen;

namespace {

const QByteArray kPath = "/apple/coreml-stable-diffusion-2-1-base/resolve/main/original/compiled/Unet.mlmodelc/weights/weight.bin";

int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

QByteArray noise(int64_t bytes) {
  QByteArray data(bytes, Qt::Uninitialized);
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

int serve(int64_t mib) {
  test::HttpStub stub;
  test::HttpStub::Reply reply;
  reply.body = noise(mib * 1024 * 1024);
  stub.setDefault(kPath, reply);
  std::printf("%d\n", stub.url().port());
  std::fflush(stdout);
  return QCoreApplication::exec();
}

double seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

void writeStoredZip(const QString& path, int64_t mib) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  archive_write_open_filename(a, QFile::encodeName(path).constData());
  const QByteArray block = noise(16 * 1024 * 1024);
  const int files = 8;
  const int64_t perFile = mib * 1024 * 1024 / files;
  for (int i = 0; i < files; ++i) {
    archive_entry* e = archive_entry_new();
    const QByteArray name = "top/Unet.mlmodelc/weights/part" + QByteArray::number(i) + ".bin";
    archive_entry_set_pathname(e, name.constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, perFile);
    archive_write_header(a, e);
    for (int64_t left = perFile; left > 0; left -= block.size()) archive_write_data(a, block.constData(), std::min<int64_t>(left, block.size()));
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--serve") return serve(std::stoll(argv[2]));
  const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
  const int64_t zipMib = argc > 2 ? std::stoll(argv[2]) : 2048;
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tovalen-bench-model-XXXXXX"));

  QProcess server;
  server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QString::number(mib)});
  if (!server.waitForReadyRead(120'000)) {
    std::fprintf(stderr, "the stub did not start\n");
    return 1;
  }
  const int port = server.readLine().trimmed().toInt();
  const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(kPath));

  // Ours, sampled for resident memory every 2 ms.
  double ours = 1e9;
  int64_t growth = 0;
  for (int round = 0; round < 2; ++round) {
    net::StreamControl control;
    ai::ModelHub hub(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), QStringLiteral("main"), control);
    const QString target = dir.path() + QStringLiteral("/ours.bin");
    QFile::remove(target);
    const int64_t before = residentBytes();
    std::atomic<bool> sampling{true};
    std::atomic<int64_t> peak{before};
    std::thread sampler([&] {
      while (sampling.load()) {
        peak.store(std::max(peak.load(), residentBytes()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    QElapsedTimer t;
    t.start();
    const MediaResult<ai::ModelFile> got = hub.downloadFile(url, target, ai::ListedFile{}, ai::DownloadLimits().maxArchiveBytes);
    ours = std::min(ours, seconds(t));
    sampling.store(false);
    sampler.join();
    growth = std::max(growth, peak.load() - before);
    if (!got || got->size != mib * 1024 * 1024) {
      std::fprintf(stderr, "download failed: %s\n", got ? "short" : qPrintable(got.error().description));
      return 1;
    }
  }
  double curl = 1e9;
  for (int round = 0; round < 2; ++round) {
    const QString target = dir.path() + QStringLiteral("/curl.bin");
    QFile::remove(target);
    QElapsedTimer t;
    t.start();
    QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, url.toString()});
    curl = std::min(curl, seconds(t));
  }
  server.kill();
  server.waitForFinished();
  const double mb = static_cast<double>(mib) * 1024 * 1024 / 1e6;
  std::printf("download %lld MiB: ours %.2f s (%.0f MB/s), curl -o %.2f s (%.0f MB/s), ratio %.2f, resident growth %.1f MiB\n",
              static_cast<long long>(mib), ours, mb / ours, curl, mb / curl, ours / curl, static_cast<double>(growth) / (1024 * 1024));
  QFile::remove(dir.path() + QStringLiteral("/ours.bin"));
  QFile::remove(dir.path() + QStringLiteral("/curl.bin"));

  const QString zip = dir.path() + QStringLiteral("/model.zip");
  writeStoredZip(zip, zipMib);
  double extract = 1e9;
  double bsdtar = 1e9;
  for (int round = 0; round < 2; ++round) {
    const QString a = dir.path() + QStringLiteral("/ours");
    const QString b = dir.path() + QStringLiteral("/bsdtar");
    QDir(a).removeRecursively();
    QDir(b).removeRecursively();
    QDir().mkpath(a);
    QDir().mkpath(b);
    // Each starts with nothing of the other's left to write back.
    ::sync();
    QElapsedTimer t;
    t.start();
    QProcess::execute(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), zip, QStringLiteral("-C"), b});
    bsdtar = std::min(bsdtar, seconds(t));
    ::sync();
    t.restart();
    const MediaResult<QList<ai::ModelFile>> files = ai::extractModelArchive(zip, a);
    extract = std::min(extract, seconds(t));
    if (!files) {
      std::fprintf(stderr, "extract failed: %s\n", qPrintable(files.error().description));
      return 1;
    }
    QDir(a).removeRecursively();
    QDir(b).removeRecursively();
  }
  std::printf("unpack %lld MiB zip: ours %.2f s (digests included), bsdtar -xf %.2f s, ratio %.2f\n",
              static_cast<long long>(zipMib), extract, bsdtar, extract / bsdtar);
  return 0;
}
