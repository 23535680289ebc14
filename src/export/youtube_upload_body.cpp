#include "export/youtube_upload_body.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovalen::youtube {

namespace {

QString osText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

MediaError fileError(const QString& path, int err) {
  return MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), err,
                          QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), osText(err)));
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

QString upperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString newBoundary() { return QStringLiteral("Boundary-") + upperUuid(); }

QByteArray metadataJson(const QString& title, const QString& description, const QString& privacyStatus) {
  nlohmann::ordered_json json;
  json["snippet"]["title"] = title.toStdString();
  json["snippet"]["description"] = description.toStdString();
  json["snippet"]["categoryId"] = "22";
  json["status"]["privacyStatus"] = privacyStatus.toStdString();
  const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

int createPrivateFile(const QString& path, QString* error) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), osText(errno));
    return -1;
  }
  ::fchmod(fd, 0600);  // whatever the umask said
  return fd;
}

MediaResult<UploadBody> writeUploadBody(const QString& folder, const QString& boundary, const QByteArray& metadata,
                                        const QString& videoPath, const CancelToken& token) {
  const QString path = folder + QStringLiteral("/yt_body_") + upperUuid() + QStringLiteral(".tmp");
  const QByteArray native = QFile::encodeName(path);
  const QByteArray b = boundary.toUtf8();
  QString why;
  const int out = createPrivateFile(path, &why);
  if (out < 0) return fileError(path, errno);

  int in = -1;
  const auto fail = [&](MediaError error) -> MediaResult<UploadBody> {
    if (in >= 0) ::close(in);
    ::close(out);
    ::unlink(native.constData());
    return error;
  };

  const QByteArray head = "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n--" +
                          b + "\r\nContent-Type: video/mp4\r\n\r\n";
  if (!writeAll(out, head.constData(), static_cast<size_t>(head.size()))) return fail(fileError(path, errno));

  const QByteArray videoNative = QFile::encodeName(videoPath);
  in = ::open(videoNative.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(fileError(videoPath, errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail(fileError(videoPath, errno));
  if (!S_ISREG(st.st_mode)) return fail(fileError(videoPath, EINVAL));

  int64_t size = head.size();
  std::vector<char> chunk(static_cast<size_t>(kUploadChunkBytes));
  for (;;) {
    if (token.isCancelled())
      return fail(MediaError::make(MediaError::Cancelled, QStringLiteral("The upload was cancelled.")));
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError(videoPath, errno));
    }
    if (n == 0) break;
    if (!writeAll(out, chunk.data(), static_cast<size_t>(n))) return fail(fileError(path, errno));
    size += n;
  }
  ::close(in);
  in = -1;

  const QByteArray tail = "\r\n--" + b + "--\r\n";
  if (!writeAll(out, tail.constData(), static_cast<size_t>(tail.size()))) return fail(fileError(path, errno));
  size += tail.size();
  if (::close(out) != 0) {
    const int err = errno;
    ::unlink(native.constData());
    return fileError(path, err);
  }
  return UploadBody{path, size};
}

}  // namespace tovalen::youtube
