/*
 * Builds the multipart body of a video upload as a file and lets it be read while it is still
 * growing. startUploadBody() writes the head and fixes the total size, then finishUploadBody()
 * copies the video in, adds the closing boundary and reports each step to a BodyAssembly. That
 * object, guarded by its mutex, is the meeting point of writer and reader: BodyReader hands out
 * just the bytes reported as written and can wait there for more. A failure removes the partial
 * file and is passed to the reader through the same object.
 */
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
#include <utility>
#include <vector>

namespace tovalen::youtube {

namespace {

QString osText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

MediaError fileError(const QString& path, int err) {
  return MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), err,
                          QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), osText(err)));
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. On false,
// errno still holds the cause for the caller's message.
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
  // Compact output with UTF-8 left unescaped. The replace handler puts U+FFFD in place of invalid
  // UTF-8, where the default handler would throw.
  const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

int createPrivateFile(const QString& path, QString* error) {
  const QByteArray native = QFile::encodeName(path);
  // O_EXCL makes an existing name an error, even a symbolic link, so no other file is ever
  // overwritten. The caller owns the returned descriptor.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), osText(errno));
    return -1;
  }
  ::fchmod(fd, 0600);  // whatever the umask said
  return fd;
}

// ---- BodyAssembly ----

void BodyAssembly::advance(int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // This is a running total, not an increment, and must be raised after the bytes are in the
    // file, because a reader trusts it as the readable length.
    written_ = bytes;
  }
  changed_.notify_all();
}

void BodyAssembly::fail(const MediaError& error) {
  {
    std::lock_guard lock(mutex_);
    // written_ stays as it was, so a reader can still consume what came before the failure.
    failure_ = error;
  }
  changed_.notify_all();
}

int64_t BodyAssembly::written(std::optional<MediaError>* failure) const {
  // Count and failure are read under one lock, so they belong to the same moment.
  std::lock_guard lock(mutex_);
  if (failure) *failure = failure_;
  return written_;
}

std::optional<MediaError> BodyAssembly::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool BodyAssembly::waitBeyond(int64_t bytes, int ms) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping and after each wake-up, so progress made earlier is
  // not missed. False means the time ran out with neither new bytes nor a failure.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return written_ > bytes || failure_.has_value(); });
}

// ---- BodyPlan ----

BodyPlan::BodyPlan(BodyPlan&& other) noexcept { *this = std::move(other); }

BodyPlan& BodyPlan::operator=(BodyPlan&& other) noexcept {
  if (this == &other) return *this;
  // The descriptors held so far are closed first, or they would leak. The source's are then set to
  // -1, so its destructor can't close the ones taken over here.
  close();
  path = std::move(other.path);
  size = other.size;
  written = other.written;
  out_ = std::exchange(other.out_, -1);
  in_ = std::exchange(other.in_, -1);
  videoSize_ = other.videoSize_;
  videoPath_ = std::move(other.videoPath_);
  tail_ = std::move(other.tail_);
  return *this;
}

BodyPlan::~BodyPlan() { close(); }

void BodyPlan::close() {
  // Swapping in -1 makes a repeated close() do nothing. The file itself stays; removing it is left
  // to the fail helpers.
  if (in_ >= 0) ::close(std::exchange(in_, -1));
  if (out_ >= 0) ::close(std::exchange(out_, -1));
}

MediaResult<BodyPlan> startUploadBody(const QString& folder, const QString& boundary, const QByteArray& metadata,
                                      const QString& videoPath) {
  BodyPlan plan;
  plan.path = folder + QStringLiteral("/yt_body_") + upperUuid() + QStringLiteral(".tmp");
  const QByteArray b = boundary.toUtf8();
  QString why;
  plan.out_ = createPrivateFile(plan.path, &why);
  if (plan.out_ < 0) return fileError(plan.path, errno);
  const auto fail = [&](MediaError error) -> MediaResult<BodyPlan> {
    plan.close();
    ::unlink(QFile::encodeName(plan.path).constData());
    return error;
  };

  // The head holds the whole JSON part and the headers of the video part. The blank line at its
  // end is where the raw video bytes must begin.
  const QByteArray head = "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n--" +
                          b + "\r\nContent-Type: video/mp4\r\n\r\n";
  if (!writeAll(plan.out_, head.constData(), static_cast<size_t>(head.size()))) return fail(fileError(plan.path, errno));

  const QByteArray videoNative = QFile::encodeName(videoPath);
  plan.in_ = ::open(videoNative.constData(), O_RDONLY | O_CLOEXEC);
  if (plan.in_ < 0) return fail(fileError(videoPath, errno));
  struct stat st {};
  // The size comes from the open descriptor, so it describes the very file being copied even if
  // the path is replaced meanwhile. Anything but a regular file is refused, as its size would say
  // nothing about the bytes to come.
  if (::fstat(plan.in_, &st) != 0) return fail(fileError(videoPath, errno));
  if (!S_ISREG(st.st_mode)) return fail(fileError(videoPath, EINVAL));

  plan.videoPath_ = videoPath;
  plan.tail_ = "\r\n--" + b + "--\r\n";
  plan.videoSize_ = st.st_size;
  plan.written = head.size();
  // The total is known before any video is copied. With a boundary from newBoundary() (45
  // characters) the tail is 4 + 45 + 4 = 53 bytes, so a 300-byte head and a 1000-byte video give
  // 1353.
  plan.size = head.size() + st.st_size + plan.tail_.size();
  return plan;
}

MediaResult<UploadBody> finishUploadBody(BodyPlan plan, const CancelToken& token, BodyAssembly* assembly) {
  const QByteArray native = QFile::encodeName(plan.path);
  const auto fail = [&](MediaError error) -> MediaResult<UploadBody> {
    plan.close();
    ::unlink(native.constData());
    if (assembly) assembly->fail(error);
    return error;
  };
  // The head is already in the file, so a reader can start on it before the first chunk is copied.
  if (assembly) assembly->advance(plan.written);

  // The kernel copies between the files when it can (no pass through memory); else one chunk at
  // a time goes through a buffer.
  bool kernelCopy = true;
  std::vector<char> chunk;
  int64_t copied = 0;
  for (;;) {
    // Checked once per chunk, so a cancel takes effect after the copy step under way.
    if (token.isCancelled())
      return fail(MediaError::make(MediaError::Cancelled, QStringLiteral("The upload was cancelled.")));
    const size_t want = static_cast<size_t>(kUploadChunkBytes);
    ssize_t n = -1;
    if (kernelCopy) {
      // Null offsets make the kernel use and move both descriptors' own positions, so the video
      // lands right after the head and the tail right after the video.
      n = ::copy_file_range(plan.in_, nullptr, plan.out_, nullptr, want, 0);
      // These errors mean the kernel can't copy between these two files. Falling back is allowed
      // while nothing has been copied; later the same errors are real failures.
      if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                   errno == EPERM || errno == EBADF)) {
        kernelCopy = false;
        continue;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fileError(plan.path, errno));
      }
    } else {
      chunk.resize(want);
      n = ::read(plan.in_, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fileError(plan.videoPath_, errno));
      }
      if (n > 0 && !writeAll(plan.out_, chunk.data(), static_cast<size_t>(n))) return fail(fileError(plan.path, errno));
    }
    if (n == 0) break;
    copied += n;
    // A video that grows while it is copied would not fit the size the body was laid out with.
    if (copied > plan.videoSize_) break;
    plan.written += n;
    if (assembly) assembly->advance(plan.written);
  }
  // Catches both directions: for a video laid out at 1000 bytes, a shrunken one ends the loop at
  // 900 and a grown one breaks out at, say, 1200. Either would contradict the announced size.
  if (copied != plan.videoSize_)
    return fail(MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), EIO,
                                 QStringLiteral("The video changed size while it was read for the upload.")));

  if (!writeAll(plan.out_, plan.tail_.constData(), static_cast<size_t>(plan.tail_.size())))
    return fail(fileError(plan.path, errno));
  ::close(plan.in_);
  plan.in_ = -1;
  // The descriptor leaves the plan before it is closed, so the fail helper can't close the same
  // number twice.
  const int out = std::exchange(plan.out_, -1);
  if (::close(out) != 0) return fail(fileError(plan.path, errno));
  // The tail is reported after close() has succeeded, so a late write error never shows up as a
  // complete body.
  if (assembly) assembly->advance(plan.size);
  return UploadBody{plan.path, plan.size};
}

MediaResult<UploadBody> writeUploadBody(const QString& folder, const QString& boundary, const QByteArray& metadata,
                                        const QString& videoPath, const CancelToken& token) {
  // Does both steps in one call without an assembly, for a caller that wants the finished file and
  // reads nothing meanwhile.
  MediaResult<BodyPlan> plan = startUploadBody(folder, boundary, metadata, videoPath);
  if (!plan) return plan.error();
  return finishUploadBody(std::move(plan.value()), token);
}

// ---- BodyReader ----

BodyReader::BodyReader(QString path, int64_t size, std::shared_ptr<const BodyAssembly> assembly)
    : path_(std::move(path)), size_(size), assembly_(std::move(assembly)) {}

// The qualified name shows that a destructor runs this class's close(), not an override further
// down.
BodyReader::~BodyReader() { BodyReader::close(); }

bool BodyReader::open(OpenMode mode) {
  if (mode != ReadOnly && mode != (ReadOnly | Unbuffered)) return false;
  fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    setErrorString(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), osText(errno)));
    return false;
  }
  // Unbuffered, because readData() uses pos() as the file offset and no read-ahead may come
  // between the two.
  return QIODevice::open(ReadOnly | Unbuffered);
}

void BodyReader::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (isOpen()) QIODevice::close();
}

// Also returns true on a failure, so the next read can report it rather than wait on.
bool BodyReader::waitForReadyRead(int msecs) { return assembly_->waitBeyond(pos(), msecs); }

qint64 BodyReader::readData(char* data, qint64 maxSize) {
  std::optional<MediaError> failure;
  // With 500 bytes written, a position of 200 and room for 1000, the read below asks for 300.
  const int64_t written = std::min(assembly_->written(&failure), size_);
  const int64_t at = pos();
  // Bytes written before a failure are delivered first; the error appears once they are used up.
  // Without a failure, 0 means nothing more for now, or the end when pos() has reached size_.
  if (written <= at) {
    if (failure) {
      setErrorString(failure->description);
      return -1;
    }
    return 0;
  }
  for (;;) {
    const ssize_t n = ::pread(fd_, data, static_cast<size_t>(std::min<int64_t>(maxSize, written - at)), at);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    setErrorString(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), osText(errno)));
    return -1;
  }
}

}  // namespace tovalen::youtube
