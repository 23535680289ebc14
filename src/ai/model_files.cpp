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

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Hashes one block on a thread of its own while the caller writes the same block, so the digest
// costs an archive's unpacking next to no time. One block at a time; wait() before the block's
// memory is reused.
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
  void start(Sha256* hash, const char* data, int64_t size) {
    {
      std::lock_guard lock(mutex_);
      hash_ = hash;
      data_ = data;
      size_ = size;
      pending_ = true;
    }
    wake_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !pending_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || pending_; });
      if (stopping_) return;
      lock.unlock();
      hash_->add(data_, size_);
      lock.lock();
      pending_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Sha256* hash_ = nullptr;
  const char* data_ = nullptr;
  int64_t size_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Writes the current entry's data of A to a new file at PATH; adds its size to TOTAL.
std::optional<MediaError> writeEntryData(archive* a, const QString& path, int64_t maxBytes, int64_t* total,
                                         ModelFile* file, const std::atomic<bool>* cancelled,
                                         ArchiveBlockHasher& hasher) {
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
  const auto put = [&](const char* data, int64_t size) {
    hasher.start(&hash, data, size);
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
    hasher.wait();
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
      failure = extractError(1, QString::fromUtf8(archive_error_string(a)));
      break;
    }
    if (offset < written) {
      failure = extractError(1, QStringLiteral("The archive entry %1 goes back over itself.").arg(file->path));
      break;
    }
    *total += static_cast<int64_t>(size) + (offset - written);
    if (*total > maxBytes) {
      failure = extractError(1, QStringLiteral("The archive unpacks to more than %1 bytes.").arg(maxBytes));
      break;
    }
    bool ok = true;
    while (ok && written < offset) ok = put(zeros, std::min<int64_t>(sizeof zeros, offset - written));
    if (!ok || !put(static_cast<const char*>(block), static_cast<int64_t>(size))) {
      failure = systemFailure();
      break;
    }
  }
  if (::close(fd) != 0 && !failure) failure = systemFailure();
  file->size = written;
  file->sha256 = hash.hexResult();
  return failure;
}

}  // namespace

MediaResult<QList<ModelFile>> extractModelArchive(const QString& archivePath, const QString& target,
                                                  const ExtractLimits& limits, const std::atomic<bool>* cancelled) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), 1 << 20) != ARCHIVE_OK)
    return extractError(archive_errno(a.get()) > 0 ? archive_errno(a.get()) : 1, QString::fromUtf8(archive_error_string(a.get())));
  QList<ModelFile> files;
  QSet<QString> seen;
  ArchiveBlockHasher hasher;
  int64_t entries = 0;
  int64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return extractError(archive_errno(a.get()) > 0 ? archive_errno(a.get()) : 1, QString::fromUtf8(archive_error_string(a.get())));
    if (++entries > limits.maxEntries)
      return extractError(1, QStringLiteral("The archive holds more than %1 entries.").arg(limits.maxEntries));
    const char* utf8 = archive_entry_pathname_utf8(entry);
    QString name = utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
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
      continue;
    }
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent)) return extractError(1, QStringLiteral("The folder of %1 cannot be made.").arg(name));
    ModelFile file;
    file.path = name;
    if (std::optional<MediaError> e = writeEntryData(a.get(), path, limits.maxBytes, &total, &file, cancelled, hasher)) return *e;
    files.append(file);
  }
  return files;
}

}  // namespace tovalen::ai
