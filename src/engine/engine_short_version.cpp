// The short version's save panel and write: the copy is made at once, the panel comes up on a
// later turn of the event loop (after the sheet that asked has closed), and the file is replaced
// atomically.
#include "engine/nolt_editor_engine.h"

#include "engine/short_version.h"
#include "model/project_document.h"
#include "platform/system/atomic_file.h"
#include "platform/system/console_log.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace tovalen {

void NoltEditorEngine::generateShortVersion(const QList<SmartCropService::CropSegment>& segments,
                                            double transitionDuration,
                                            std::function<void(std::optional<QString> saved)> done) {
  auto copy = std::make_shared<const NoltProjectManifest>(
      makeShortVersion(makeProjectManifest(), segments, transitionDuration));
  QPointer<NoltEditorEngine> self(this);
  QTimer::singleShot(0, this, [self, copy, done = std::move(done)] {
    if (self) self->presentShortVersionSavePanel(copy, done);
  });
}

void NoltEditorEngine::presentShortVersionSavePanel(std::shared_ptr<const NoltProjectManifest> copy,
                                                    std::function<void(std::optional<QString> saved)> done) {
  auto finish = [done](std::optional<QString> saved) {
    if (done) done(std::move(saved));
  };
  QPointer<NoltEditorEngine> self(this);
  services_.fileChooser->chooseSaveFile(
      shortVersionFileName(currentProjectURL_), QStringLiteral("Save the 9:16 short version project"),
      QStringLiteral("nolt"), [self, copy, finish](std::optional<QString> chosen) {
        if (!self || !chosen || chosen->isEmpty()) return finish(std::nullopt);
        const QString panelPath = QFileInfo(*chosen).absoluteFilePath();
        const QString path = projectPathWithExtension(panelPath);
        auto write = [copy, finish, path] { finish(writeShortVersionProject(path, *copy) ? std::optional(path) : std::nullopt); };
        // The panel confirmed replacing the name it showed, not the one with the extension.
        if (path != panelPath && QFileInfo::exists(path)) {
          self->services_.fileChooser->confirmReplace(path, [write, finish](bool replace) {
            if (replace) write();
            else finish(std::nullopt);
          });
          return;
        }
        write();
      });
}

bool NoltEditorEngine::writeShortVersionProject(const QString& path, const NoltProjectManifest& copy) {
  QString error;
  bool ok = false;
  try {
    ok = AtomicFile::write(path, copy.encode(), &error);
  } catch (const JsonCodingError& e) {
    error = e.description();
  }
  if (!ok) {
    ConsoleLog::line(QStringLiteral("⚠️ Failed to save short version: ") + ConsoleLog::outside(error));
    return false;
  }
  ConsoleLog::line(QStringLiteral("✅ Short version project saved to ") + ConsoleLog::outside(path));
  return true;
}

}  // namespace tovalen
