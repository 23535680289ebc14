// "images_manifest.json": the scene times that the storyboard's save-to-folder writes beside its
// images, read back when a slideshow is imported from that folder.
//
// The file is a JSON array of objects, each with the string "filename" (an image in the
// manifest's folder) and the numbers "startTime" and "endTime" (seconds); other keys are ignored.
// An element that lacks one of them or has another type is skipped, as is one whose file name is
// not a plain name inside the folder (a separator, "." or "..", an absolute path) or whose times
// are not finite or lie beyond the cue range of the timed-text readers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tovalen {

/// One usable element of an images manifest.
struct ImagesManifestEntry {
  QString filename;  ///< A plain file name in the manifest's folder.
  double startTime = 0;
  double endTime = 0;
};

/// The manifest's file name.
inline constexpr char kImagesManifestName[] = "images_manifest.json";

/// True when NAME is a plain file name: not empty, no '/' or '\\' or NUL, not "." or "..".
bool isPlainFileName(QStringView name);

/// The usable elements of the manifest BYTES in file order; nothing when the bytes are not JSON
/// or the top level is not an array of objects. The reading stops at one element more than a
/// timed import takes (kMaxTimedImportEntries): a list that long is one to refuse.
std::optional<QList<ImagesManifestEntry>> readImagesManifest(const QByteArray& bytes);

}  // namespace tovalen
