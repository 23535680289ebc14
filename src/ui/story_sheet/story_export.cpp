/*
 * Turns the scene list and the map of scene images into files in a chosen folder plus a JSON
 * manifest. saveStoryImagesToFolder() asks for the folder, exportStoryImages() pairs each image
 * with its target name, and storyManifestEntries() works out the times that encodeStoryManifest()
 * writes. File list and manifest are built separately and agree because both number scenes by
 * position and name them through storySceneFileName().
 */
#include "ui/story_sheet/story_export.h"

#include "platform/system/file_saves.h"

#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace tovalen {

std::optional<QString> StoryDesktopFolderPanel::chooseFolder() {
  QFileDialog panel(parent_, QStringLiteral("Select a folder to save the generated images"));
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  panel.setLabelText(QFileDialog::Accept, QStringLiteral("Choose Folder"));
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  // An accepted dialog without a usable path is treated like a cancelled one.
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return chosen.front();
}

QString storySceneFileName(int number, double startSeconds) {
  char name[96];
  // Scene 3 starting at 12.5 gives "scene_03_12s.png", and at 13.5 "scene_03_14s.png". Two digits
  // are a minimum, so scene 100 keeps all three.
  std::snprintf(name, sizeof name, "scene_%02d_%.0fs.png", number, startSeconds);
  return QString::fromLatin1(name);
}

// Entries grow as later scenes are met. Take A 0-5 with an image, B 5-10 without and C 12-15 with
// one: B stretches A to 0-10, C closes the gap and makes A 0-12 with duration 12, then C is added
// as 12-15.
QList<StoryManifestEntry> storyManifestEntries(const QList<ai::ScenePrompt>& scenes,
                                               const QHash<QUuid, QString>& images) {
  QList<StoryManifestEntry> entries;
  for (qsizetype i = 0; i < scenes.size(); ++i) {
    const ai::ScenePrompt& scene = scenes[i];
    if (images.contains(scene.id)) {
      // Strictly less, so an entry that touches or overlaps the next image is not shortened.
      if (!entries.isEmpty() && entries.back().endTime < scene.startTime) {
        entries.back().endTime = scene.startTime;
        entries.back().duration = scene.startTime - entries.back().startTime;
      }
      entries.append({storySceneFileName(int(i + 1), scene.startTime), scene.startTime, scene.endTime,
                      scene.endTime - scene.startTime, scene.prompt});
    } else if (!entries.isEmpty()) {
      entries.back().endTime = scene.endTime;
      entries.back().duration = scene.endTime - entries.back().startTime;
    }
  }
  return entries;
}

QByteArray encodeStoryManifest(const QList<StoryManifestEntry>& entries) {
  QJsonArray array;
  for (const StoryManifestEntry& e : entries) {
    // QJsonObject keeps its keys sorted.
    array.append(QJsonObject{{QStringLiteral("duration"), e.duration},
                             {QStringLiteral("endTime"), e.endTime},
                             {QStringLiteral("filename"), e.filename},
                             {QStringLiteral("prompt"), e.prompt},
                             {QStringLiteral("startTime"), e.startTime}});
  }
  // Outside strings the text holds no "/", so every one of them is inside a string.
  return QJsonDocument(array).toJson(QJsonDocument::Indented).replace("/", "\\/");
}

FolderExportOutcome exportStoryImages(const QList<ai::ScenePrompt>& scenes, const QHash<QUuid, QString>& images,
                                      const QString& folder) {
  QList<ExportedFile> files;
  for (qsizetype i = 0; i < scenes.size(); ++i) {
    const auto image = images.constFind(scenes[i].id);
    // The number comes from i and not from the length of files, so that a scene without an image
    // still uses up its number, as in the manifest.
    if (image != images.cend()) files.append({*image, storySceneFileName(int(i + 1), scenes[i].startTime)});
  }
  const QList<StoryManifestEntry> entries = storyManifestEntries(scenes, images);
  // Without entries the manifest is passed as empty bytes, not as the text of an empty JSON array.
  return exportFilesWithManifest(files, entries.isEmpty() ? QByteArray() : encodeStoryManifest(entries), folder);
}

std::optional<FolderExportOutcome> saveStoryImagesToFolder(StoryFolderPanel& panel,
                                                          const QList<ai::ScenePrompt>& scenes,
                                                          const QHash<QUuid, QString>& images) {
  const std::optional<QString> folder = panel.chooseFolder();
  if (!folder) return std::nullopt;
  return exportStoryImages(scenes, images, *folder);
}

}  // namespace tovalen
