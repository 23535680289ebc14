#include "platform/system/file_saves.h"

#include "platform/system/console_log.h"
#include "platform/system/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace tovalen {

bool isSameFile(const QString& a, const QString& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
  if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Copies the rest of IN into OUT: in the kernel where the file systems allow it, else through a
// buffer. 0, or the errno of the failure.
int copyDescriptor(int in, int out) {
  bool kernelCopy = true;
  while (kernelCopy) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    kernelCopy = false;  // carry on by hand from where the kernel stopped (the offsets moved with it)
  }
  std::vector<char> buffer(size_t(1) << 20);
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

CopyOutcome copyFileOver(const QString& source, const QString& target) {
  // Saving a file onto itself: nothing to write, and replacing the target would lose the source.
  if (isSameFile(source, target)) return {true, {}};
  // Only a regular file, refused before anything waits: a FIFO's open would wait for a writer.
  QString refused;
  const int in = RegularFile::openDescriptor(source, &refused);
  if (in < 0) return {false, refused};
  // A hidden sibling of the target, made exclusively, renamed over it once complete.
  const QFileInfo targetInfo(target);
  QByteArray temporary;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    temporary = QFile::encodeName(targetInfo.dir().filePath(
        QStringLiteral(".%1.%2.part").arg(targetInfo.fileName()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
    out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return {false, systemErrorText(error)};
  }
  int error = copyDescriptor(in, out);
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.constData());
    return {false, systemErrorText(error)};
  }
  return {true, {}};
}

namespace {

// How one try at a name ended: the name was free and taken, it was in use, or the try failed.
enum class NameTry { taken, inUse, failed };

// Tries TAKE on "<STEM><SUFFIX>", "<STEM>-2<SUFFIX>", ... until one is taken (its name) or a try
// fails for another reason than the name being in use (nothing, *WHY as TAKE set it).
std::optional<QString> takeFirstFreeName(const QString& stem, const QString& suffix, QString* why,
                                         const std::function<NameTry(const QString& name)>& take) {
  for (int n = 1; n < 10'000; ++n) {
    const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
    switch (take(name)) {
      case NameTry::taken: return name;
      case NameTry::inUse: continue;
      case NameTry::failed: return std::nullopt;
    }
  }
  *why = QStringLiteral("Every file name is in use.");
  return std::nullopt;
}

}  // namespace

std::optional<QString> createNewFile(const QString& folder, const QString& stem, const QString& suffix,
                                     const QByteArray& data, QString* why, bool* created) {
  if (created) *created = false;
  if (!QDir().mkpath(folder)) {
    *why = QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder));
    return std::nullopt;
  }
  return takeFirstFreeName(stem, suffix, why, [&](const QString& name) {
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (file.exists()) return NameTry::inUse;
      *why = file.errorString();
      return NameTry::failed;
    }
    if (created) *created = true;
    if (file.write(data) != data.size() || !file.flush()) {
      *why = file.errorString();
      file.close();
      file.remove();
      return NameTry::failed;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
      *why = file.errorString();
      file.remove();
      return NameTry::failed;
    }
    return NameTry::taken;
  });
}

std::optional<QString> moveToNewName(const QString& source, const QString& folder, const QString& stem,
                                     const QString& suffix, QString* why) {
  const QByteArray from = QFile::encodeName(source);
  return takeFirstFreeName(stem, suffix, why, [&](const QString& name) {
    const QByteArray to = QFile::encodeName(QDir(folder).filePath(name));
    // The rename fails rather than replace a file that has the name, whoever made it meanwhile.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
      return NameTry::taken;
    }
    int error = errno;
    // A file system without that kind of rename: a second name made exclusively, then the first
    // one dropped.
    if (error == EINVAL) {
      if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return NameTry::taken;
      }
      error = errno;
    }
    if (error == EEXIST) return NameTry::inUse;
    *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(source), systemErrorText(error));
    return NameTry::failed;
  });
}

FolderExportOutcome exportFilesWithManifest(const QList<ExportedFile>& files, const QByteArray& manifest,
                                            const QString& folder) {
  const QDir dir(folder);
  FolderExportOutcome outcome;
  for (const ExportedFile& file : files) {
    const CopyOutcome copy = copyFileOver(file.source, dir.filePath(file.fileName));
    if (copy.saved) {
      ++outcome.saved;
    } else {
      ConsoleLog::line(QStringLiteral("⚠️ Failed to save ") + file.fileName + QStringLiteral(": ") +
                       ConsoleLog::outside(copy.error));
    }
  }
  if (!manifest.isEmpty()) {
    const QString manifestPath = dir.filePath(QStringLiteral("images_manifest.json"));
    QSaveFile out(manifestPath);
    if (out.open(QIODevice::WriteOnly) && out.write(manifest) == manifest.size() && out.commit()) {
      outcome.manifestWritten = true;
      ConsoleLog::line(QStringLiteral("💾 Saved manifest to ") + ConsoleLog::outside(manifestPath));
    } else {
      ConsoleLog::line(QStringLiteral("⚠️ Failed to save manifest: ") + ConsoleLog::outside(out.errorString()));
    }
  }
  ConsoleLog::line(QStringLiteral("💾 Saved ") + QString::number(outcome.saved) + QStringLiteral(" images to ") +
                   ConsoleLog::outside(folder));
  return outcome;
}

}  // namespace tovalen
