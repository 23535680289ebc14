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
  NotEnoughSpace = 6,       ///< the models folder's disk cannot hold the archive and its contents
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

/// Limits of an archive's unpacking.
struct ExtractLimits {
  int64_t maxEntries = 100'000;
  int64_t maxBytes = int64_t{64} << 30;  ///< of all files' contents together
};

/// Unpacks the zip archive ARCHIVE into the folder TARGET (which must exist and be empty):
/// regular files and folders only, each under a plain relative path, no name twice, within
/// LIMITS. Returns the files written (paths relative to TARGET) with their sizes and digests.
/// A failure leaves whatever was written inside TARGET; its code is the system's error number
/// where one applies, else 1, and its text says what was refused. CANCELLED (optional) stops it.
MediaResult<QList<ModelFile>> extractModelArchive(const QString& archive, const QString& target,
                                                  const ExtractLimits& limits = {},
                                                  const std::atomic<bool>* cancelled = nullptr);

}  // namespace tovalen::ai
