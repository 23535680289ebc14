// The model download against the local HTTP stub: the per-file download with its listings, the
// archive download with its unpacking, and everything they refuse.
#include "ai/image_generator_service.h"
#include "ai/model_files.h"
#include "image_generator_support.h"
#include "support/http_stub.h"
#include "support/log_capture.h"

#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

namespace tovalen::test {
namespace {

const QByteArray kXLRepo = "apple/coreml-stable-diffusion-xl-base";
const QByteArray kArchive = "coreml-stable-diffusion-xl-base_original_compiled.zip";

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
  std::unique_ptr<Service> service;
  std::vector<std::pair<QByteArray, QByteArray>> files;
};

const QStringList kSd21Tree = {".download-record.json", "TextEncoder.mlmodelc/", "TextEncoder.mlmodelc/model.pt",
                               "Unet.mlmodelc/", "Unet.mlmodelc/descriptor.json", "Unet.mlmodelc/weights/",
                               "Unet.mlmodelc/weights/weight.bin", "VAEDecoder.mlmodelc/", "VAEDecoder.mlmodelc/model.pt",
                               "merges.txt", "vocab.json"};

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
  for (int i = 1; i <= 6; ++i) expected.push_back(State::downloadingModel(i / 6.0));
  EXPECT_EQ(states.states, expected);
  EXPECT_TRUE(log.lines().contains("📦 ImageGenerator: 6 files to download"));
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
  stub.enqueue(filePath(files[3].first), reply(500, "boom"));
  StateLog states(*service);
  const std::optional<MediaError> error = download(Variant::sd21Base);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "ImageGenerator");
  EXPECT_EQ(error->code, 500);
  EXPECT_EQ(error->description, "Download failed (HTTP 500) for weight.bin");
  EXPECT_EQ(states.states.back(), State::downloadingModel(3 / 6.0));  // stays at its last value
  EXPECT_FALSE(QFile::exists(sd21() + "/.download-record.json"));
  EXPECT_FALSE(service->isModelDownloaded(Variant::sd21Base));  // though Unet.mlmodelc exists
  EXPECT_EQ(treeOf(sd21() + "/Unet.mlmodelc"), QStringList({"weights/"}));  // no partial file left

  stub.clearLog();
  EXPECT_FALSE(download(Variant::sd21Base));
  EXPECT_EQ(fileRequests(), 3u);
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
  EXPECT_EQ(treeOf(sdxl()), QStringList({".download-record.json", "TextEncoder.mlmodelc/", "TextEncoder.mlmodelc/model.pt",
                                         "Unet.mlmodelc/", "Unet.mlmodelc/descriptor.json", "Unet.mlmodelc/model.pt",
                                         "merges.txt", "vocab.json"}));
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
    writeZip(zip, c.entries);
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
  writeFile(models() + "/.download-sdxl-base-compiled-0b0e/extracted/Unet.mlmodelc/x", "left by a killed run");
  const std::optional<MediaError> error = download(Variant::sdxlBase);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 404);
  EXPECT_EQ(error->description, "Download failed (HTTP 404) for " + QString(kArchive));
  EXPECT_EQ(treeOf(models()), QStringList({"sdxl-base-compiled/"}));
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

}  // namespace
}  // namespace tovalen::test
