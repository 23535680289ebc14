// EditorViewState: everything the editor window shows that is not the engine's: which sheet,
// alert, popover or panel is up, the drawing tool, the transient values of drags on the canvas,
// the timeline's height, the export range, and the rules that change them (the drop router, the
// alerts' actions, the notifications, the recovery check, the open panels' completions).
//
// It is a plain QObject with no widget in it: the canvas, the top bar, the inspector and the
// timeline of one window share one instance and follow its change signals, and tests and the
// headless driver run its rules beside an engine. Every field has a getter, a setter and a
// change signal; a write of an equal value is stored silently. Waits (the panels' 0.3 s, the
// project switch's 0.5 s) run on the engine's Clock.
#pragma once

#include "core/media_time.h"
#include "model/drawing_payload.h"
#include "model/editor_track.h"
#include "model/rgb_color.h"
#include "ui/editor/state/ai_batch_payload.h"
#include "ui/editor/state/editor_alerts.h"
#include "ui/editor/state/tool_group_rules.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class Clock;
class NoltEditorEngine;
class NotificationCenter;
class TTSService;

class EditorViewState : public QObject {
  Q_OBJECT

 public:
  /// The timeline's height when a window opens, and its limits while the handle is dragged.
  static constexpr double kDefaultTimelineHeight = 160;
  static constexpr double kMinTimelineHeight = 100;
  static constexpr double kMaxTimelineHeight = 800;
  /// The draw colour a window starts with: the desktop's red.
  static constexpr RGBColor kDefaultDrawColor{1.0, 0x45 / 255.0, 0x3A / 255.0, 1.0};

  /// The view state of one editor window over ENGINE (which outlives it).
  explicit EditorViewState(NoltEditorEngine& engine, QObject* parent = nullptr);
  ~EditorViewState() override;

  NoltEditorEngine& engine() const { return engine_; }

  /// Every field that is a plain value (flags, numbers, texts, ids, URLs as local paths or
  /// addresses, geometry as maps, absent values as null), by field name.
  QVariantMap plainFields() const;

  // --- Drops and the open panels --------------------------------------------------------------
  /// Whether a drop of URLS is taken at all: at least one URL, and every one a local file that
  /// is not a folder. The drop targets ask this before they hand the URLs to the router.
  static bool acceptsDrop(const QList<QUrl>& urls);

  /// The router: hands each URL, in order, to what the kind of file its extension names says
  /// (import_file_kinds.h: a project opens, or asks "Save changes before closing?" when the
  /// timeline has tracks, and ends the walk; subtitles import at 0; a picture becomes an image
  /// overlay at the playhead; anything else is media: at 0 on an empty
  /// timeline, at the playhead when several URLs came, else the "Add Media" choice). A URL that
  /// is not a local file, or is a folder, is skipped with a "⚠️" line. True when URLS was not
  /// empty, whatever became of them. The "Add Media" choice is only flagged here: the window
  /// opens it after the drop has returned.
  bool handleDroppedURLs(const QList<QUrl>& urls);

  /// The engine time a file waiting for the "Add Media" choice is placed at.
  enum class DropTime { masterDuration, currentTime };
  /// Loads the file waiting in pendingDropURL (if any) at the engine's TIME read now, then
  /// forgets it.
  void loadPendingDrop(DropTime time);

  /// What the router hands files to; the engine's own operations unless a test replaces them.
  struct ImportCalls {
    std::function<bool(const QUrl&)> loadProject;
    std::function<void(const QUrl&, const MediaTime&)> importSubtitleFile;
    std::function<void(const QUrl&, const MediaTime&)> addImageOverlay;
    std::function<void(const QUrl&, const MediaTime&)> loadMedia;
  };
  void setImportCalls(ImportCalls calls);

  /// "Import Media": unless a panel is pending or open, flags isImportPanelOpen and, 0.3 s later,
  /// emits importMediaPanelRequested.
  void requestMediaImport();
  /// The project group's Open button: as requestMediaImport, also refused while the engine shows
  /// its own project panel; emits openOrImportPanelRequested.
  void openProjectOrImportMedia();
  /// Whether the project group's Open button takes a click: no panel of the window pending or
  /// open, and none of the engine's. Changes are announced by canOpenProjectOrImportChanged.
  bool canOpenProjectOrImport() const;
  /// The import-media panel ended (ACCEPTED: OK with URLS): clears isImportPanelOpen and routes
  /// every chosen file in one call.
  void handleImportMediaPanelResult(bool accepted, const QList<QUrl>& urls);
  /// The open-or-import panel ended: a chosen project (the first) opens or waits behind the save
  /// prompt and nothing else is used; otherwise subtitles import at 0 and the rest is routed.
  void handleOpenOrImportPanelResult(bool accepted, const QList<QUrl>& urls);

  // --- Alerts --------------------------------------------------------------------------------------
  /// Whether ALERT is up now (its presentation flag; for saveFailed: saveErrorText is set).
  bool isAlertShowing(EditorAlertKind alert) const;
  /// ALERT as the window shows it now (saveFailed with the engine's reason as its message).
  AlertContent alertContent(EditorAlertKind alert) const;
  /// The user chose button BUTTONINDEX of ALERT (in the order the alert gives them): the dialog closes
  /// (its flag goes false) and the button's action runs. Other indexes only close it.
  void answerAlert(EditorAlertKind alert, int buttonIndex);

  /// "Insert": reads gapDurationString (the whole text a C-locale number, finite, above 0 and at
  /// most 86,400 s) and inserts that gap at the playhead; false when the text did not qualify.
  bool insertGapFromField();
  /// Once per window: when the recovery file exists, raises "Unsaved Project Found" and holds
  /// the auto-save until it is answered.
  void checkForRecoveryFile();
  /// Opens the project waiting in pendingProjectURL and forgets it, or shows the open panel when
  /// none waits.
  void openPendingProject();
  /// File > Open Project...: while the timeline has tracks with unsaved changes, first asks "Save
  /// changes before closing?" with no project waiting (its answers then show the open panel as
  /// openPendingProject does, or keep everything); otherwise the engine's open panel at once.
  /// Nothing while that question or the engine's panel is up.
  void requestOpenProject();

  // --- Notifications ---------------------------------------------------------------------------
  /// Answers the six notifications of CENTER for as long as this object lives.
  void observeNotifications(NotificationCenter& center);
  /// "TriggerAIBatch": the storyboard sheet without cues.
  void openStoryboard();
  /// "TriggerAIBatchFromTranscript": the storyboard sheet with the cues of the text lane named by
  /// USERINFO's "layerIndex" (an integer), else empty after a "⚠️" line.
  void openStoryboardFromTranscript(const QVariantMap& userInfo);
  /// Makes the storyboard's director the first time it is asked for (none when no factory is set).
  using DirectorFactory = std::function<std::unique_ptr<QObject>()>;
  void setDirectorFactory(DirectorFactory factory);
  /// The storyboard's director, made by the first storyboard request and kept from then on.
  QObject* aiDirector() const { return aiDirector_.get(); }

  // --- Export and the project group ------------------------------------------------------------
  /// The export range: the selected clip's start and length on the timeline (its source length
  /// divided by its speed), else 0 and the timeline's length.
  void prepareExportRange();
  /// The range, then the export sheet.
  void openExportSheet();
  /// Close Project: asks first.
  void requestCloseProject();
  /// Save Project: writes the project (or asks where); a write that fails shows its reason.
  void saveProject();
  void toggleInspector();

  // --- The window's own handlers ----------------------------------------------------------------
  /// Dragging the resize handle by TRANSLATIONY (up is negative): the timeline grows upward,
  /// held between 100 and 800 px. Nothing while the timeline is empty (there is no handle then).
  void dragTimelineHandle(double translationY);
  /// The drag ended: the next one starts from here.
  void endTimelineHandleDrag();
  /// The banner's "xmark": forgets the composition error (no new rebuild).
  void dismissCompositionError();
  /// The delete command: removes the selected clips, leaving their time as a gap.
  void deleteSelectedClips();
  /// The AI image sheet's insert action: the picture at URL at the playhead read now.
  void insertGeneratedImage(const QUrl& url);
  /// Whether the window shows itself as edited: the engine's unsaved-changes flag.
  bool isDocumentEdited() const;

  // --- Overlay boxes on the canvas (canvas_drags.cpp) -------------------------------------------
  // A drag changes only the drag fields (activeTextDragID, dragStartPos, dragStartSize,
  // tempTextPos, tempBoxSize); its end writes the track once, as one "Update Text" step that also
  // clears the track's position keyframes (so the box stays where it was dropped and one undo
  // brings both back), and restarts the engine's 300 ms debounced rebuild. VIDEO is the fitted
  // video rectangle's size in points; TRANSLATION the pointer's offset since the press.
  /// The centre a box shows when no drag is under way: for an image panned or zoomed by its crop
  /// scale (ISSHAPEBOX false) the stored centre, else the keyframed centre at NOW when there are
  /// position keyframes, else the stored centre.
  static QPointF overlayBasePosition(const EditorTrack& track, const MediaTime& now, bool isShapeBox);
  /// A change of the move drag of TRACK's box whose base centre is BASE: the first change selects
  /// the track; the live centre is clamped to 0...1 on each axis.
  void dragOverlayBoxChanged(const EditorTrack& track, const QPointF& base, const QSizeF& video, const QPointF& translation);
  /// A change of the resize drag: the top-left corner stays, each side at least 0.05.
  void dragResizeHandleChanged(const EditorTrack& track, const QPointF& base, const QSizeF& video, const QPointF& translation);
  /// The end of a move or resize drag of TRACK (as the box knew it): writes the live values when
  /// there are any and the track still exists, then clears the drag fields.
  void endOverlayDrag(const EditorTrack& track);
  /// A layout button of the picker: the grid gives the clips under the playhead "split"; split
  /// goes through the engine's layout edit; full screen and picture-in-picture record
  /// "Apply Layout", write the selected clip and rebuild.
  void applyLayoutOption(LayoutPreference option);

  // --- The canvas editors (canvas_editors.cpp) --------------------------------------------------
  // Pan and scan of the selected video clip: a drag changes only activePanScanDragID, the initial
  // value and tempPanPos or tempPanScale; its end commits to the track taken at the first change.
  /// The pan position shown: tempPanPos while a window drag is under way, else the selected
  /// clip's keyframed position at the playhead ((0, 0) without keyframes or selection).
  QPointF panPosition() const;
  /// The crop scale shown: tempPanScale while a handle drag is under way, else the selected
  /// clip's stored crop scale (1 without a selection).
  double panScale() const;
  /// A change of the window drag over a window that can travel TRAVEL points per axis (fixed for
  /// the drag), TRANSLATION points from the press.
  void dragPanWindowChanged(const QSizeF& travel, const QPointF& translation);
  /// A change of the zoom handle's drag, TRANSLATIONX points from the press.
  void dragPanZoomChanged(double translationX);
  /// The end of either drag: a pan becomes a position keyframe at the playhead ("Add Keyframe")
  /// and flashes the keyframe star for 0.6 s; a zoom that changed the scale is its own step
  /// "Update Crop Scale". Both rebuild; the drag fields are cleared.
  void commitPanScanEdit();
  /// How long the keyframe star shows after a pan was keyed.
  static constexpr std::chrono::milliseconds kKeyframeStarTime{600};

  // Freehand drawing: PICTURE is the fitted video rectangle's size in points.
  /// A change of the draw drag at LOCATION (points from the picture's top-left corner): the first
  /// starts currentStroke with the active tool, colour and width, each further one adds a point;
  /// points are fractions held to 0...1.
  void captureStrokePoint(const QPointF& location, const QSizeF& picture);
  /// The end of the draw drag: hands currentStroke to TRACKID's drawing ("Draw Stroke") and
  /// empties it.
  void commitStroke(const QUuid& trackID);
  /// The stroke colour of TOOL in COLOR: components that are not finite numbers give opaque red;
  /// the marker's opacity is multiplied by 0.55.
  static RGBColor strokeColor(DrawingTool tool, const RGBColor& color);

  // The tracking region box, in fractions of the whole canvas of CANVAS points.
  /// The region shown: tempROI while a drag is under way, else the engine's.
  QRectF shownTrackingRegion() const;
  /// A change of the move drag, TRANSLATION points from the press (the press is a change too).
  void moveTrackingRegion(const QPointF& translation, const QSizeF& canvas);
  /// A change of the resize drag: the origin stays, each side at least 0.01.
  void resizeTrackingRegion(const QPointF& translation, const QSizeF& canvas);
  /// The end of either drag: the engine takes the region (no undo step; an equal value notifies
  /// nothing).
  void commitTrackingRegion();

  // --- The top bar's timecode field (timecode_field_state.cpp) ---------------------------------
  /// The readout's text now: the playhead at the project's frame rate.
  QString timecodeReadout() const;
  /// The pointer entered (HOVERING) or left the readout.
  void timecodeHoverChanged(bool hovering);
  /// A click on the readout: with tracks, edits READOUT.
  void beginTimecodeEdit(const QString& readout);
  /// A drag on the readout moved TRANSLATIONX points from its press: with tracks, the playhead
  /// follows at 0.1 s a point from where the drag began, between 0 and the timeline's end.
  void scrubTimecode(double translationX);
  /// The drag ended: the next one starts from the playhead then.
  void endTimecodeScrub();
  /// Return in the field: seeks to what the typed text means (nothing when it means nothing),
  /// then the readout returns.
  void commitTimecodeInput();
  /// Escape in the field: the readout returns, nothing is sought.
  void cancelTimecodeEdit();
  /// Moves the playhead to SECONDS (timescale 600) with a latest-wins seek of the player; DONE
  /// runs once the picture shows it or a newer target.
  void seekToSeconds(double seconds, std::function<void()> done = {});

  // --- The top bar's create and effects groups (tool_group_actions.cpp) ------------------------
  // Each reads the playhead when it is called (the click) and leaves the flags as the control
  // does; the rules of what is available are in tool_group_rules.h.
  /// "Add Text": "New Title" at the playhead on a new lane, selected.
  void addTextAtPlayhead();
  /// The snapshot of the frame at the playhead, saved where the save panel says.
  void takeSnapshotAtPlayhead();
  /// A shape of KIND at the playhead; closes the shape picker.
  void addShapeAtPlayhead(ShapeType kind);
  /// Leaves draw mode, or enters it on the first drawing track in the list (selected), else on a
  /// new drawing layer at the playhead. Nothing on an empty timeline. Draw mode also ends by
  /// itself when the timeline becomes empty.
  void toggleDrawMode();
  /// "Update AI Masking": flips the selected clip's automatic masking in place and rebuilds.
  void toggleAutoMasking();
  /// Flips the engine's tracking mode; switching it on puts the region back in the middle.
  void toggleTrackingMode();
  /// "Toggle Mute" of the selected clip.
  void toggleMuteSelected();
  /// "Toggle Aspect Ratio".
  void swapAspectRatio();
  /// KIND of SECONDS from the selected clip into the clip that follows it, if one does; true
  /// when one was applied.
  bool applyTransitionToFollowingClip(TransitionKind kind, double seconds);
  /// The transition popover's duration buttons: as above, then the popover closes.
  void applyTransitionAndClose(TransitionKind kind, double seconds);
  /// The style list's rows: "Change Style" of the selected clip to STYLE, then the list closes.
  void applyListedStyle(TrackStyle style);
  /// The Page Flip card: TRANSITION from CLIP (as the card knew it) into the next image clip of
  /// its lane, or between every two image clips of the lane when WHOLELANE.
  void applyPageFlip(ImageTransition transition, const EditorTrack& clip, bool wholeLane);

  // --- The inspector's analysis cards (analysis_actions.cpp) -----------------------------------
  // Each long action raises its busy flag, awaits its service (which works off the main thread)
  // and clears the flag however the call ends; DONE runs after that. A result that arrives after
  // this object is gone touches nothing. While a flag is up, a second start of the same action
  // does nothing (its button is disabled).
  /// The Object Tracking card came on screen: the analysis length becomes what is left of the clip
  /// under the playhead (5 s without one), at most 60 s, the end of the card's slider.
  void clampTrackingDurationToAvailable();
  /// The end of the tracking card's slider: the available time, at most 60 s.
  double trackingDurationSliderEnd() const;
  /// "Motion Track (Beta)": isTracking until the engine's motion tracking returns.
  void startMotionTracking(std::function<void()> done = {});
  /// "Generate Captions": isGeneratingCaptions until the engine's captions of TRACKID (kept even
  /// when the selection changes meanwhile) in captionLanguage as it is now have returned.
  void generateCaptions(const QUuid& trackID, std::function<void()> done = {});
  /// "Generate Voice": TRACK's text as it is now spoken at ttsRate and ttsPitch in ttsLanguage by
  /// the speech service, the file imported as a clip at TRACK's start as it is now, on a new lane;
  /// isGeneratingSpeech meanwhile. Nothing for a track without text. A failure is the line
  /// "⚠️ TTS Error: <why>" and adds nothing.
  void generateVoice(const EditorTrack& track, std::function<void()> done = {});
  /// "AI Generated Image": posts TriggerAIImage (no user info).
  void requestAIImage();
  /// "AI Story to Images": posts TriggerAIBatchFromTranscript with TRACK's lane as "layerIndex"
  /// (an integer); nothing for a track without text.
  void requestAIStoryImages(const EditorTrack& track);
  /// The speech service generateVoice uses; TTSService::shared() unless set.
  void setSpeechService(std::shared_ptr<TTSService> service);
  /// The centre the AI Image card posts to; NotificationCenter::instance() unless set.
  void setPostingCenter(NotificationCenter* center);
  /// Whether the window presents the AI image sheet that "AI Generated Image" opens. Until it
  /// does, the AI Image card's button is shown unavailable.
  bool aiImageSheetPresented() const { return aiImageSheetPresented_; }
  void setAIImageSheetPresented(bool presented);
  /// Whether the window presents the storyboard sheet that "AI Story to Images" opens. Until it
  /// does, the AI Image card's button is shown unavailable.
  bool aiStorySheetPresented() const { return aiStorySheetPresented_; }
  void setAIStorySheetPresented(bool presented);

  // --- Fields (getters) ------------------------------------------------------------------------
  bool showingAboutSheet() const { return showingAboutSheet_; }
  bool showingRecoveryAlert() const { return showingRecoveryAlert_; }
  bool isInspectorVisible() const { return isInspectorVisible_; }
  bool isGeneratingCaptions() const { return isGeneratingCaptions_; }
  bool isGeneratingSpeech() const { return isGeneratingSpeech_; }
  float ttsRate() const { return ttsRate_; }
  float ttsPitch() const { return ttsPitch_; }
  const QString& ttsLanguage() const { return ttsLanguage_; }
  const QString& captionLanguage() const { return captionLanguage_; }
  bool isTracking() const { return isTracking_; }
  double batchShiftSeconds() const { return batchShiftSeconds_; }
  bool batchShiftRipple() const { return batchShiftRipple_; }
  bool showingDropOptions() const { return showingDropOptions_; }
  const std::optional<QUrl>& pendingDropURL() const { return pendingDropURL_; }
  bool showingExportSheet() const { return showingExportSheet_; }
  bool showingGapAlert() const { return showingGapAlert_; }
  const QString& gapDurationString() const { return gapDurationString_; }
  bool showingStylePopover() const { return showingStylePopover_; }
  bool showingCloseConfirmation() const { return showingCloseConfirmation_; }
  bool showingTransitionPopover() const { return showingTransitionPopover_; }
  bool showingMediaOverflow() const { return showingMediaOverflow_; }
  bool showingEffectsOverflow() const { return showingEffectsOverflow_; }
  bool showingCompactOverflow() const { return showingCompactOverflow_; }
  bool showingShapePicker() const { return showingShapePicker_; }
  bool showingAIImageSheet() const { return showingAIImageSheet_; }
  const std::optional<AIBatchPayload>& aiBatchPayload() const { return aiBatchPayload_; }
  bool showingCreateShortSheet() const { return showingCreateShortSheet_; }
  bool isDrawMode() const { return isDrawMode_; }
  DrawingTool activeDrawTool() const { return activeDrawTool_; }
  const RGBColor& activeDrawColor() const { return activeDrawColor_; }
  double activeDrawLineWidth() const { return activeDrawLineWidth_; }
  const std::optional<DrawingStroke>& currentStroke() const { return currentStroke_; }
  const std::optional<QUuid>& activeDrawingTrackID() const { return activeDrawingTrackID_; }
  double timelineHeight() const { return timelineHeight_; }
  double dragStartHeight() const { return dragStartHeight_; }
  bool isEditingTimecode() const { return isEditingTimecode_; }
  const QString& timecodeInput() const { return timecodeInput_; }
  bool isHoveringTimecode() const { return isHoveringTimecode_; }
  const std::optional<double>& timecodeScrubBase() const { return timecodeScrubBase_; }
  const std::optional<double>& dragInitialShift() const { return dragInitialShift_; }
  const std::optional<QUuid>& activeTextDragID() const { return activeTextDragID_; }
  const std::optional<QPointF>& dragStartPos() const { return dragStartPos_; }
  const std::optional<QSizeF>& dragStartSize() const { return dragStartSize_; }
  const std::optional<QPointF>& tempTextPos() const { return tempTextPos_; }
  const std::optional<QSizeF>& tempBoxSize() const { return tempBoxSize_; }
  const std::optional<QUuid>& activePanScanDragID() const { return activePanScanDragID_; }
  const std::optional<float>& dragInitialPanScale() const { return dragInitialPanScale_; }
  const std::optional<QPointF>& dragInitialPanPos() const { return dragInitialPanPos_; }
  const std::optional<float>& tempPanScale() const { return tempPanScale_; }
  const std::optional<QPointF>& tempPanPos() const { return tempPanPos_; }
  const std::optional<QRectF>& tempROI() const { return tempROI_; }
  bool isDraggingROI() const { return isDraggingROI_; }
  bool keyframeIndicatorVisible() const { return keyframeIndicatorVisible_; }
  double exportStart() const { return exportStart_; }
  double exportDuration() const { return exportDuration_; }
  bool showingProjectSwitchAlert() const { return showingProjectSwitchAlert_; }
  const std::optional<QUrl>& pendingProjectURL() const { return pendingProjectURL_; }
  bool isImportPanelOpen() const { return isImportPanelOpen_; }
  /// The reason a save the user asked for failed (shown as "saveFailed"); none otherwise.
  const std::optional<QString>& saveErrorText() const { return saveErrorText_; }

  // --- Fields (setters; equal values are stored silently) ----------------------------------------
  void setShowingAboutSheet(bool v);
  void setShowingRecoveryAlert(bool v);
  void setIsInspectorVisible(bool v);
  void setIsGeneratingCaptions(bool v);
  void setIsGeneratingSpeech(bool v);
  void setTtsRate(float v);
  void setTtsPitch(float v);
  void setTtsLanguage(const QString& v);
  void setCaptionLanguage(const QString& v);
  void setIsTracking(bool v);
  void setBatchShiftSeconds(double v);
  void setBatchShiftRipple(bool v);
  void setShowingDropOptions(bool v);
  void setPendingDropURL(const std::optional<QUrl>& v);
  void setShowingExportSheet(bool v);
  void setShowingGapAlert(bool v);
  void setGapDurationString(const QString& v);
  void setShowingStylePopover(bool v);
  void setShowingCloseConfirmation(bool v);
  void setShowingTransitionPopover(bool v);
  void setShowingMediaOverflow(bool v);
  void setShowingEffectsOverflow(bool v);
  void setShowingCompactOverflow(bool v);
  void setShowingShapePicker(bool v);
  void setShowingAIImageSheet(bool v);
  void setAiBatchPayload(const std::optional<AIBatchPayload>& v);
  void setShowingCreateShortSheet(bool v);
  void setIsDrawMode(bool v);
  void setActiveDrawTool(DrawingTool v);
  void setActiveDrawColor(const RGBColor& v);
  void setActiveDrawLineWidth(double v);
  void setCurrentStroke(const std::optional<DrawingStroke>& v);
  void setActiveDrawingTrackID(const std::optional<QUuid>& v);
  void setTimelineHeight(double v);
  void setDragStartHeight(double v);
  void setIsEditingTimecode(bool v);
  void setTimecodeInput(const QString& v);
  void setIsHoveringTimecode(bool v);
  void setTimecodeScrubBase(const std::optional<double>& v);
  void setDragInitialShift(const std::optional<double>& v);
  void setActiveTextDragID(const std::optional<QUuid>& v);
  void setDragStartPos(const std::optional<QPointF>& v);
  void setDragStartSize(const std::optional<QSizeF>& v);
  void setTempTextPos(const std::optional<QPointF>& v);
  void setTempBoxSize(const std::optional<QSizeF>& v);
  void setActivePanScanDragID(const std::optional<QUuid>& v);
  void setDragInitialPanScale(const std::optional<float>& v);
  void setDragInitialPanPos(const std::optional<QPointF>& v);
  void setTempPanScale(const std::optional<float>& v);
  void setTempPanPos(const std::optional<QPointF>& v);
  void setTempROI(const std::optional<QRectF>& v);
  void setIsDraggingROI(bool v);
  void setKeyframeIndicatorVisible(bool v);
  void setExportStart(double v);
  void setExportDuration(double v);
  void setShowingProjectSwitchAlert(bool v);
  void setPendingProjectURL(const std::optional<QUrl>& v);
  void setIsImportPanelOpen(bool v);
 void setSaveErrorText(const std::optional<QString>& v);

 signals:
  /// The window opens its import-media panel now (non-native, with open()).
  void importMediaPanelRequested();
  /// The window opens its open-or-import panel now.
  void openOrImportPanelRequested();
  /// The engine's unsaved-changes flag changed: the editor window (whatever window is active)
  /// takes EDITED as its edited mark.
  void documentEditedChanged(bool edited);
  void aiDirectorChanged();
  void canOpenProjectOrImportChanged();
  void saveErrorTextChanged();
  void showingAboutSheetChanged();
  void showingRecoveryAlertChanged();
  void isInspectorVisibleChanged();
  void isGeneratingCaptionsChanged();
  void isGeneratingSpeechChanged();
  void ttsRateChanged();
  void ttsPitchChanged();
  void ttsLanguageChanged();
  void captionLanguageChanged();
  void isTrackingChanged();
  void batchShiftSecondsChanged();
  void batchShiftRippleChanged();
  void showingDropOptionsChanged();
  void pendingDropURLChanged();
  void showingExportSheetChanged();
  void showingGapAlertChanged();
  void gapDurationStringChanged();
  void showingStylePopoverChanged();
  void showingCloseConfirmationChanged();
  void showingTransitionPopoverChanged();
  void showingMediaOverflowChanged();
  void showingEffectsOverflowChanged();
  void showingCompactOverflowChanged();
  void showingShapePickerChanged();
  void showingAIImageSheetChanged();
  void aiBatchPayloadChanged();
  void showingCreateShortSheetChanged();
  void isDrawModeChanged();
  void activeDrawToolChanged();
  void activeDrawColorChanged();
  void activeDrawLineWidthChanged();
  void currentStrokeChanged();
  void activeDrawingTrackIDChanged();
  void timelineHeightChanged();
  void dragStartHeightChanged();
  void isEditingTimecodeChanged();
  void timecodeInputChanged();
  void isHoveringTimecodeChanged();
  void timecodeScrubBaseChanged();
  void dragInitialShiftChanged();
  void activeTextDragIDChanged();
  void dragStartPosChanged();
  void dragStartSizeChanged();
  void tempTextPosChanged();
  void tempBoxSizeChanged();
  void activePanScanDragIDChanged();
  void dragInitialPanScaleChanged();
  void dragInitialPanPosChanged();
  void tempPanScaleChanged();
  void tempPanPosChanged();
  void tempROIChanged();
  void isDraggingROIChanged();
  void keyframeIndicatorVisibleChanged();
  void exportStartChanged();
  void exportDurationChanged();
  void showingProjectSwitchAlertChanged();
  void pendingProjectURLChanged();
  void isImportPanelOpenChanged();
  void aiImageSheetPresentedChanged();
  void aiStorySheetPresentedChanged();

 private:
  template <class T, class Signal>
  void store(T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(this->*signal)();
  }

  /// Runs BODY after DELAY on the clock, unless this object is gone by then.
  void later(std::chrono::milliseconds delay, std::function<void()> body);
  /// The project-switch prompt's way on once the old project is gone: opens the waiting one 0.5 s
  /// later.
  void continueProjectSwitch();
  void answerRecovery(bool recover);
  /// Enters a tracking region drag unless one is under way; the region it began with.
  QRectF trackingRegionDragStart();
  void ensureDirector();
  bool routeProject(const QUrl& url);

  NoltEditorEngine& engine_;
  std::shared_ptr<Clock> clock_;
  ImportCalls calls_;
  DirectorFactory directorFactory_;
  std::unique_ptr<QObject> aiDirector_;
  std::optional<QString> saveErrorText_;
  bool recoveryChecked_ = false;
  bool holdingAutoSave_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t keyframeStarTimer_ = 0;  // the one pending hide of the keyframe star
  std::shared_ptr<TTSService> speechService_;
  NotificationCenter* postingCenter_ = nullptr;
  bool aiImageSheetPresented_ = false;
  bool aiStorySheetPresented_ = false;

  // Fields, in the order the window declares them.
  bool showingAboutSheet_ = false;
  bool showingRecoveryAlert_ = false;
  bool isInspectorVisible_ = false;
  bool isGeneratingCaptions_ = false;
  bool isGeneratingSpeech_ = false;
  float ttsRate_ = 0.5f;
  float ttsPitch_ = 1.0f;
  QString ttsLanguage_ = QStringLiteral("en-US");
  QString captionLanguage_ = QStringLiteral("en-US");
  bool isTracking_ = false;
  double batchShiftSeconds_ = 0;
  bool batchShiftRipple_ = false;
  bool showingDropOptions_ = false;
  std::optional<QUrl> pendingDropURL_;
  bool showingExportSheet_ = false;
  bool showingGapAlert_ = false;
  QString gapDurationString_ = QStringLiteral("2.0");
  bool showingStylePopover_ = false;
  bool showingCloseConfirmation_ = false;
  bool showingTransitionPopover_ = false;
  bool showingMediaOverflow_ = false;
  bool showingEffectsOverflow_ = false;
  bool showingCompactOverflow_ = false;
  bool showingShapePicker_ = false;
  bool showingAIImageSheet_ = false;
  std::optional<AIBatchPayload> aiBatchPayload_;
  bool showingCreateShortSheet_ = false;
  bool isDrawMode_ = false;
  DrawingTool activeDrawTool_ = DrawingTool::pen;
  RGBColor activeDrawColor_ = kDefaultDrawColor;
  double activeDrawLineWidth_ = 4.0;
  std::optional<DrawingStroke> currentStroke_;
  std::optional<QUuid> activeDrawingTrackID_;
  double timelineHeight_ = kDefaultTimelineHeight;
  double dragStartHeight_ = kDefaultTimelineHeight;
  bool isEditingTimecode_ = false;
  QString timecodeInput_;
  bool isHoveringTimecode_ = false;
  std::optional<double> timecodeScrubBase_;
  std::optional<double> dragInitialShift_;
  std::optional<QUuid> activeTextDragID_;
  std::optional<QPointF> dragStartPos_;
  std::optional<QSizeF> dragStartSize_;
  std::optional<QPointF> tempTextPos_;
  std::optional<QSizeF> tempBoxSize_;
  std::optional<QUuid> activePanScanDragID_;
  std::optional<float> dragInitialPanScale_;
  std::optional<QPointF> dragInitialPanPos_;
  std::optional<float> tempPanScale_;
  std::optional<QPointF> tempPanPos_;
  std::optional<QRectF> tempROI_;
  bool isDraggingROI_ = false;
  bool keyframeIndicatorVisible_ = false;
  double exportStart_ = 0;
  double exportDuration_ = 0;
  bool showingProjectSwitchAlert_ = false;
  std::optional<QUrl> pendingProjectURL_;
  bool isImportPanelOpen_ = false;
};

}  // namespace tovalen
