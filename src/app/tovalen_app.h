// The application: everything that lives as long as the process.
//
// TovalenApp owns the one editor engine, the main editor window, the software-update controller
// and the secondary windows, which open by identifier ("helpWindow", "aiImageGenerator", and the
// settings window); opening a window that is open brings it forward. It also makes the four
// hosted AI services (Gemini, Replicate, DeepInfra, SiliconFlow) with their keys from the secret
// store when it is made, and keeps them for its life; the settings window edits their keys. The engine is created before
// the main window's content; start() launches the start-up clean-up of leftovers. URLs opened with the application (from the command line or
// from a later start, through SingleInstance) reach handleOpenURL on the main thread in arrival
// order, once the main window exists.
#pragma once

#include <QHash>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QApplication;

namespace tovalen {

namespace ai {
class DeepInfraService;
class GeminiService;
class ReplicateService;
class SiliconFlowService;
}  // namespace ai

class MainWindow;
class NoltEditorEngine;
class SingleInstance;
class SoftwareUpdater;

class TovalenApp : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kHelpWindowID = "helpWindow";
  static constexpr const char* kImageGeneratorWindowID = "aiImageGenerator";
  static constexpr const char* kSettingsWindowID = "settings";

  /// Names, desktop entry and the dark look of the process; call once, right after QApplication.
  static void configureApplication(QApplication& application);
  /// The dark palette every window uses.
  static QPalette darkPalette();

  explicit TovalenApp(QObject* parent = nullptr);
  ~TovalenApp() override;

  /// Starts the background work and shows the main window.
  void start();
  /// Routes every message of INSTANCE's later starts to this application.
  void attach(SingleInstance& instance);

  /// Builds the main window's content from the application's state.
  QWidget* editorWindowContent();

  /// Opens the window IDENTIFIER, or brings it forward when it is open; nullptr for an unknown one.
  QWidget* openWindow(const QString& identifier);
  /// The window IDENTIFIER while it is open, else nullptr.
  QWidget* window(const QString& identifier) const;

  /// Handles one URL opened with the application: a "tovalen" link opens a session manifest
  /// ("open-session?path=...") or names one media file ("?file=...").
  void handleOpenURL(const QString& url);
  /// Brings the main window to the front (un-minimised, raised, activated).
  void activateMainWindow();

  /// The main editor window (exists after start()).
  MainWindow* mainWindow() const { return mainWindow_.get(); }
  /// The software-update controller.
  SoftwareUpdater& updaterController() { return *updaterController_; }
  /// The one editor engine, alive as long as the application.
  NoltEditorEngine& engine() { return *engine_; }
  /// The hosted AI services, alive as long as the application.
  ai::GeminiService& gemini() const { return *gemini_; }
  ai::ReplicateService& replicate() const { return *replicate_; }
  ai::DeepInfraService& deepInfra() const { return *deepInfra_; }
  ai::SiliconFlowService& siliconFlow() const { return *siliconFlow_; }

 private:
  QWidget* createWindow(const QString& identifier);
  void addMenus();

  std::unique_ptr<NoltEditorEngine> engine_;
  std::unique_ptr<ai::GeminiService> gemini_;
  std::unique_ptr<ai::ReplicateService> replicate_;
  std::unique_ptr<ai::DeepInfraService> deepInfra_;
  std::unique_ptr<ai::SiliconFlowService> siliconFlow_;
  std::unique_ptr<SoftwareUpdater> updaterController_;
  std::unique_ptr<MainWindow> mainWindow_;
  QHash<QString, QPointer<QWidget>> windows_;
};

}  // namespace tovalen
