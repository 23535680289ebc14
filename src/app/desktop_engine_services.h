// The engine's services in the desktop program: real file panels, alerts and the cache folder.
#pragma once

#include "engine/engine_services.h"

class QWidget;

namespace tovalen {

/// Save and open panels as modeless QFileDialogs, questions as window-modal message boxes; the
/// completion runs when the panel or box closes.
class DialogFileChooser : public FileChooser {
 public:
  void chooseSaveFile(const QString& presetName, const QString& message, const QString& extension,
                      Completion completion) override;
  void chooseOpenFile(const QString& message, const QStringList& extensions,
                      Completion completion) override;
  void chooseOpenItems(const QString& message, std::function<void(QStringList paths)> completion) override;
  /// "Replace File?" with Replace and Cancel (the default), as the export's destination asks.
  void confirmReplace(const QString& path, std::function<void(bool replace)> answer) override;
  void chooseSaveImage(const QString& presetName, Completion completion) override;
  void chooseFolder(const QString& message, const QString& prompt, Completion completion) override;
};

/// Makes the program's player: FFmpegPlayer on CLOCK, with the default sound device (silent where
/// there is none).
std::function<std::unique_ptr<Player>()> realPlayerMaker(std::shared_ptr<Clock> clock);

/// The services the editor engine runs with inside the program.
EngineServices desktopEngineServices();

}  // namespace tovalen
