#include "platform/system/file_saves.h"

#include "platform/system/console_log.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace tovalen {

bool isSameFile(const QString& a, const QString& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
  if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

CopyOutcome copyFileOver(const QString& source, const QString& target) {
  // Saving a file onto itself: nothing to write, and removing or truncating the target first
  // would lose the source.
  if (isSameFile(source, target)) return {true, {}};
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {false, in.errorString()};
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) return {false, out.errorString()};
  QByteArray chunk;
  constexpr qint64 kChunk = qint64(1) << 20;
  while (!in.atEnd()) {
    chunk = in.read(kChunk);
    if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
      const QString why = in.errorString();
      out.cancelWriting();
      return {false, why};
    }
    if (out.write(chunk) != chunk.size()) {
      const QString why = out.errorString();
      out.cancelWriting();
      return {false, why};
    }
  }
  if (!out.commit()) return {false, out.errorString()};
  return {true, {}};
}

std::optional<QString> createNewFile(const QString& folder, const QString& stem, const QString& suffix,
                                     const QByteArray& data, QString* why) {
  if (!QDir().mkpath(folder)) {
    *why = QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder));
    return std::nullopt;
  }
  for (int n = 1; n < 10'000; ++n) {
    const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (file.exists()) continue;  // the name is taken: try the next
      *why = file.errorString();
      return std::nullopt;
    }
    if (file.write(data) != data.size() || !file.flush()) {
      *why = file.errorString();
      file.close();
      file.remove();
      return std::nullopt;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
      *why = file.errorString();
      file.remove();
      return std::nullopt;
    }
    return name;
  }
  *why = QStringLiteral("Every file name is in use.");
  return std::nullopt;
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
