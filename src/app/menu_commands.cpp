// The menu bar of the main window.
//
// Linux has no application menu, so the application's own items open a "Tovalen" menu, followed
// by File, Edit, Insert, Playback and Help. Items ask the engine or the main window's editor
// directly, post a notification that the editor window answers with a sheet or panel, open a window
// by its identifier, or ask the updater. Enabled states and titles follow the engine's signals, so they are right whenever the
// menu opens.
#include "ui/editor/state/editor_notifications.h"
#include "app/software_updater.h"
#include "app/tovalen_app.h"
#include "app/main_window.h"
#include "engine/nolt_editor_engine.h"
#include "model/effect_payload.h"
#include "platform/system/notification_center.h"
#include "platform/system/undo_manager.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/modal_overlay.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

namespace tovalen {
namespace {

void post(const char* name) { NotificationCenter::instance().post(QString::fromLatin1(name)); }

QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(title);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  return action;
}

// The outcome of an update check in an alert over WINDOW that leaves the editor usable; a newer
// version comes with a button that opens its download page in the browser. A new outcome
// replaces the alert still shown. Everything read from the feed is shown as plain text.
void showUpdateCheck(QWidget* window, SoftwareUpdater* updater, const UpdateCheck& check,
                     QPointer<QMessageBox>& shown) {
  if (shown) shown->close();
  auto* box = new QMessageBox(window);
  box->setObjectName(QStringLiteral("updateAlert"));
  box->setWindowTitle(QStringLiteral("Check for Updates"));
  box->setIcon(check.outcome == UpdateCheck::Outcome::failed ? QMessageBox::Warning : QMessageBox::Information);
  box->setTextFormat(Qt::PlainText);
  box->setText(check.message);
  box->setInformativeText(check.detail);
  if (auto* detail = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    detail->setTextFormat(Qt::PlainText);
  if (check.outcome == UpdateCheck::Outcome::updateAvailable && check.latest) {
    QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
    box->setDefaultButton(open);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    QObject::connect(open, &QAbstractButton::clicked, updater, [updater, page = check.latest->page] {
      updater->openDownloadPage(page);
    });
  } else {
    box->addButton(QMessageBox::Ok);
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
  shown = box;
}

}  // namespace

void TovalenApp::addMenus() {
  NoltEditorEngine* engine = engine_.get();
  QMenuBar* bar = mainWindow_->menuBar();

  // The application's own items.
  QMenu* application = bar->addMenu(QStringLiteral("Tovalen"));
  connect(addItem(application, QStringLiteral("About Tovalen Video")), &QAction::triggered, this,
          [] { post(Notifications::ShowAboutSheet); });
  SoftwareUpdater* updater = updaterController_.get();
  connect(addItem(application, QStringLiteral("Check for Updates...")), &QAction::triggered, updater,
          [updater] { updater->checkForUpdates(); });
  connect(updater, &SoftwareUpdater::checkFinished, mainWindow_.get(),
          [window = mainWindow_.get(), updater, shown = std::make_shared<QPointer<QMessageBox>>()](
              const UpdateCheck& check) { showUpdateCheck(window, updater, check, *shown); });
  application->addSeparator();
  // The settings, the help and quitting act on no window's document: their keys still work while
  // the editor window presents a sheet (the AI image sheet asks for a key the settings hold).
  QAction* settings = addItem(application, QStringLiteral("Settings..."), QKeySequence(QStringLiteral("Ctrl+,")));
  ModalOverlay::keepShortcut(settings);
  connect(settings, &QAction::triggered, this, [this] { openWindow(QString::fromLatin1(kSettingsWindowID)); });
  application->addSeparator();
  QAction* quit = addItem(application, QStringLiteral("Quit Tovalen"), QKeySequence(QStringLiteral("Ctrl+Q")));
  ModalOverlay::keepShortcut(quit);
  connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

  QMenu* file = bar->addMenu(QStringLiteral("File"));
  // The editor window asks first when the open project has unsaved changes.
  connect(addItem(file, QStringLiteral("Open Project..."), QKeySequence(QStringLiteral("Ctrl+O"))),
          &QAction::triggered, this, [this, engine] {
            if (auto* editor = qobject_cast<EditorCanvasView*>(mainWindow_->content())) {
              editor->viewState().requestOpenProject();
            } else {
              engine->openProject();
            }
          });
  connect(addItem(file, QStringLiteral("Save"), QKeySequence(QStringLiteral("Ctrl+S"))), &QAction::triggered,
          engine, [engine] { engine->saveProject(); });
  connect(addItem(file, QStringLiteral("Save As..."), QKeySequence(QStringLiteral("Ctrl+Shift+S"))),
          &QAction::triggered, engine, [engine] { engine->saveProjectAs(); });
  file->addSeparator();
  connect(addItem(file, QStringLiteral("Import Media..."), QKeySequence(QStringLiteral("Ctrl+I"))),
          &QAction::triggered, this, [] { post(Notifications::TriggerImportMedia); });
  connect(addItem(file, QStringLiteral("Import Subtitles...")), &QAction::triggered, engine,
          [engine] { engine->showImportSubtitlesPanel(); });
  connect(addItem(file, QStringLiteral("Import Slideshow...")), &QAction::triggered, engine,
          [engine] { engine->showImportSlideshowPanel(); });
  file->addSeparator();
  QAction* exportVideo = addItem(file, QStringLiteral("Export Video..."), QKeySequence(QStringLiteral("Ctrl+E")));
  connect(exportVideo, &QAction::triggered, this, [] { post(Notifications::TriggerExport); });

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  UndoManager* undoManager = engine->undoManager();
  QAction* undo = addItem(edit, QStringLiteral("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")));
  connect(undo, &QAction::triggered, undoManager, [undoManager] { undoManager->undo(); });
  QAction* redo = addItem(edit, QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
  connect(redo, &QAction::triggered, undoManager, [undoManager] { undoManager->redo(); });
  connect(undoManager, &UndoManager::canUndoChanged, undo, &QAction::setEnabled);
  connect(undoManager, &UndoManager::canRedoChanged, redo, &QAction::setEnabled);
  undo->setEnabled(undoManager->canUndo());
  redo->setEnabled(undoManager->canRedo());

  // Items that add a track read the playhead when chosen and add the track on a later turn.
  const auto addAtPlayhead = [engine](std::function<void(NoltEditorEngine&, const MediaTime&)> add) {
    return [engine, add = std::move(add)] {
      const MediaTime at = engine->currentTime();
      QTimer::singleShot(0, engine, [engine, add, at] { add(*engine, at); });
    };
  };
  QMenu* insert = bar->addMenu(QStringLiteral("Insert"));
  QMenu* effects = insert->addMenu(QStringLiteral("Visual Effect"));
  for (const EffectType type : enumAllCases<EffectType>()) {
    connect(effects->addAction(rawValueString(type)), &QAction::triggered, engine,
            addAtPlayhead([type](NoltEditorEngine& e, const MediaTime& at) { e.addEffect(type, at); }));
  }
  connect(addItem(insert, QStringLiteral("Add Emoji"), QKeySequence(QStringLiteral("Ctrl+Shift+E"))),
          &QAction::triggered, engine, addAtPlayhead([](NoltEditorEngine& e, const MediaTime& at) {
            e.addEmoji(QStringLiteral("\U0001F600"), TrackAnimation::pulse, at);
          }));
  insert->addSeparator();
  // The editor window answers with its image and storyboard sheets.
  connect(addItem(insert, QStringLiteral("AI Generated Image...")), &QAction::triggered, this,
          [] { post(Notifications::TriggerAIImage); });
  connect(addItem(insert, QStringLiteral("AI Story to Images...")), &QAction::triggered, this,
          [] { post(Notifications::TriggerAIBatch); });
  insert->addSeparator();
  connect(addItem(insert, QStringLiteral("AI Image Generator (Test)...")), &QAction::triggered, this,
          [this] { openWindow(QString::fromLatin1(kImageGeneratorWindowID)); });
  insert->addSeparator();
  connect(addItem(insert, QStringLiteral("Add Text Track"), QKeySequence(QStringLiteral("Ctrl+Shift+N"))),
          &QAction::triggered, engine,
          addAtPlayhead([](NoltEditorEngine& e, const MediaTime& at) { e.addText(QString(), at); }));

  QMenu* playback = bar->addMenu(QStringLiteral("Playback"));
  QAction* play = addItem(playback, QStringLiteral("Play"), QKeySequence(Qt::Key_Space));
  connect(play, &QAction::triggered, engine, [engine] {
    QTimer::singleShot(0, engine, [engine] { engine->togglePlayPause(); });
  });
  QAction* split = addItem(playback, QStringLiteral("Split Clip at Playhead"), QKeySequence(QStringLiteral("Ctrl+T")));
  connect(split, &QAction::triggered, engine, [engine] { engine->splitTrack(); });

  const auto follow = [engine, play, exportVideo, split] {
    const bool hasTracks = !engine->tracks().isEmpty();
    play->setText(engine->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play->setEnabled(hasTracks);
    exportVideo->setEnabled(hasTracks);
    split->setEnabled(engine->selectedTrackID().has_value());
  };
  connect(engine, &NoltEditorEngine::isPlayingChanged, play, follow);
  connect(engine, &NoltEditorEngine::tracksChanged, play, follow);
  connect(engine, &NoltEditorEngine::selectedTrackIDChanged, play, follow);
  follow();

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  QAction* helpItem = addItem(help, QStringLiteral("Tovalen Video Help"));
  // Ctrl+? needs Shift on most layouts; F1 is the desktop's own help key.
  helpItem->setShortcuts({QKeySequence(QStringLiteral("Ctrl+?")), QKeySequence(Qt::Key_F1)});
  ModalOverlay::keepShortcut(helpItem);
  connect(helpItem, &QAction::triggered, this, [this] { openWindow(QString::fromLatin1(kHelpWindowID)); });
}

}  // namespace tovalen
