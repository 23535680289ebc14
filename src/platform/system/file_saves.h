// Saving whole files without losing what was there.
//
// - copyFileOver copies a file byte for byte through a temporary file in the target's folder,
//   renamed over the target only when the copy is complete, so a failed copy leaves an existing
//   target as it was; a target that is the source itself is left alone and counts as saved.
// - createNewFile writes bytes under the first free name of "<stem><suffix>", "<stem>-2<suffix>",
//   "<stem>-3<suffix>"... in a folder, each name created exclusively, so no existing file is ever
//   replaced, whoever made it.
// - moveToNewName moves a file under the first free name of the same series, in one rename that
//   never replaces what is there.
// - exportFilesWithManifest copies files into a folder that way and writes "images_manifest.json"
//   beside them, printing a line for every failure and for the results.
// All are safe on any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tovalen {

/// The outcome of one file copy: saved, or the reason it was not.
struct CopyOutcome {
  bool saved = false;
  QString error;  ///< why not, when not saved
};
/// Copies SOURCE byte for byte to TARGET through a temporary file renamed over it.
CopyOutcome copyFileOver(const QString& source, const QString& target);

/// True when A and B name the same file (device and inode); false when either is missing.
bool isSameFile(const QString& a, const QString& b);

/// Writes DATA to the first free name of "<STEM><SUFFIX>", "<STEM>-2<SUFFIX>", ... in FOLDER
/// (made when missing); the name, or nothing with *WHY set. A partly written file is removed.
/// With CREATED, *CREATED tells whether a file was made before the failure (a failed write, not a
/// failed creation).
std::optional<QString> createNewFile(const QString& folder, const QString& stem, const QString& suffix,
                                     const QByteArray& data, QString* why, bool* created = nullptr);

/// Moves SOURCE to the first free name of "<STEM><SUFFIX>", "<STEM>-2<SUFFIX>", ... in FOLDER
/// (on the same file system), each name taken only when nothing has it; the name, or nothing
/// with *WHY set and SOURCE left where it was.
std::optional<QString> moveToNewName(const QString& source, const QString& folder, const QString& stem,
                                     const QString& suffix, QString* why);

/// One file of a folder export: where it is and its name in the folder.
struct ExportedFile {
  QString source;
  QString fileName;
};
/// What one folder export did.
struct FolderExportOutcome {
  int saved = 0;  ///< files copied (or already in place)
  bool manifestWritten = false;
};
/// Copies FILES into FOLDER, printing "⚠️ Failed to save <name>: <why>" for each that fails; then,
/// unless MANIFEST is empty, replaces "images_manifest.json" there with it and prints "💾 Saved
/// manifest to <path>" or "⚠️ Failed to save manifest: <why>"; last "💾 Saved <n> images to
/// <folder>".
FolderExportOutcome exportFilesWithManifest(const QList<ExportedFile>& files, const QByteArray& manifest,
                                            const QString& folder);

}  // namespace tovalen
