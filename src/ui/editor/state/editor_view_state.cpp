/*
 * Decides what the editor window does with files, dialogs, notifications and export requests
 * before the engine acts on them. Dropped and picked files are classified and passed to the
 * functions in calls_; one that needs a question first waits in pendingDropURL_ or
 * pendingProjectURL_ until answerAlert brings the chosen button. Delayed work started through
 * later checks a weak pointer to alive_ and does nothing once this object is gone. While the
 * recovery prompt is up the engine's auto-save is held, and both closing the prompt and destroying
 * this object release it.
 */
#include "ui/editor/state/editor_view_state.h"

#include "engine/import_file_kinds.h"
#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/notification_center.h"
#include "platform/system/number_format.h"
#include "ui/editor/state/editor_notifications.h"

#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace tovalen {

namespace {

using namespace std::chrono_literals;

// The open panels are shown this long after they were asked for; the project that waited behind
// "Save changes before closing?" opens this long after the old one is gone.
constexpr auto kPanelDelay = 300ms;
constexpr auto kProjectSwitchDelay = 500ms;
// The longest blank space "Insert Blank Space" takes: a day.
constexpr double kMaxGapSeconds = 86'400;
constexpr int32_t kGapTimescale = 600;

enum class FileClass { project, subtitles, image, media };

// A URL of no known kind counts as a movie and so goes to the media import instead of being
// refused here. Movies and sounds share a class because they are loaded by the same call.
FileClass classify(const QUrl& url) {
  switch (importFileKind(url).value_or(ImportFileKind::movie)) {
    case ImportFileKind::project:
      return FileClass::project;
    case ImportFileKind::subtitles:
      return FileClass::subtitles;
    case ImportFileKind::picture:
      return FileClass::image;
    case ImportFileKind::movie:
    case ImportFileKind::sound:
      break;
  }
  return FileClass::media;
}

// A local file that is not a folder (it may not exist yet: the import that reads it says so).
bool isLocalNonFolderFile(const QUrl& url) {
  if (!url.isLocalFile()) return false;
  const QString path = url.toLocalFile();
  return !path.isEmpty() && !QFileInfo(path).isDir();
}

// Tests the stored type and not whether a conversion would work, since a QVariant holding text or
// a fraction can convert to an integer too.
bool isIntegerVariant(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
      return true;
    default:
      return false;
  }
}

}  // namespace

EditorViewState::EditorViewState(NoltEditorEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine), clock_(engine.services().clock) {
  // An empty set selects the engine's own methods for all four calls, so calls_ is usable from the
  // start.
  setImportCalls({});
  // Selecting a clip brings the inspector in; clearing the selection leaves it where it is.
  connect(&engine_, &NoltEditorEngine::selectedTrackIDChanged, this, [this] {
    if (engine_.selectedTrackID() && !isInspectorVisible_) setIsInspectorVisible(true);
  });
  // canOpenProjectOrImport is worked out from two flags, one here and one in the engine, so a
  // change of either has to send its signal.
  connect(this, &EditorViewState::isImportPanelOpenChanged, this, &EditorViewState::canOpenProjectOrImportChanged);
  connect(&engine_, &NoltEditorEngine::isProjectPanelOpenChanged, this,
          &EditorViewState::canOpenProjectOrImportChanged);
  // However the recovery prompt goes away, the auto-save goes on.
  connect(this, &EditorViewState::showingRecoveryAlertChanged, this, [this] {
    // Passes only when the prompt has closed and this object still has the hold, so the hold is
    // released once.
    if (showingRecoveryAlert_ || !holdingAutoSave_) return;
    holdingAutoSave_ = false;
    engine_.setAutoSaveHeld(false);
  });
  connect(&engine_, &NoltEditorEngine::hasUnsavedChangesChanged, this,
          [this] { emit documentEditedChanged(engine_.hasUnsavedChanges()); });
  // Draw mode ends with the last track: its button is unavailable on an empty timeline and could
  // not leave it.
  connect(&engine_, &NoltEditorEngine::tracksChanged, this, [this] {
    if (isDrawMode_ && engine_.tracks().isEmpty()) setIsDrawMode(false);
  });
}

EditorViewState::~EditorViewState() {
  *alive_ = false;
  // The engine is not owned here and may live on; a prompt left unanswered would otherwise keep
  // its auto-save stopped.
  if (holdingAutoSave_) engine_.setAutoSaveHeld(false);
}

// The clock can outlast this object, so BODY runs only while alive_ still exists. The timer's id
// is not kept, so a call made through here cannot be cancelled.
void EditorViewState::later(std::chrono::milliseconds delay, std::function<void()> body) {
  std::weak_ptr<bool> alive = alive_;
  clock_->startTimer(delay, [alive, body = std::move(body)] {
    if (alive.lock()) body();
  });
}

// Replaces the whole set: a call left empty gets the engine's method, even if another one was set
// earlier. The defaults capture the engine and not this object.
void EditorViewState::setImportCalls(ImportCalls calls) {
  NoltEditorEngine* e = &engine_;
  if (!calls.loadProject) calls.loadProject = [e](const QUrl& url) { return e->loadProject(url); };
  if (!calls.importSubtitleFile) {
    calls.importSubtitleFile = [e](const QUrl& url, const MediaTime& at) { e->importSubtitleFile(url, at); };
  }
  if (!calls.addImageOverlay) {
    calls.addImageOverlay = [e](const QUrl& url, const MediaTime& at) { e->addImageOverlay(url, at); };
  }
  if (!calls.loadMedia) calls.loadMedia = [e](const QUrl& url, const MediaTime& at) { e->loadMedia(url, at); };
  calls_ = std::move(calls);
}

// --- Drops ----------------------------------------------------------------------------------------

bool EditorViewState::acceptsDrop(const QList<QUrl>& urls) {
  // Needed because all_of is true for an empty list. One folder or remote address refuses the
  // whole drop here, while handleDroppedURLs leaves out just that item.
  if (urls.isEmpty()) return false;
  return std::all_of(urls.begin(), urls.end(), isLocalNonFolderFile);
}

// Loading replaces the open project, so with tracks on the timeline the URL waits until
// answerAlert settles the question. The result says that the file was taken, not that it was
// loaded.
bool EditorViewState::routeProject(const QUrl& url) {
  if (engine_.tracks().isEmpty()) {
    calls_.loadProject(url);
  } else {
    setPendingProjectURL(url);
    setShowingProjectSwitchAlert(true);
  }
  return true;
}

bool EditorViewState::handleDroppedURLs(const QList<QUrl>& urls) {
  // Counts the skipped items too: with clips on the timeline, a movie dropped together with a
  // folder makes 2 and is loaded at the playhead without a question.
  const qsizetype n = urls.size();
  for (const QUrl& url : urls) {
    // Only files on this machine reach the imports: an address or a folder dropped with them is
    // left out, and the rest of the drop goes on.
    if (!isLocalNonFolderFile(url)) {
      ConsoleLog::line(QStringLiteral("⚠️ Drop: skipped ") + ConsoleLog::outside(url.toDisplayString()) +
                       QStringLiteral(" (not a local file)"));
      engine_.reportImportFailure(url, url.isLocalFile() ? url.toLocalFile() + QStringLiteral(" is a folder")
                                                         : url.toString() + QStringLiteral(" is not a local file"));
      continue;
    }
    switch (classify(url)) {
      case FileClass::project:
        // A project ends the drop: files listed before it have already been passed on, and those
        // after it are ignored.
        routeProject(url);
        return true;
      case FileClass::subtitles:
        calls_.importSubtitleFile(url, MediaTime::zero());
        break;
      case FileClass::image: {
        // The playhead as it is now; the overlay is added once this drop has been handled.
        const MediaTime at = engine_.currentTime();
        // With this object as the context, Qt drops the call if the object is destroyed first.
        QTimer::singleShot(0, this, [this, url, at] { calls_.addImageOverlay(url, at); });
        break;
      }
      case FileClass::media:
        // Asked again for each file, so the answer can change within one drop once a load has
        // added a track.
        if (engine_.tracks().isEmpty()) {
          calls_.loadMedia(url, MediaTime::zero());
        } else if (n != 1) {
          calls_.loadMedia(url, engine_.currentTime());
        } else {
          // A single file has a choice of places, so it waits for the dialog; loadPendingDrop
          // picks the time from the answer.
          setPendingDropURL(url);
          setShowingDropOptions(true);
        }
        break;
    }
  }
  return n > 0;
}

void EditorViewState::loadPendingDrop(DropTime time) {
  if (pendingDropURL_) {
    // Read when the answer arrives, not when the file was dropped, so a playhead that has moved
    // since then counts.
    const MediaTime at = time == DropTime::masterDuration ? engine_.masterDuration() : engine_.currentTime();
    calls_.loadMedia(*pendingDropURL_, at);
  }
  setPendingDropURL(std::nullopt);
}

// --- Open panels ----------------------------------------------------------------------------------

void EditorViewState::requestMediaImport() {
  // The flag goes up at once although the panel is requested only after kPanelDelay, so a second
  // request in that gap is turned away. Only the two result handlers lower it here, so one of them
  // must be called for a cancelled panel as well.
  if (isImportPanelOpen_) return;
  setIsImportPanelOpen(true);
  later(kPanelDelay, [this] { emit importMediaPanelRequested(); });
}

void EditorViewState::openProjectOrImportMedia() {
  // Stricter than requestMediaImport: an open project panel of the engine blocks this one too.
  if (!canOpenProjectOrImport()) return;
  setIsImportPanelOpen(true);
  later(kPanelDelay, [this] { emit openOrImportPanelRequested(); });
}

bool EditorViewState::canOpenProjectOrImport() const {
  return !isImportPanelOpen_ && !engine_.isProjectPanelOpen();
}

void EditorViewState::handleImportMediaPanelResult(bool accepted, const QList<QUrl>& urls) {
  setIsImportPanelOpen(false);
  if (accepted) handleDroppedURLs(urls);
}

void EditorViewState::handleOpenOrImportPanelResult(bool accepted, const QList<QUrl>& urls) {
  setIsImportPanelOpen(false);
  if (!accepted) return;
  // The whole list is searched for a project before anything is imported, so a project in any
  // position wins and the other files are left alone. A drop, in contrast, handles its files in
  // list order.
  for (const QUrl& url : urls) {
    if (classify(url) == FileClass::project) {
      routeProject(url);
      return;
    }
  }
  // Taking the subtitles out also changes the count that handleDroppedURLs sees: a movie picked
  // with one subtitle file arrives alone, so on a timeline with clips the user is asked where it
  // goes.
  QList<QUrl> rest;
  for (const QUrl& url : urls) {
    if (classify(url) == FileClass::subtitles) {
      calls_.importSubtitleFile(url, MediaTime::zero());
    } else {
      rest.append(url);
    }
  }
  if (!rest.isEmpty()) handleDroppedURLs(rest);
}

// --- Alerts ---------------------------------------------------------------------------------------

bool EditorViewState::isAlertShowing(EditorAlertKind alert) const {
  switch (alert) {
    case EditorAlertKind::addMedia: return showingDropOptions_;
    case EditorAlertKind::insertBlankSpace: return showingGapAlert_;
    case EditorAlertKind::unsavedProjectFound: return showingRecoveryAlert_;
    case EditorAlertKind::saveChangesBeforeClosing: return showingProjectSwitchAlert_;
    case EditorAlertKind::closeProject: return showingCloseConfirmation_;
    // This dialog has no flag of its own: it shows for as long as there is an error text, and
    // clearing the text closes it.
    case EditorAlertKind::saveFailed: return saveErrorText_.has_value();
  }
  return false;
}

AlertContent EditorViewState::alertContent(EditorAlertKind alert) const {
  AlertContent content = editorAlertContent(alert);
  if (alert == EditorAlertKind::saveFailed && saveErrorText_) content.message = *saveErrorText_;
  return content;
}

// BUTTONINDEX follows the button order of editorAlertContent. Each case closes its own dialog, and
// an index without a branch, such as one for a dismissal, backs out of the action.
void EditorViewState::answerAlert(EditorAlertKind alert, int buttonIndex) {
  switch (alert) {
    case EditorAlertKind::addMedia:
      setShowingDropOptions(false);
      if (buttonIndex == 0) {
        loadPendingDrop(DropTime::masterDuration);
      } else if (buttonIndex == 1) {
        loadPendingDrop(DropTime::currentTime);
      } else {
        setPendingDropURL(std::nullopt);
      }
      return;
    case EditorAlertKind::insertBlankSpace:
      setShowingGapAlert(false);
      // The result is not used: a length that cannot be taken closes the dialog and inserts
      // nothing.
      if (buttonIndex == 0) insertGapFromField();
      return;
    case EditorAlertKind::unsavedProjectFound:
      // The answer first: the auto-save, held while the prompt is up, resumes when it closes.
      if (buttonIndex == 0 || buttonIndex == 1) answerRecovery(buttonIndex == 0);
      setShowingRecoveryAlert(false);
      return;
    case EditorAlertKind::saveChangesBeforeClosing:
      setShowingProjectSwitchAlert(false);
      if (buttonIndex == 0) {
        // The result comes through a callback, which must not touch this object if it was
        // destroyed in the meantime.
        std::weak_ptr<bool> alive = alive_;
        engine_.saveProject([this, alive](bool saved) {
          if (!alive.lock()) return;
          if (saved) {
            // The project is cleared only after the save has reported success; clearing it sooner
            // would lose the work if the write failed.
            engine_.resetProject();
            continueProjectSwitch();
            return;
          }
          // The switch is abandoned; the open project stays, unsaved.
          setPendingProjectURL(std::nullopt);
          const QString reason = engine_.lastSaveError();
          // Without a reason from the engine there is nothing to show, and no alert appears.
          if (!reason.isEmpty()) setSaveErrorText(reason);
        });
      } else if (buttonIndex == 1) {
        engine_.resetProject();
        continueProjectSwitch();
      } else {
        setPendingProjectURL(std::nullopt);
      }
      return;
    case EditorAlertKind::closeProject:
      setShowingCloseConfirmation(false);
      if (buttonIndex == 0) engine_.resetProject();
      return;
    case EditorAlertKind::saveFailed:
      setSaveErrorText(std::nullopt);
      return;
  }
}

void EditorViewState::continueProjectSwitch() {
  later(kProjectSwitchDelay, [this] { openPendingProject(); });
}

void EditorViewState::answerRecovery(bool recover) {
  if (recover) {
    engine_.recoverAutoSave();
  } else {
    engine_.deleteAutoSaveFile();
  }
}

// Returns false and leaves the timeline as it is when the field holds no usable length. Exactly
// 86,400 seconds is still taken, 86,400.5 is not.
bool EditorViewState::insertGapFromField() {
  const std::optional<double> seconds = parseDouble(gapDurationString_);
  // Blank space has a length: a positive number of seconds, at most a day.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > kMaxGapSeconds) return false;
  engine_.insertGap(engine_.currentTime(), MediaTime::fromSeconds(*seconds, kGapTimescale));
  return true;
}

void EditorViewState::checkForRecoveryFile() {
  // Once per window: showing the window again (after a minimise) must not ask again.
  if (recoveryChecked_) return;
  // Set before the file is looked for, so a window that found none does not ask later about an
  // auto-save written during its own session.
  recoveryChecked_ = true;
  if (!QFileInfo(engine_.autoSaveFilePath()).isFile()) return;
  // Until the user answers, the file on disk is the one being asked about: no auto-save may
  // replace it.
  holdingAutoSave_ = true;
  engine_.setAutoSaveHeld(true);
  // Comes last because the handler that runs when the prompt closes releases the hold only if
  // holdingAutoSave_ is already set.
  setShowingRecoveryAlert(true);
}

void EditorViewState::openPendingProject() {
  // No waiting URL means that the switch began in requestOpenProject, where no file has been
  // chosen yet, so the engine is asked to open one.
  if (pendingProjectURL_) {
    const QUrl url = *pendingProjectURL_;
    calls_.loadProject(url);
    setPendingProjectURL(std::nullopt);
  } else {
    engine_.openProject();
  }
}

void EditorViewState::requestOpenProject() {
  // While the question or the project panel is up, another request does nothing.
  if (showingProjectSwitchAlert_ || engine_.isProjectPanelOpen()) return;
  // The project about to be replaced holds work that only the recovery file keeps, and the next
  // project's first auto-save would write over that.
  if (engine_.hasUnsavedChanges() && !engine_.tracks().isEmpty()) {
    // A URL left here would be loaded by openPendingProject in place of the project the user is
    // about to choose.
    setPendingProjectURL(std::nullopt);
    setShowingProjectSwitchAlert(true);
    return;
  }
  engine_.openProject();
}

// --- Notifications --------------------------------------------------------------------------------

void EditorViewState::observeNotifications(NotificationCenter& center) {
  center.addObserver(QString::fromLatin1(Notifications::TriggerExport), this, [this](const QVariantMap&) {
    openExportSheet();
  });
  center.addObserver(QString::fromLatin1(Notifications::ShowAboutSheet), this,
                     [this](const QVariantMap&) { setShowingAboutSheet(true); });
  center.addObserver(QString::fromLatin1(Notifications::TriggerImportMedia), this,
                     [this](const QVariantMap&) { requestMediaImport(); });
  center.addObserver(QString::fromLatin1(Notifications::TriggerAIImage), this,
                     [this](const QVariantMap&) { setShowingAIImageSheet(true); });
  center.addObserver(QString::fromLatin1(Notifications::TriggerAIBatch), this,
                     [this](const QVariantMap&) { openStoryboard(); });
  center.addObserver(QString::fromLatin1(Notifications::TriggerAIBatchFromTranscript), this,
                     [this](const QVariantMap& userInfo) { openStoryboardFromTranscript(userInfo); });
}

void EditorViewState::setDirectorFactory(DirectorFactory factory) { directorFactory_ = std::move(factory); }

// The director is made at first use and kept. Without a factory there is none, and the callers
// still set their batch payload.
void EditorViewState::ensureDirector() {
  if (aiDirector_ || !directorFactory_) return;
  aiDirector_ = directorFactory_();
  emit aiDirectorChanged();
}

void EditorViewState::openStoryboard() {
  ensureDirector();
  setAiBatchPayload(AIBatchPayload{});
}

void EditorViewState::openStoryboardFromTranscript(const QVariantMap& userInfo) {
  ensureDirector();
  // A missing key gives an invalid QVariant, which fails the integer test below; the storyboard
  // then gets an empty payload and the request is not lost.
  const QVariant layer = userInfo.value(QString::fromLatin1(Notifications::LayerIndexKey));
  if (!isIntegerVariant(layer)) {
    ConsoleLog::line(QStringLiteral("⚠️ TriggerAIBatchFromTranscript: no layerIndex in userInfo"));
    setAiBatchPayload(AIBatchPayload{});
    return;
  }
  const int64_t lane = layer.toLongLong();
  AIBatchPayload payload;
  payload.cues = engine_.textLayerCues(lane);
  payload.sourceLayerIndex = lane;
  ConsoleLog::line(QStringLiteral("📋 TriggerAIBatchFromTranscript: layerIndex=") + QString::number(lane) +
                   QStringLiteral(", extracted ") + QString::number(payload.cues.size()) + QStringLiteral(" cues"));
  setAiBatchPayload(payload);
}

// --- Export and the project group -----------------------------------------------------------------

void EditorViewState::prepareExportRange() {
  if (const std::optional<QUuid> selected = engine_.selectedTrackID()) {
    for (const EditorTrack& t : engine_.tracks()) {
      if (t.id() != *selected) continue;
      double length = t.timeRangeInAsset.duration.seconds();
      // A clip fills its asset length divided by its rate: 10 seconds at rate 2 last 5. A rate of
      // zero or less is passed over, which avoids a division by zero or a negative length.
      if (t.playbackRate != 1 && t.playbackRate > 0) length /= t.playbackRate;
      setExportStart(t.startTimeInTimeline.seconds());
      setExportDuration(length);
      return;
    }
  }
  // Reached without a selection, or when no track has the selected id: the range is then the whole
  // timeline.
  setExportStart(0);
  setExportDuration(engine_.masterDuration().seconds());
}

void EditorViewState::openExportSheet() {
  // The range is set first, so the sheet finds the current values when it appears.
  prepareExportRange();
  setShowingExportSheet(true);
}

void EditorViewState::requestCloseProject() { setShowingCloseConfirmation(true); }

// Success changes nothing here; a failure opens the saveFailed alert, provided the engine gives a
// reason.
void EditorViewState::saveProject() {
  std::weak_ptr<bool> alive = alive_;
  engine_.saveProject([this, alive](bool saved) {
    if (!alive.lock() || saved) return;
    const QString reason = engine_.lastSaveError();
    if (!reason.isEmpty()) setSaveErrorText(reason);
  });
}

void EditorViewState::toggleInspector() { setIsInspectorVisible(!isInspectorVisible_); }

// --- The window's own handlers --------------------------------------------------------------------

void EditorViewState::dragTimelineHandle(double translationY) {
  // An empty timeline shows a plain divider instead of the handle: its height stays.
  if (engine_.tracks().isEmpty()) return;
  // Dragging up makes the timeline taller, so the translation is subtracted: from 300, a drag of
  // -40 gives 340 before the limits apply. The sum starts from the height at the drag's beginning,
  // because adding the full translation to the current height would count it again at each step.
  const double height = std::max(std::min(dragStartHeight_ - translationY, kMaxTimelineHeight), kMinTimelineHeight);
  setTimelineHeight(height);
}

// The height reached becomes the base of the next drag, which would otherwise jump back to the
// older one.
void EditorViewState::endTimelineHandleDrag() { setDragStartHeight(timelineHeight_); }

void EditorViewState::dismissCompositionError() { engine_.setCompositionError(std::nullopt); }

void EditorViewState::deleteSelectedClips() { engine_.deleteClips(); }

void EditorViewState::insertGeneratedImage(const QUrl& url) {
  // Taken now, so a playhead that moves before the queued call runs does not shift the image.
  const MediaTime at = engine_.currentTime();
  QTimer::singleShot(0, this, [this, url, at] { calls_.addImageOverlay(url, at); });
}

bool EditorViewState::isDocumentEdited() const { return engine_.hasUnsavedChanges(); }

}  // namespace tovalen
