#include "ai/model_files.h"

#include "platform/system/atomic_file.h"
#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <openssl/evp.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovalen::ai {

namespace {

MediaError modelFilesChanged(const QString& text) {
  return MediaError::make(kImageGeneratorDomain, ModelFilesChanged, text);
}

// Whether PATH (inside a model folder) is something the runtime may read: a file inside a model
// folder ("*.mlmodelc") or one of the tokenizer files.
bool isLoadedModelPath(const QString& path) {
  const QString top = path.section(QLatin1Char('/'), 0, 0);
  if (path.contains(QLatin1Char('/'))) return top.endsWith(QLatin1String(".mlmodelc"));
  return path == QLatin1String("vocab.json") || path == QLatin1String("merges.txt");
}

// Every regular file or link below FOLDER/SUB that the runtime could read, as paths inside FOLDER;
// abandoned or running downloads' partial files are left out (nothing loads them).
void collectModelPaths(const QString& folder, const QString& sub, QStringList* out) {
  const QDir dir(folder + QLatin1Char('/') + sub);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& info : entries) {
    const QString rel = sub.isEmpty() ? info.fileName() : sub + QLatin1Char('/') + info.fileName();
    if (info.isDir() && !info.isSymLink()) {
      if (!sub.isEmpty() || info.fileName().endsWith(QLatin1String(".mlmodelc"))) collectModelPaths(folder, rel, out);
      continue;
    }
    if (PartialFile::isPartialName(info.fileName().toStdString())) continue;
    if (isLoadedModelPath(rel)) out->append(rel);
  }
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::add(const char* data, int64_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, static_cast<size_t>(size));
}

QByteArray Sha256::hexResult() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

QByteArray sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  Sha256 hash;
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(block.data(), block.size());
    if (n < 0) return {};
    if (n == 0) break;
    hash.add(block.constData(), n);
  }
  return hash.hexResult();
}

bool isPlainRelativePath(const QString& path) {
  if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0))) return false;
  const QStringList parts = path.split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  }
  return true;
}

int64_t freeDiskBytes(const QString& folder) {
  struct statvfs st {};
  if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return -1;
  const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

QString byteCountText(int64_t bytes) {
  if (bytes >= 1'000'000'000) return QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
  if (bytes >= 1'000'000) return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
  return QString::number(bytes) + QStringLiteral(" bytes");
}

DiskRoom::DiskRoom(QString folder, int64_t margin, FreeSpaceReader freeBytes, int64_t checkEvery)
    : folder_(std::move(folder)), margin_(std::max<int64_t>(0, margin)), freeBytes_(std::move(freeBytes)),
      checkEvery_(std::max<int64_t>(1, checkEvery)) {
  if (!freeBytes_) freeBytes_ = &freeDiskBytes;
}

std::optional<MediaError> DiskRoom::reserve(int64_t bytes, const QString& what) const {
  const int64_t free = freeBytes_(folder_);
  if (free < 0 || (bytes <= free && free - bytes >= margin_)) return std::nullopt;
  return MediaError::make(kImageGeneratorDomain, NotEnoughSpace,
                          QStringLiteral("Not enough disk space for %1: it needs %2 and %3 must stay free, but the disk has %4 free.")
                              .arg(what, byteCountText(bytes), byteCountText(margin_), byteCountText(free)));
}

std::optional<MediaError> DiskRoom::take(int64_t size, const QString& what) {
  if (!read_ || taken_ + size > checkEvery_) {
    free_ = freeBytes_(folder_);
    taken_ = 0;
    read_ = true;
  }
  if (free_ >= 0 && free_ - taken_ - size < margin_)
    return MediaError::make(kImageGeneratorDomain, NotEnoughSpace,
                            QStringLiteral("The disk is almost full: writing %1 stopped with %2 free, and %3 must stay free.")
                                .arg(what, byteCountText(free_ - taken_), byteCountText(margin_)));
  taken_ += size;
  return std::nullopt;
}

bool writeDownloadRecord(const QString& folder, const QList<ModelFile>& files, QString* error) {
  QJsonArray list;
  for (const ModelFile& f : files) {
    list.append(QJsonObject{{QStringLiteral("path"), f.path},
                            {QStringLiteral("size"), static_cast<double>(f.size)},
                            {QStringLiteral("sha256"), QString::fromLatin1(f.sha256)}});
  }
  const QJsonObject root{{QStringLiteral("files"), list}};
  return AtomicFile::write(folder + QLatin1Char('/') + kDownloadRecordName, QJsonDocument(root).toJson(), error);
}

void removeDownloadRecord(const QString& folder) { QFile::remove(folder + QLatin1Char('/') + kDownloadRecordName); }

std::optional<QList<ModelFile>> readDownloadRecord(const QString& folder) {
  QFile file(folder + QLatin1Char('/') + kDownloadRecordName);
  if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject() || !doc.object().value(QStringLiteral("files")).isArray()) return std::nullopt;
  QList<ModelFile> files;
  for (const QJsonValue& v : doc.object().value(QStringLiteral("files")).toArray()) {
    const QJsonObject o = v.toObject();
    ModelFile f;
    f.path = o.value(QStringLiteral("path")).toString();
    f.size = static_cast<int64_t>(o.value(QStringLiteral("size")).toDouble(-1));
    f.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
    if (!isPlainRelativePath(f.path) || f.size < 0 || f.sha256.size() != 64) return std::nullopt;
    files.append(f);
  }
  return files;
}

bool hasCompleteDownload(const QString& folder) {
  const std::optional<QList<ModelFile>> record = readDownloadRecord(folder);
  if (!record) return false;
  for (const ModelFile& f : *record) {
    const QFileInfo info(folder + QLatin1Char('/') + f.path);
    if (!info.isFile() || info.isSymLink() || info.size() != f.size) return false;
  }
  return true;
}

std::optional<MediaError> verifyDownloadedModel(const QString& folder) {
  const std::optional<QList<ModelFile>> record = readDownloadRecord(folder);
  if (!record) return MediaError::make(kImageGeneratorDomain, ModelNotDownloaded, QStringLiteral("Model not downloaded yet."));
  QSet<QString> recorded;
  for (const ModelFile& f : *record) {
    const QString path = folder + QLatin1Char('/') + f.path;
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() != f.size || sha256OfFile(path) != f.sha256)
      return modelFilesChanged(QStringLiteral("The model file %1 changed since it was downloaded. Download the model again.").arg(f.path));
    recorded.insert(f.path);
  }
  QStringList present;
  collectModelPaths(folder, QString(), &present);
  for (const QString& path : present) {
    if (!recorded.contains(path))
      return modelFilesChanged(QStringLiteral("The model folder holds %1, which was not downloaded with the model.").arg(path));
  }
  return std::nullopt;
}

namespace {

MediaError extractError(int code, const QString& text) { return MediaError::make(kImageGeneratorDomain, code, text); }

// What libarchive says went wrong with A, which is nothing when an archive just ends early.
MediaError archiveFailure(archive* a) {
  const char* text = archive_error_string(a);
  const int code = archive_errno(a) > 0 ? archive_errno(a) : 1;
  if (!text || !*text) return extractError(code, QStringLiteral("The archive is damaged or cut short."));
  return extractError(code, QString::fromUtf8(text));
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

QString entryName(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  return utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
}

using EntryVisit = std::function<std::optional<MediaError>(archive_entry* entry)>;

// Hands VISIT each entry of A in turn, counted against LIMITS; the first failure, VISIT's or the
// archive's, ends the walk.
std::optional<MediaError> forEachEntry(archive* a, const ExtractLimits& limits, const EntryVisit& visit) {
  for (int64_t entries = 1;; ++entries) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archiveFailure(a);
    if (entries > limits.maxEntries)
      return extractError(1, QStringLiteral("The archive holds more than %1 entries.").arg(limits.maxEntries));
    if (std::optional<MediaError> e = visit(entry)) return e;
  }
}

// The sizes the regular entries of the zip archive at PATH declare, added up, within LIMITS;
// headers only, so the data is passed over. An entry that declares no size is refused.
MediaResult<int64_t> declaredArchiveBytes(const QString& path, const ExtractLimits& limits) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK)
    return archiveFailure(a.get());
  int64_t total = 0;
  const std::optional<MediaError> failure = forEachEntry(a.get(), limits, [&](archive_entry* entry) -> std::optional<MediaError> {
    if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
      return extractError(1, QStringLiteral("The archive entry %1 does not declare its size.").arg(entryName(entry)));
    if (archive_entry_size(entry) > limits.maxBytes - total)
      return extractError(1, QStringLiteral("The archive unpacks to more than %1 bytes.").arg(limits.maxBytes));
    total += archive_entry_size(entry);
    return std::nullopt;
  });
  if (failure) return *failure;
  return total;
}

// Hashes blocks on a thread of its own, in the order they are queued, while the caller goes on
// reading and writing, so the digest costs an archive's unpacking next to no time. A queued
// block's memory must stay as it is until waitFor() its number has returned.
class ArchiveBlockHasher {
 public:
  ArchiveBlockHasher() : thread_([this] { run(); }) {}
  ~ArchiveBlockHasher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Queues SIZE bytes at DATA for HASH; returns the block's number (numbers start at 1).
  uint64_t queue(Sha256* hash, const char* data, int64_t size) {
    uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({hash, data, size});
      number = ++queued_;
    }
    wake_.notify_all();
    return number;
  }
  // Returns once every block up to NUMBER is hashed.
  void waitFor(uint64_t number) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return hashed_ >= number; });
  }

 private:
  struct Job {
    Sha256* hash;
    const char* data;
    int64_t size;
  };
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const Job job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      job.hash->add(job.data, job.size);
      lock.lock();
      ++hashed_;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  uint64_t queued_ = 0;
  uint64_t hashed_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Feeds libarchive from a few large buffers of its own. A stored entry's data blocks point
// straight into them, so they can go to the hasher without a copy and without waiting: a buffer
// is read into again only once every block handed out from it is hashed.
class ArchiveBufferReader {
 public:
  ArchiveBufferReader(int fd, ArchiveBlockHasher& hasher) : fd_(fd), hasher_(hasher) {
    for (std::unique_ptr<char[]>& buffer : buffers_) buffer.reset(new char[kBufferBytes]);
  }
  ~ArchiveBufferReader() { ::close(fd_); }
  ArchiveBufferReader(const ArchiveBufferReader&) = delete;
  ArchiveBufferReader& operator=(const ArchiveBufferReader&) = delete;

  void attach(archive* a) {
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &ArchiveBufferReader::readCallback);
    archive_read_set_seek_callback(a, &ArchiveBufferReader::seekCallback);
  }
  // The buffer that holds all of DATA, or -1 when DATA lies in libarchive's own memory.
  int bufferOf(const void* data, size_t size) const {
    const char* p = static_cast<const char*>(data);
    for (int i = 0; i < kBuffers; ++i) {
      const char* start = buffers_[i].get();
      if (p >= start && p + size <= start + kBufferBytes) return i;
    }
    return -1;
  }
  void handedToHasher(int buffer, uint64_t number) { lastBlock_[buffer] = number; }

 private:
  // Eight blocks of 1 MiB: small enough that a block is still in the cache when it is written and
  // hashed, enough of them that reading runs ahead of the hasher.
  static constexpr int kBuffers = 8;
  static constexpr int64_t kBufferBytes = int64_t{1} << 20;

  static la_ssize_t readCallback(archive* a, void* self, const void** out) {
    auto* reader = static_cast<ArchiveBufferReader*>(self);
    const int i = reader->next_;
    reader->next_ = (i + 1) % kBuffers;
    reader->hasher_.waitFor(reader->lastBlock_[i]);
    for (;;) {
      const ssize_t n = ::read(reader->fd_, reader->buffers_[i].get(), kBufferBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        archive_set_error(a, errno, "%s", std::strerror(errno));
        return -1;
      }
      *out = reader->buffers_[i].get();
      return n;
    }
  }
  static la_int64_t seekCallback(archive* a, void* self, la_int64_t offset, int whence) {
    auto* reader = static_cast<ArchiveBufferReader*>(self);
    const off_t at = ::lseek(reader->fd_, static_cast<off_t>(offset), whence);
    if (at < 0) {
      archive_set_error(a, errno, "%s", std::strerror(errno));
      return ARCHIVE_FATAL;
    }
    return at;
  }

  int fd_;
  ArchiveBlockHasher& hasher_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  uint64_t lastBlock_[kBuffers] = {};
  int next_ = 0;
};

// Writes the current entry's data of A to a new file at PATH; adds its size to TOTAL.
std::optional<MediaError> writeEntryData(archive* a, const QString& path, int64_t declared, int64_t maxBytes,
                                         int64_t* total, ModelFile* file, const std::atomic<bool>* cancelled,
                                         DiskRoom* room, ArchiveBlockHasher& hasher, ArchiveBufferReader& reader) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return extractError(errno, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  Sha256 hash;
  std::optional<MediaError> failure;
  const auto systemFailure = [&] {
    const int e = errno ? errno : 1;
    return extractError(e, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e))));
  };
  // Blocks come straight from the archive's buffer; a gap between them (a sparse entry) is
  // zeros, written out so the digest covers the file as it lies on disk.
  int64_t written = 0;
  static const char zeros[64 * 1024] = {};
  // Blocks in the reader's buffers and the zeros stay put, so the hasher takes them while this
  // goes on; a block in libarchive's own memory (a compressed entry) is hashed before the next read.
  uint64_t lastBlock = 0;
  const auto put = [&](const char* data, int64_t size, int buffer) {
    lastBlock = hasher.queue(&hash, data, size);
    if (buffer >= 0) reader.handedToHasher(buffer, lastBlock);
    bool ok = true;
    for (int64_t done = 0; done < size;) {
      const ssize_t w = ::write(fd, data + done, static_cast<size_t>(size - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (buffer < 0 && data != zeros) hasher.waitFor(lastBlock);
    written += size;
    return ok;
  };
  for (;;) {
    if (cancelled && cancelled->load()) {
      failure = MediaError::make(MediaError::Cancelled, QStringLiteral("The download was cancelled."));
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      failure = archiveFailure(a);
      failure->code = 1;
      break;
    }
    if (offset < written) {
      failure = extractError(1, QStringLiteral("The archive entry %1 goes back over itself.").arg(file->path));
      break;
    }
    if (offset > declared - static_cast<int64_t>(size)) {
      failure = extractError(1, QStringLiteral("The archive entry %1 holds more than the %2 bytes it declares.").arg(file->path).arg(declared));
      break;
    }
    *total += static_cast<int64_t>(size) + (offset - written);
    if (*total > maxBytes) {
      failure = extractError(1, QStringLiteral("The archive unpacks to more than %1 bytes.").arg(maxBytes));
      break;
    }
    if (room) {
      if ((failure = room->take(static_cast<int64_t>(size) + (offset - written), file->path))) break;
    }
    bool ok = true;
    while (ok && written < offset) ok = put(zeros, std::min<int64_t>(sizeof zeros, offset - written), -1);
    if (!ok || !put(static_cast<const char*>(block), static_cast<int64_t>(size), reader.bufferOf(block, size))) {
      failure = systemFailure();
      break;
    }
  }
  const int closed = ::close(fd);
  if (closed != 0 && !failure) failure = systemFailure();
  // The hash and the blocks it reads must outlive the hasher's work on them.
  hasher.waitFor(lastBlock);
  file->size = written;
  file->sha256 = hash.hexResult();
  return failure;
}

}  // namespace

MediaResult<QList<ModelFile>> extractModelArchive(const QString& archivePath, const QString& target,
                                                  const ExtractLimits& limits, const std::atomic<bool>* cancelled,
                                                  DiskRoom* room) {
  // What the entries say they hold must fit before the first byte is written; no entry may then
  // write more than it said.
  const MediaResult<int64_t> declared = declaredArchiveBytes(archivePath, limits);
  if (!declared) return declared.error();
  if (room) {
    if (std::optional<MediaError> e = room->reserve(*declared, QStringLiteral("unpacking ") + QFileInfo(archivePath).fileName()))
      return *e;
  }
  const int archiveFd = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC);
  if (archiveFd < 0)
    return extractError(errno, QStringLiteral("%1: %2").arg(archivePath, QString::fromLocal8Bit(std::strerror(errno))));
  // Torn down in reverse: the archive first, then the reader's buffers, then the hasher.
  ArchiveBlockHasher hasher;
  ArchiveBufferReader reader(archiveFd, hasher);
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  reader.attach(a.get());
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return archiveFailure(a.get());
  QList<ModelFile> files;
  QSet<QString> seen;
  int64_t total = 0;
  const std::optional<MediaError> failure = forEachEntry(a.get(), limits, [&](archive_entry* entry) -> std::optional<MediaError> {
    QString name = entryName(entry);
    const mode_t type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR;
    if ((type != AE_IFREG && !folder) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return extractError(1, QStringLiteral("The archive entry %1 is neither a file nor a folder.").arg(name));
    if (folder && name.endsWith(QLatin1Char('/'))) name.chop(1);
    if (!isPlainRelativePath(name))
      return extractError(1, QStringLiteral("The archive entry %1 does not name a place inside the archive.").arg(name));
    if (seen.contains(name)) return extractError(1, QStringLiteral("The archive names %1 twice.").arg(name));
    seen.insert(name);
    const QString path = target + QLatin1Char('/') + name;
    if (folder) {
      if (!QDir().mkpath(path) || QFileInfo(path).isSymLink())
        return extractError(1, QStringLiteral("The folder %1 cannot be made.").arg(name));
      return std::nullopt;
    }
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent)) return extractError(1, QStringLiteral("The folder of %1 cannot be made.").arg(name));
    ModelFile file;
    file.path = name;
    // The first reading found every file's declared size.
    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (std::optional<MediaError> e =
            writeEntryData(a.get(), path, size, limits.maxBytes, &total, &file, cancelled, room, hasher, reader))
      return e;
    files.append(file);
    return std::nullopt;
  });
  if (failure) return *failure;
  return files;
}

}  // namespace tovalen::ai
