// The destination of a local export: the save panel, the extension fix-up, the question before
// replacing a file the panel did not confirm, and the free-space check with its "Low Disk Space"
// alert. The panels and alerts are seams the window fills; the rules are plain functions.
//
// Sizes saturate: a range typed as 1e20 seconds gives the largest 64-bit estimate, never an
// overflow, and the space needed for it is never reported as available.
#pragma once

#include "export/export_settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tovalen {

/// Estimated bytes of DURATIONSECONDS of FILETYPE at BITRATEMBPS (video) or the 192 kbit/s of
/// the sound (audio): 0 when the duration is not a positive number; saturates at INT64_MAX.
int64_t estimatedExportBytes(double durationSeconds, ExportSettings::FileType fileType, double bitrateMbps);
/// BYTES as the sheet shows it: "<1 MB", "~N MB" or "~N.N GB".
QString estimatedSizeText(int64_t bytes);
/// The space the check asks for: 1.5 times ESTIMATE, saturating at INT64_MAX.
int64_t neededExportBytes(int64_t estimate);
/// PATH with the extension FILETYPE needs ("mp4", "m4a"); a matching one in any letter case stays.
QString exportPathWithExtension(const QString& path, ExportSettings::FileType fileType);
/// Free bytes for the user on the volume of FOLDER, or nothing when unknown.
std::optional<int64_t> availableExportBytes(const QString& folder);

/// What choosing a destination asks of the window.
struct ExportDestinationServices {
  /// Answers with a path, or nothing when the user cancelled.
  using PathAnswer = std::function<void(std::optional<QString> path)>;
  /// Answers yes or no.
  using Answer = std::function<void(bool yes)>;
  /// The save panel: NAMEFILTER with PATTERNS, DEFAULTNAME in the name field.
  std::function<void(const QString& nameFilter, const QStringList& patterns, const QString& defaultName,
                     PathAnswer answer)>
      savePanel;
  /// Asks whether to replace the existing file PATH (the panel confirmed another name).
  std::function<void(const QString& path, Answer answer)> confirmReplace;
  /// The "Low Disk Space" alert with MESSAGE: yes for "Export Anyway", no for "Cancel".
  std::function<void(const QString& title, const QString& message, Answer answer)> lowDiskSpace;
  /// Free bytes of a folder's volume. Default: availableExportBytes.
  std::function<std::optional<int64_t>(const QString& folder)> availableBytes;
};

/// Asks for the destination of an export of FILETYPE whose estimate is ESTIMATEDBYTES and calls
/// START with the corrected path once the user has chosen one and the checks passed (or the user
/// chose to export anyway); nothing happens when the user cancels anywhere.
void chooseExportDestination(const ExportDestinationServices& services, ExportSettings::FileType fileType,
                             int64_t estimatedBytes, std::function<void(const QString& path)> start);

}  // namespace tovalen
