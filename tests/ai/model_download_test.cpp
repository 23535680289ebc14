// The model download against the local HTTP stub: the per-file download with its listings, the
// archive download with its unpacking, and everything they refuse: unsafe paths, listings and
// bodies past their caps, and writes the disk has no room for (on a pretend disk whose free space
// is what its capacity leaves after the bytes under the models folder).
#include "ai/image_generator_service.h"
#include "ai/model_files.h"
#include "ai/model_hub.h"
#include "ai/model_source.h"
#include "core/sanitizers.h"
#include "image_generator_support.h"
#include "platform/system/process_memory.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/resident_memory.h"

#include <QDirIterator>
#include <QLockFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen::test {
namespace {

const QByteArray kXLRepo = "apple/coreml-stable-diffusion-xl-base";
const QByteArray kArchive = "coreml-stable-diffusion-xl-base_original_compiled.zip";

// A disk of CAPACITY bytes whose only files are those below FOLDER; it remembers the most they
// ever came to when it was asked.
struct PretendDisk {
  QString folder;
  int64_t capacity = 0;
  std::shared_ptr<std::atomic<int64_t>> peak = std::make_shared<std::atomic<int64_t>>(0);

  static int64_t bytesUnder(const QString& folder) {
    int64_t total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
  }
  ai::FreeSpaceReader reader() const {
    return [folder = folder, capacity = capacity, peak = peak](const QString&) {
      const int64_t used = bytesUnder(folder);
      if (used > peak->load()) peak->store(used);
      return capacity - used;
    };
  }
};

// The end of an archive of the loader's layout, as the hub answers the look at an archive's table
// of contents: what lets an archive download go on to fetch the archive itself.
HttpStub::Reply runnableArchiveEnd() {
  QTemporaryDir scratch;
  const QString zip = scratch.path() + "/toc.zip";
  writeZip(zip, xlDescriptors());
  return reply(206, fileBytes(zip));
}

// A 200 answer whose body of SIZE bytes has no announced length: it ends when the connection does.
HttpStub::Reply unannounced(int64_t size) {
  HttpStub::Reply r;
  r.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(static_cast<qsizetype>(size), 'z');
  r.close = true;
  return r;
}

class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    QSettings().setValue("hosts/modelHub", stub.url().toString());
    Service::Services s;
    s.modelsFolder = models();
    service = std::make_unique<Service>(s);
  }
  void TearDown() override {
    service.reset();
    QSettings().remove("hosts/modelHub");
  }

  // The service with LIMITS on a disk of CAPACITY bytes.
  void useLimits(const ai::DownloadLimits& limits, int64_t capacity) {
    disk = PretendDisk{models(), capacity};
    Service::Services s;
    s.modelsFolder = models();
    s.downloadLimits = limits;
    s.freeBytes = disk.reader();
    service = std::make_unique<Service>(s);
  }

  QString models() const { return root.path() + "/SDModels"; }
  QString sd21() const { return models() + "/sd21-base-compiled"; }
  QString sdxl() const { return models() + "/sdxl-base-compiled"; }

  void serveSd21Repository() { files = serveSd21(stub); }

  std::optional<MediaError> download(Variant variant) {
    Outcome outcome;
    service->downloadModel(variant, outcome.callback());
    EXPECT_TRUE(outcome.wait());
    return outcome.error;
  }

  size_t fileRequests() const {
    size_t n = 0;
    for (const HttpStub::Request& r : stub.requests()) n += r.path.contains("/resolve/") ? 1 : 0;
    return n;
  }

  QTemporaryDir root;
  HttpStub stub;
  PretendDisk disk;
  std::unique_ptr<Service> service;
  std::vector<std::pair<QByteArray, QByteArray>> files;
};

const QStringList kSd21Tree = {".download-record.json", "TextEncoder.mlmodelc/", "TextEncoder.mlmodelc/descriptor.json",
                               "TextEncoder.mlmodelc/model.pt", "Unet.mlmodelc/", "Unet.mlmodelc/descriptor.json",
                               "Unet.mlmodelc/weights/", "Unet.mlmodelc/weights/weight.bin", "VAEDecoder.mlmodelc/",
                               "VAEDecoder.mlmodelc/descriptor.json", "VAEDecoder.mlmodelc/model.pt", "merges.txt",
                               "vocab.json"};

TEST_F(ModelDownloadTest, PerFileDownloadFetchesExactlyTheListedFilesOnceWithEqualShares) {
  serveSd21Repository();
  LogCapture log;
  StateLog states(*service);
  EXPECT_FALSE(download(Variant::sd21Base));

  EXPECT_EQ(treeOf(sd21()), kSd21Tree);
  for (const auto& [path, data] : files) {
    QFile f(sd21() + "/" + QString::fromUtf8(path.mid(kSub.size() + 1)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.constData();
    EXPECT_EQ(f.readAll(), data) << path.constData();
  }
  std::vector<State> expected = {State::downloadingModel(0)};
  for (int i = 1; i <= 8; ++i) expected.push_back(State::downloadingModel(i / 8.0));
  EXPECT_EQ(states.states, expected);
  EXPECT_TRUE(log.lines().contains("📦 ImageGenerator: 8 files to download"));
  EXPECT_TRUE(log.lines().contains("✅ ImageGenerator: Model download complete"));
  EXPECT_TRUE(service->isModelDownloaded(Variant::sd21Base));
  EXPECT_FALSE(ai::verifyDownloadedModel(sd21()));

  // Downloaded: a second call asks the hub nothing and publishes nothing.
  stub.clearLog();
  states.states.clear();
  EXPECT_FALSE(download(Variant::sd21Base));
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_TRUE(states.states.empty());
}

TEST_F(ModelDownloadTest, FailedFileLeavesNoRecordAndTheNextCallFetchesOnlyTheRest) {
  serveSd21Repository();
  stub.enqueue(filePath(files[4].first), reply(500, "boom"));
  StateLog states(*service);
  const std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "ImageGenerator");
  EXPECT_EQ(error->code, 500);
  EXPECT_EQ(error->description, "Download failed (HTTP 500) for weight.bin");
  EXPECT_EQ(states.states.back(), State::downloadingModel(4 / 8.0));  // stays at its last value
  EXPECT_FALSE(QFile::exists(sd21() + "/.download-record.json"));
  EXPECT_FALSE(service->isModelDownloaded(Variant::sd21Base));  // though Unet.mlmodelc exists
  EXPECT_EQ(treeOf(sd21() + "/Unet.mlmodelc"), QStringList({"weights/"}));  // no partial file left

  stub.clearLog();
  EXPECT_FALSE(download(Variant::sd21Base));
  EXPECT_EQ(fileRequests(), 4u);
  EXPECT_EQ(treeOf(sd21()), kSd21Tree);
  EXPECT_TRUE(service->isModelDownloaded(Variant::sd21Base));
}

TEST_F(ModelDownloadTest, UnsafeOrMalformedListingsFailWithCode3AndFetchNothing) {
  const QByteArray unet = kSub + "/Unet.mlmodelc";
  struct Case {
    const char* name;
    QByteArray listing;
  };
  const std::vector<Case> cases = {
      {"object", "{}"},
      {"array of strings", "[\"a\"]"},
      {"dot-dot", json({fileEntry(unet + "/../../../../evil.txt", "x")})},
      {"outside the folder", json({fileEntry(kSub + "/Other.mlmodelc/model.pt", "x")})},
      {"bare prefix", json({fileEntry(unet, "x")})},
      {"empty component", json({fileEntry(unet + "//model.pt", "x")})},
      {"dot", json({fileEntry(unet + "/./model.pt", "x")})},
      {"backslash", json({fileEntry(unet + "/..\\..\\evil.txt", "x")})},
      {"directory outside", json({QJsonObject{{"type", "directory"}, {"path", "original"}}})},
      {"bad digest", json({QJsonObject{{"type", "file"}, {"path", QString::fromUtf8(unet + "/m")}, {"lfs", QJsonObject{{"oid", "zz"}}}}})},
      {"size past any file", json({QJsonObject{{"type", "file"}, {"path", QString::fromUtf8(unet + "/m")}, {"size", 1e300}}})},
      {"negative size", json({QJsonObject{{"type", "file"}, {"path", QString::fromUtf8(unet + "/m")}, {"size", -5}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.setDefault(treePath(kSub + "/TextEncoder.mlmodelc"), reply(200, "[]"));
    stub.setDefault(treePath(unet), reply(200, c.listing));
    stub.clearLog();
    const std::optional<MediaError> error = download(Variant::sd21Base);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 3);
    EXPECT_EQ(error->description, "Unexpected HuggingFace API response format");
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_FALSE(QFile::exists(root.path() + "/evil.txt"));
  }
}

TEST_F(ModelDownloadTest, HubFailuresCarryTheirStatusAndTheListedPath) {
  serveSd21Repository();
  stub.enqueue(treePath(kSub + "/TextEncoder.mlmodelc"), reply(404, "no"));
  std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 404);
  EXPECT_EQ(error->description, "HuggingFace tree API returned HTTP 404 for original/compiled/TextEncoder.mlmodelc");

  // A file whose bytes are not the ones the listing's digest names never reaches its place.
  stub.enqueue(filePath(files[2].first), reply(200, QByteArray(3000, 'X')));
  error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::ModelFilesChanged);
  EXPECT_FALSE(QFile::exists(sd21() + "/TextEncoder.mlmodelc/model.pt"));

  // A redirect to plain http on another host is refused before anything is sent there.
  HttpStub::Reply redirect = reply(302, "");
  redirect.headers.push_back({"Location", "http://example.invalid/weights.bin"});
  stub.enqueue(filePath(files[2].first), redirect);
  error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "Tovalen.Network");
}

// A hub whose every listing names one more folder meets the depth limit after a few requests,
// instead of taking the worker's stack.
TEST_F(ModelDownloadTest, EndlesslyNestedListingsStopAtTheDepthLimit) {
  QByteArray folder = kSub + "/Unet.mlmodelc";
  stub.setDefault(treePath(kSub + "/TextEncoder.mlmodelc"), reply(200, "[]"));
  for (int depth = 0; depth < 60; ++depth) {
    const QByteArray inner = folder + "/d";
    stub.setDefault(treePath(folder), reply(200, json({QJsonObject{{"type", "directory"}, {"path", QString::fromUtf8(inner)}}})));
    folder = inner;
  }
  stub.setDefault(treePath(folder), reply(200, "[]"));
  const std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::ListingTooLarge);
  EXPECT_EQ(error->description, "The model hub's listing of original/compiled/Unet.mlmodelc nests folders more than 16 deep.");
  EXPECT_EQ(stub.requests().size(), 1u + 17u);  // TextEncoder, then Unet and 16 folders below it
  EXPECT_EQ(fileRequests(), 0u);
}

// Each cap of the listings' walk, with small limits: the failure names it.
TEST(ModelHubListing, EveryCapOfTheWalkStopsItAndIsNamed) {
  const QByteArray top = kSub + "/Unet.mlmodelc";
  const auto dir = [&](const QByteArray& name) {
    return QJsonObject{{"type", "directory"}, {"path", QString::fromUtf8(top + "/" + name)}};
  };
  const auto file = [&](const QByteArray& name) { return fileEntry(top + "/" + name, "x"); };
  struct Case {
    const char* name;
    std::vector<std::pair<QByteArray, HttpStub::Reply>> listings;  // below TOP ("" is TOP)
    const char* message;
    size_t requests;
  };
  HttpStub::Reply padded = reply(200, "[" + QByteArray(1990, ' ') + "]");
  const std::vector<Case> cases = {
      {"folders", {{"", reply(200, json({dir("a"), dir("b"), dir("c")}))}, {"a", reply(200, "[]")}, {"b", reply(200, "[]")}, {"c", reply(200, "[]")}},
       "The model hub's listing of original/compiled/Unet.mlmodelc holds more than 3 folders.", 3},
      {"files", {{"", reply(200, json({file("1"), file("2"), file("3"), file("4"), file("5")}))}},
       "The model hub's listing of original/compiled/Unet.mlmodelc holds more than 4 files.", 1},
      {"bytes of one announced answer", {{"", reply(200, "[" + QByteArray(5000, ' ') + "]")}},
       "The model hub's listings of original/compiled/Unet.mlmodelc come to more than 2000 bytes.", 1},
      {"bytes of one answer of unknown length", {{"", unannounced(1 << 20)}},
       "The model hub's listings of original/compiled/Unet.mlmodelc come to more than 2000 bytes.", 1},
      {"bytes of the listings together", {{"", reply(200, json({dir("a")}))}, {"a", padded}},
       "The model hub's listings of original/compiled/Unet.mlmodelc come to more than 2000 bytes.", 2},
      {"all within", {{"", reply(200, json({dir("a"), file("1")}))}, {"a", reply(200, json({QJsonObject{{"type", "file"}, {"path", QString::fromUtf8(top + "/a/2")}}}))}},
       nullptr, 2},
  };
  ai::ListingLimits limits;
  limits.maxFolders = 3;
  limits.maxFiles = 4;
  limits.maxBytes = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStub stub;
    for (const auto& [below, answer] : c.listings) stub.setDefault(treePath(below.isEmpty() ? top : top + "/" + below), answer);
    net::StreamControl control;
    ai::ModelHub hub(stub.url(), QStringLiteral("main"), control, limits);
    const MediaResult<QList<ai::ListedFile>> listed = hub.listFiles(QString::fromUtf8(kRepo), QString::fromUtf8(top));
    EXPECT_EQ(stub.requests().size(), c.requests);
    if (!c.message) {
      ASSERT_TRUE(listed) << listed.error().description.toStdString();
      ASSERT_EQ(listed->size(), 2);
      EXPECT_EQ(listed->at(0).path, QString::fromUtf8(top + "/a/2"));  // depth first, in listing order
      EXPECT_EQ(listed->at(1).path, QString::fromUtf8(top + "/1"));
      continue;
    }
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, ai::ListingTooLarge);
    EXPECT_EQ(listed.error().description, QString::fromUtf8(c.message));
  }
}

// A listing, or an archive's end from a hub that sends the whole file, that never ends stops at its
// cap, having held little more than it.
TEST(ModelHubListing, AnEndlessListingOrArchiveStopsAtItsCapAndHoldsLessThanTwiceIt) {
  HttpStub stub;
  HttpStub::Reply endless;
  endless.endlessChunked = true;
  const QByteArray top = kSub + "/Unet.mlmodelc";
  stub.setDefault(treePath(top), endless);
  stub.setDefault("/" + kXLRepo + "/resolve/main/" + kArchive, endless);
  ai::ListingLimits limits;
  limits.maxBytes = int64_t{16} << 20;
  net::StreamControl control;
  ai::ModelHub hub(stub.url(), QStringLiteral("main"), control, limits);
  const ai::ModelSource archive{stub.url(), QStringLiteral("main"), QString::fromUtf8(kXLRepo), {},
                                QString::fromUtf8(kArchive), true};
  struct Case {
    const char* name;
    int64_t cap;
    std::function<std::optional<MediaError>()> run;
  };
  const Case cases[] = {
      {"a listing", limits.maxBytes,
       [&]() -> std::optional<MediaError> {
         const auto r = hub.listFiles(QString::fromUtf8(kRepo), QString::fromUtf8(top));
         if (r) return std::nullopt;
         EXPECT_EQ(r.error().code, ai::ListingTooLarge);
         return r.error();
       }},
      {"an archive sent whole", ai::kMaxWholeArchiveBytes,
       [&]() -> std::optional<MediaError> {
         const auto r = ai::checkModelSource(archive, control);
         return r ? std::nullopt : std::optional<MediaError>(r.error());
       }},
  };
  // The allocator as the program sets it up at start.
  configureProcessMemory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool peakReset = resetPeakResident();
    const int64_t before = residentBytes();
    const std::optional<MediaError> error = c.run();
    const int64_t growth = peakResidentBytes() - before;
    EXPECT_TRUE(error);
#ifndef TOVALEN_SANITIZER_BUILD
    // The sanitizers keep freed memory aside for a while: the figure means something only without them.
    if (peakReset) {
      EXPECT_LT(growth, 2 * c.cap) << "the peak grew by " << growth / (1024 * 1024) << " MiB";
    }
#else
    (void)peakReset;
    (void)growth;
#endif
  }
}

// Files the listing gives no size for are capped, and the sizes it gives must fit on the disk
// with the margin left before the first byte is fetched.
TEST_F(ModelDownloadTest, PerFileDownloadsAreCappedAndMustFitOnTheDisk) {
  serveSd21Repository();
  ai::DownloadLimits limits;
  limits.maxUnlistedFileBytes = 64 * 1024;
  limits.diskMargin = 1 << 20;
  limits.spaceCheckBytes = 16 * 1024;

  useLimits(limits, int64_t{64} << 20);
  stub.enqueue(filePath(kSub + "/vocab.json"), unannounced(int64_t{8} << 20));
  std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::DownloadTooLarge);
  EXPECT_EQ(error->description, "vocab.json is larger than 65536 bytes, the most it may be.");
  EXPECT_EQ(treeOf(sd21()), QStringList{});  // the partial went
  EXPECT_LE(disk.peak->load(), 64 * 1024 + 4096);  // and the lock file

  // The listed files come to 78,065 bytes; the disk has 40,000 above the margin.
  useLimits(limits, (1 << 20) + 40'000);
  stub.clearLog();
  error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::NotEnoughSpace);
  EXPECT_EQ(error->description,
            "Not enough disk space for the model's files: it needs 78065 bytes and 1.0 MB must stay free, but the disk has 1.1 MB free.");
  EXPECT_EQ(fileRequests(), 0u);
}

TEST_F(ModelDownloadTest, OnlyOneDownloadOfAModelRunsAtATime) {
  serveSd21Repository();
  HttpStub::Reply stall;
  stall.stall = true;
  stub.enqueue(treePath(kSub + "/TextEncoder.mlmodelc"), stall);
  Outcome first;
  service->downloadModel(Variant::sd21Base, first.callback());
  ASSERT_TRUE(waitUntil([&] { return !stub.requests().empty(); }));

  Service::Services s;
  s.modelsFolder = models();
  Service other(s);
  Outcome second;
  other.downloadModel(Variant::sd21Base, second.callback());
  ASSERT_TRUE(second.wait());
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->description, "A download of this model is already running.");

  service->cancelDownloads();
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(first.error);
  // The lock went with the cancelled download.
  EXPECT_FALSE(download(Variant::sd21Base));
}

TEST_F(ModelDownloadTest, ALockFileHeldByAnotherProgramKeepsTheDownloadOut) {
  serveSd21Repository();
  QDir().mkpath(models());
  // Held as another process holds it: a lock file naming a live process.
  auto other = std::make_unique<QLockFile>(models() + "/.sd21-base-compiled.download.lock");
  ASSERT_TRUE(other->tryLock(0));
  const std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::DownloadRunning);
  EXPECT_TRUE(stub.requests().empty());
  other.reset();
  EXPECT_FALSE(download(Variant::sd21Base));
}

// ---- the archive ---------------------------------------------------------------------------

QByteArray archivePath() { return "/" + kXLRepo + "/resolve/main/" + kArchive; }

TEST_F(ModelDownloadTest, ArchiveYieldsExactlyTheModelItemsFromANestedFolder) {
  QTemporaryDir scratch;
  const QString zip = scratch.path() + "/model.zip";
  writeZip(zip, {{"top/", {}, ZipEntry::Folder},
                 {"top/Unet.mlmodelc/", {}, ZipEntry::Folder},
                 {"top/Unet.mlmodelc/model.pt", QByteArray(4000, 'u')},
                 {"top/Unet.mlmodelc/descriptor.json", "{}"},
                 {"top/TextEncoder.mlmodelc/model.pt", "te"},
                 {"top/TextEncoder.mlmodelc/descriptor.json", "{}"},
                 {"top/TextEncoder2.mlmodelc/descriptor.json", "{}"},
                 {"top/VAEDecoder.mlmodelc/descriptor.json", "{}"},
                 {"top/tokenizer/vocab.json", "{}"},
                 {"top/merges.txt", "#m"},
                 {"top/README.md", "junk"},
                 {"__MACOSX/._Unet", "junk"}});
  QFile f(zip);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  stub.setDefault(archivePath(), reply(200, f.readAll()));
  // Whatever is at a target already gives way.
  writeFile(sdxl() + "/Unet.mlmodelc", "an old file");

  LogCapture log;
  StateLog states(*service);
  EXPECT_FALSE(download(Variant::sdxlBase));
  EXPECT_EQ(treeOf(sdxl()), QStringList({".download-record.json", "TextEncoder.mlmodelc/", "TextEncoder.mlmodelc/descriptor.json",
                                         "TextEncoder.mlmodelc/model.pt", "TextEncoder2.mlmodelc/",
                                         "TextEncoder2.mlmodelc/descriptor.json", "Unet.mlmodelc/",
                                         "Unet.mlmodelc/descriptor.json", "Unet.mlmodelc/model.pt", "VAEDecoder.mlmodelc/",
                                         "VAEDecoder.mlmodelc/descriptor.json", "merges.txt", "vocab.json"}));
  const std::vector<State> expected = {State::downloadingModel(0), State::downloadingModel(0.05), State::downloadingModel(0.6),
                                       State::downloadingModel(0.65), State::downloadingModel(0.85), State::downloadingModel(1)};
  EXPECT_EQ(states.states, expected);
  EXPECT_TRUE(log.lines().contains("📦 ImageGenerator: Downloading " + QString(kArchive) + " (~5-7 GB)..."));
  EXPECT_TRUE(log.lines().contains("📦 ImageGenerator: Extracting " + QString(kArchive) + "..."));
  EXPECT_TRUE(service->isModelDownloaded(Variant::sdxlBase));
  EXPECT_FALSE(ai::verifyDownloadedModel(sdxl()));
  EXPECT_EQ(treeOf(models()), QStringList({"sdxl-base-compiled/"}) + QStringList([&] {
              QStringList t;
              for (const QString& p : treeOf(sdxl())) t.append("sdxl-base-compiled/" + p);
              return t;
            }()));
}

TEST_F(ModelDownloadTest, HostileArchivesFailToExtractAndLeaveNothingBehind) {
  QTemporaryDir scratch;
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const QByteArray absolute = QFile::encodeName(root.path()) + "/absolute-evil.txt";
  const std::vector<Case> cases = {
      {"dot-dot", {{"Unet.mlmodelc/model.pt", "u"}, {"../evil.txt", "evil"}}},
      {"absolute", {{"Unet.mlmodelc/model.pt", "u"}, {absolute, "evil"}}},
      {"outward link", {{"Unet.mlmodelc/", {}, ZipEntry::Folder}, {"Unet.mlmodelc/link", {}, ZipEntry::Link, "../../../evil.txt"}}},
      {"link then write through it", {{"top", {}, ZipEntry::Link, ".."}, {"top/evil.txt", "evil"}}},
      {"twice", {{"Unet.mlmodelc/model.pt", "u"}, {"Unet.mlmodelc/model.pt", "v"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString zip = scratch.path() + "/" + c.name + ".zip";
    // The networks' descriptors first: the archive is of the loader's layout, and its unpacking fails.
    std::vector<ZipEntry> entries = xlDescriptors("ok/");
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    writeZip(zip, entries);
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    stub.setDefault(archivePath(), reply(200, f.readAll()));
    const std::optional<MediaError> error = download(Variant::sdxlBase);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "Failed to extract " + QString(kArchive));
    EXPECT_FALSE(QFile::exists(root.path() + "/evil.txt"));
    EXPECT_FALSE(QFile::exists(models() + "/evil.txt"));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(absolute)));
    EXPECT_EQ(treeOf(models()), QStringList({"sdxl-base-compiled/"}));  // no working folder, nothing moved
  }
}

TEST_F(ModelDownloadTest, ArchiveRefusedByTheHubLeavesNoWorkingFolder) {
  stub.setDefault(archivePath(), reply(404, "missing"));
  writeFile(models() + "/.download-sdxl-base-compiled-0b0e2c4a-5d6f-4a8b-9c1d-2e3f4a5b6c7d/extracted/Unet.mlmodelc/x",
            "left by a killed run");
  const std::optional<MediaError> error = download(Variant::sdxlBase);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 404);
  EXPECT_EQ(error->description, "Download failed (HTTP 404) for " + QString(kArchive));
  EXPECT_EQ(treeOf(models()), QStringList({"sdxl-base-compiled/"}));
}

// The archive's name comes from the settings: whatever path it holds, the download keeps the
// archive in its working folder under a plain name, and removes it from there alone; a file of the
// user's that the path names is never written over or removed. A working folder's name alone
// does not make a folder one: a link of that name to the user's folder is left, and what it
// points to.
TEST_F(ModelDownloadTest, TheArchivesNameFromTheSettingsNeverReachesOutsideTheWorkingFolder) {
  QTemporaryDir scratch;
  const QString zip = scratch.path() + "/model.zip";
  writeZip(zip, xlDescriptors());
  const QByteArray bytes = fileBytes(zip);
  writeFile(root.path() + "/victim.zip", "the user's archive");
  writeFile(root.path() + "/Wedding/ceremony.mp4", "the user's footage");
  QDir().mkpath(models());
  ASSERT_TRUE(QFile::link(root.path() + "/Wedding", models() + "/.download-sdxl-base-compiled-0b0e2c4a-5d6f-4a8b-9c1d-2e3f4a5b6c7d"));
  const QByteArray hostile = "../../victim.zip";
  QSettings().setValue("imageGenerator/sdxlArchive", QString::fromLatin1(hostile));
  stub.setDefault("/" + kXLRepo + "/resolve/main/" + hostile, reply(200, bytes));
  const std::optional<MediaError> error = download(Variant::sdxlBase);
  QSettings().remove("imageGenerator/sdxlArchive");
  EXPECT_FALSE(error) << error->description.toStdString();
  EXPECT_EQ(fileBytes(root.path() + "/victim.zip"), "the user's archive");
  EXPECT_EQ(fileBytes(root.path() + "/Wedding/ceremony.mp4"), "the user's footage");
  EXPECT_TRUE(QFileInfo(models() + "/.download-sdxl-base-compiled-0b0e2c4a-5d6f-4a8b-9c1d-2e3f4a5b6c7d").isSymLink());
  EXPECT_TRUE(service->isModelDownloaded(Variant::sdxlBase));


  // A name that is no file name is refused once the repository is checked, before the archive
  // is fetched.
  ASSERT_TRUE(QDir(sdxl()).removeRecursively());
  stub.clearLog();
  stub.setDefault("/" + kXLRepo + "/resolve/main/archives/..", reply(200, bytes));
  QSettings().setValue("imageGenerator/sdxlArchive", "archives/..");
  const std::optional<MediaError> refused = download(Variant::sdxlBase);
  QSettings().remove("imageGenerator/sdxlArchive");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, ai::UnexpectedListing);
  EXPECT_EQ(stub.requests().size(), 1u);  // the look at its table of contents
  EXPECT_EQ(treeOf(models()), QStringList({".download-sdxl-base-compiled-0b0e2c4a-5d6f-4a8b-9c1d-2e3f4a5b6c7d", "sdxl-base-compiled/"}));
}

// An archive whose length is not announced is capped; one whose length is, or that is not,
// stops when the disk would fall under its margin. The working folder goes either way.
TEST_F(ModelDownloadTest, ArchiveDownloadsStopAtTheirCapOrTheDisksMargin) {
  ai::DownloadLimits limits;
  limits.maxArchiveBytes = 256 * 1024;
  limits.diskMargin = 1 << 20;
  limits.spaceCheckBytes = 1;  // the pretend disk is read before every block, so it sees the most written
  HttpStub::Reply announced = reply(200, QByteArray(3 << 20, 'z'));
  struct Case {
    const char* name;
    int64_t maxArchiveBytes;
    int64_t capacity;
    HttpStub::Reply answer;
    int code;
    QString message;  // a "*" stands for what varies
    int64_t mostWritten;
  };
  const QString archive = QString::fromLatin1(kArchive);
  const std::vector<Case> cases = {
      {"unannounced, past the cap", 256 * 1024, int64_t{1} << 30, unannounced(int64_t{8} << 20), ai::DownloadTooLarge,
       archive + " is larger than 262144 bytes, the most it may be.", 256 * 1024},
      {"unannounced, the disk fills", int64_t{16} << 30, int64_t{2} << 20, unannounced(int64_t{8} << 20), ai::NotEnoughSpace,
       "The disk is almost full: writing " + archive + " stopped with * free, and 1.0 MB must stay free.", 1 << 20},
      {"announced, no room", int64_t{16} << 30, int64_t{2} << 20, announced, ai::NotEnoughSpace,
       "Not enough disk space for downloading " + archive + ": it needs 3.1 MB and 1.0 MB must stay free, but the disk has 2.1 MB free.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    limits.maxArchiveBytes = c.maxArchiveBytes;
    useLimits(limits, c.capacity);
    stub.setDefault(archivePath(), c.answer);
    stub.enqueue(archivePath(), runnableArchiveEnd());
    const std::optional<MediaError> error = download(Variant::sdxlBase);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    const QStringList parts = c.message.split('*');
    EXPECT_TRUE(error->description.startsWith(parts.front()) && error->description.endsWith(parts.back()))
        << error->description.toStdString();
    EXPECT_EQ(treeOf(models()), QStringList({"sdxl-base-compiled/"}));
    // What the disk held: never past the cap or the margin (the lock file aside).
    EXPECT_LE(disk.peak->load(), c.mostWritten + 4096);
    ::testing::Test::RecordProperty(std::string("bytesWritten ") + c.name, std::to_string(disk.peak->load()));
  }
}

// An archive bomb: a small archive whose entries unpack to more than the disk holds is refused by
// the sizes its entries declare, before a byte is unpacked.
TEST_F(ModelDownloadTest, AnArchiveThatUnpacksPastTheDisksRoomIsRefusedBeforeUnpacking) {
  QTemporaryDir scratch;
  const QString zip = scratch.path() + "/bomb.zip";
  std::vector<ZipEntry> entries = xlDescriptors();
  entries.emplace_back("Unet.mlmodelc/model.pt", QByteArray(48 << 20, '\0'));
  entries.emplace_back("Unet.mlmodelc/more.pt", QByteArray(48 << 20, '\0'));
  writeZip(zip, entries);
  QFile f(zip);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_LT(bytes.size(), 1 << 20);
  stub.setDefault(archivePath(), reply(200, bytes));
  ai::DownloadLimits limits;
  limits.diskMargin = 1 << 20;
  limits.spaceCheckBytes = 64 * 1024;
  useLimits(limits, int64_t{32} << 20);

  const std::optional<MediaError> error = download(Variant::sdxlBase);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::NotEnoughSpace);
  EXPECT_TRUE(error->description.startsWith("Not enough disk space for unpacking " + QString(kArchive) + ": it needs 100.7 MB and "))
      << error->description.toStdString();
  EXPECT_EQ(treeOf(models()), QStringList({"sdxl-base-compiled/"}));
  EXPECT_LE(disk.peak->load(), bytes.size() + 4096);  // the archive and the lock file, nothing unpacked
  ::testing::Test::RecordProperty("bytesWritten bomb", std::to_string(disk.peak->load()));
}

// ---- what the repository holds, known before the download ------------------------------------

// Repositories whose networks have no descriptor (the hub's Core ML models) are refused before any
// file is fetched, per file by the listings and as an archive by its table of contents, read from
// its end; what the look found is kept for the callers.
TEST_F(ModelDownloadTest, RepositoriesWithoutTorchScriptModelsAreRefusedBeforeAnyDownload) {
  serveSd21Repository();
  stub.setDefault(treePath(kSub + "/TextEncoder.mlmodelc"),
                  reply(200, json({fileEntry(kSub + "/TextEncoder.mlmodelc/coremldata.bin", "cm"),
                                   fileEntry(kSub + "/TextEncoder.mlmodelc/model.mil", "mil")})));
  LogCapture log;
  std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "ImageGenerator");
  EXPECT_EQ(error->code, ai::ModelNotRunnable);
  const QString reason = "No TorchScript model in apple/coreml-stable-diffusion-2-1-base (TextEncoder.mlmodelc has no "
                         "descriptor.json): Core ML models do not run on this system. The README tells how to set a "
                         "repository of TorchScript models.";
  EXPECT_EQ(error->description, reason);
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Service::RepositoryStatus::Kind::notRunnable);
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).reason, reason);
  EXPECT_TRUE(log.lines().contains("⚠️ ImageGenerator: " + reason));

  // A Core ML archive: one request, for the archive's end, and nothing unpacked.
  QTemporaryDir scratch;
  const QString zip = scratch.path() + "/coreml.zip";
  writeZip(zip, {{"top/Unet.mlmodelc/coremldata.bin", "cm"}, {"top/Unet.mlmodelc/weights/weight.bin", QByteArray(9000, 'w')},
                 {"top/TextEncoder.mlmodelc/model.mil", "mil"}, {"top/VAEDecoder.mlmodelc/metadata.json", "{}"}});
  stub.setDefault(archivePath(), reply(200, fileBytes(zip)));
  stub.clearLog();
  error = download(Variant::sdxlBase);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ai::ModelNotRunnable);
  EXPECT_TRUE(error->description.startsWith("No TorchScript model in apple/coreml-stable-diffusion-xl-base (TextEncoder.mlmodelc"))
      << error->description.toStdString();
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].header("Range"), "bytes=-1048576");
  EXPECT_EQ(treeOf(models()), QStringList({"sd21-base-compiled/", "sdxl-base-compiled/"}));
}

// The look the callers start: under way, then what it found, kept per repository; a look that
// failed says why, and the download looks again.
TEST_F(ModelDownloadTest, ALookAtTheRepositoryIsKeptPerSourceAndAFailedOneIsMadeAgainByTheDownload) {
  using Kind = Service::RepositoryStatus::Kind;
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Kind::unchecked);
  stub.setDefault(treePath(kSub + "/TextEncoder.mlmodelc"), reply(503, "busy"));
  service->checkRepository(Variant::sd21Base);
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Kind::checking);
  ASSERT_TRUE(waitUntil([&] { return service->repositoryStatus(Variant::sd21Base).kind != Kind::checking; }));
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Kind::failed);
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).reason,
            "HuggingFace tree API returned HTTP 503 for original/compiled/TextEncoder.mlmodelc");
  // Asked again, the kept answer stands: nothing is requested.
  stub.clearLog();
  service->checkRepository(Variant::sd21Base);
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Kind::failed);
  EXPECT_TRUE(stub.requests().empty());

  serveSd21Repository();
  EXPECT_FALSE(download(Variant::sd21Base));
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Kind::runnable);
  // Another repository in the settings is another source, not looked at yet.
  QSettings().setValue("imageGenerator/sd21Repository", "someone/torchscript-sd21");
  EXPECT_EQ(service->repositoryStatus(Variant::sd21Base).kind, Kind::unchecked);
  QSettings().remove("imageGenerator/sd21Repository");
}

// The table of contents from an archive's last bytes: a ranged answer of a large archive, and the
// directory reader's refusals.
TEST_F(ModelDownloadTest, TheArchivesTableOfContentsIsReadFromItsEnd) {
  QTemporaryDir scratch;
  const QString zip = scratch.path() + "/large.zip";
  QByteArray noise(3 << 20, '\0');
  QRandomGenerator random(7);
  for (char& c : noise) c = char(random.generate());  // does not compress
  std::vector<ZipEntry> entries = xlDescriptors("top/");
  entries.emplace_back("top/Unet.mlmodelc/model.pt", noise);
  writeZip(zip, entries);
  const QByteArray whole = fileBytes(zip);
  ASSERT_GT(whole.size(), ai::kArchiveTailBytes);
  const QByteArray tail = whole.right(ai::kArchiveTailBytes);

  const QStringList names = {"top/TextEncoder.mlmodelc/descriptor.json", "top/TextEncoder2.mlmodelc/descriptor.json",
                             "top/Unet.mlmodelc/descriptor.json", "top/VAEDecoder.mlmodelc/descriptor.json",
                             "top/Unet.mlmodelc/model.pt"};
  EXPECT_EQ(ai::zipEntryNamesFromTail(whole).value(), names);
  EXPECT_EQ(ai::zipEntryNamesFromTail(tail).value(), names);
  EXPECT_FALSE(ai::zipEntryNamesFromTail(whole.right(60)));  // the directory is cut
  EXPECT_FALSE(ai::zipEntryNamesFromTail(QByteArray(5000, 'z')));
  EXPECT_FALSE(ai::zipEntryNamesFromTail(QByteArray()));
  EXPECT_FALSE(ai::zipEntryNamesFromTail(whole, 4));  // more entries than allowed
  // The first directory entry's signature, where the end record says the directory starts.
  const qsizetype end = whole.size() - 22;
  ASSERT_EQ(whole.mid(end, 4), QByteArray("PK\x05\x06", 4));
  const qsizetype directory = qFromLittleEndian<quint32>(whole.constData() + end + 16);
  QByteArray damaged = whole;
  damaged[directory] = 'X';
  EXPECT_FALSE(ai::zipEntryNamesFromTail(damaged));

  HttpStub::Reply part = reply(206, tail);
  stub.enqueue(archivePath(), part);
  service->checkRepository(Variant::sdxlBase);
  ASSERT_TRUE(waitUntil([&] { return service->repositoryStatus(Variant::sdxlBase).kind != Service::RepositoryStatus::Kind::checking; }));
  EXPECT_EQ(service->repositoryStatus(Variant::sdxlBase).kind, Service::RepositoryStatus::Kind::runnable)
      << service->repositoryStatus(Variant::sdxlBase).reason.toStdString();
  ASSERT_EQ(stub.requests(archivePath()).size(), 1u);

  // A public hub answers a file's address with a redirect to a storage host of another name: the
  // range goes there too, and the part it sends is read.
  HttpStub storage;
  storage.enqueue("/blob", part);
  HttpStub::Reply moved = reply(302, "");
  moved.headers.push_back({"Location", storage.url().toEncoded() + "/blob"});
  stub.enqueue(archivePath(), moved);
  net::StreamControl control;
  const ai::ModelSource archive{stub.url(), QStringLiteral("main"), QString::fromUtf8(kXLRepo), {},
                                QString::fromUtf8(kArchive), true};
  const MediaResult<ai::ModelSourceCheck> look = ai::checkModelSource(archive, control);
  ASSERT_EQ(storage.requests("/blob").size(), 1u);
  EXPECT_EQ(storage.requests("/blob")[0].header("Range"), "bytes=-1048576");
  ASSERT_TRUE(look) << look.error().description.toStdString();
  EXPECT_TRUE(look->runnable) << look->reason.toStdString();
}

TEST(ModelArchive, CapsOnEntriesAndBytesStopTheUnpacking) {
  QTemporaryDir dir;
  const QString zip = dir.path() + "/a.zip";
  writeZip(zip, {{"a", QByteArray(1000, 'a')}, {"b", QByteArray(1000, 'b')}, {"c", "c"}});
  QDir().mkpath(dir.path() + "/x");
  ai::ExtractLimits few;
  few.maxEntries = 2;
  EXPECT_FALSE(ai::extractModelArchive(zip, dir.path() + "/x", few));
  QDir().mkpath(dir.path() + "/y");
  ai::ExtractLimits small;
  small.maxBytes = 1500;
  EXPECT_FALSE(ai::extractModelArchive(zip, dir.path() + "/y", small));
  QDir().mkpath(dir.path() + "/z");
  const MediaResult<QList<ai::ModelFile>> all = ai::extractModelArchive(zip, dir.path() + "/z");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3);
}

// Entries larger than the extractor's read-ahead, stored and compressed, come out byte for byte
// with the digests of what they hold.
TEST(ModelArchive, LargeEntriesUnpackWithTheirDigests) {
  QByteArray noise(20 * 1024 * 1024 + 123, Qt::Uninitialized);
  uint32_t x = 7;
  for (char& c : noise) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  const std::vector<std::pair<QByteArray, QByteArray>> contents = {
      {"w/big.bin", noise}, {"w/small.txt", "small"}, {"w/empty", {}}, {"w/zeros.bin", QByteArray(3 * 1024 * 1024, '\0')}};
  for (const char* compression : {"store", "deflate"}) {
    SCOPED_TRACE(compression);
    QTemporaryDir dir;
    const QString zip = dir.path() + "/a.zip";
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, (QByteArray("zip:compression=") + compression).constData());
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(zip).constData()), ARCHIVE_OK);
    for (const auto& [name, data] : contents) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, name.constData());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, data.size());
      archive_write_header(a, e);
      archive_write_data(a, data.constData(), static_cast<size_t>(data.size()));
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    const MediaResult<QList<ai::ModelFile>> files = ai::extractModelArchive(zip, dir.path() + "/out");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), static_cast<int>(contents.size()));
    for (int i = 0; i < files->size(); ++i) {
      const ai::ModelFile& f = files->at(i);
      const QByteArray& data = contents[static_cast<size_t>(i)].second;
      EXPECT_EQ(f.path, QString::fromUtf8(contents[static_cast<size_t>(i)].first));
      EXPECT_EQ(f.size, data.size());
      EXPECT_EQ(f.sha256, QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
      QFile out(dir.path() + "/out/" + f.path);
      ASSERT_TRUE(out.open(QIODevice::ReadOnly));
      EXPECT_TRUE(out.readAll() == data) << qPrintable(f.path);
    }
  }
}

// A zip archive of deflated ENTRIES as most zip writers lay one out: each entry's sizes and
// CRC-32 in its local header, no data descriptors.
QByteArray deflatedZip(const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
  const auto crc32 = [](const QByteArray& data) {
    uint32_t crc = 0xffffffffu;
    for (const char c : data) {
      crc ^= static_cast<uint8_t>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  const auto le = [](uint32_t v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  QByteArray zip;
  QByteArray directory;
  for (const auto& [name, data] : entries) {
    const QByteArray zlib = qCompress(data, 9);  // 4-byte length, 2-byte zlib head, deflate, 4-byte Adler-32
    const QByteArray raw = zlib.mid(6, zlib.size() - 10);
    const QByteArray common = le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + le(crc32(data), 4) + le(uint32_t(raw.size()), 4) +
                              le(uint32_t(data.size()), 4) + le(uint32_t(name.size()), 2) + le(0, 2);
    directory += "PK\x01\x02" + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(uint32_t(zip.size()), 4) + name;
    zip += "PK\x03\x04" + common + name + raw;
  }
  return zip + directory + "PK\x05\x06" + le(0, 4) + le(uint32_t(entries.size()), 2) + le(uint32_t(entries.size()), 2) +
         le(uint32_t(directory.size()), 4) + le(uint32_t(zip.size()), 4) + le(0, 2);
}

// An archive cut off where an entry ends (before the next entry, or before its directory) fails
// with a reason, never an empty one.
TEST(ModelArchive, AnArchiveCutAtAnEntryBoundaryFailsWithAReason) {
  QTemporaryDir dir;
  const QByteArray whole = deflatedZip({{"Unet.mlmodelc/model.pt", QByteArray(5000, 'u')}, {"merges.txt", "#m"}});
  const qsizetype second = whole.indexOf("PK\x03\x04", 4);
  const qsizetype directory = whole.indexOf("PK\x01\x02");
  ASSERT_GT(second, 0);
  ASSERT_GT(directory, second);
  // Whole, it unpacks.
  for (const qsizetype cut : {whole.size(), second, directory}) {
    SCOPED_TRACE(cut);
    const QString zip = dir.path() + QStringLiteral("/cut%1.zip").arg(cut);
    QFile out(zip);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(whole.left(cut));
    out.close();
    const QString target = dir.path() + QStringLiteral("/out%1").arg(cut);
    QDir().mkpath(target);
    const MediaResult<QList<ai::ModelFile>> files = ai::extractModelArchive(zip, target);
    if (cut == whole.size()) {
      ASSERT_TRUE(files) << files.error().description.toStdString();
      EXPECT_EQ(files->size(), 2);
      continue;
    }
    ASSERT_FALSE(files);
    EXPECT_FALSE(files.error().description.trimmed().isEmpty());
  }
}

// An entry that holds more than its declared size is not written past it.
TEST(ModelArchive, AnEntryIsNotWrittenPastTheSizeItDeclares) {
  QTemporaryDir dir;
  const QString zip = dir.path() + "/a.zip";
  writeZip(zip, {{"Unet.mlmodelc/model.pt", QByteArray(4 << 20, '\0')}});
  QFile f(zip);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  // The entry's local header and the central directory say it unpacks to 1000 bytes.
  const qsizetype local = bytes.indexOf("PK\x03\x04");
  const qsizetype central = bytes.indexOf("PK\x01\x02");
  ASSERT_EQ(local, 0);
  ASSERT_GT(central, 0);
  const QByteArray declared("\xe8\x03\x00\x00", 4);
  bytes.replace(local + 22, 4, declared);
  bytes.replace(central + 24, 4, declared);
  f.seek(0);
  f.write(bytes);
  f.close();
  QDir().mkpath(dir.path() + "/out");
  const MediaResult<QList<ai::ModelFile>> files = ai::extractModelArchive(zip, dir.path() + "/out");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().description, "The archive entry Unet.mlmodelc/model.pt holds more than the 1000 bytes it declares.");
  EXPECT_LE(QFileInfo(dir.path() + "/out/Unet.mlmodelc/model.pt").size(), 1000);
}

}  // namespace
}  // namespace tovalen::test
