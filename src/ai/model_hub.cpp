/*
 * Walks a repository's folder through the hub's JSON listings and transfers single files whose
 * size and digest are checked on arrival. listFiles calls fetchListing for each folder it enters
 * and turns the entries into ListedFile records; such a record then tells downloadFile what the
 * transfer must match. Both requests stream their body through the callbacks of a DownloadSink,
 * which refuse by setting sink.error and returning false. The count of listing bytes lives in
 * listFiles and is passed down by pointer, so one budget spans the whole walk.
 */
#include "ai/model_hub.h"

#include "platform/net/http_answer.h"
#include "platform/system/atomic_file.h"
#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace tovalen::ai {

namespace {

MediaError hubError(int code, const QString& text) { return MediaError::make(kImageGeneratorDomain, code, text); }

MediaError unexpectedListing() { return hubError(UnexpectedListing, QStringLiteral("Unexpected HuggingFace API response format")); }

// Uppercase digits are refused because downloadFile compares the digest byte for byte with
// hexResult, which is lowercase.
bool isSha256Hex(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) return false;
  }
  return true;
}

// A listed size: a whole number of bytes, exactly representable; *SIZE stays as it is when
// VALUE is absent. False for anything else.
bool readSize(const QJsonValue& value, int64_t* size) {
  if (value.isUndefined() || value.isNull()) return true;
  const double v = value.toDouble(-1);
  // A value that is not a number fails here, a string such as "12" included, and so does 1.5. The
  // upper bound is 2^53, beyond which a double no longer holds every whole number.
  if (!value.isDouble() || !(v >= 0) || v > 9007199254740992.0 || v != std::floor(v)) return false;
  *size = static_cast<int64_t>(v);
  return true;
}

MediaError systemError(const QString& path) {
  // Read first, since building the text below may change errno.
  const int e = errno;
  return MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), e, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e))));
}

}  // namespace

MediaResult<QJsonArray> ModelHub::fetchListing(const QString& repository, const QString& path, const QString& walked,
                                               int64_t* bytes) {
  const QString address = QStringLiteral("/api/models/") + repository + QStringLiteral("/tree/") + revision_ +
                          QLatin1Char('/') + path;
  // The query's allowed characters stay as they are, slashes too.
  const QByteArray encoded = QUrl::toPercentEncoding(address, "/!$&'()*+,;=:@?");
  const QUrl url = QUrl::fromEncoded(base_.toEncoded() + encoded, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return hubError(InvalidHubAddress, QStringLiteral("Invalid HuggingFace URL"));
  net::HttpRequest request;
  request.url = url;
  request.maxResponseBytes = 1024 * 1024;  // of an answer other than 200, which is not read
  // The body is kept as it arrives, within what is left of the listings' budget, in room set
  // aside once (growing by doubling would hold twice the budget for a moment).
  net::AnswerBody body(limits_.maxBytes - *bytes);
  const auto tooMuch = [&] {
    return hubError(ListingTooLarge, QStringLiteral("The model hub's listings of %1 come to more than %2 bytes.")
                                         .arg(walked, QString::number(limits_.maxBytes)));
  };
  net::DownloadSink sink;
  sink.onStart = [&](int64_t size) {
    // An answer that announces no size is let through here; the write callback then stops it at
    // the cap.
    if (size < 0 || !body.wouldPassCap(size)) {
      body.expect(size);
      return true;
    }
    sink.error = tooMuch();
    return false;
  };
  sink.write = [&](const char* data, int64_t size) {
    if (!body.append(data, static_cast<qsizetype>(size))) {
      body.clear();
      sink.error = tooMuch();
      return false;
    }
    *bytes += size;
    return true;
  };
  MediaResult<net::HttpResponse> reply = net::streamedDownload(request, control_, &sink);
  if (!reply) return reply.error();
  if (reply->status != 200)
    return hubError(reply->status, QStringLiteral("HuggingFace tree API returned HTTP %1 for %2").arg(reply->status).arg(path));
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(body.take(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return MediaError::make(QStringLiteral("NSCocoaErrorDomain"), 3840, parseError.errorString());
  // An empty array is valid and stands for a folder without entries; any other JSON value fails
  // the walk.
  if (!doc.isArray()) return unexpectedListing();
  return doc.array();
}

MediaResult<QList<ListedFile>> ModelHub::listFiles(const QString& repository, const QString& path) {
  // Depth first in listing order, with the listings under way on a stack of their own: a hub
  // whose every listing names one more folder meets the depth limit, not the end of the stack.
  struct Listing {
    QString path;
    QJsonArray entries;
    // Index of the entry to look at next; it keeps the place in a parent folder while a subfolder
    // is walked.
    qsizetype next = 0;
    int depth = 0;
  };
  std::vector<Listing> open;
  QList<ListedFile> files;
  int folders = 0;
  int64_t bytes = 0;
  const auto tooLarge = [&](const QString& text, int64_t limit) {
    return hubError(ListingTooLarge, text.arg(path, QString::number(limit)));
  };
  const auto enter = [&](const QString& folder, int depth) -> std::optional<MediaError> {
    // The folder asked for has depth 0, so with a limit of 16 a folder at depth 16 is still listed
    // and one at 17 is refused before any request.
    if (depth > limits_.maxDepth)
      return tooLarge(QStringLiteral("The model hub's listing of %1 nests folders more than %2 deep."), limits_.maxDepth);
    if (++folders > limits_.maxFolders)
      return tooLarge(QStringLiteral("The model hub's listing of %1 holds more than %2 folders."), limits_.maxFolders);
    MediaResult<QJsonArray> entries = fetchListing(repository, folder, path, &bytes);
    if (!entries) return entries.error();
    // Growing the vector may move its elements, so no reference into it may be used after this
    // call.
    open.push_back({folder, std::move(entries.value()), 0, depth});
    return std::nullopt;
  };
  if (std::optional<MediaError> e = enter(path, 0)) return *e;
  // The top of the stack is the folder being read. For entries a, b/ and c, where b/ holds x, the
  // result is a, b/x, c: entering b/ puts it on top, and popping it resumes the parent at c.
  while (!open.empty()) {
    Listing& listing = open.back();
    if (listing.next == listing.entries.size()) {
      open.pop_back();
      continue;
    }
    // The index moves on before the entry is handled; otherwise the parent would enter the same
    // subfolder again once it is back on top.
    const QJsonValue value = listing.entries.at(listing.next++);
    if (!value.isObject()) return unexpectedListing();
    const QJsonObject entry = value.toObject();
    // Entries without a textual type and path are skipped, as are types other than file and
    // directory below, whereas an entry that is no object fails the walk.
    if (!entry.value(QStringLiteral("type")).isString() || !entry.value(QStringLiteral("path")).isString()) continue;
    const QString type = entry.value(QStringLiteral("type")).toString();
    const QString entryPath = entry.value(QStringLiteral("path")).toString();
    if (type != QLatin1String("file") && type != QLatin1String("directory")) continue;
    // Only what lies below the listed folder, by a plain path, is ever used.
    if (!entryPath.startsWith(listing.path + QLatin1Char('/')) || !isPlainRelativePath(entryPath)) return unexpectedListing();
    if (type == QLatin1String("directory")) {
      if (std::optional<MediaError> e = enter(entryPath, listing.depth + 1)) return *e;  // LISTING is gone now
      continue;
    }
    if (files.size() >= limits_.maxFiles)
      return tooLarge(QStringLiteral("The model hub's listing of %1 holds more than %2 files."), limits_.maxFiles);
    ListedFile file;
    file.path = entryPath;
    if (!readSize(entry.value(QStringLiteral("size")), &file.size)) return unexpectedListing();
    const QJsonObject lfs = entry.value(QStringLiteral("lfs")).toObject();
    // Without an oid the digest stays empty and downloadFile can check the size at most. An oid
    // that is present but malformed fails the walk instead of being dropped.
    if (lfs.contains(QStringLiteral("oid"))) {
      const QString oid = lfs.value(QStringLiteral("oid")).toString();
      if (!isSha256Hex(oid)) return unexpectedListing();
      file.sha256 = oid.toLatin1();
      // Overrides the entry's own size when the lfs object gives one, and otherwise leaves it.
      if (!readSize(lfs.value(QStringLiteral("size")), &file.size)) return unexpectedListing();
    }
    files.append(file);
  }
  return files;
}

QUrl ModelHub::fileAddress(const QString& repository, const QString& path) const {
  // The path goes in as it is, except for what would end it ("?", "#") or be read as an escape.
  const QString address = QLatin1Char('/') + repository + QStringLiteral("/resolve/") + revision_ + QLatin1Char('/') + path;
  return QUrl::fromEncoded(base_.toEncoded() + QUrl::toPercentEncoding(address, "/!$&'()*+,;=:@"), QUrl::StrictMode);
}

MediaResult<ModelFile> ModelHub::downloadFile(const QUrl& address, const QString& destination, const ListedFile& expected,
                                              int64_t maxBytes, DiskRoom* room) {
  const QFileInfo target(destination);
  const QString fileName = address.path().section(QLatin1Char('/'), -1);
  // The partial file lies in the destination's own folder, so the final rename stays within one
  // directory.
  const QString partial = target.path() + QLatin1Char('/') + PartialFile::nameFor(target.fileName());
  const int fd = PartialFile::createLocked(partial);
  if (fd < 0) return systemError(partial);
  const QByteArray partialName = QFile::encodeName(partial);
  // For the failure exits before the rename succeeds. The name is removed while the descriptor is
  // still held, so a partial file created under that name after the release is not deleted by
  // mistake.
  const auto discard = [&] {
    ::unlink(partialName.constData());
    PartialFile::release(fd);
  };

  Sha256 hash;
  int64_t written = 0;
  // The listed size is what the file must be; without one, the cap is all it may be.
  const bool listed = expected.size >= 0;
  // A listed size of 0 counts as known: the cap is then 0 and the first byte is refused.
  const int64_t cap = listed ? expected.size : maxBytes;
  const auto overCap = [&] {
    return listed ? hubError(ModelFilesChanged, QStringLiteral("Downloaded %1 does not match the model hub's size and digest").arg(fileName))
                  : hubError(DownloadTooLarge, QStringLiteral("%1 is larger than %2, the most it may be.").arg(fileName, byteCountText(cap)));
  };
  net::DownloadSink sink;
  sink.onStart = [&](int64_t size) {
    // An announced size below the listed one passes here; the comparison after the transfer
    // catches a short file.
    if (size > cap) sink.error = overCap();
    else if (room && size >= 0) sink.error = room->reserve(size, QStringLiteral("downloading ") + fileName);
    return !sink.error;
  };
  sink.write = [&](const char* data, int64_t size) {
    // Compared with what is left, not by adding to the count: with a cap of 100 and 90 written, a
    // block of 11 is refused before any of it is hashed or reaches the disk.
    if (size > cap - written) sink.error = overCap();
    else if (room) sink.error = room->take(size, fileName);
    if (sink.error) return false;
    // Hashed as it arrives, so the finished file need not be read again.
    hash.add(data, size);
    if (const int e = writeFully(fd, data, size)) {
      // systemError takes its code from errno, so the number writeFully returned is put there.
      errno = e;
      sink.error = systemError(partial);
      return false;
    }
    written += size;
    return true;
  };
  net::HttpRequest request;
  request.url = address;
  MediaResult<net::HttpResponse> reply = net::streamedDownload(request, control_, &sink);
  if (!reply) {
    discard();
    return reply.error();
  }
  if (reply->status != 200) {
    discard();
    return hubError(reply->status, QStringLiteral("Download failed (HTTP %1) for %2").arg(reply->status).arg(fileName));
  }
  ModelFile file;
  file.size = written;
  file.sha256 = hash.hexResult();
  // Each check applies only if the listing gave the value; with neither, the cap alone has limited
  // the file.
  if ((expected.size >= 0 && expected.size != written) || (!expected.sha256.isEmpty() && expected.sha256 != file.sha256)) {
    discard();
    return hubError(ModelFilesChanged, QStringLiteral("Downloaded %1 does not match the model hub's size and digest").arg(fileName));
  }
  // Whatever is at the destination gives way to the complete file.
  if (target.isDir() && !target.isSymLink()) QDir(destination).removeRecursively();
  // The rename replaces a file or a symbolic link in one step, the link itself and not what it
  // points to. It cannot replace a folder, which is why one is removed beforehand.
  if (::rename(partialName.constData(), QFile::encodeName(destination).constData()) != 0) {
    // Built before discard, whose unlink may overwrite errno.
    const MediaError e = systemError(destination);
    discard();
    return e;
  }
  // Only the descriptor is let go here, since the partial name no longer exists after the rename.
  PartialFile::release(fd);
  return file;
}

}  // namespace tovalen::ai
