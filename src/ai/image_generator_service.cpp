/*
 * Fetches, checks, loads and runs the local diffusion models, and tells its users how far it has
 * come through one state value and its signals. Each download and each repository check has a
 * thread of its own, while loads and generations queue on a single worker thread and so cannot
 * overlap. These threads hand their outcomes back with postCall, and the service's members change
 * on its own thread, which is why they carry no locks; the registry of running downloads is shared
 * between services and has a mutex. A variant must be downloaded with a complete record, then
 * loaded, before generate can draw with it. Cancelling sets a flag that the work looks at from
 * time to time, so threads may run on for a while after it.
 */
#include "ai/image_generator_service.h"

#include "ai/model_files.h"
#include "ai/model_hub.h"
#include "platform/net/service_hosts.h"
#include "platform/net/streamed_exchange.h"
#include "platform/system/console_log.h"
#include "platform/system/own_files.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovalen::ai {

namespace {

MediaError generatorError(int code, const QString& text) { return MediaError::make(kImageGeneratorDomain, code, text); }

MediaError downloadCancelled() { return MediaError::make(MediaError::Cancelled, QStringLiteral("The download was cancelled.")); }

// Domain and code are the same for every file-system failure made here, so only the text tells one
// from another.
MediaError posixError(const QString& what) {
  return MediaError::make(QStringLiteral("NSCocoaErrorDomain"), 512, what);
}

// An empty stored value counts as unset: clearing a setting brings the fallback back instead of
// giving an empty repository or file name.
QString setting(const QString& key, const QString& fallback) {
  const QString value = QSettings().value(QStringLiteral("imageGenerator/") + key).toString();
  return value.isEmpty() ? fallback : value;
}

// Downloads of this process, by lock-file path: QLockFile keeps other processes out, this keeps
// the services of this one apart.
std::mutex& downloadRegistryMutex() {
  // Made on first use, so nothing depends on the order in which static objects of different files
  // are built.
  static std::mutex m;
  return m;
}
// To be touched with downloadRegistryMutex held, as downloadModel, finishDownload and the
// destructor do.
QSet<QString>& runningDownloads() {
  static QSet<QString> s;
  return s;
}

// Removes PATH whatever it is (a link itself, never what it points to).
bool removeAnything(const QString& path) {
  const QFileInfo info(path);
  // exists() follows a link, so a link whose target is gone reads as missing; the second test
  // keeps such a link from being left behind.
  if (!info.exists() && !info.isSymLink()) return true;
  // A link to a folder also answers isDir(). The link test sends it on to QFile::remove, which
  // deletes the link and leaves the folder it points to.
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

// The items of an unpacked model archive that make up the model: every folder "*.mlmodelc" and
// every "vocab.json" and "merges.txt", at any depth, by name order; nothing inside a found item
// is looked at.
void findModelItems(const QString& root, const QString& sub, QStringList* out) {
  const QDir dir(sub.isEmpty() ? root : root + QLatin1Char('/') + sub);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& info : entries) {
    const QString name = info.fileName();
    const QString rel = sub.isEmpty() ? name : sub + QLatin1Char('/') + name;
    // The name is tested before the kind of entry, so a match is not descended into. With sub
    // "a/b", the entry "Unet.mlmodelc" is reported as "a/b/Unet.mlmodelc".
    if (name.endsWith(QLatin1String(".mlmodelc")) || name == QLatin1String("vocab.json") || name == QLatin1String("merges.txt")) {
      out->append(rel);
    } else if (info.isDir() && !info.isSymLink()) {
      // Linked folders were left out by the test above, so a link back to a parent cannot make
      // this recursion endless.
      findModelItems(root, rel, out);
    }
  }
}

}  // namespace

QString fullErrorText(const MediaError& error) {
  return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(error.domain).arg(error.code).arg(error.description);
}

// ---- the variants and the state -------------------------------------------------------------

QList<ImageGeneratorService::ModelVariant> ImageGeneratorService::allVariants() {
  return {ModelVariant::sd21Base, ModelVariant::sdxlBase};
}

// variantNamed compares with these texts exactly, so rewording one means that the old wording no
// longer finds its variant.
QString ImageGeneratorService::rawValue(ModelVariant variant) {
  return variant == ModelVariant::sd21Base ? QStringLiteral("SD 2.1 Base (512×512, ~2.5 GB)")
                                           : QStringLiteral("SDXL Base (1024×1024, ~5 GB)");
}

// Takes either the display text or the short case name; any other text, the empty one included,
// gives nothing.
std::optional<ImageGeneratorService::ModelVariant> ImageGeneratorService::variantNamed(const QString& text) {
  for (const ModelVariant v : allVariants()) {
    if (text == rawValue(v)) return v;
  }
  if (text == QLatin1String("sd21Base")) return ModelVariant::sd21Base;
  if (text == QLatin1String("sdxlBase")) return ModelVariant::sdxlBase;
  return std::nullopt;
}

// Names the variant's folder on disk and goes into its lock file and working folders too. With a
// changed name, models already downloaded would no longer be found.
QString ImageGeneratorService::folderName(ModelVariant variant) {
  return variant == ModelVariant::sd21Base ? QStringLiteral("sd21-base-compiled") : QStringLiteral("sdxl-base-compiled");
}

// Compares just the fields that belong to the kind: two idle states are equal whatever progress or
// message they still carry.
bool ImageGeneratorService::GeneratorState::operator==(const GeneratorState& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::downloadingModel: return progress == o.progress;
    case Kind::generating: return step == o.step && totalSteps == o.totalSteps;
    case Kind::error: return message == o.message;
    default: return true;
  }
}

QString ImageGeneratorService::GeneratorState::caseName() const {
  switch (kind) {
    case Kind::downloadingModel: return QStringLiteral("downloadingModel");
    case Kind::generating: return QStringLiteral("generating");
    case Kind::error: return QStringLiteral("error");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::loadingModel: return QStringLiteral("loadingModel");
    case Kind::finished: return QStringLiteral("finished");
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return {};
}

// ---- the worker of loads and generations --------------------------------------------------------

struct ImageGeneratorService::Worker {
  // Guards jobs and stopping. A job runs with it released, so post does not have to wait for a
  // load or a generation to end.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;

  Worker() {
    // Started in the constructor's body, when the mutex, the queue and the flag it uses have all
    // been built.
    thread = std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex);
          // The condition is tested before sleeping and after each wake-up, so neither a job
          // posted early nor a spurious wake-up does harm.
          wake.wait(lock, [this] { return stopping || !jobs.empty(); });
          // Stopping goes before waiting jobs: what is still queued when the worker is destroyed
          // is dropped without being run.
          if (stopping) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
    });
  }
  // Blocks until the job that is running has returned. The flag is set under the mutex, so the
  // thread cannot miss it between testing its condition and falling asleep.
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }
};

// One call of generate, shared by the service and the queued work. Callbacks compare its pointer
// with generateTask_ to learn whether it is still the current run.
struct ImageGeneratorService::Run {
  GenerationConfig config;
  // Set on the service's thread and read by the worker through the progress callback, hence
  // atomic.
  std::atomic<bool> cancelled{false};
  bool ended = false;  ///< main thread only
};

// Lives in downloads_ from before its thread starts until finishDownload removes it. The thread
// works with a plain pointer to it, so it must not be removed before the join.
struct ImageGeneratorService::DownloadJob {
  net::StreamControl control;
  // Let go by the download thread itself once the files are done, before it posts the end.
  std::unique_ptr<QLockFile> lock;
  QString lockPath;
  Done done;
  std::thread thread;
};

// Kept in checks_ under the same rule as a download: finishCheck joins the thread, then drops the
// job.
struct ImageGeneratorService::CheckJob {
  net::StreamControl control;
  QString source;  ///< ModelSource::identity
  std::optional<MediaResult<ModelSourceCheck>> result;  ///< written by the thread before it posts
  std::thread thread;
};

// ---- construction -----------------------------------------------------------------------------

ImageGeneratorService::ImageGeneratorService(QObject* parent) : ImageGeneratorService(Services(), parent) {}

// Whatever the caller leaves empty in services gets its default here, so the rest of the class
// uses these members without testing them.
ImageGeneratorService::ImageGeneratorService(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), worker_(std::make_unique<Worker>()) {
  if (!services_.loadPipeline) services_.loadPipeline = &ml::loadDiffusionPipeline;
  if (!services_.randomSeed) {
    // Zero in a configuration asks for a random seed, so a drawn zero is thrown away and drawn
    // again.
    services_.randomSeed = [] {
      uint32_t seed = 0;
      while (seed == 0) seed = QRandomGenerator::global()->generate();
      return seed;
    };
  }
  if (services_.modelsFolder.isEmpty())
    services_.modelsFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tovalen/SDModels");
  if (services_.cacheFolder.isEmpty())
    services_.cacheFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tovalen/ModelCache");
}

// Every thread holds a plain pointer to this object, so all of them must have ended before the
// members go.
ImageGeneratorService::~ImageGeneratorService() {
  // All flags are set before the first join, so the checks wind down side by side and not one
  // after another.
  for (const auto& job : checks_) job->control.cancelled.store(true);
  for (const auto& job : checks_) {
    if (job->thread.joinable()) job->thread.join();
  }
  for (const auto& job : downloads_) job->control.cancelled.store(true);
  if (generateTask_) generateTask_->cancelled.store(true);
  // Waits for the running load or generation and drops the queued ones. The run was cancelled just
  // above, so its next progress report answers false.
  worker_.reset();
  for (const auto& job : downloads_) {
    if (job->thread.joinable()) job->thread.join();
    std::lock_guard lock(downloadRegistryMutex());
    // Without this the path would stay registered and another service in this process could not
    // download the model again.
    runningDownloads().remove(job->lockPath);
  }
}

// The calls posted by the threads arrive here as events and run on this object's thread; other
// events go on to QObject.
bool ImageGeneratorService::event(QEvent* event) { return runPostedCall(event) || QObject::event(event); }

// Signals even when the new state equals the old one, so listeners must bear repeats.
void ImageGeneratorService::setState(const GeneratorState& state) {
  state_ = state;
  emit stateChanged();
}

// Only notes the choice. The matching model is loaded when a later run finds that the loaded
// variant differs.
void ImageGeneratorService::setSelectedModel(ModelVariant variant) {
  if (variant == selectedModel_) return;
  selectedModel_ = variant;
  emit selectedModelChanged();
}

QString ImageGeneratorService::modelsDirectory() const { return services_.modelsFolder; }

QString ImageGeneratorService::variantFolder(ModelVariant variant) const {
  return services_.modelsFolder + QLatin1Char('/') + folderName(variant);
}

QString ImageGeneratorService::compiledModelCacheFolder() const { return services_.cacheFolder; }

// Needs a real Unet folder and a complete download record. The record is removed when a download
// starts and written as its last step, so an interrupted download does not count.
bool ImageGeneratorService::isModelDownloaded(ModelVariant variant) const {
  const QString folder = variantFolder(variant);
  const QFileInfo unet(folder + QStringLiteral("/Unet.mlmodelc"));
  return unet.isDir() && !unet.isSymLink() && hasCompleteDownload(folder);
}

// ---- download ---------------------------------------------------------------------------------

namespace {

// All that a download thread needs, copied on the service's thread before it starts, so that it
// reads none of the service's members.
struct DownloadPlan {
  ImageGeneratorService::ModelVariant variant;
  QString folder;
  QString modelsFolder;
  ModelSource source;
  DownloadLimits limits;
  FreeSpaceReader freeBytes;
};

using ProgressPost = std::function<void(double)>;

DiskRoom diskRoomOf(const DownloadPlan& plan) {
  return DiskRoom(plan.modelsFolder, plan.limits.diskMargin, plan.freeBytes, plan.limits.spaceCheckBytes);
}

// Lists the model's compiled folders, keeps files on disk that match the listing, fetches the
// others and writes the record last. After a failure or a cancel, the finished files stay for the
// next call to take up. Nothing returned means success.
std::optional<MediaError> downloadCompiledFiles(const DownloadPlan& plan, net::StreamControl& control, const ProgressPost& progress) {
  const ModelSource& source = plan.source;
  ModelHub hub(source.hub, source.revision, control, plan.limits.listing);
  struct Entry {
    ListedFile remote;
    QString local;
  };
  QList<Entry> entries;
  // These two are added without a listing. Size -1 and the empty hash mean unknown, so a copy
  // already on disk is kept without comparing either.
  for (const QString& name : {QStringLiteral("vocab.json"), QStringLiteral("merges.txt")}) {
    entries.append({ListedFile{source.subfolder + QLatin1Char('/') + name, -1, {}}, name});
  }
  // The closing slash matters to the prefix test below: "/m/sd21/" does not match a path in the
  // neighbouring folder "/m/sd21x", while "/m/sd21" would.
  const QString root = QDir::cleanPath(plan.folder) + QLatin1Char('/');
  for (const QString& name : {QStringLiteral("TextEncoder.mlmodelc"), QStringLiteral("Unet.mlmodelc"), QStringLiteral("VAEDecoder.mlmodelc")}) {
    MediaResult<QList<ListedFile>> listed = hub.listFiles(source.repository, source.subfolder + QLatin1Char('/') + name);
    if (!listed) return listed.error();
    for (const ListedFile& file : listed.value()) {
      // Drops the subfolder and its slash: with "original/compiled" (17 characters),
      // "original/compiled/Unet.mlmodelc/a" is cut at 18 and gives "Unet.mlmodelc/a".
      const QString local = file.path.mid(source.subfolder.size() + 1);
      // The listing checked the path is plain and below the listed folder; it must also stay
      // inside the variant's folder once joined to it.
      if (!QDir::cleanPath(root + local).startsWith(root))
        return generatorError(UnexpectedListing, QStringLiteral("Unexpected HuggingFace API response format"));
      entries.append({file, local});
    }
  }
  // What the listing says is still to fetch must be a model's size and fit on the disk.
  int64_t listedBytes = 0;
  for (const Entry& e : entries) {
    const QFileInfo present(root + e.local);
    // Files of unknown size add nothing, nor do those present with the right size. Of listed files
    // of 100, 200 and 300 bytes with the second on disk, 400 bytes are counted.
    if (e.remote.size > 0 && !(present.isFile() && present.size() == e.remote.size)) listedBytes += e.remote.size;
    if (listedBytes > plan.limits.maxModelBytes)
      return generatorError(DownloadTooLarge, QStringLiteral("The model's files come to more than %1, the most a model may take.")
                                                  .arg(byteCountText(plan.limits.maxModelBytes)));
  }
  DiskRoom room = diskRoomOf(plan);
  // Lack of space ends the download here, before the first file is fetched. The same room object
  // then goes with each file.
  if (std::optional<MediaError> e = room.reserve(listedBytes, QStringLiteral("the model's files"))) return e;
  int64_t fetched = 0;
  const int n = static_cast<int>(entries.size());
  ConsoleLog::line(QStringLiteral("📦 ImageGenerator: %1 files to download").arg(n));
  QList<ModelFile> record;
  for (int i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    const QString destination = root + e.local;
    const QFileInfo present(destination);
    bool downloaded = false;
    ModelFile file;
    file.path = e.local;
    // What an earlier call left stays, unless it is not the file the listing describes.
    if (present.isFile() && !present.isSymLink() && (e.remote.size < 0 || present.size() == e.remote.size)) {
      file.size = present.size();
      // A kept file is hashed too, because the record needs its hash. If none comes back, the file
      // is fetched again.
      file.sha256 = sha256OfFile(destination);
    }
    // True for a file that is missing or has the wrong size, since its hash is still empty, and
    // for one whose hash differs from the listed one. Where the listing gives no hash, the right
    // size is enough.
    if (file.sha256.isEmpty() || (!e.remote.sha256.isEmpty() && file.sha256 != e.remote.sha256)) {
      if (!QDir().mkpath(present.path())) return posixError(QStringLiteral("The folder %1 cannot be made.").arg(present.path()));
      // No file may take more than what is left of the model's limit. With 50 per unlisted file,
      // 100 per model and 70 fetched, the cap is 30. Kept files do not count as fetched.
      const int64_t cap = std::min(plan.limits.maxUnlistedFileBytes, plan.limits.maxModelBytes - fetched);
      MediaResult<ModelFile> got = hub.downloadFile(hub.fileAddress(source.repository, e.remote.path), destination, e.remote, cap, &room);
      if (!got) return got.error();
      fetched += got->size;
      file.size = got->size;
      file.sha256 = got->sha256;
      downloaded = true;
    }
    record.append(file);
    // Counts files, not bytes: after the second of four it reports 0.5, however large the rest
    // are.
    progress(static_cast<double>(i + 1) / static_cast<double>(n));
    if (downloaded && control.cancelled.load()) return downloadCancelled();
  }
  QString why;
  // Comes last on purpose, since isModelDownloaded takes the record as proof that every file is in
  // place.
  if (!writeDownloadRecord(plan.folder, record, &why)) return posixError(why);
  return std::nullopt;
}

// The working folders of PLAN's archive downloads start with this.
QString workingFolderPrefix(const DownloadPlan& plan) {
  // A run adds a UUID to this, and removeStaleWorkingFolders searches for that same form, so both
  // must take the prefix from here.
  return QStringLiteral(".download-") + ImageGeneratorService::folderName(plan.variant) + QLatin1Char('-');
}

// Working folders a killed run of PLAN's model left: this model's lock is held, so they are nobody's.
// Only folders named as a run names them go, never through a link.
void removeStaleWorkingFolders(const DownloadPlan& plan) {
  const QString prefix = workingFolderPrefix(plan);
  // The prefix begins with a dot, which would match any character in a regular expression if it
  // were not escaped.
  const OwnFiles::Place place(plan.modelsFolder, QRegularExpression::escape(prefix) + OwnFiles::uuidPattern());
  // The Hidden filter is needed because names that begin with a dot are hidden on Unix-like
  // systems.
  for (const QString& stale : QDir(plan.modelsFolder).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
    OwnFiles::removeOwnFolder(place.folder + QLatin1Char('/') + stale, place);
}

// Fetches the archive into a working folder, unpacks it there and moves just the model's items
// into the variant's folder. A failure before the moves leaves that folder's items alone; one
// during them leaves some replaced, but no record that calls the model complete.
std::optional<MediaError> downloadAndExtractArchive(const DownloadPlan& plan, net::StreamControl& control,
                                                    const ProgressPost& progress) {
  const ModelSource& source = plan.source;
  ModelHub hub(source.hub, source.revision, control, plan.limits.listing);
  // The archive's address on the hub comes from the settings; on disk it is a plain name in the
  // working folder, whatever that address holds.
  const QString archiveName = source.archive.section(QLatin1Char('/'), -1);
  // For the address "models/xl.zip" the name on disk is "xl.zip".
  if (!isPlainRelativePath(archiveName))
    return generatorError(UnexpectedListing, QStringLiteral("The model archive %1 names no file.").arg(source.archive));
  // The working folder lives beside the models, on their disk, and goes on every exit.
  const QString prefix = workingFolderPrefix(plan);
  // The UUID keeps runs apart. Being on the models' disk is what lets the items be renamed into
  // place later: a folder cannot be renamed across file systems.
  const QString work = plan.modelsFolder + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (!QDir().mkpath(work)) return posixError(QStringLiteral("The folder %1 cannot be made.").arg(work));
  // Declared once the folder exists, so each return below also clears away the archive and
  // whatever was unpacked.
  struct Remove {
    QString path;
    ~Remove() { QDir(path).removeRecursively(); }
  } removeWork{work};

  const QString archivePath = work + QLatin1Char('/') + archiveName;
  ConsoleLog::line(QStringLiteral("📦 ImageGenerator: Downloading %1 (~5-7 GB)...").arg(source.archive));
  // Progress moves in fixed steps here, not by bytes: 0.05 at the start, 0.6 with the archive on
  // disk, 0.85 once it is unpacked, 1 after the moves.
  progress(0.05);
  // The archive's announced size must fit now, and what it unpacks to once it is here.
  DiskRoom room = diskRoomOf(plan);
  MediaResult<ModelFile> got = hub.downloadFile(hub.fileAddress(source.repository, source.archive), archivePath, ListedFile{},
                                                plan.limits.maxArchiveBytes, &room);
  if (!got) return got.error();
  progress(0.6);
  // Catches a cancel that came too late to stop the transfer, before the long unpacking begins.
  if (control.cancelled.load()) return downloadCancelled();

  ConsoleLog::line(QStringLiteral("📦 ImageGenerator: Extracting %1...").arg(source.archive));
  progress(0.65);
  const QString extracted = work + QStringLiteral("/extracted");
  if (!QDir().mkpath(extracted)) return posixError(QStringLiteral("The folder %1 cannot be made.").arg(extracted));
  // The result lists each unpacked file with its size and hash, so the record can be written
  // without reading the files a second time.
  MediaResult<QList<ModelFile>> files = extractModelArchive(archivePath, extracted, plan.limits.extract, &control.cancelled, &room);
  if (!files) {
    // A cancel also ends the unpacking with an error, so it is looked at first. Lack of space
    // keeps its own text; for other errors the details go to the log and the caller gets a short
    // message with the same code.
    if (control.cancelled.load()) return downloadCancelled();
    if (files.error().domain == kImageGeneratorDomain && files.error().code == NotEnoughSpace) return files.error();
    ConsoleLog::line(QStringLiteral("⚠️ ImageGenerator: %1").arg(ConsoleLog::outside(files.error().description)));
    return generatorError(files.error().code, QStringLiteral("Failed to extract %1").arg(source.archive));
  }
  // Gives the archive's space back as soon as it has been unpacked.
  QFile::remove(archivePath);
  progress(0.85);

  QStringList items;
  findModelItems(extracted, QString(), &items);
  // Items land side by side under their last name, so "a/Unet.mlmodelc" and "b/Unet.mlmodelc"
  // would replace one another. Such an archive is refused before anything is moved.
  QSet<QString> names;
  for (const QString& item : items) {
    const QString name = item.section(QLatin1Char('/'), -1);
    if (names.contains(name)) {
      ConsoleLog::line(QStringLiteral("⚠️ ImageGenerator: The archive holds %1 more than once.").arg(ConsoleLog::outside(name)));
      return generatorError(1, QStringLiteral("Failed to extract %1").arg(source.archive));
    }
    names.insert(name);
  }
  QList<ModelFile> record;
  for (const QString& item : items) {
    const QString name = item.section(QLatin1Char('/'), -1);
    const QString target = plan.folder + QLatin1Char('/') + name;
    // The rename does not replace an existing target, so what an earlier download left must go
    // first.
    if (!removeAnything(target)) return posixError(QStringLiteral("%1 cannot be replaced.").arg(target));
    if (!QDir().rename(extracted + QLatin1Char('/') + item, target)) return posixError(QStringLiteral("%1 cannot be moved into place.").arg(name));
    // Turns archive paths into paths in the variant's folder: for the item "x/Unet.mlmodelc", the
    // file "x/Unet.mlmodelc/a" is recorded as "Unet.mlmodelc/a". The added slash keeps
    // "vocab.json.bak" from passing as part of "vocab.json".
    for (const ModelFile& f : files.value()) {
      if (f.path == item) record.append({name, f.size, f.sha256});
      else if (f.path.startsWith(item + QLatin1Char('/'))) record.append({name + f.path.mid(item.size()), f.size, f.sha256});
    }
  }
  progress(1);
  QString why;
  if (!writeDownloadRecord(plan.folder, record, &why)) return posixError(why);
  return std::nullopt;
}

}  // namespace

// Calls done before returning if the model is there already, its folder cannot be made or another
// download holds it. Otherwise done is called later, from finishDownload.
void ImageGeneratorService::downloadModel(ModelVariant variant, Done done) {
  if (isModelDownloaded(variant)) {
    done(std::nullopt);
    return;
  }
  const QString folder = variantFolder(variant);
  if (!QDir().mkpath(folder)) {
    done(posixError(QStringLiteral("The folder %1 cannot be made.").arg(folder)));
    return;
  }
  auto job = std::make_unique<DownloadJob>();
  job->done = std::move(done);
  job->lockPath = services_.modelsFolder + QStringLiteral("/.") + folderName(variant) + QStringLiteral(".download.lock");
  bool locked = false;
  {
    // Looking up the path and adding it happen under one lock, so two services of this process
    // cannot both find it free.
    std::lock_guard lock(downloadRegistryMutex());
    if (!runningDownloads().contains(job->lockPath)) {
      job->lock = std::make_unique<QLockFile>(job->lockPath);
      job->lock->setStaleLockTime(0);  // a running download's lock never grows stale by age
      // Does not wait: a lock held by another process is reported to the caller at once.
      locked = job->lock->tryLock(0);
    }
    if (locked) runningDownloads().insert(job->lockPath);
  }
  if (!locked) {
    job->done(generatorError(DownloadRunning, QStringLiteral("A download of this model is already running.")));
    return;
  }
  // The folder's record stands for a complete download only; this one is not complete yet.
  removeDownloadRecord(folder);
  // Set only after the lock was won, so a refused call leaves the state as it was.
  setState(GeneratorState::downloadingModel(0));

  DownloadPlan plan;
  plan.variant = variant;
  plan.folder = folder;
  plan.modelsFolder = services_.modelsFolder;
  // The settings are read once, here; a change made while the download runs does not reach it.
  plan.source = modelSource(variant);
  plan.limits = services_.downloadLimits;
  plan.freeBytes = services_.freeBytes;
  DownloadJob* raw = job.get();
  // The job is in the list before its thread starts. finishDownload runs as a posted call on this
  // thread, so it finds both the job and its thread member set.
  downloads_.push_back(std::move(job));
  raw->thread = std::thread([this, raw, plan] {
    const ProgressPost progress = [this](double value) {
      postCall(this, [this, value] { setState(GeneratorState::downloadingModel(value)); });
    };
    // The model's lock is held by now, which the removal relies on: no other run can own these
    // folders.
    if (plan.source.isArchive()) removeStaleWorkingFolders(plan);
    // Nothing large is fetched from a repository whose model would be refused at loading.
    std::optional<MediaError> error;
    // A failed look ends the download but leaves the repository's status alone. A look that
    // succeeds sets the status too, so a download serves as a check of its source.
    MediaResult<ModelSourceCheck> look = checkModelSource(plan.source, raw->control, plan.limits.listing);
    const QString source = plan.source.identity();
    if (!look) {
      error = look.error();
    } else {
      const RepositoryStatus found = look->runnable ? RepositoryStatus{RepositoryStatus::Kind::runnable, {}}
                                                    : RepositoryStatus{RepositoryStatus::Kind::notRunnable, look->reason};
      postCall(this, [this, source, found] { setRepositoryStatus(source, found); });
      if (!look->runnable) error = generatorError(ModelNotRunnable, look->reason);
    }
    if (!error) {
      error = plan.source.isArchive() ? downloadAndExtractArchive(plan, raw->control, progress)
                                      : downloadCompiledFiles(plan, raw->control, progress);
    }
    // Other processes may start from here on. In this process the registry still refuses a second
    // download until finishDownload has run.
    raw->lock.reset();
    postCall(this, [this, raw, error] { finishDownload(raw, error); });
  });
}

// Posting this call was the thread's last act, so the join is short. The job can be destroyed only
// after it.
void ImageGeneratorService::finishDownload(DownloadJob* job, std::optional<MediaError> error) {
  job->thread.join();
  {
    std::lock_guard lock(downloadRegistryMutex());
    runningDownloads().remove(job->lockPath);
  }
  // Moved out because erasing the job destroys it. It is called last, with the path unregistered,
  // so the callback may start the same download again.
  Done done = std::move(job->done);
  std::erase_if(downloads_, [job](const auto& j) { return j.get() == job; });
  if (!error) ConsoleLog::line(QStringLiteral("✅ ImageGenerator: Model download complete"));
  done(std::move(error));
}

// SD 2.1 is described by a subfolder of compiled files, SDXL by one archive; downloadModel picks
// its way by isArchive().
ModelSource ImageGeneratorService::modelSource(ModelVariant variant) {
  ModelSource source;
  source.hub = net::serviceHost(QStringLiteral("modelHub"), QStringLiteral("https://huggingface.co"));
  source.revision = setting(QStringLiteral("revision"), QStringLiteral("main"));
  if (variant == ModelVariant::sd21Base) {
    source.repository = setting(QStringLiteral("sd21Repository"), QStringLiteral("apple/coreml-stable-diffusion-2-1-base"));
    source.subfolder = setting(QStringLiteral("sd21Subfolder"), QStringLiteral("original/compiled"));
  } else {
    source.repository = setting(QStringLiteral("sdxlRepository"), QStringLiteral("apple/coreml-stable-diffusion-xl-base"));
    source.archive = setting(QStringLiteral("sdxlArchive"), QStringLiteral("coreml-stable-diffusion-xl-base_original_compiled.zip"));
    source.xl = true;
  }
  return source;
}

// Statuses are kept by the source's identity, not by the variant; a source with no entry gives a
// default-made status.
ImageGeneratorService::RepositoryStatus ImageGeneratorService::repositoryStatus(ModelVariant variant) const {
  return repositories_.value(modelSource(variant).identity());
}

void ImageGeneratorService::setRepositoryStatus(const QString& source, RepositoryStatus status) {
  const RepositoryStatus before = repositories_.value(source);
  // The same finding again neither signals nor repeats its warning in the log.
  if (before.kind == status.kind && before.reason == status.reason) return;
  repositories_.insert(source, status);
  if (status.kind == RepositoryStatus::Kind::notRunnable)
    ConsoleLog::line(QStringLiteral("⚠️ ImageGenerator: ") + ConsoleLog::outside(status.reason));
  emit repositoryStatusChanged();
}

void ImageGeneratorService::checkRepository(ModelVariant variant) {
  const ModelSource source = modelSource(variant);
  // Starts a check only for a source without a finding. One that is running, done or failed is not
  // repeated here, though a download's own look can still replace the finding.
  if (repositories_.value(source.identity()).kind != RepositoryStatus::Kind::unchecked) return;
  auto job = std::make_unique<CheckJob>();
  job->source = source.identity();
  CheckJob* raw = job.get();
  checks_.push_back(std::move(job));
  // Set before the thread starts, so a second call for this source returns at the test above.
  setRepositoryStatus(raw->source, {RepositoryStatus::Kind::checking, {}});
  const ListingLimits limits = services_.downloadLimits.listing;
  raw->thread = std::thread([this, raw, source, limits] {
    raw->result = checkModelSource(source, raw->control, limits);
    postCall(this, [this, raw] { finishCheck(raw); });
  });
}

void ImageGeneratorService::finishCheck(CheckJob* job) {
  // The join also makes the result that the thread wrote visible here.
  job->thread.join();
  const QString source = job->source;
  // Source and result are copied because the next line destroys the job that holds them.
  const MediaResult<ModelSourceCheck> result = *job->result;
  std::erase_if(checks_, [job](const auto& j) { return j.get() == job; });
  if (!result) {
    ConsoleLog::line(QStringLiteral("⚠️ ImageGenerator: The model repository could not be checked: ") +
                     ConsoleLog::outside(result.error().description));
    // Not being able to look is kept apart from a model that cannot run: the first is failed, the
    // second notRunnable.
    setRepositoryStatus(source, {RepositoryStatus::Kind::failed, result.error().description});
  } else if (result->runnable) {
    setRepositoryStatus(source, {RepositoryStatus::Kind::runnable, {}});
  } else {
    setRepositoryStatus(source, {RepositoryStatus::Kind::notRunnable, result->reason});
  }
}

// Only asks, and asks the downloads of both variants. Each thread still ends by its own path, and
// finishDownload then calls its done.
void ImageGeneratorService::cancelDownloads() {
  for (const auto& job : downloads_) job->control.cancelled.store(true);
}

// ---- load -------------------------------------------------------------------------------------

bool ImageGeneratorService::isModelLoaded() const { return pipelineSD_ || (pipelineXL_ && pipelineXL_->isXL()); }

// done is called before returning when the model is missing or already loaded, and in both cases
// the state stays untouched.
void ImageGeneratorService::loadModel(ModelVariant variant, Done done) {
  if (!isModelDownloaded(variant)) {
    done(generatorError(ModelNotDownloaded, QStringLiteral("Model not downloaded yet.")));
    return;
  }
  if (loadedModelVariant_ == variant && isModelLoaded()) {
    done(std::nullopt);
    return;
  }
  setState(GeneratorState::loadingModel());
  loadAttempt(variant, 1, std::move(done));
}

// Verifies and loads on the worker, then settles the outcome on the service's thread. A first
// failure of either kind clears the compiled-model cache and tries once more; a second one is
// final and reaches done.
void ImageGeneratorService::loadAttempt(ModelVariant variant, int attempt, Done done) {
  const QString folder = variantFolder(variant);
  const bool xl = variant == ModelVariant::sdxlBase;
  PipelineFactory factory = services_.loadPipeline;
  worker_->post([this, folder, xl, factory, variant, attempt, done] {
    std::shared_ptr<ml::DiffusionPipeline> pipeline;
    // Files that fail the verification are not handed to the factory.
    std::optional<MediaError> error = verifyDownloadedModel(folder);
    if (!error) {
      QString why;
      pipeline = factory(folder, xl, &why);
      // A null pipeline is the sign of failure; the text may be empty and is then filled in.
      if (!pipeline)
        error = MediaError::make(QStringLiteral("Tovalen.Diffusion"), 1, why.isEmpty() ? QStringLiteral("The model could not be loaded.") : why);
    }
    postCall(this, [this, variant, attempt, done, pipeline, error] {
      const QString name = folderName(variant);
      if (!error) {
        // The other variant is let go only now, so at most one stays loaded, and a failed load
        // leaves the earlier pipeline in use.
        if (variant == ModelVariant::sd21Base) {
          pipelineSD_ = pipeline;
          pipelineXL_.reset();
        } else {
          pipelineXL_ = pipeline;
          pipelineSD_.reset();
        }
        loadedModelVariant_ = variant;
        setState(GeneratorState::idle());
        ConsoleLog::line(attempt == 1 ? QStringLiteral("✅ ImageGenerator: Pipeline loaded (%1)").arg(name)
                                      : QStringLiteral("✅ ImageGenerator: Pipeline loaded on retry after cache clear (%1)").arg(name));
        done(std::nullopt);
        return;
      }
      ConsoleLog::line(QStringLiteral("⚠️ ImageGenerator: Pipeline load attempt %1 failed: %2").arg(attempt).arg(error->description));
      if (attempt == 1) {
        clearCompiledModelCache();
        setState(GeneratorState::loadingModel());
        loadAttempt(variant, 2, done);
        return;
      }
      setState(GeneratorState::error(QStringLiteral("Failed to load model after clearing cache: ") + error->description));
      done(error);
    });
  });
}

// A cache that cannot be removed is only logged; the second load attempt goes ahead all the same.
void ImageGeneratorService::clearCompiledModelCache() {
  const QString folder = services_.cacheFolder;
  const QFileInfo info(folder);
  if (!info.exists() && !info.isSymLink()) return;
  if (removeAnything(folder)) {
    ConsoleLog::line(QStringLiteral("🧹 ImageGenerator: Cleared Core ML cache at %1").arg(folder));
  } else {
    ConsoleLog::line(QStringLiteral("⚠️ ImageGenerator: Failed to clear cache: %1 could not be removed.").arg(folder));
  }
}

void ImageGeneratorService::unloadModel() {
  // A generation under way holds its own reference; the pipeline goes when it ends.
  pipelineSD_.reset();
  pipelineXL_.reset();
  // Cleared together with the pipelines, since startRun and loadModel compare it with the variant
  // they want.
  loadedModelVariant_.reset();
  setState(GeneratorState::idle());
}

// ---- generation ---------------------------------------------------------------------------------

void ImageGeneratorService::generate(GenerationConfig config) {
  // The earlier run is told to stop, and replacing generateTask_ below makes its late callbacks
  // see that they are out of date.
  if (generateTask_) generateTask_->cancelled.store(true);
  generatedImages_.clear();
  emit generatedImagesChanged();
  auto run = std::make_shared<Run>();
  run->config = std::move(config);
  generateTask_ = run;
  // Counted here and not in startRun, so isGenerationRunning is true as soon as generate returns.
  ++runsInFlight_;
  // The run begins in a later event, so a cancelGeneration straight after generate keeps it from
  // starting at all.
  postCall(this, [this, run] { startRun(run); });
}

// Shows idle at once, though the worker may still be busy until the pipeline asks again whether to
// go on.
void ImageGeneratorService::cancelGeneration() {
  if (generateTask_) generateTask_->cancelled.store(true);
  generateTask_.reset();
  setState(GeneratorState::idle());
}

// Counts runs that were cancelled or replaced too, until they end: when a second run replaces a
// busy first one, the count is 2 until the first lets go.
bool ImageGeneratorService::isGenerationRunning() const { return runsInFlight_ > 0; }

void ImageGeneratorService::endRun(const std::shared_ptr<Run>& run) {
  // Makes a second call for the same run harmless to the count.
  if (run->ended) return;
  run->ended = true;
  --runsInFlight_;
}

void ImageGeneratorService::startRun(const std::shared_ptr<Run>& run) {
  // A run cancelled or superseded before it began does nothing at all.
  if (generateTask_ != run) return endRun(run);
  // With nothing loaded the run fails with a message; a load is started here only to change from
  // one loaded variant to the other.
  if (!isModelLoaded()) {
    setState(GeneratorState::error(QStringLiteral("Pipeline not loaded. Download and load a model first.")));
    return endRun(run);
  }
  if (loadedModelVariant_ != selectedModel_) {
    loadModel(selectedModel_, [this, run](std::optional<MediaError> error) {
      // The load took time, so the run may have been cancelled or replaced meanwhile and must be
      // compared again.
      if (generateTask_ != run) return endRun(run);
      if (error) {
        setState(GeneratorState::error(error->description));
        ConsoleLog::line(QStringLiteral("❌ ImageGenerator: ") + fullErrorText(*error));
        return endRun(run);
      }
      generateWithLoadedPipeline(run);
    });
    return;
  }
  generateWithLoadedPipeline(run);
}

void ImageGeneratorService::generateWithLoadedPipeline(const std::shared_ptr<Run>& run) {
  const GenerationConfig& config = run->config;
  setState(GeneratorState::generating(0, config.stepCount));
  ml::DiffusionSettings settings;
  settings.prompt = config.prompt;
  settings.negativePrompt = config.negativePrompt;
  settings.stepCount = config.stepCount;
  settings.guidanceScale = config.guidanceScale;
  // A seed of 42 is used as it is, while 0 is replaced by a drawn one.
  settings.seed = config.seed != 0 ? config.seed : services_.randomSeed();
  settings.imageCount = config.imageCount;
  // The job keeps its own reference, so unloading or changing the model during the run does not
  // destroy the pipeline under it.
  std::shared_ptr<ml::DiffusionPipeline> pipeline = pipelineSD_;
  if (!pipeline && pipelineXL_ && pipelineXL_->isXL()) pipeline = pipelineXL_;
  if (!pipeline) {
    setState(GeneratorState::error(QStringLiteral("No pipeline available.")));
    return endRun(run);
  }
  worker_->post([this, run, pipeline, settings] {
    QString why;
    // Called on the worker while images are made. It posts the step to the service's thread and
    // answers false once the run is cancelled, which asks the pipeline to stop.
    const ml::DiffusionProgress progress = [this, run](int step, int stepCount) {
      postCall(this, [this, run, step, stepCount] {
        // A report that arrives after the run finished, failed or was cancelled changes nothing.
        if (generateTask_ == run && state_.kind == GeneratorState::Kind::generating)
          setState(GeneratorState::generating(step, stepCount));
      });
      return !run->cancelled.load();
    };
    const QList<QImage> images = pipeline->generate(settings, progress, &why);
    // No images and no reason given is not a failure: such a run ends as finished with an empty
    // list.
    const bool failed = images.isEmpty() && !why.isEmpty();
    postCall(this, [this, run, images, failed, why] {
      // Done before the test below, so that cancelled and replaced runs leave the count as well.
      endRun(run);
      // A cancelled or superseded run writes nothing: cancelGeneration set idle, and a newer run
      // owns the state now.
      if (generateTask_ != run || run->cancelled.load()) return;
      if (failed) {
        const MediaError error = MediaError::make(QStringLiteral("Tovalen.Diffusion"), 2, why);
        setState(GeneratorState::error(error.description));
        ConsoleLog::line(QStringLiteral("❌ ImageGenerator: ") + fullErrorText(error));
        return;
      }
      // Null images are left out: of three results with one null, two are kept and the log says 2.
      QList<QImage> kept;
      for (const QImage& image : images) {
        if (!image.isNull()) kept.append(image);
      }
      // The images are stored and signalled before the state says finished, so a listener to that
      // state finds them in place.
      generatedImages_ = kept;
      emit generatedImagesChanged();
      setState(GeneratorState::finished());
      ConsoleLog::line(QStringLiteral("✅ ImageGenerator: Generated %1 image(s)").arg(kept.size()));
    });
  });
}

}  // namespace tovalen::ai
