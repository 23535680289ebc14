// "Save to Folder…" of the story sheet's generate step: the scene images copied into a folder the
// user chooses, with "images_manifest.json" beside them.
//
// - Scene n (from 1, over the whole scene list, so scenes without an image leave gaps) is saved
//   as "scene_%02d_%.0fs.png" of n and its start (printf's rounding: halves to the even
//   neighbour).
// - The manifest is one pretty-printed JSON array with one object per scene that has an image,
//   in scene order, keys sorted ("duration", "endTime", "filename", "prompt", "startTime") and
//   every "/" written "\/". A gap before an image is given to the image before it; a scene
//   without an image stretches the image before it to its own end; scenes before the first
//   image are dropped.
// - Every copy goes to a temporary file in the folder that is renamed over the target, so a
//   failed copy leaves what was there; an image that already is its target is left alone and
//   counts as saved. The manifest is replaced the same way; its line says whether it was written.
// - The folder is asked for through a StoryFolderPanel, which tests answer themselves.
#pragma once

#include "ai/scene_prompt.h"
#include "platform/system/file_saves.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QWidget;

namespace tovalen {

/// The folder panel of the export.
class StoryFolderPanel {
 public:
  virtual ~StoryFolderPanel() = default;
  /// The folder the user chose, or nothing when the panel was cancelled.
  virtual std::optional<QString> chooseFolder() = 0;
};

/// The desktop's folder panel: "Choose Folder", "Select a folder to save the generated images",
/// folders only, a new folder allowed.
class StoryDesktopFolderPanel : public StoryFolderPanel {
 public:
  explicit StoryDesktopFolderPanel(QWidget* parent) : parent_(parent) {}
  std::optional<QString> chooseFolder() override;

 private:
  QWidget* parent_;
};

/// The saved name of scene NUMBER (from 1) starting at STARTSECONDS.
QString storySceneFileName(int number, double startSeconds);

/// One object of "images_manifest.json".
struct StoryManifestEntry {
  QString filename;
  double startTime = 0;
  double endTime = 0;
  double duration = 0;
  QString prompt;

  bool operator==(const StoryManifestEntry&) const = default;
};

/// The manifest's entries for SCENES with the images of IMAGES (scene id to file path).
QList<StoryManifestEntry> storyManifestEntries(const QList<ai::ScenePrompt>& scenes,
                                               const QHash<QUuid, QString>& images);
/// The manifest file's bytes.
QByteArray encodeStoryManifest(const QList<StoryManifestEntry>& entries);

/// Copies the images of SCENES into FOLDER and writes the manifest there, printing the lines of
/// every failure and of the results.
FolderExportOutcome exportStoryImages(const QList<ai::ScenePrompt>& scenes, const QHash<QUuid, QString>& images,
                                      const QString& folder);

/// "Save to Folder…": asks PANEL for a folder, then exports into it; nothing when it is cancelled.
std::optional<FolderExportOutcome> saveStoryImagesToFolder(StoryFolderPanel& panel,
                                                          const QList<ai::ScenePrompt>& scenes,
                                                          const QHash<QUuid, QString>& images);

}  // namespace tovalen
