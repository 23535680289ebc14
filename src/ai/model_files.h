// The files of a downloaded diffusion model on disk: the download record written once a download
// is complete, the checks made before a model's files are loaded, and the safe unpacking of a
// model archive.
//
// A model folder counts as downloaded only when its record (".download-record.json") exists and
// every file it names has the recorded size. The record holds each file's path inside the folder,
// its size and its SHA-256; it is written atomically after the whole download succeeded, and
// removed before a new download of the folder starts. Before a model is loaded every recorded
// file is hashed again, and the model folders ("*.mlmodelc") and the tokenizer files may hold
// nothing the record does not name: a model file is code, so only what was downloaded and
// checked is handed to the runtime.
#pragma once

#include "core/media_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovalen::ai {

/// The error domain of the image generator's own failures.
inline const QString kImageGeneratorDomain = QStringLiteral("ImageGenerator");

/// Codes of the "ImageGenerator" domain besides HTTP statuses (and 0 for an answer that is not HTTP).
enum ImageGeneratorCode : int {
  ModelNotDownloaded = 1,   ///< "Model not downloaded yet."
  InvalidHubAddress = 2,    ///< a listing address is not a URL
  UnexpectedListing = 3,    ///< a listing that is not an array of objects, or names an unsafe path
  DownloadRunning = 4,      ///< another download of the same model runs (this or another process)
  ModelFilesChanged = 5,    ///< a file does not match the hub's or the download record's digest
  NotEnoughSpace = 6,       ///< the models folder's disk would fall under its margin of free space
  ListingTooLarge = 7,      ///< the hub's listings pass one of ListingLimits
  DownloadTooLarge = 8,     ///< a file or the archive is larger than it may be
  ModelNotRunnable = 9,     ///< the repository holds no model this program runs (Core ML models)
};

/// One file of a model folder.
struct ModelFile {
  QString path;        ///< inside the model folder, "/"-separated
  int64_t size = 0;
  QByteArray sha256;   ///< lowercase hexadecimal
};

/// The name of the download record inside a model folder.
inline const QString kDownloadRecordName = QStringLiteral(".download-record.json");

/// Writes FILES as FOLDER's download record (atomically). ERROR says why not.
bool writeDownloadRecord(const QString& folder, const QList<ModelFile>& files, QString* error);
/// Removes FOLDER's download record, if any.
void removeDownloadRecord(const QString& folder);
/// FOLDER's download record; nothing when there is none or it cannot be read.
std::optional<QList<ModelFile>> readDownloadRecord(const QString& folder);
/// Whether FOLDER has a download record whose files all exist with their recorded sizes.
bool hasCompleteDownload(const QString& folder);
/// Hashes every recorded file of FOLDER and checks that the model folders and tokenizer files
/// hold nothing else; the first mismatch (code ModelFilesChanged), or ModelNotDownloaded when
/// there is no record.
std::optional<MediaError> verifyDownloadedModel(const QString& folder);

/// An incremental SHA-256 (libcrypto's, on the processor's SHA instructions where there are some).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const char* data, int64_t size);
  /// The digest of everything added, in lowercase hexadecimal; ends the hash.
  QByteArray hexResult();

 private:
  void* context_;
};

/// SHA-256 of the file at PATH in lowercase hexadecimal; empty when it cannot be read.
QByteArray sha256OfFile(const QString& path);

/// Whether a path from outside (a listing or an archive) is a plain relative path: not empty,
/// "/"-separated components none of which is empty, "." or "..", and no "\" or NUL anywhere.
bool isPlainRelativePath(const QString& path);

/// Caps on the walk of a repository's listings, which come from outside.
struct ListingLimits {
  int maxDepth = 16;                       ///< folders nested below the one asked for
  int maxFolders = 1000;                   ///< listings asked for, the first one included
  int maxFiles = 20'000;                   ///< files listed
  int64_t maxBytes = int64_t{32} << 20;    ///< the listings' bodies together
};

/// Limits of an archive's unpacking.
struct ExtractLimits {
  int64_t maxEntries = 100'000;
  int64_t maxBytes = int64_t{64} << 30;  ///< of all files' contents together
};

/// Limits of a model download from the hub.
struct DownloadLimits {
  ListingLimits listing;
  ExtractLimits extract;
  int64_t maxArchiveBytes = int64_t{16} << 30;       ///< the archive as downloaded
  int64_t maxModelBytes = int64_t{16} << 30;         ///< a per-file download's files together
  int64_t maxUnlistedFileBytes = int64_t{64} << 20;  ///< a file the listing gives no size for
  int64_t diskMargin = int64_t{1} << 30;             ///< free space the download leaves on the disk
  int64_t spaceCheckBytes = int64_t{16} << 20;       ///< written between two readings of the free space
};

/// The free space of the disk that holds FOLDER, in bytes for an unprivileged writer; -1 when it
/// cannot be read.
using FreeSpaceReader = std::function<int64_t(const QString& folder)>;
int64_t freeDiskBytes(const QString& folder);

/// "12.3 GB", "4.5 MB" or "1234 bytes".
QString byteCountText(int64_t bytes);

/// Keeps a download from taking its disk below a margin of free space: asked before what has a
/// known size is written, and before every block. The free space is read again once CHECKEVERY
/// bytes were taken since the last reading; in between, the blocks taken are counted off it, so
/// this download alone never takes the disk under the margin. A free space that cannot be read
/// lets everything through.
class DiskRoom {
 public:
  DiskRoom(QString folder, int64_t margin, FreeSpaceReader freeBytes, int64_t checkEvery);
  /// Whether BYTES more fit and leave the margin free; otherwise a NotEnoughSpace error naming WHAT.
  std::optional<MediaError> reserve(int64_t bytes, const QString& what) const;
  /// Before SIZE bytes of WHAT are written: a NotEnoughSpace error when they would take the disk
  /// under the margin.
  std::optional<MediaError> take(int64_t size, const QString& what);

 private:
  QString folder_;
  int64_t margin_;
  FreeSpaceReader freeBytes_;
  int64_t checkEvery_;
  int64_t free_ = -1;     ///< at the last reading
  int64_t taken_ = 0;     ///< since the last reading
  bool read_ = false;
};

/// Unpacks the zip archive ARCHIVE into the folder TARGET (which must exist and be empty):
/// regular files and folders only, each under a plain relative path, no name twice, within
/// LIMITS. The entries' declared sizes are added up before anything is written: more than
/// LIMITS.maxBytes, or more than ROOM (optional) lets the disk hold, fails at once; no entry is
/// written past its declared size, and ROOM is told of every block. Returns the files written
/// (paths relative to TARGET) with their sizes and digests. A failure leaves whatever was written
/// inside TARGET; its code is the system's error number where one applies, NotEnoughSpace when
/// ROOM refused, else 1, and its text says what was refused. CANCELLED (optional) stops it.
MediaResult<QList<ModelFile>> extractModelArchive(const QString& archive, const QString& target,
                                                  const ExtractLimits& limits = {},
                                                  const std::atomic<bool>* cancelled = nullptr, DiskRoom* room = nullptr);

}  // namespace tovalen::ai
