#include "ai/model_hub.h"

#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tovalen::ai {

namespace {

MediaError hubError(int code, const QString& text) { return MediaError::make(kImageGeneratorDomain, code, text); }

MediaError unexpectedListing() { return hubError(UnexpectedListing, QStringLiteral("Unexpected HuggingFace API response format")); }

bool isSha256Hex(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) return false;
  }
  return true;
}

MediaError systemError(const QString& path) {
  const int e = errno;
  return MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), e, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e))));
}

}  // namespace

MediaResult<QList<ListedFile>> ModelHub::listFiles(const QString& repository, const QString& path) {
  const QString address = QStringLiteral("/api/models/") + repository + QStringLiteral("/tree/") + revision_ +
                          QLatin1Char('/') + path;
  // The query's allowed characters stay as they are, slashes too.
  const QByteArray encoded = QUrl::toPercentEncoding(address, "/!$&'()*+,;=:@?");
  const QUrl url = QUrl::fromEncoded(base_.toEncoded() + encoded, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return hubError(InvalidHubAddress, QStringLiteral("Invalid HuggingFace URL"));
  net::HttpRequest request;
  request.url = url;
  request.maxResponseBytes = 64 * 1024 * 1024;
  MediaResult<net::HttpResponse> reply = net::streamedDownload(request, control_, nullptr);
  if (!reply) return reply.error();
  if (reply->status != 200)
    return hubError(reply->status, QStringLiteral("HuggingFace tree API returned HTTP %1 for %2").arg(reply->status).arg(path));
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(reply->body, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return MediaError::make(QStringLiteral("NSCocoaErrorDomain"), 3840, parseError.errorString());
  if (!doc.isArray()) return unexpectedListing();
  QList<ListedFile> files;
  const QString prefix = path + QLatin1Char('/');
  for (const QJsonValue& value : doc.array()) {
    if (!value.isObject()) return unexpectedListing();
    const QJsonObject entry = value.toObject();
    if (!entry.value(QStringLiteral("type")).isString() || !entry.value(QStringLiteral("path")).isString()) continue;
    const QString type = entry.value(QStringLiteral("type")).toString();
    const QString entryPath = entry.value(QStringLiteral("path")).toString();
    if (type != QLatin1String("file") && type != QLatin1String("directory")) continue;
    // Only what lies below the listed folder, by a plain path, is ever used.
    if (!entryPath.startsWith(prefix) || !isPlainRelativePath(entryPath)) return unexpectedListing();
    if (type == QLatin1String("directory")) {
      MediaResult<QList<ListedFile>> inner = listFiles(repository, entryPath);
      if (!inner) return inner.error();
      files.append(inner.value());
      continue;
    }
    ListedFile file;
    file.path = entryPath;
    if (entry.value(QStringLiteral("size")).isDouble()) file.size = static_cast<int64_t>(entry.value(QStringLiteral("size")).toDouble());
    const QJsonObject lfs = entry.value(QStringLiteral("lfs")).toObject();
    if (lfs.contains(QStringLiteral("oid"))) {
      const QString oid = lfs.value(QStringLiteral("oid")).toString();
      if (!isSha256Hex(oid)) return unexpectedListing();
      file.sha256 = oid.toLatin1();
      if (lfs.value(QStringLiteral("size")).isDouble()) file.size = static_cast<int64_t>(lfs.value(QStringLiteral("size")).toDouble());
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
                                              const SizeCheck& sizeCheck) {
  const QFileInfo target(destination);
  const QString fileName = address.path().section(QLatin1Char('/'), -1);
  const QString partial = target.path() + QLatin1Char('/') + PartialFile::nameFor(target.fileName());
  const int fd = PartialFile::createLocked(partial);
  if (fd < 0) return systemError(partial);
  const QByteArray partialName = QFile::encodeName(partial);
  const auto discard = [&] {
    ::unlink(partialName.constData());
    ::close(fd);
  };

  Sha256 hash;
  int64_t written = 0;
  net::DownloadSink sink;
  sink.onStart = [&](int64_t size) {
    if (!sizeCheck) return true;
    if (std::optional<MediaError> e = sizeCheck(size)) {
      sink.error = std::move(e);
      return false;
    }
    return true;
  };
  sink.write = [&](const char* data, int64_t size) {
    hash.add(data, size);
    for (int64_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        sink.error = systemError(partial);
        return false;
      }
      done += n;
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
  if ((expected.size >= 0 && expected.size != written) || (!expected.sha256.isEmpty() && expected.sha256 != file.sha256)) {
    discard();
    return hubError(ModelFilesChanged, QStringLiteral("Downloaded %1 does not match the model hub's size and digest").arg(fileName));
  }
  // Whatever is at the destination gives way to the complete file.
  if (target.isDir() && !target.isSymLink()) QDir(destination).removeRecursively();
  if (::rename(partialName.constData(), QFile::encodeName(destination).constData()) != 0) {
    const MediaError e = systemError(destination);
    discard();
    return e;
  }
  ::close(fd);
  return file;
}

}  // namespace tovalen::ai
