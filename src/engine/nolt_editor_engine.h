// NoltEditorEngine: the one editor object of the program.
//
// It holds the timeline (`tracks`) and everything the views observe about the open project, and
// runs the operations on it: the undoable edit transaction (`pushUndo` and its restore handler),
// the timeline length, the debounced auto-save, save / save-as / open / repair / recovery, reset,
// and the transport over a Player (seek, frame steps, play/pause, the J/K/L shuttle and the
// engine's own playback of image-only timelines).
//
// Observation: every stored property has a NOTIFY signal. A write of an equal value is stored
// silently (times compare as instants, frames as image objects); `tracks` and `markers` notify on
// every write and every in-place edit, as do the two observer tokens. Everything runs on the main
// thread; waits are single-shot timers on the engine's Clock (EngineServices::clock) whose
// callbacks check that the engine still lives, so "a task that holds the engine weakly" needs
// nothing more, and tests move a manual clock on instead of sleeping.
//
// Undo snapshots hold the track list by value; QList shares its storage until the next write, so
// recording a step copies nothing.
//
// The one class is written in one file per concern:
//   nolt_editor_engine.cpp     start-up, teardown, the player and its observers, pending work
//   engine_document.cpp        tracks, markers, selection, undo snapshots, timeline length, and
//                              the one road of every undoable edit (applyTrackEdit)
//   engine_composition.cpp     the rebuild, its debounce and the live audio mix
//   engine_transport.cpp       seeks, frame steps, play/pause and the J/K/L shuttle
//   engine_image_playback.cpp  the engine's own playback of image-only timelines
//   engine_project_files.cpp   save, save-as, auto-save, open, repair, recovery and reset
//   engine_session.cpp         recording sessions (".noltmeta") opened as a new timeline
//   engine_view_state.cpp      the view's flags: tracking, aspect, frame rate, snapping, preview
//   engine_property_edits.cpp  the property edits of clips and lanes (link, look, speed, sound)
//   engine_overlays.cpp        new overlays and the edits of their content
//   engine_timed_imports.cpp   subtitles and transcripts, slideshows, story images, Ken Burns
//   engine_still_frames.cpp    snapshots and freeze frames
//   engine_speech_tracking.cpp captions from speech and motion tracking
// What is computed over the track list alone lives in src/editing as plain functions.
#pragma once

#include "editing/timed_import_edits.h"
#include "editing/track_edit.h"
#include "engine/engine_services.h"
#include "engine/picture_check.h"
#include "engine/proxy_generator.h"
#include "engine/smart_crop_service.h"
#include "model/editor_track.h"
#include "model/timed_import_limit.h"
#include "model/timeline_marker.h"
#include "core/media_time.h"
#include "platform/system/cancellable_task.h"
#include "platform/system/file_identity.h"
#include "platform/system/undo_manager.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;

namespace tovalen {

class Asset;
struct CaptionSegment;
class Player;
class PlayerItem;
struct NoltMeta;
struct NoltProjectManifest;

class NoltEditorEngine : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void()>;
  using SaveCompletion = std::function<void(bool saved)>;
  /// Called with the new track's id, or nothing when nothing was added.
  using AddedCompletion = std::function<void(std::optional<QUuid> trackID)>;

  /// The engine with the given services (defaults: headless).
  explicit NoltEditorEngine(EngineServices services = {}, QObject* parent = nullptr);
  ~NoltEditorEngine() override;

  // --- Observed state (getters) ---------------------------------------------------------------
  bool isTrackingModeActive() const { return isTrackingModeActive_; }  ///< motion-tracking mode
  QRectF activeTrackingROI() const { return activeTrackingROI_; }  ///< normalized tracking box
  double trackingDuration() const { return trackingDuration_; }  ///< seconds analysed
  const QList<EditorTrack>& tracks() const { return tracks_; }  ///< the timeline
  std::optional<QUrl> currentProjectURL() const { return currentProjectURL_; }  ///< project file
  bool isPortraitMode() const { return isPortraitMode_; }  ///< 9:16 canvas when true
  int32_t projectFPS() const { return projectFPS_; }  ///< project frame rate
  /// The frame rate frames are counted in: the project's, or 30 below 1.
  int32_t effectiveFPS() const { return projectFPS_ >= 1 ? projectFPS_ : 30; }
  UndoManager* undoManager() const { return undoManager_; }  ///< undo and redo stacks
  QSet<QUrl> activeProxyURLs() const { return activeProxyURLs_; }  ///< proxies of this project
  QList<QUrl> activeSecurityScopedURLs() const { return activeSecurityScopedURLs_; }  ///< opened files
  bool isAutoSavePending() const;  ///< an auto-save is waiting (the auto-save task)
  MediaTime masterDuration() const { return masterDuration_; }  ///< timeline length
  MediaTime currentTime() const { return currentTime_; }  ///< the playhead
  bool isScrubbing() const { return isScrubbing_; }  ///< playhead being dragged
  std::optional<QUuid> selectedTrackID() const { return selectedTrackID_; }  ///< selected track
  QSet<QUuid> selectedTrackIDs() const { return selectedTrackIDs_; }  ///< multi-selection
  QHash<QUuid, int32_t> audioTrackMap() const { return audioTrackMap_; }  ///< audio lanes
  Player* player() const { return player_; }  ///< the playback player
  bool isPlaying() const { return isPlaying_; }  ///< playback running
  std::optional<uint64_t> timeObserver() const { return timeObserver_; }  ///< time observer token
  std::optional<uint64_t> playbackEndObserver() const { return playbackEndObserver_; }  ///< end observer token
  bool isImagePlaybackRunning() const;  ///< the image-only loop runs (the image playback task)
  const std::vector<CachedInstruction>& cachedInstructions() const { return cachedInstructions_; }  ///< last slices
  std::optional<QImage> imageOnlyFrame() const { return imageOnlyFrame_; }  ///< image-only picture
  bool isTextUpdatePending() const { return textUpdateTask_.isPending(); }  ///< debounced rebuild waits
  int64_t rebuildReentrancyCounter() const { return rebuildReentrancyCounter_; }  ///< rebuild generation
  std::optional<QString> compositionError() const { return compositionError_; }  ///< banner text
  bool isProjectPanelOpen() const { return isProjectPanelOpen_; }  ///< a project panel shows
  bool isSnapEnabled() const { return isSnapEnabled_; }  ///< timeline snapping
  bool isOutputPreview() const { return isOutputPreview_; }  ///< preview shows the output
  bool hasUnsavedChanges() const { return hasUnsavedChanges_; }  ///< edited since last save
  const QList<TimelineMarker>& markers() const { return markers_; }  ///< ruler markers
  float jklRate() const { return jklRate_; }  ///< shuttle speed
  int64_t stepSerial() const { return stepSerial_; }  ///< newest frame step
  std::optional<QUrl> copiedImageURL() const { return copiedImageURL_; }  ///< image to paste

  // --- Observed state (setters; equal values are stored silently) -----------------------------
  void setIsTrackingModeActive(bool v);  ///< sets the tracking mode
  void setActiveTrackingROI(const QRectF& v);  ///< sets the tracking box
  void setTrackingDuration(double v);  ///< sets the analysis length
  void setTracks(QList<EditorTrack> v);  ///< replaces the timeline (always notifies)
  /// Edits the timeline in place through EDIT (always notifies).
  void editTracks(const TrackEdit& edit);
  void setCurrentProjectURL(std::optional<QUrl> v);  ///< sets the project file
  void setIsPortraitMode(bool v);  ///< sets the aspect
  void setProjectFPS(int32_t v);  ///< sets the frame rate
  void setActiveProxyURLs(QSet<QUrl> v);  ///< sets the proxy set
  void setMasterDuration(const MediaTime& v);  ///< sets the timeline length
  void setCurrentTime(const MediaTime& v);  ///< sets the playhead
  void setIsScrubbing(bool v);  ///< sets the scrubbing flag
  /// Sets the selected track; the multi-selection becomes just that track (or empty).
  void setSelectedTrackID(std::optional<QUuid> v);
  void setSelectedTrackIDs(QSet<QUuid> v);  ///< sets the multi-selection
  void setAudioTrackMap(QHash<QUuid, int32_t> v);  ///< sets the audio lane map
  void setIsPlaying(bool v);  ///< sets the playing flag
  void setCachedInstructions(std::vector<CachedInstruction> v);  ///< sets the slices
  /// Sets the picture (compared as image objects); a frame still being drawn is dropped.
  void setImageOnlyFrame(std::optional<QImage> v);
  void setCompositionError(std::optional<QString> v);  ///< sets the banner text
  /// Shows in the banner that the file at URL could not be imported and why (REASON names the
  /// file by its path or its name), together with the other failed imports since the banner last
  /// changed otherwise. A rebuild leaves such a message standing: it does not retry the import.
  void reportImportFailure(const QUrl& url, const QString& reason);
  void setIsSnapEnabled(bool v);  ///< sets snapping
  void setHasUnsavedChanges(bool v);  ///< sets the unsaved mark
  void setMarkers(QList<TimelineMarker> v);  ///< replaces the markers (always notifies)
  void setJklRate(float v);  ///< sets the shuttle speed
  void setCopiedImageURL(std::optional<QUrl> v);  ///< sets the image to paste

  // --- Edits, undo and the timeline length ----------------------------------------------------
  /// Records an undo step named ACTIONNAME for the state before an edit; call before changing.
  void pushUndo(const QString& actionName);
  /// What taking back one step recorded by pushUndoMarked needs.
  struct UndoMark {
    quint64 step = 0;         ///< the step (UndoManager::newestUndoStep right after it was recorded)
    bool wasUnsaved = false;  ///< the unsaved mark before it
  };
  /// pushUndo, and the mark to take that step back with.
  UndoMark pushUndoMarked(const QString& actionName);
  /// Takes back the step MARK names while it is still the newest: the tracks, selection and
  /// length return to what it recorded and a rebuild starts, no redo step is filed and the unsaved
  /// mark returns to what it was. An edit that came to nothing leaves no step this way. False
  /// (nothing changed) when another step came after it or it was undone.
  bool takeBackUndoStep(const UndoMark& mark);
  /// The undo handler: records the inverse step, then restores the captured values.
  void restoreUndoSnapshot(const QString& actionName, const QList<EditorTrack>& tracks,
                           const std::optional<QUuid>& selectedTrackID,
                           const MediaTime& masterDuration);
  /// Sets masterDuration to the latest end over all tracks, at timescale 600.
  void updateMasterDuration();
  /// Rebuilds the audio mix of the player's current item from the tracks' volumes and fades and
  /// audioTrackMap, without a rebuild.
  void refreshAudioMix();
  /// Flips the output preview and rebuilds.
  void toggleOutputPreview();

  // --- Structure edits: split, join, gaps, start and trim, moves and shifts, deletes ----------
  // (engine_structure_edits.cpp.) Each user edit records one undo step before its first change,
  // changes the tracks in one notified write, and starts a rebuild; a partner step (an explicit
  // track id, or RECORDUNDO false) changes its one track and nothing else. The edits themselves
  // are the functions of src/editing (namespace edits).
  /// The playhead on the project's frame grid (30 fps below 1), at timescale 600.
  MediaTime snapToFrameGrid() const;
  /// True when the snapped playhead lies strictly inside TRACKID's clip (default: the selected one).
  bool canSplitAtPlayhead(std::optional<QUuid> trackID = std::nullopt) const;
  /// Without TRACKID: "Split Track" of the selected clip and its partner, selecting the right piece
  /// and moving the playhead onto the cut; with TRACKID only that track is cut. TIME defaults to
  /// the playhead (then checked by canSplitAtPlayhead). Returns the right piece's id.
  std::optional<QUuid> splitTrack(std::optional<QUuid> trackID = std::nullopt,
                                  std::optional<MediaTime> time = std::nullopt);
  /// True when CANDIDATE continues FIRST on its lane, in time and in its source.
  bool isContiguous(const EditorTrack& candidate, const EditorTrack& first) const;
  /// With RECORDUNDO, "Join Tracks" of TRACKID and the clip that continues it (and of its partner);
  /// otherwise the one clip only, silently.
  void joinTracks(const QUuid& trackID, bool recordUndo);
  /// "Insert Gap": GAP of blank space at AT on every lane; a negative or non-finite gap is refused.
  void insertGap(const MediaTime& at, const MediaTime& gap);
  /// Sets TRACKID's start to SECONDS (0 when below; not finite: refused); with RECORDUNDO as
  /// "Update Start Time" together with its partner.
  void updateStartTime(const QUuid& trackID, double seconds, bool recordUndo);
  /// Sets TRACKID's source length to SECONDS (at least 0.1, at most to the end of its media);
  /// INCLUDELINKED trims its partner too, RIPPLE moves the later clips of its lane; "Trim Track"
  /// when INCLUDELINKED and RECORDUNDO, a live step without undo or rebuild otherwise.
  void trimTrack(const QUuid& trackID, double seconds, bool includeLinked, bool recordUndo, bool ripple);
  /// The lane for a new track: one past the highest in use, 0 without tracks.
  int64_t nextLayerIndex() const;
  /// Puts TRACKID on LANE at START (0 when below); with RECORDUNDO as "Move Track", its partner on
  /// LANE + 1, and the lanes renumbered.
  void moveTrack(const QUuid& trackID, int64_t lane, const MediaTime& start, bool recordUndo);
  /// "Move Clips": the drag's tracks (id to start at drag begin) by OFFSET seconds on the frame grid.
  void moveClips(const QHash<QUuid, MediaTime>& dragStarts, double offset);
  /// "Shift Clips" / "Ripple Shift Clips" of the multi-selection by OFFSET seconds.
  void shiftClips(bool ripple, double offset);
  /// "Snap to Previous": each of TRACKIDS moves to the end of the clip before it on its lane.
  void snapToPrevious(const QSet<QUuid>& trackIDs);
  /// True when P's link names T or T's link names P.
  bool isLinkedPartner(const EditorTrack& p, const EditorTrack& t) const;
  /// "Delete Media": removes TRACKID with its partners (an audio-only clip alone).
  void deleteMedia(const QUuid& trackID);
  /// "Ripple Delete": as deleteMedia, closing the gap on its lanes; the playhead goes to its start.
  void rippleDelete(const QUuid& trackID);
  /// "Delete Clips" of the multi-selection (deleteMedia of the selected track below two).
  void deleteClips();
  /// "Ripple Delete Clips" of the multi-selection (rippleDelete of the selected track below two).
  void rippleDeleteClips();
  /// Renumbers the lanes in use to 0, 1, 2 ... in their order, as one change of the tracks.
  void compactLayerIndices();

  // --- Layout edits: copies, the canvas aspect, dissolves, stacking, layouts, page flips -------
  // (engine_layout_edits.cpp.) Each records one undo step before its first change, changes the
  // tracks in one notified write and starts a rebuild; a refusal prints one "⚠️ Engine: " line
  // (or nothing, as each says) and records nothing. The edits themselves are the functions of
  // src/editing (duplicate_edits, transition_edits, stacking_edits).
  /// "Duplicate Text": a copy of the text TRACKID on a new top lane, nudged, selected.
  void duplicateText(const QUuid& trackID);
  /// "Duplicate Clip": a copy of TRACKID (any kind) on a new top lane at the same time, selected.
  void duplicateClip(const QUuid& trackID);
  /// "Toggle Aspect Ratio": switches between the 16:9 and the 9:16 canvas; undo switches back.
  void toggleAspectRatio();
  /// "Apply Cross-Dissolve": SECONDID and all that starts with or after it move DURATION seconds
  /// earlier, over FIRSTID's end, and the overlap mixes the two.
  void applyCrossDissolve(const QUuid& firstID, const QUuid& secondID, double duration);
  /// "Apply Dip to Black": FIRSTID fades out and SECONDID in, each over at most DURATION seconds.
  void applyDipToBlack(const QUuid& firstID, const QUuid& secondID, double duration);
  /// "Move Layer Down" / "Move Layer Up": TRACKIDS one lane down or up.
  void moveLayer(const QSet<QUuid>& trackIDs, bool moveDown);
  /// "Bring to Front": TRACKIDS above every other clip, in their order.
  void bringToFront(const QSet<QUuid>& trackIDs);
  /// "Send to Back": TRACKIDS below every other clip, in their order.
  void sendToBack(const QSet<QUuid>& trackIDs);
  /// "Bring Forward": TRACKID trades lanes with the first overlapping picture in front of it.
  void bringForward(const QUuid& trackID);
  /// "Send Backward": TRACKID trades lanes with the first overlapping picture behind it.
  void sendBackward(const QUuid& trackID);
  /// "Apply Layout" of LAYOUT to TRACKID; "Swap Layout" (lanes with an overlapping clip of that
  /// layout) when it already has it.
  void applyLayout(const QUuid& trackID, LayoutPreference layout);
  /// "Apply 4-Way Grid": LAYOUT for the four back-most visible pictures under the playhead.
  void apply4WayGrid(LayoutPreference layout);
  /// The visible tracks under TIME, back lane to front lane (one lane in list order).
  QList<EditorTrack> visibleTracksAtTime(const MediaTime& time) const;
  /// "Apply " + the transition's name: FROMTRACKID lengthened to overlap the image TOTRACKID
  /// after it by at most DURATION seconds, with TRANSITION.
  void applyPageFlipTransition(ImageTransition transition, const QUuid& fromTrackID, const QUuid& toTrackID,
                               double duration);
  /// "Remove Page Flip Transition": TRACKID's page flip taken off and its overlap given back.
  void removePageFlipTransition(const QUuid& trackID);
  /// "Apply " + the transition's name + " to Lane": the image clips of LAYERINDEX end to end,
  /// with TRANSITION of at most DURATION seconds between every two.
  void applyPageFlipTransitionToLane(ImageTransition transition, int64_t layerIndex, double duration);

 private:
  /// Records ACTIONNAME, then trades the lanes of TRACKS[INDEX] and TRACKS[PARTNER] and rebuilds;
  /// without a partner (-1) the step is the only effect.
  void tradeLanes(const QString& actionName, qsizetype index, qsizetype partner);

 public:

  // --- Composition ----------------------------------------------------------------------------
  /// Clears compositionError, starts a new rebuild generation, waits 50 ms and, unless a newer
  /// rebuild or a reset came meanwhile, builds the composition of the visible tracks, hands the
  /// player a new item, seeks it to the playhead, resumes playback and watches the item; calls
  /// DONE when that is done or the rebuild gave up.
  void rebuildComposition(Completion done = {});
  /// True while a requested rebuild (queued, debounced or waiting and building) has not yet
  /// handed its item over; a rebuild that gave up (a reset) is no longer pending.
  bool isRebuildPending() const;
  /// Debounces a rebuild by 300 ms (text and style edits); replaces a pending one.
  void scheduleDebouncedRebuild();

  // --- Project files --------------------------------------------------------------------------
  /// The document for the current timeline (bookmarks made afresh).
  NoltProjectManifest makeProjectManifest() const;
  /// Writes to currentProjectURL, or asks for a file as saveProjectAs does.
  void saveProject(SaveCompletion completion = {});
  /// Asks for a file (on a later turn of the event loop) and writes there, with the ".nolt"
  /// extension added when it has none (projectPathWithExtension); a file that this makes a name
  /// of, and that exists, is replaced only when the chooser's question is answered yes.
  void saveProjectAs(SaveCompletion completion = {});
  /// Writes the recovery file when there are unsaved changes.
  void autoSave();
  /// Removes the recovery file; never fails.
  void deleteAutoSaveFile();
  /// The recovery file's path.
  QString autoSaveFilePath() const;
  /// Runs a waiting auto-save at once (at quit).
  void flushPendingAutoSave();
  /// The Open command: shows the open panel after 0.3 s unless one is already showing.
  void openProject();
  /// Reads a project document and makes it the open project; true when it loaded.
  bool loadProject(const QUrl& url);
  /// Loads the recovery file; the result has no project file and counts as unsaved. A file that
  /// does not load is kept aside (keepUnreadableRecoveryFile).
  void recoverAutoSave();
  /// Wipes the open project (timeline, selection, history, player) to a clean slate.
  void resetProject();

  // --- Short version (engine_short_version.cpp) ------------------------------------------------
  /// Builds the 9:16 copy of the open project whose clips follow SEGMENTS (timeline times),
  /// joined with TRANSITIONDURATION seconds of hold, and asks on a later turn of the event loop
  /// where to save it; DONE gets the path written, or nothing (cancelled or failed). The open
  /// project, its selection and its history are not touched.
  void generateShortVersion(const QList<SmartCropService::CropSegment>& segments, double transitionDuration,
                            std::function<void(std::optional<QString> saved)> done = {});
  /// The save panel for COPY, proposing "<project name>_short.nolt".
  void presentShortVersionSavePanel(std::shared_ptr<const NoltProjectManifest> copy,
                                    std::function<void(std::optional<QString> saved)> done = {});
  /// Writes COPY to PATH atomically (a failure leaves an existing file whole); logs the outcome.
  static bool writeShortVersionProject(const QString& path, const NoltProjectManifest& copy);

  // --- Recording sessions -------------------------------------------------------------------
  /// Open Session: reads the manifest at URL (a readable regular file of at most 16 MiB) and
  /// assembles it; DONE runs when that is over. An opening waits until the one before it is done.
  void openSession(const QUrl& url, Completion done = {});
  /// Replaces the timeline with META's clips and markers as one undoable step ("Open Session");
  /// relative clip paths resolve against MANIFESTFOLDER. Queued behind openings under way.
  void assembleSession(const NoltMeta& meta, const QString& manifestFolder, Completion done = {});
  /// Calls DONE with ASSET's duration, or FALLBACKSECONDS at timescale 600 when that cannot be
  /// read or is not positive.
  void loadClipDuration(const std::shared_ptr<Asset>& asset, double fallbackSeconds,
                        std::function<void(const MediaTime& length)> done);
  /// Conforms projectFPS to the standard rate nearest to ASSET's first video track, if it has one.
  void conformProjectFPS(const std::shared_ptr<Asset>& asset, Completion done);

  // --- Transport ------------------------------------------------------------------------------
  /// Sets the playhead and seeks the player within one frame; DONE runs after the post-seek
  /// refresh.
  void seek(const MediaTime& target, Completion done = {});
  /// Seeks to TARGET (post-seek refresh included), then rebuilds; DONE runs after the rebuild.
  void seekThenRebuild(const MediaTime& target, Completion done = {});
  /// Latest-wins seek for scrubbing: the playhead is TARGET at once; the player keeps one seek in
  /// flight and a newer target replaces the one waiting, so a burst of targets decodes only the
  /// pictures it can show and the picture ends on the last target. DONE runs once the picture
  /// shows TARGET or a newer target. A plain seek() drops the waiting target.
  void scrubSeek(const MediaTime& target, Completion done = {});
  /// Seeks the player has been asked for by scrubSeek() (for checks of the coalescing).
  int64_t scrubSeeksStarted() const { return scrubSeeksStarted_; }
  /// Moves the playhead by COUNT frames now; the player follows 32 ms after the last step.
  void stepFrames(int64_t count);
  /// Play from the playhead (from zero within 0.15 s of the end), or pause.
  void togglePlayPause(Completion done = {});
  /// L: play, or double the speed up to 8x.
  void jklForward();
  /// K: stop.
  void jklPause();
  /// J: halve the speed, stop, or step one frame back when stopped.
  void jklBackward();
  /// True when no track is a video clip and at least one shows an image or an overlay.
  bool isImageOnlyTimeline() const;
  /// Starts (or restarts) the engine's own playback of an image-only timeline.
  void startImagePlayback();
  /// Draws the frame shown at PLAYHEAD (at or past the player item's end, the timeline's last
  /// frame, as the player shows it) from INSTRUCTIONS on a worker and stores it in imageOnlyFrame
  /// when it arrives, unless a newer frame was asked for or the frame was set since; the frame
  /// before stays until then. One frame is drawn at a time: a request made meanwhile waits,
  /// replacing the one waiting before it. The drawing counts as pending work. The frame leaves
  /// out the drawings, which the editor canvas paints over it.
  void renderImageOnlyFrame(const MediaTime& playhead, const std::vector<CachedInstruction>& instructions,
                            const std::shared_ptr<ImageOnlyCompositor>& compositor);
  /// Seconds of media under the playhead available to motion tracking (5 when none).
  double maxAvailableTrackingDuration() const;

  /// True while a rebuild, seek, frame step, auto-save or debounced rebuild is waiting.
  bool hasPendingWork() const;
  /// The services the engine was built with (file chooser, factories, clock).
  EngineServices& services() { return services_; }

 signals:
  void isTrackingModeActiveChanged();
  void activeTrackingROIChanged();
  void trackingDurationChanged();
  void tracksChanged();
  void currentProjectURLChanged();
  void isPortraitModeChanged();
  void projectFPSChanged();
  void activeProxyURLsChanged();
  void activeSecurityScopedURLsChanged();
  void autoSaveTaskChanged();
  void masterDurationChanged();
  void currentTimeChanged();
  void isScrubbingChanged();
  void selectedTrackIDChanged();
  void selectedTrackIDsChanged();
  void audioTrackMapChanged();
  void isPlayingChanged();
  void playerChanged();
  void timeObserverChanged();
  void playbackEndObserverChanged();
  void imagePlaybackTaskChanged();
  void cachedInstructionsChanged();
  void imageOnlyFrameChanged();
  void textUpdateTaskChanged();
  void rebuildReentrancyCounterChanged();
  void compositionErrorChanged();
  void isProjectPanelOpenChanged();
  void isSnapEnabledChanged();
  void isOutputPreviewChanged();
  void hasUnsavedChangesChanged();
  void markersChanged();
  void jklRateChanged();
  void stepSerialChanged();
  void copiedImageURLChanged();
  /// The newest rebuild handed its item over (the player plays it from the playhead).
  void rebuildHandedOver();

 private:
  // The engine tests drive the edit road before any edit member uses it.
  friend struct EngineTestAccess;

  template <typename T, typename Signal>
  void store(T& field, T value, Signal signal) {
    if (field == value) {
      field = std::move(value);
      return;
    }
    field = std::move(value);
    emit(this->*signal)();
  }

  // Start-up and pending work (nolt_editor_engine.cpp).
  static EngineServices withDefaults(EngineServices services);
  /// The clock every wait of the engine runs on.
  Clock& clock() const { return *services_.clock; }
  void installPlayer();
  void beginWork() { ++pendingWork_; }
  void endWork() { --pendingWork_; }
  /// Runs WORK on a later turn of the event loop (counted as pending work until it ends);
  /// WORK calls the completion it is given when it is done.
  void startTask(std::function<void(Completion done)> work);
  /// Checks the pictures at URLS as they will be drawn (checkPicture, picture_check.h) on a worker,
  /// one after another, each file once; THEN gets the answers in the order of URLS on the main
  /// thread (counted as pending work until then). Nothing is called once the engine has gone.
  void checkPictures(const QList<QUrl>& urls, std::function<void(const QList<CheckedPicture>& checked)> then);
  /// The file at URL is not imported for REASON: one line and the banner (reportImportFailure).
  void refuseImport(const QUrl& url, const QString& reason);

  // Document and undo (engine_document.cpp).
  /// The road of every undoable timeline edit: records the undo step ACTIONNAME (which marks the
  /// project as changed and restarts the auto-save), applies EDIT to the tracks in place,
  /// recomputes the timeline length and starts a rebuild.
  void applyTrackEdit(const QString& actionName, const TrackEdit& edit);
  /// (Re)starts the 3 s countdown to the auto-save.
  void scheduleAutoSave();

  // Composition (engine_composition.cpp).
  /// Starts a task that awaits rebuildComposition, as every change of the timeline does.
  void startRebuild();
  struct CompositionRebuild;
  enum class ClipStep { Done, Waiting, GaveUp };
  /// True when RUN is still the newest rebuild; otherwise ends it (its completion runs).
  bool passesCheckpoint(CompositionRebuild& run);
  /// Places RUN's clips from the current one on, then hands over.
  void placeClips(const std::shared_ptr<CompositionRebuild>& run);
  /// Places (or skips) RUN's current clip, unless it must wait for a load or RUN gave up.
  ClipStep placeCurrentClip(const std::shared_ptr<CompositionRebuild>& run);
  /// Loads the source track of RUN's current clip from URL and goes on placing.
  void loadSourceTrack(const std::shared_ptr<CompositionRebuild>& run, const QUrl& url, const QString& key);
  /// Looks at whether the constant-frame-rate copy RUN's current clip plays still stands for the
  /// user's file (optimized_copy.h) and goes on placing.
  void checkCopy(const std::shared_ptr<CompositionRebuild>& run);
  /// Makes the instructions of RUN's slices a bounded amount per turn of the event loop (again
  /// from the start when what the hand-over reads changed meanwhile), then hands over.
  void finishSlices(const std::shared_ptr<CompositionRebuild>& run);
  /// Goes on with STEP of RUN in the next turn of the event loop, unless a newer rebuild came.
  void goOnNextTurn(const std::shared_ptr<CompositionRebuild>& run,
                    void (NoltEditorEngine::*step)(const std::shared_ptr<CompositionRebuild>&));
  /// Finishes RUN's composition and hands its item to the player.
  void handOver(const std::shared_ptr<CompositionRebuild>& run);

  // Transport (engine_transport.cpp, engine_image_playback.cpp).
  void setupTimeObserver();
  void handlePeriodicTimeUpdate(const MediaTime& time);
  void handlePlaybackEnded(uint64_t itemSerial);
  void postSeekRefresh();
  void cancelImagePlayback();
  void imagePlaybackTick();
  /// Ends image playback at the end of the timeline: the player paused, the playhead at the end
  /// and the timeline's last frame drawn.
  void finishImagePlayback();
  struct FrameRequest;
  /// Draws REQUEST's frame on a worker; imageOnlyFrameDrawn() takes it back on the main thread.
  void startFrameDrawing(FrameRequest request);
  void imageOnlyFrameDrawn(uint64_t serial, std::optional<QImage> image);
  /// Stores V as the picture, telling the observers when it is another image.
  void storeImageOnlyFrame(std::optional<QImage> v);

  // Project files (engine_project_files.cpp).
  bool writeDocument(const QString& path, QString* error) const;
  /// Loads the document at PATH; nothing when it loaded, else why not (already logged). A refused
  /// document of the audio editor gets its alert unless ISRECOVERY (the recovery's own says it).
  std::optional<QString> loadProjectFile(const QString& path, bool isRecovery);
  /// The recovery file did not load for REASON: it is moved aside under a name of its own in the
  /// cache folder, so no auto-save replaces it, and an alert says why and where it went.
  void keepUnreadableRecoveryFile(const QString& reason);
  void finishSave(const QString& path);
  /// After the opened project's first rebuild has begun, looks at its clips' media on a worker
  /// and names those that cannot be read: one "⚠️" line and the banner text, unless another
  /// project was opened or the project reset meanwhile.
  void reportUnreadableMedia();
  int64_t projectsOpened_ = 0;  // counts openings and resets: a late report of an older one is dropped
  /// The end of Save As: writes PATH and makes it the project's file.
  void writeProjectAs(const QString& path, const SaveCompletion& completion);
  void cancelPendingAutoSave();

  // Recording sessions (engine_session.cpp).
  struct SessionAssembly;
  /// Runs WORK once every session work queued before it has finished.
  void enqueueSessionWork(std::function<void(Completion done)> work);
  void runNextSessionWork();
  void readAndAssembleSession(const QUrl& url, Completion done);
  void runSessionAssembly(const NoltMeta& meta, const QString& manifestFolder, Completion done);
  void placeSessionClips(const std::shared_ptr<SessionAssembly>& assembly);
  void appendSessionClip(SessionAssembly& assembly, const QUrl& url, const MediaTime& length);
  void finishSessionAssembly(const std::shared_ptr<SessionAssembly>& assembly);

  EngineServices services_;

  // Stored state, in declaration order.
  bool isTrackingModeActive_ = false;
  QRectF activeTrackingROI_{0.45, 0.45, 0.1, 0.1};
  double trackingDuration_ = 5.0;
  QList<EditorTrack> tracks_;
  std::optional<QUrl> currentProjectURL_;
  bool isPortraitMode_ = false;
  int32_t projectFPS_ = 30;
  UndoManager* undoManager_ = nullptr;
  QSet<QUrl> activeProxyURLs_;
  QList<QUrl> activeSecurityScopedURLs_;
  DelayedTask autoSaveTask_;
  MediaTime masterDuration_ = MediaTime::zero();
  MediaTime currentTime_ = MediaTime::zero();
  bool isScrubbing_ = false;
  std::optional<QUuid> selectedTrackID_;
  QSet<QUuid> selectedTrackIDs_;
  QHash<QUuid, int32_t> audioTrackMap_;
  Player* player_ = nullptr;
  bool isPlaying_ = false;
  std::optional<uint64_t> timeObserver_;
  std::optional<uint64_t> playbackEndObserver_;
  DelayedTask imagePlaybackTask_;
  std::vector<CachedInstruction> cachedInstructions_;
  std::optional<QImage> imageOnlyFrame_;
  DelayedTask textUpdateTask_;
  int64_t rebuildReentrancyCounter_ = 0;
  std::optional<QString> compositionError_;
  QStringList importFailures_;  // what the banner lists while it shows failed imports
  bool isProjectPanelOpen_ = false;
  bool isSnapEnabled_ = true;
  bool isOutputPreview_ = false;
  bool hasUnsavedChanges_ = false;
  QList<TimelineMarker> markers_;
  float jklRate_ = 1.0f;
  int64_t stepSerial_ = 0;
  std::optional<QUrl> copiedImageURL_;
  // scrubSeek(): whether one is in flight, the target waiting behind it and the completions of
  // the targets it replaced.
  bool scrubInFlight_ = false;
  std::optional<MediaTime> scrubWaiting_;
  QList<Completion> scrubWaitingDone_;
  int64_t scrubSeeksStarted_ = 0;
  void startScrubSeek(const MediaTime& target, QList<Completion> done);
  void dropWaitingScrub();

  // The end-of-playback observer: one per engine, moved to each new player. It also hears the
  // player stop on a failure of its item before the end.
  QMetaObject::Connection playbackEndConnection_;
  QMetaObject::Connection playbackFailureConnection_;

  // The running image-only loop's fixed values.
  struct ImageLoop {
    MediaTime end = MediaTime::zero();  // the timeline's length when the loop started
    double total = 0;
    double frameInterval = 1.0 / 30.0;
    std::vector<CachedInstruction> instructions;
    std::shared_ptr<ImageOnlyCompositor> compositor;
    bool started = false;
    bool begun = false;  // the first tick fixed the start time and position
    double startTime = 0;  // the clock's seconds at the first tick
    double startPosition = 0;
  };
  ImageLoop imageLoop_;
  // The image-only frame drawn on a worker: the serial of the newest request (or write of the
  // frame), whether a drawing is under way, and the request waiting behind it.
  struct FrameRequest {
    MediaTime time;
    CachedInstruction instruction;
    std::shared_ptr<ImageOnlyCompositor> compositor;
    uint64_t serial = 0;
  };
  uint64_t frameSerial_ = 0;
  bool frameDrawing_ = false;
  std::optional<FrameRequest> frameWaiting_;
  int pendingWork_ = 0;
  CancelToken pictureChecks_;  // cancelled when the engine goes: its checks stop

  // Session openings and assemblies waiting for the one under way.
  std::deque<std::function<void(Completion done)>> sessionQueue_;
  bool sessionRunning_ = false;
  int64_t newestRebuild_ = 0;      // the generation of the newest rebuild request
  int64_t handedOverRebuild_ = 0;  // the newest generation that handed its item over
  int queuedRebuilds_ = 0;         // rebuilds started by edits whose task has not run yet

  // --- Media import, proxies and the media optimisation ---------------------------------------
  // (engine_import.cpp: dispatch, still images, the probe and the placing of new clips;
  // engine_media_tasks.cpp: the ProRes proxy task and the constant-frame-rate swap.)
 public:
  /// What the probe of a media file hands to integrateImportedMedia.
  struct ImportedMedia {
    QUrl sourceURL;                   ///< the imported file
    std::optional<MediaTime> start;   ///< where the clips start; absent: the end of the timeline
    MediaTimeRange timeRange;         ///< zero to the file's duration
    int videoTrackCount = 0;          ///< video tracks of the file (cover art not counted)
    int audioTrackCount = 0;          ///< audio tracks of the file
    bool isPortrait = false;          ///< the first video track is taller than wide as displayed
    bool forceNormalization = false;  ///< the first video track's timescale is above 100000
  };

  /// Imports the local file at URL as clips starting at START (absent: the end of the timeline):
  /// a picture (import_file_kinds.h) as a still image, anything else as media. Returns at once;
  /// DONE runs when the import has placed its clips or changed nothing. A file that is refused or
  /// cannot be read as media is reported in the banner (reportImportFailure).
  void loadMedia(const QUrl& url, std::optional<MediaTime> start = std::nullopt, Completion done = {});
  /// Adds the picture at URL as a 5 s image clip on a new top lane (undoable "Import Image"),
  /// then rebuilds; DONE runs after the rebuild. A picture that cannot be drawn is refused
  /// (refuseImport) and nothing changes.
  void importImage(const QUrl& url, std::optional<MediaTime> start, Completion done = {});
  /// The step of importImage once the picture at URL was checked to be SIZE pixels, upright.
  void placeImage(const QUrl& url, const QSize& size, std::optional<MediaTime> start, Completion done);
  /// Probes the media file at URL and hands it to integrateImportedMedia; a file that cannot be
  /// read leaves one line and no change. DONE runs when the clips are placed (or nothing was).
  void importMedia(const QUrl& url, std::optional<MediaTime> start, Completion done = {});
  /// On an empty timeline, sets projectFPS to the standard rate nearest NOMINALFRAMERATE.
  void conformProjectFPS(float nominalFrameRate);
  /// Places MEDIA's clips on new top lanes as the undoable step "Import Media" and starts the
  /// proxy task, a rebuild and the media optimisation.
  void integrateImportedMedia(const ImportedMedia& media);
  /// Looks for the transcript "<base name>.tts.json" beside an imported audio file.
  void importTranscriptSidecar(const QUrl& sourceURL, const MediaTime& start);
  /// Starts the proxy task for CLIPIDS of one import of SOURCEURL: 2 s later, within the size
  /// limit and for frames not too large for background work, a ProRes proxy is made and attached to those clips that still play the file.
  void generateProResProxy(const QUrl& sourceURL, const QList<QUuid>& clipIDs);
  /// Records PROXYURL and gives it to the clips of CLIPIDS that still play SOURCEURL; rebuilds.
  void applyGeneratedProxy(const QUrl& proxyURL, const QList<QUuid>& clipIDs, const QUrl& sourceURL);
  /// Analyses the file of clip CLIPID and, when it is problematic, its frames are not too large
  /// for background work and its copy fits LIMIT (or FORCENORMALIZATION is set), makes a
  /// constant-frame-rate copy and swaps it in.
  void optimizeProblematicMedia(const std::shared_ptr<Asset>& asset, bool forceNormalization, int64_t limit,
                                const QUuid& clipID, const QUrl& sourceURL);
  /// Points clip CLIPID at COPYURL, the copy of SOURCEURL, which it keeps as the clip's
  /// originalSourceURL (no proxy), and its linked clip too when COPYHASAUDIO; no undo. The clips
  /// of OTHERS that still play SOURCEURL follow it: video clips always, sound when COPYHASAUDIO.
  void swapProblematicClip(const QUuid& clipID, const QUrl& copyURL, bool copyHasAudio, const QUrl& sourceURL,
                           const QList<QUuid>& others = {});
  /// Media optimisations and proxy tasks started and not yet over.
  int runningMediaTasks() const { return runningMediaTasks_; }

 private:
  void finishMediaTask() { --runningMediaTasks_; }
  /// The end of a proxy task of SOURCEURL started for PROJECT (see proxiesUnderWay_).
  void finishProxyTask(const QUrl& sourceURL, int64_t project);
  void makeProxy(const QUrl& sourceURL, const QList<QUuid>& clipIDs, int64_t project);
  /// Stops every proxy under way: their clips are gone with the project.
  void cancelProxyJobs();
  /// The analysis and copy of one clip's file, from optimizeProblematicMedia to the swap.
  struct CopyTask {
    QUuid clipID;             // the clip the analysis was started for
    QList<QUuid> others;      // clips swapped with it (those of a copy made again)
    QUrl sourceURL;           // the file copied
    bool forceNormalization = false;
    int64_t limit = 0;
    int64_t project = 0;      // projectsOpened_ when it started
  };
  void analyzeForCopy(const std::shared_ptr<Asset>& asset, CopyTask task);
  void copyProblematicMedia(const std::shared_ptr<MediaOptimizer>& optimizer, const CopyTask& task, int64_t projectedSizeBytes);
  /// The end of TASK, however it ended.
  void finishCopyTask(const CopyTask& task);
  int runningMediaTasks_ = 0;
  std::vector<std::shared_ptr<ProxyGenerator::Job>> proxyJobs_;  // proxies being made
  // The sources whose proxy is being made, each with the project it is made for (projectsOpened_
  // then): a proxy that no longer stands for its file is made again once, not once per rebuild.
  QHash<QUrl, int64_t> proxiesUnderWay_;
  // The same for the constant-frame-rate copies being analysed or made.
  QHash<QUrl, int64_t> copiesUnderWay_;

  // --- Sources that change under the project -------------------------------------------------
  // (engine_source_changes.cpp.) What is kept of a clip's file (its proxy, the probe, waveform
  // levels, thumbnails, decoded pictures) stands for the file only while the file holds the bytes
  // it was made from (file_identity.h): a proxy records its source's identity in itself, and the
  // rebuild plays a clip's proxy only while that record matches the file; one that no longer
  // matches is dropped, the clip plays its file and a new proxy is made in the background. The
  // rebuild records the files its item was built from; an export, a still frame and the watch
  // over the files' folders look at them again (a stat each) and rebuild when one changed, so
  // the new file is read at the latest then, and the timeline's strips are loaded again.
 public:
  /// The media files the current item was built from (the files its clips play, proxies
  /// included, and the sources those proxies stand for), as they were when they were read.
  const QHash<QString, FileIdentity>& itemSources() const { return itemSources_; }
  /// The paths of FILES (as itemSources() gives them) whose files no longer hold the bytes
  /// recorded: changed, replaced or gone. Blocking (a stat each): on a worker.
  static QStringList changedFiles(const QHash<QString, FileIdentity>& files);
  /// The files at PATHS changed since they were read: says so (sourceFilesChanged) and rebuilds,
  /// which reads them anew; REBUILT runs when that rebuild is done (or gave way to a newer one).
  void noteChangedSources(const QStringList& paths, Completion rebuilt = {});

 signals:
  /// The files at URLS changed since the engine read them: what was made of them is made again.
  void sourceFilesChanged(const QList<QUrl>& urls);

 private:
  /// The proxy at PROXYURL no longer stands for SOURCEURL, which changed: its clips play their
  /// file and a new proxy is made. The file goes only when it is a proxy this program made and
  /// RECORDED, the record of the file it was made from, was found in it.
  void dropStaleProxy(const QUrl& proxyURL, const QUrl& sourceURL, bool recorded);
  /// Makes the proxy of SOURCEURL again for the clips that play it, unless one is under way.
  void remakeProxy(const QUrl& sourceURL);
  /// The constant-frame-rate copy at COPYURL no longer stands for SOURCEURL (the file changed,
  /// or the copy is gone when COPYMISSING): its clips play the file (without a proxy), and the
  /// file gets a new proxy and, when it needs one, a new copy, as after an import.
  void dropStaleCopy(const QUrl& copyURL, const QUrl& sourceURL, bool copyMissing);
  /// Analyses SOURCEURL again for the video clips CLIPIDS that play it (and their sound) and, when
  /// it is problematic, makes a new copy and swaps them to it; unless one is under way.
  void remakeCopy(const QUrl& sourceURL, const QList<QUuid>& clipIDs);
  /// Takes FILES as what the handed-over item was built from (itemSources()): files read anew
  /// since the last item are announced, and the folders of FILES and of IMAGES are watched.
  void recordItemSources(QHash<QString, FileIdentity> files, const QStringList& images);
  /// Looks at the item's files after a change in a watched folder (on a worker, once the folders
  /// were quiet for a short wait on the engine's clock).
  void checkWatchedSources();
  /// Forgets the files of the current item and watches none any more (a project opened or reset).
  void forgetItemSources();
  QHash<QString, FileIdentity> itemSources_;
  QStringList itemImages_;                  // the picture files of the current item
  QFileSystemWatcher* sourceWatcher_ = nullptr;  // made when a file is first watched
  Clock::TimerId watchTimer_ = 0;                 // the wait for the folders to settle
  Clock::Duration watchFirstChange_{};            // when the first change of that wait came
  bool watchCheckAfterRebuild_ = false;           // a change came while a rebuild was under way

  // --- Track properties, new overlays and overlay content ------------------------------------
  // (engine_property_edits.cpp: link, lookup table, speed, lane visibility and mute, volume,
  // fades, look, crop scale, position keyframes; engine_overlays.cpp: adding text, image, shape,
  // drawing, effect and emoji overlays, and editing their content.) A track id that names no
  // track, or a track of the wrong kind, ends an edit silently with no undo step. The live edits
  // (setTrackVolume, updateFades, updateCropScale, addKeyframe without RECORDUNDO) record no undo
  // step; volume and fades refresh the audio mix in place instead of rebuilding. A value that is
  // not a finite number is refused with a line: no document could store it.
 public:
  /// "Detach Audio": unlinks TRACKID and its partner.
  void detachAudio(const QUuid& trackID);
  /// "Apply LUT" with URL, "Remove LUT" without: sets TRACKID's ".cube" lookup table.
  void applyLUT(const QUuid& trackID, const std::optional<QUrl>& url);
  /// Asks for a ".cube" file in the open panel "Select a .cube LUT file" and applies it to TRACKID.
  void importLUT(const QUuid& trackID);
  /// "Speed Change": TRACKID and its partner play at RATE (0.1 to 8; not a number: 8).
  void changeSpeed(const QUuid& trackID, float rate);
  /// "Toggle Layer Visibility": every clip of LANE shows when its first clip was hidden, else hides.
  void toggleLayerVisibility(int64_t lane);
  /// "Toggle Layer Mute": every clip of LANE is muted when one is audible, else at full volume.
  void toggleLayerMute(int64_t lane);
  /// Live: sets TRACKID's VOLUME; with UPDATELINKED its partner's too and the mix is refreshed.
  void setTrackVolume(const QUuid& trackID, bool updateLinked, float volume);
  /// "Toggle Mute": TRACKID and its partner at volume 1 when TRACKID is at exactly 0, else 0.
  void toggleMute(const QUuid& trackID);
  /// Live: sets the given fades of TRACKID; with UPDATELINKED its partner's too and the mix is refreshed.
  void updateFades(const QUuid& trackID, std::optional<double> fadeIn, std::optional<double> fadeOut, bool updateLinked);
  /// "Change Style": gives TRACKID the look STYLE.
  void changeStyle(const QUuid& trackID, TrackStyle style);
  /// Live: sets TRACKID's crop SCALE; rebuilds when REBUILD.
  void updateCropScale(const QUuid& trackID, bool rebuild, float scale);
  /// Keys the selected clip's POSITION (clamped to -1 ... 1) at TIME, replacing keys within
  /// 0.01 s; with RECORDUNDO as "Add Keyframe" and a rebuild.
  void addKeyframe(const MediaTime& time, QPointF position, bool recordUndo);
  /// The same for TRACKID, whatever is selected; true when the keyframe was written.
  bool addKeyframe(const QUuid& trackID, const MediaTime& time, QPointF position, bool recordUndo);
  /// "Clear Keyframes": removes TRACKID's position keyframes (its crop-scale keys stay).
  void clearKeyframes(const QUuid& trackID);

  /// "Add Text": a text overlay of TEXT at START (5 s unless DURATION) on a new top lane, selected.
  /// Returns its id (none when refused); DONE runs after the rebuild.
  std::optional<QUuid> addText(const QString& text, const MediaTime& start, std::optional<MediaTime> duration = {},
                               Completion done = {});
  /// "Add Image Overlay": the picture at URL for 5 s at START, sized by its picture, once the
  /// picture was checked on a worker; DONE gets its id after the rebuild. A picture that cannot
  /// be drawn is refused (refuseImport), nothing is added and DONE gets nothing.
  void addImageOverlay(const QUrl& url, const MediaTime& start, AddedCompletion done = {});
  /// "Add Shape": a 5 s shape of TYPE at START.
  std::optional<QUuid> addShape(ShapeType type, const MediaTime& start, Completion done = {});
  /// "Add Drawing Layer": an empty 5 s drawing over the canvas at START.
  std::optional<QUuid> addDrawingLayer(const MediaTime& start, Completion done = {});
  /// "Add <effect name>": an effect of TYPE at START (10 s unless DURATION) with a fresh seed.
  std::optional<QUuid> addEffect(EffectType type, const MediaTime& start, std::optional<MediaTime> duration = {},
                                 Completion done = {});
  /// "Add Emoji": EMOJI animated by ANIMATION at START (3 s unless DURATION).
  std::optional<QUuid> addEmoji(const QString& emoji, TrackAnimation animation, const MediaTime& start,
                                std::optional<MediaTime> duration = {}, Completion done = {});
  /// Remembers TRACKID's picture file as copiedImageURL (no undo step).
  void copyImage(const QUuid& trackID);
  /// "Replace Image": TRACKID shows the picture at URL, its box sized by its fit mode, once the
  /// picture was checked on a worker; DONE runs then. A picture that cannot be drawn is refused
  /// (refuseImport) and the clip keeps its own.
  void replaceImage(const QUuid& trackID, const QUrl& url, Completion done = {});
  /// "Image Fit: <mode>": TRACKID's picture in MODE, centred; nothing when it cannot be read.
  void setImageFit(ImageFitMode mode, const QUuid& trackID);
  /// The same for every picture of TRACKIDS that can be read, as one step; nothing when none can.
  void setImageFit(ImageFitMode mode, const QList<QUuid>& trackIDs);
  /// "Update Emoji Style": sets the given ANIMATION and EMOJI of TRACKID's emoji.
  void updateEmojiStyle(const QUuid& trackID, std::optional<TrackAnimation> animation, std::optional<QString> emoji);
  /// "Update Animation": TRACKID loops ANIMATION.
  void updateAnimation(const QUuid& trackID, TrackAnimation animation);
  /// "Draw Stroke": appends STROKE to TRACKID's drawing.
  void drawStroke(const QUuid& trackID, const DrawingStroke& stroke);
  /// "Remove Stroke": removes the newest stroke of TRACKID's drawing.
  void removeStroke(const QUuid& trackID);
  /// "Clear Drawing": removes every stroke of TRACKID's drawing.
  void clearDrawing(const QUuid& trackID);
  /// "Update Image": sets the given hand-drawn switch and hand picture of TRACKID.
  void updateImage(const QUuid& trackID, std::optional<bool> isHandDrawn, std::optional<QUrl> handImageURL);

 private:
  /// Starts a task that refreshes the audio mix of the current item.
  void startMixRefresh();
  /// When no track has TRACKID: false. Otherwise runs FN on the track as the undoable edit
  /// ACTIONNAME (applyTrackEdit); true.
  bool applyToTrack(const QUuid& trackID, const QString& actionName, const std::function<void(EditorTrack&)>& fn);
  /// The common road of the six additions: records ACTIONNAME, appends TRACK (made by MAKE on
  /// the new top lane), recomputes the length, selects it, logs LOGLINE if any, and rebuilds.
  std::optional<QUuid> addOverlay(const QString& actionName, const MediaTime& start, std::optional<MediaTime> duration,
                                  const std::function<EditorTrack(const MediaTime& start, int64_t lane)>& make,
                                  const std::function<QString(const EditorTrack&)>& logLine, Completion done);

  // --- Timed imports: subtitles and transcripts, slideshows, story images, Ken Burns ---------
  // (engine_timed_imports.cpp.) Each import is one undo step that puts its clips on one new top
  // lane, recomputes the length and rebuilds; DONE runs after that rebuild, or at once when the
  // import changed nothing. Failures are one log line and change nothing. An import of more than
  // one import takes (kMaxTimedImportEntries, timed_import_limit.h) is refused before any track
  // is built, with its line and an alert ("Subtitles Not Imported", "Images Not Imported") that
  // state the limit. The pictures of slideshows and story images are checked on a worker before
  // any is placed: the ones that can be drawn are placed, each one that cannot is named in the
  // banner (refuseImport), and when none can, nothing changes.
 private:
  /// Whether COUNT clips of ITEMS, the I-th over RANGEOF(I), make more slice entries than one
  /// import takes; when they do, the import is refused (refuseTimedImport).
  bool refusesTimedImport(TimedImportItems items, qsizetype count,
                          const std::function<MediaTimeRange(qsizetype)>& rangeOf);
  /// Logs the limit that refuses an import of ITEMS and shows it in its alert.
  void refuseTimedImport(TimedImportItems items);
  /// The places in URLS of the pictures CHECKED (their answers, in order) found can be drawn;
  /// each one refused is named (refuseImport) once.
  QList<qsizetype> placeablePictures(const QList<QUrl>& urls, const QList<CheckedPicture>& checked);

 public:
  /// Largest subtitle or transcript file read (bytes); a larger one is refused.
  static constexpr qint64 kMaxSubtitleFileBytes = qint64(64) * 1024 * 1024;
  /// Reads the ".srt", ".vtt" or ".tts.json" file at URL now and, on a later turn, places its cues
  /// from OFFSET on as caption clips (importSubtitleCues); a failure leaves the line
  /// "⚠️ Subtitle Import Error: <why>".
  void importSubtitleFile(const QUrl& url, const MediaTime& offset, Completion done = {});
  /// "Import Subtitles": one caption clip per cue of CUES (read from URL) on a new top lane, each
  /// OFFSET later than its cue, at least 0.1 s long.
  void importSubtitleCues(const QList<SubtitleCue>& cues, const QUrl& url, const MediaTime& offset, Completion done = {});
  /// Asks for a subtitle or transcript file and imports it at time zero.
  void showImportSubtitlesPanel();
  /// Asks for images and folders of images and imports them (importSlideshowSelection).
  void showImportSlideshowPanel();
  /// The slideshow panel's choice CHOSEN (files and folders, in the panel's order): the images
  /// collected from it go at the times of an "images_manifest.json" beside the first one
  /// (importAIStoryImages), else evenly (importSlideshow), with 1 s cross-fades.
  void importSlideshowSelection(const QList<QUrl>& chosen, Completion done = {});
  /// "Import Slideshow": URLS one after another from zero, sharing TOTALDURATION seconds (absent:
  /// the timeline's length when above 1 s, else 5 s an image), cross-fading by OVERLAP, each with
  /// a random Ken Burns motion.
  void importSlideshow(const QList<QUrl>& urls, std::optional<double> totalDuration, double overlap, Completion done = {});
  /// "Import AI Story Images": each image at its scene's time, the first at START (absent: the
  /// playhead), cross-fading by CROSSFADE, fitted to the canvas, each with a random Ken Burns motion.
  void importAIStoryImages(const QList<SceneTiming>& timings, std::optional<MediaTime> start, double crossFade,
                           Completion done = {});
  /// The text clips of LANE as cues, in start order.
  QList<SubtitleCue> textLayerCues(int64_t lane) const;
  /// "Ken Burns <preset>": gives TRACKID the motion of PRESET over its span.
  void applyKenBurns(KenBurnsPreset preset, const QUuid& trackID);

  // --- Captions from speech and motion tracking (engine_speech_tracking.cpp) -----------------
  // Both analyses run on their service's worker while the timeline stays editable; their results
  // land as one undo step on one new top lane, placed through the analysed clip's own mapping
  // from its media to the timeline (its in-point and speed), so they sit on what was analysed.
 public:
  /// "Auto Captions": the speech of TRACKID's media file in LOCALE as caption clips of the
  /// phrases the clip shows; failures are the line "⚠️ Auto Caption Error: <why>" and change
  /// nothing. DONE runs when the run is over.
  void generateAutoCaptions(const QUuid& trackID, const QString& locale, Completion done = {});
  /// Why captions cannot be recognized in LOCALE here, in a few words for the user (no speech
  /// model for it); nothing when they can.
  std::optional<QString> captionLanguageUnavailableReason(const QString& locale);
  /// Records "Auto Captions" and adds one caption clip per phrase of SEGMENTS (timed in CLIP's
  /// media) that lies in CLIP's source range, on one new top lane; the number added. Nothing
  /// (no undo step) when none lies there.
  qsizetype addCaptionTracks(const std::vector<CaptionSegment>& segments, const EditorTrack& clip);
  /// Tracks activeTrackingROI through the clip under the playhead for trackingDuration (at most
  /// what is left of the clip) and lays the result out with createTrackingBlocks; a failure is
  /// the line "⚠️ Tracking failed: <why>" and changes nothing. DONE runs when the run is over.
  void runMotionTracking(Completion done = {});
  /// "AI Motion Track": KEYFRAMES (times in CLIP's media) mapped onto the timeline through CLIP
  /// and cut at gaps of more than 0.5 s into "Object" text clips on one new top lane that move
  /// along them; the first is selected and tracking mode ends.
  void createTrackingBlocks(const QList<PositionKeyframe>& keyframes, const EditorTrack& clip);

  // --- The outcome of the newest save (engine_project_files.cpp) -------------------------------
 public:
  /// Why the newest save or save-as could not write its file; empty when it wrote, was cancelled
  /// or is still asking for a file. A save's completion can read it to tell the user.
  QString lastSaveError() const { return lastSaveError_; }

 private:
  QString lastSaveError_;

  // --- Still frames: snapshot and freeze frame ------------------------------------------------
  // (engine_still_frames.cpp.) Both draw one frame of the current item as an export draws it
  // (the compositor's preview shortcuts off) at the canvas size, 1920 x 1080 or 1080 x 1920,
  // exactly the frame at the time asked for, on a worker, and encode it as PNG. A timeline of
  // pictures, which plays without a video composition, is drawn by the image-only compositor.
 public:
  /// Called with the file written, or nothing when there is none (refused, failed, cancelled).
  using SnapshotCompletion = std::function<void(std::optional<QString> path)>;
  /// Called with the new image track's id, or nothing when the timeline was left alone.
  using FreezeFrameCompletion = std::function<void(std::optional<QUuid> trackID)>;
  /// Take Snapshot: the frame at TIME as a PNG file the save panel asks for ("Snapshot_<whole
  /// seconds>.png" proposed), written atomically.
  void takeSnapshot(const MediaTime& time, SnapshotCompletion done = {});
  /// Freeze Frame: the frame at the playhead kept as "FreezeFrame_<UUID>.png" in the cache folder
  /// and shown for SECONDS on lane 0 in a gap opened at the playhead; the gap's "Insert Gap" is
  /// the one undo step of both.
  void createFreezeFrame(double seconds, FreezeFrameCompletion done = {});
  /// The file name a snapshot at TIME proposes: "Snapshot_" + whole seconds (truncated) + ".png".
  static QString snapshotFileName(const MediaTime& time);

 private:
  /// takeSnapshot and createFreezeFrame (at AT) that, when files the item was built from changed,
  /// rebuild and draw again up to REBUILDSLEFT times.
  void takeSnapshot(const MediaTime& time, SnapshotCompletion done, int rebuildsLeft);
  void createFreezeFrame(const MediaTime& at, double seconds, FreezeFrameCompletion done, int rebuildsLeft);
  struct StillFrameSource;
  /// What a still frame is drawn from now, or null when there is no active composition.
  std::shared_ptr<const StillFrameSource> stillFrameSource() const;
  /// Opens the gap at AT, fills it with the picture at IMAGEPATH for LENGTH and selects it.
  QUuid insertFreezeFrame(const QString& imagePath, const MediaTime& at, const MediaTime& length);
 public:
  // --- Masking switches (engine_masking_edits.cpp) --------------------------------------------
  /// The masking switches of a clip, as the inspector sets them.
  enum class MaskingSwitch { requiresAutoMasking, removeBackground, removeForeground, maskFaces, maskText };
  /// The switch named NAME ("requiresAutoMasking", "removeBackground", ...), if any.
  static std::optional<MaskingSwitch> maskingSwitchNamed(const QString& name);
  /// "Change Masking": sets SWITCH of TRACKID to ON (turning one subject removal on turns the
  /// other off) and rebuilds; nothing when no track has TRACKID.
  void setMasking(const QUuid& trackID, MaskingSwitch which, bool on);

  // --- Selection in one change (engine_selection.cpp) -----------------------------------------
  /// Sets the selected track to PRIMARY and the multi-selection to SET together, then announces
  /// what changed, so observers never see a one-element set in between. No undo step.
  void setSelection(std::optional<QUuid> primary, QSet<QUuid> set);

  // --- In-place writes and edit gestures (engine_gestures.cpp) --------------------------------
  // A gesture is one user action that writes live: a slider drag, a colour dialog's session, a
  // press that edits several clips. Its one undo step is recorded before its first write; the
  // writes after it change the tracks in place (one change notification each, no rebuild); its
  // end recomputes the timeline length and starts one rebuild when it wrote anything.
  /// Runs FN on the first track with TRACKID in place as one change of the tracks, with no undo
  /// step and no rebuild; false (nothing changed, nothing announced) when no track has TRACKID.
  bool updateTrack(const QUuid& trackID, const std::function<void(EditorTrack&)>& fn);
  /// Opens the gesture ACTIONNAME (a gesture still open is ended first); nothing is recorded yet.
  void beginEditGesture(const QString& actionName);
  /// A write of the open gesture to TRACKID (see above); without an open gesture, a live write
  /// with no undo step and its own rebuild. False when no track has TRACKID: nothing is recorded.
  bool gestureUpdateTrack(const QUuid& trackID, const std::function<void(EditorTrack&)>& fn);
  /// A write of the open gesture to the whole list (without one: live, no step, one rebuild).
  void gestureEditTracks(const TrackEdit& edit);
  /// Ends the open gesture: one rebuild when it wrote anything. Nothing when none is open.
  void endEditGesture();
  /// Ends the open gesture and takes back what it wrote (a cancelled dialog): its step goes with
  /// it while it is still the newest step; otherwise as endEditGesture. Nothing when none is open.
  void cancelEditGesture();
  /// True while a gesture is open.
  bool isEditGestureOpen() const { return editGesture_.has_value(); }

 private:
  struct EditGesture {
    QString actionName;
    bool recorded = false;  // its undo step is on the stack (cleared when an undo runs meanwhile)
    bool wrote = false;
    UndoMark mark;          // of its step, while recorded
  };
  std::optional<EditGesture> editGesture_;
  /// Records the open gesture's step before its first write.
  void recordEditGesture();

 public:
  // --- The auto-save held by the editor window (engine_window_hooks.cpp) ----------------------
  /// While HELD, no auto-save writes the recovery file (the window asks whether to recover it);
  /// releasing writes it at once when there are unsaved changes.
  void setAutoSaveHeld(bool held);
  bool isAutoSaveHeld() const { return autoSaveHeld_; }

 private:
  bool autoSaveHeld_ = false;
};

/// PATH as Save As writes it: unchanged when its extension is "nolt" in any letter case, else
/// with ".nolt" appended ("Trip.project" becomes "Trip.project.nolt").
QString projectPathWithExtension(const QString& path);

}  // namespace tovalen
