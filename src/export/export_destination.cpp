/*
 * Works out how large an export will be and settles where it goes before it may start. The size
 * helpers form a chain: the estimate feeds both the text shown and the larger amount compared with
 * the free space. Choosing a destination is a sequence of callbacks: panel, corrected extension,
 * replace question if needed, space check, then start. A refusal at any step simply ends the
 * sequence without calling start.
 */
#include "export/export_destination.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <cmath>
#include <limits>

namespace tovalen {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kAudioBitsPerSecond = 192000;

// V truncated toward zero to a 64-bit count, saturating at the largest one.
int64_t saturatingBytes(double v) {
  // The negated test also catches NaN, which compares false with everything, so a NaN or negative
  // bitrate gives 0 bytes.
  if (!(v > 0)) return 0;
  // Must come before the cast: converting a double outside the range of int64_t is undefined
  // behaviour.
  if (v >= 9.2233720368547758e18) return kMax;  // 2^63 is not representable as int64_t
  return static_cast<int64_t>(v);
}

QString extensionOf(ExportSettings::FileType type) {
  return type == ExportSettings::FileType::audio ? QStringLiteral("m4a") : QStringLiteral("mp4");
}

}  // namespace

int64_t estimatedExportBytes(double durationSeconds, ExportSettings::FileType fileType, double bitrateMbps) {
  if (!(durationSeconds > 0)) return 0;
  const double bitsPerSecond = fileType == ExportSettings::FileType::video ? bitrateMbps * 1'000'000.0 : kAudioBitsPerSecond;
  // 0.125 turns bits into bytes: 60 s of video at 10 Mbps is 600,000,000 bits, so 75,000,000
  // bytes.
  return saturatingBytes(durationSeconds * bitsPerSecond * 0.125);
}

QString estimatedSizeText(int64_t bytes) {
  if (bytes < 1'000'000) return QStringLiteral("<1 MB");
  if (bytes > 999'999'999) return QStringLiteral("~") + QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
  // Integer division drops the remainder, so 1,999,999 bytes show as "~1 MB".
  return QStringLiteral("~") + QString::number(bytes / 1'000'000) + QStringLiteral(" MB");
}

int64_t neededExportBytes(int64_t estimate) {
  if (estimate <= 0) return 0;
  // Up to this bound, adding half again still fits in 64 bits; above it the sum could overflow.
  if (estimate > kMax / 3 * 2) return kMax;
  return estimate + estimate / 2;  // the truncated 1.5 x estimate, without a trip through double
}

QString exportPathWithExtension(const QString& path, ExportSettings::FileType fileType) {
  const QString wanted = extensionOf(fileType);
  const QFileInfo info(path);
  if (info.suffix().toLower() == wanted) return path;
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "clip.mov" loses ".mov"; "clip" and ".hidden" keep their whole name.
  const QString base = dot > 0 ? name.left(dot) : name;
  // Cutting the name off the given string keeps the folder exactly as typed, separator included:
  // "/a/clip.mov" becomes "/a/clip.mp4" for video.
  const QString folder = path.left(path.size() - name.size());
  return folder + base + QLatin1Char('.') + wanted;
}

std::optional<int64_t> availableExportBytes(const QString& folder) {
  const QStorageInfo storage(folder);
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  const qint64 free = storage.bytesAvailable();
  if (free < 0) return std::nullopt;
  return free;
}

void chooseExportDestination(const ExportDestinationServices& services, ExportSettings::FileType fileType,
                             int64_t estimatedBytes, std::function<void(const QString& path)> start) {
  const QString extension = extensionOf(fileType);
  const QString defaultName = QStringLiteral("Tovalen_Export.") + extension;
  const QString filter = fileType == ExportSettings::FileType::audio ? QStringLiteral("MPEG-4 Audio")
                                                                     : QStringLiteral("MPEG-4 Movie");
  // The callback captures copies, so the panel may answer after this function has returned.
  services.savePanel(filter, {QStringLiteral("*.") + extension}, defaultName,
                     [services, fileType, estimatedBytes, start](std::optional<QString> chosen) {
    if (!chosen || chosen->isEmpty()) return;
    const QString path = exportPathWithExtension(*chosen, fileType);
    auto checkSpace = [services, estimatedBytes, start, path] {
      const auto available = services.availableBytes ? services.availableBytes : availableExportBytes;
      const std::optional<int64_t> free = available(QFileInfo(path).absolutePath());
      // Unknown free space or an empty estimate skips the question. An estimate of 2 GB needs 3
      // GB, so 2.5 GB free brings up the alert.
      if (!free || estimatedBytes < 1 || *free >= neededExportBytes(estimatedBytes)) return start(path);
      const QString message = QStringLiteral("Not enough disk space — need ") + estimatedSizeText(estimatedBytes) +
                              QStringLiteral(" but only ") + QString::number(double(*free) / 1e9, 'f', 1) +
                              QStringLiteral(" GB free.");
      services.lowDiskSpace(QStringLiteral("Low Disk Space"), message, [start, path](bool exportAnyway) {
        if (exportAnyway) start(path);
      });
    };
    // The panel confirmed replacing the name it showed, not the corrected one.
    if (path != *chosen && QFileInfo::exists(path)) {
      services.confirmReplace(path, [checkSpace](bool replace) {
        if (replace) checkSpace();
      });
      // Without this return the space check would run before the user has answered.
      return;
    }
    checkSpace();
  });
}

}  // namespace tovalen
