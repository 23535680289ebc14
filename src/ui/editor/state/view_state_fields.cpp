// The fields of EditorViewState: setters and the plain view of them.
#include "ui/editor/state/editor_view_state.h"

#include "model/json_coding.h"

#include <QVariantList>

namespace tovalen {

namespace {

QVariant urlValue(const std::optional<QUrl>& url) {
  if (!url) return {};
  return url->isLocalFile() ? url->toLocalFile() : url->toString();
}
// Both arms are spelled as QVariant because the conditional operator needs one common type.
QVariant uuidValue(const std::optional<QUuid>& id) { return id ? QVariant(uuidText(*id)) : QVariant(); }
// Serves optional floats and doubles alike by widening to double, so a reader meets one number
// type. The test is for presence, not for the number: an optional holding 0 gives 0.0, and just an
// empty one gives the invalid value.
template <class T>
QVariant optionalNumber(const std::optional<T>& v) { return v ? QVariant(double(*v)) : QVariant(); }
// A point at the origin is still a point and gives a map with x 0 and y 0; an empty optional is
// what gives no map.
QVariant pointValue(const std::optional<QPointF>& p) {
  if (!p) return {};
  return QVariantMap{{QStringLiteral("x"), p->x()}, {QStringLiteral("y"), p->y()}};
}
// The sides are copied as they stand, without a check for zero or negative lengths.
QVariant sizeValue(const std::optional<QSizeF>& s) {
  if (!s) return {};
  return QVariantMap{{QStringLiteral("width"), s->width()}, {QStringLiteral("height"), s->height()}};
}
// Written as a corner plus a size, not as two corners. A rectangle from (10, 20) to (40, 60) gives
// x 10, y 20, width 30 and height 40.
QVariant rectValue(const std::optional<QRectF>& r) {
  if (!r) return {};
  return QVariantMap{{QStringLiteral("x"), r->x()}, {QStringLiteral("y"), r->y()}, {QStringLiteral("width"), r->width()},
                     {QStringLiteral("height"), r->height()}};
}
// A colour is not optional here, so the result is a map every time. The four components are passed
// on in the units RGBColor holds, with no scaling or rounding.
QVariant colorValue(const RGBColor& c) {
  return QVariantMap{{QStringLiteral("r"), c.r}, {QStringLiteral("g"), c.g}, {QStringLiteral("b"), c.b}, {QStringLiteral("a"), c.a}};
}
QVariant strokeValue(const std::optional<DrawingStroke>& s) {
  if (!s) return {};
  // The points entry is the number of points, not their positions, so a stroke of 120 points shows
  // as 120. This keeps the view small while a stroke grows, but the stroke can't be rebuilt from
  // it, and a point moved in place leaves the count unchanged.
  return QVariantMap{{QStringLiteral("id"), uuidText(s->id)}, {QStringLiteral("tool"), rawValue(s->tool)},
                     {QStringLiteral("points"), static_cast<int>(s->points.size())}};
}
// Nests three levels: the payload's map, its list of cues and one map for each cue. No payload
// gives the invalid value, while a payload without cues gives a map whose cues list is empty, so a
// reader can tell the two apart.
QVariant payloadValue(const std::optional<AIBatchPayload>& p) {
  if (!p) return {};
  QVariantList cues;
  // Cues keep the payload's order; they are neither sorted by time nor checked for overlap.
  for (const SubtitleCue& c : p->cues) {
    cues.append(QVariantMap{{QStringLiteral("text"), c.text}, {QStringLiteral("startTime"), c.startTime},
                            {QStringLiteral("endTime"), c.endTime}});
  }
  // The layer index has its own "unset" inside a payload that is set, and its key stays in the map
  // either way. Index 0 is kept as 0, since the optional is tested and not the number. The cast
  // picks one fixed integer type for QVariant whatever integer type the payload uses.
  return QVariantMap{{QStringLiteral("id"), uuidText(p->id)},
                     {QStringLiteral("cues"), cues},
                     {QStringLiteral("sourceLayerIndex"),
                      p->sourceLayerIndex ? QVariant(static_cast<qlonglong>(*p->sourceLayerIndex)) : QVariant()}};
}

}  // namespace

// The setters from here to setSaveErrorText share one shape: the field, the new value and the
// field's own signal go to store(). Keep the three names in step, because a signal with the same
// signature from another field would still compile and would tell the wrong listeners. No setter
// body checks a range or writes a second field, so fields that belong together need a call each.
void EditorViewState::setShowingAboutSheet(bool v) { store(showingAboutSheet_, v, &EditorViewState::showingAboutSheetChanged); }
void EditorViewState::setShowingRecoveryAlert(bool v) { store(showingRecoveryAlert_, v, &EditorViewState::showingRecoveryAlertChanged); }
void EditorViewState::setIsInspectorVisible(bool v) { store(isInspectorVisible_, v, &EditorViewState::isInspectorVisibleChanged); }
void EditorViewState::setIsGeneratingCaptions(bool v) { store(isGeneratingCaptions_, v, &EditorViewState::isGeneratingCaptionsChanged); }
void EditorViewState::setIsGeneratingSpeech(bool v) { store(isGeneratingSpeech_, v, &EditorViewState::isGeneratingSpeechChanged); }
// Rate and pitch are held as float, unlike the double fields below, and plainFields() widens them
// when it reports them.
void EditorViewState::setTtsRate(float v) { store(ttsRate_, v, &EditorViewState::ttsRateChanged); }
void EditorViewState::setTtsPitch(float v) { store(ttsPitch_, v, &EditorViewState::ttsPitchChanged); }
void EditorViewState::setTtsLanguage(const QString& v) { store(ttsLanguage_, v, &EditorViewState::ttsLanguageChanged); }
void EditorViewState::setCaptionLanguage(const QString& v) { store(captionLanguage_, v, &EditorViewState::captionLanguageChanged); }
void EditorViewState::setIsTracking(bool v) { store(isTracking_, v, &EditorViewState::isTrackingChanged); }
// The shift is taken as given, with no limit or rounding in this setter. Whether it ripples is a
// separate flag with its own signal.
void EditorViewState::setBatchShiftSeconds(double v) { store(batchShiftSeconds_, v, &EditorViewState::batchShiftSecondsChanged); }
void EditorViewState::setBatchShiftRipple(bool v) { store(batchShiftRipple_, v, &EditorViewState::batchShiftRippleChanged); }
void EditorViewState::setShowingDropOptions(bool v) { store(showingDropOptions_, v, &EditorViewState::showingDropOptionsChanged); }
// Passing nullopt clears the URL. This call does not touch showingDropOptions_, so a caller that
// wants the options shown or hidden as well has to set that flag too.
void EditorViewState::setPendingDropURL(const std::optional<QUrl>& v) { store(pendingDropURL_, v, &EditorViewState::pendingDropURLChanged); }
void EditorViewState::setShowingExportSheet(bool v) { store(showingExportSheet_, v, &EditorViewState::showingExportSheetChanged); }
void EditorViewState::setShowingGapAlert(bool v) { store(showingGapAlert_, v, &EditorViewState::showingGapAlertChanged); }
// Holds the text as typed, not a number. It is not parsed here, so text that is no valid duration
// can be stored.
void EditorViewState::setGapDurationString(const QString& v) { store(gapDurationString_, v, &EditorViewState::gapDurationStringChanged); }
void EditorViewState::setShowingStylePopover(bool v) { store(showingStylePopover_, v, &EditorViewState::showingStylePopoverChanged); }
void EditorViewState::setShowingCloseConfirmation(bool v) { store(showingCloseConfirmation_, v, &EditorViewState::showingCloseConfirmationChanged); }
// The popover and overflow flags are independent fields, and setting one here does not lower
// another.
void EditorViewState::setShowingTransitionPopover(bool v) { store(showingTransitionPopover_, v, &EditorViewState::showingTransitionPopoverChanged); }
void EditorViewState::setShowingMediaOverflow(bool v) { store(showingMediaOverflow_, v, &EditorViewState::showingMediaOverflowChanged); }
void EditorViewState::setShowingEffectsOverflow(bool v) { store(showingEffectsOverflow_, v, &EditorViewState::showingEffectsOverflowChanged); }
void EditorViewState::setShowingCompactOverflow(bool v) { store(showingCompactOverflow_, v, &EditorViewState::showingCompactOverflowChanged); }
void EditorViewState::setShowingShapePicker(bool v) { store(showingShapePicker_, v, &EditorViewState::showingShapePickerChanged); }
void EditorViewState::setShowingAIImageSheet(bool v) { store(showingAIImageSheet_, v, &EditorViewState::showingAIImageSheetChanged); }
// The payload is replaced as a whole; there is no setter here for a single cue. Passing nullopt
// takes it away.
void EditorViewState::setAiBatchPayload(const std::optional<AIBatchPayload>& v) { store(aiBatchPayload_, v, &EditorViewState::aiBatchPayloadChanged); }
void EditorViewState::setShowingCreateShortSheet(bool v) { store(showingCreateShortSheet_, v, &EditorViewState::showingCreateShortSheetChanged); }
// This line changes the mode alone. The stroke in progress and the drawing track's id have their
// own setters below and are not reset by it.
void EditorViewState::setIsDrawMode(bool v) { store(isDrawMode_, v, &EditorViewState::isDrawModeChanged); }
void EditorViewState::setActiveDrawTool(DrawingTool v) { store(activeDrawTool_, v, &EditorViewState::activeDrawToolChanged); }
void EditorViewState::setActiveDrawColor(const RGBColor& v) { store(activeDrawColor_, v, &EditorViewState::activeDrawColorChanged); }
void EditorViewState::setActiveDrawLineWidth(double v) { store(activeDrawLineWidth_, v, &EditorViewState::activeDrawLineWidthChanged); }
// Takes a whole stroke, so adding a point means passing the longer stroke again. Passing nullopt
// says that no stroke is in progress.
void EditorViewState::setCurrentStroke(const std::optional<DrawingStroke>& v) { store(currentStroke_, v, &EditorViewState::currentStrokeChanged); }
void EditorViewState::setActiveDrawingTrackID(const std::optional<QUuid>& v) { store(activeDrawingTrackID_, v, &EditorViewState::activeDrawingTrackIDChanged); }
// The height is not clamped here, so a caller that drags the divider has to keep it within its own
// limits.
void EditorViewState::setTimelineHeight(double v) { store(timelineHeight_, v, &EditorViewState::timelineHeightChanged); }
void EditorViewState::setDragStartHeight(double v) { store(dragStartHeight_, v, &EditorViewState::dragStartHeightChanged); }
// TimecodeField listens to this field's signal and shows or hides its line editor in answer. On
// opening, it also writes the current readout into timecodeInput_, so input set before the edit
// begins is replaced.
void EditorViewState::setIsEditingTimecode(bool v) { store(isEditingTimecode_, v, &EditorViewState::isEditingTimecodeChanged); }
// Also serves as the slot for the line editor's textEdited signal, so this field follows the
// user's typing. It stores text alone; reading it as a time happens elsewhere.
void EditorViewState::setTimecodeInput(const QString& v) { store(timecodeInput_, v, &EditorViewState::timecodeInputChanged); }
// The signal makes TimecodeField choose its cursor again and repaint, since its text colour
// depends on hovering.
void EditorViewState::setIsHoveringTimecode(bool v) { store(isHoveringTimecode_, v, &EditorViewState::isHoveringTimecodeChanged); }
// An optional is used because 0 is a valid base; nullopt, not 0, means that there is none.
void EditorViewState::setTimecodeScrubBase(const std::optional<double>& v) { store(timecodeScrubBase_, v, &EditorViewState::timecodeScrubBaseChanged); }
void EditorViewState::setDragInitialShift(const std::optional<double>& v) { store(dragInitialShift_, v, &EditorViewState::dragInitialShiftChanged); }
void EditorViewState::setActiveTextDragID(const std::optional<QUuid>& v) { store(activeTextDragID_, v, &EditorViewState::activeTextDragIDChanged); }
// Start and temporary values are separate optionals, each with its own setter. Clearing the
// dragged item's id therefore does not clear them in these bodies, and code that ends a drag has
// to reset the ones it set.
void EditorViewState::setDragStartPos(const std::optional<QPointF>& v) { store(dragStartPos_, v, &EditorViewState::dragStartPosChanged); }
void EditorViewState::setDragStartSize(const std::optional<QSizeF>& v) { store(dragStartSize_, v, &EditorViewState::dragStartSizeChanged); }
void EditorViewState::setTempTextPos(const std::optional<QPointF>& v) { store(tempTextPos_, v, &EditorViewState::tempTextPosChanged); }
void EditorViewState::setTempBoxSize(const std::optional<QSizeF>& v) { store(tempBoxSize_, v, &EditorViewState::tempBoxSizeChanged); }
void EditorViewState::setActivePanScanDragID(const std::optional<QUuid>& v) { store(activePanScanDragID_, v, &EditorViewState::activePanScanDragIDChanged); }
// The pan scales are optional floats while the positions are optional points, so plainFields()
// sends them through different helpers.
void EditorViewState::setDragInitialPanScale(const std::optional<float>& v) { store(dragInitialPanScale_, v, &EditorViewState::dragInitialPanScaleChanged); }
void EditorViewState::setDragInitialPanPos(const std::optional<QPointF>& v) { store(dragInitialPanPos_, v, &EditorViewState::dragInitialPanPosChanged); }
void EditorViewState::setTempPanScale(const std::optional<float>& v) { store(tempPanScale_, v, &EditorViewState::tempPanScaleChanged); }
void EditorViewState::setTempPanPos(const std::optional<QPointF>& v) { store(tempPanPos_, v, &EditorViewState::tempPanPosChanged); }
// The rectangle and the dragging flag are set apart, so a rectangle can remain after dragging has
// ended.
void EditorViewState::setTempROI(const std::optional<QRectF>& v) { store(tempROI_, v, &EditorViewState::tempROIChanged); }
void EditorViewState::setIsDraggingROI(bool v) { store(isDraggingROI_, v, &EditorViewState::isDraggingROIChanged); }
void EditorViewState::setKeyframeIndicatorVisible(bool v) { store(keyframeIndicatorVisible_, v, &EditorViewState::keyframeIndicatorVisibleChanged); }
// Start and duration are stored separately and are not checked against each other or against the
// timeline's length.
void EditorViewState::setExportStart(double v) { store(exportStart_, v, &EditorViewState::exportStartChanged); }
void EditorViewState::setExportDuration(double v) { store(exportDuration_, v, &EditorViewState::exportDurationChanged); }
void EditorViewState::setShowingProjectSwitchAlert(bool v) { store(showingProjectSwitchAlert_, v, &EditorViewState::showingProjectSwitchAlertChanged); }
void EditorViewState::setPendingProjectURL(const std::optional<QUrl>& v) { store(pendingProjectURL_, v, &EditorViewState::pendingProjectURLChanged); }
void EditorViewState::setIsImportPanelOpen(bool v) { store(isImportPanelOpen_, v, &EditorViewState::isImportPanelOpenChanged); }
// The optional separates "no error" from an error whose text is empty: the second still counts as
// set, and plainFields() reports it as a string.
void EditorViewState::setSaveErrorText(const std::optional<QString>& v) {
  store(saveErrorText_, v, &EditorViewState::saveErrorTextChanged);
}

// Copies the fields into a map of simple values that a reader can use without knowing the editor's
// types. The result is a snapshot and does not follow later changes. An unset optional keeps its
// key with an invalid QVariant, so readers should look at the value and not at whether the key
// exists. A new field needs its own line here to show up.
QVariantMap EditorViewState::plainFields() const {
  QVariantMap fields;
  fields.insert(QStringLiteral("saveErrorText"), saveErrorText_ ? QVariant(*saveErrorText_) : QVariant());
  fields.insert(QStringLiteral("showingAboutSheet"), QVariant(showingAboutSheet_));
  fields.insert(QStringLiteral("showingRecoveryAlert"), QVariant(showingRecoveryAlert_));
  fields.insert(QStringLiteral("isInspectorVisible"), QVariant(isInspectorVisible_));
  fields.insert(QStringLiteral("isGeneratingCaptions"), QVariant(isGeneratingCaptions_));
  fields.insert(QStringLiteral("isGeneratingSpeech"), QVariant(isGeneratingSpeech_));
  // The explicit double makes the variant hold a double rather than a float. Widening does not
  // restore digits, so a float set from 0.1 reads as about 0.100000001.
  fields.insert(QStringLiteral("ttsRate"), QVariant(double(ttsRate_)));
  fields.insert(QStringLiteral("ttsPitch"), QVariant(double(ttsPitch_)));
  fields.insert(QStringLiteral("ttsLanguage"), QVariant(ttsLanguage_));
  fields.insert(QStringLiteral("captionLanguage"), QVariant(captionLanguage_));
  fields.insert(QStringLiteral("isTracking"), QVariant(isTracking_));
  fields.insert(QStringLiteral("batchShiftSeconds"), QVariant(batchShiftSeconds_));
  fields.insert(QStringLiteral("batchShiftRipple"), QVariant(batchShiftRipple_));
  fields.insert(QStringLiteral("showingDropOptions"), QVariant(showingDropOptions_));
  // A dropped local file shows as a path, so compare it with a path and not with a file URL.
  fields.insert(QStringLiteral("pendingDropURL"), urlValue(pendingDropURL_));
  fields.insert(QStringLiteral("showingExportSheet"), QVariant(showingExportSheet_));
  fields.insert(QStringLiteral("showingGapAlert"), QVariant(showingGapAlert_));
  fields.insert(QStringLiteral("gapDurationString"), QVariant(gapDurationString_));
  fields.insert(QStringLiteral("showingStylePopover"), QVariant(showingStylePopover_));
  fields.insert(QStringLiteral("showingCloseConfirmation"), QVariant(showingCloseConfirmation_));
  fields.insert(QStringLiteral("showingTransitionPopover"), QVariant(showingTransitionPopover_));
  fields.insert(QStringLiteral("showingMediaOverflow"), QVariant(showingMediaOverflow_));
  fields.insert(QStringLiteral("showingEffectsOverflow"), QVariant(showingEffectsOverflow_));
  fields.insert(QStringLiteral("showingCompactOverflow"), QVariant(showingCompactOverflow_));
  fields.insert(QStringLiteral("showingShapePicker"), QVariant(showingShapePicker_));
  fields.insert(QStringLiteral("showingAIImageSheet"), QVariant(showingAIImageSheet_));
  // The one entry with nested lists; its cost grows with the number of cues at each call.
  fields.insert(QStringLiteral("aiBatchPayload"), payloadValue(aiBatchPayload_));
  fields.insert(QStringLiteral("showingCreateShortSheet"), QVariant(showingCreateShortSheet_));
  fields.insert(QStringLiteral("isDrawMode"), QVariant(isDrawMode_));
  // Enums are reported by raw value, so this entry changes if the enum's raw values do.
  fields.insert(QStringLiteral("activeDrawTool"), QVariant(rawValue(activeDrawTool_)));
  fields.insert(QStringLiteral("activeDrawColor"), colorValue(activeDrawColor_));
  fields.insert(QStringLiteral("activeDrawLineWidth"), QVariant(activeDrawLineWidth_));
  // Gives id, tool and point count, not the points themselves.
  fields.insert(QStringLiteral("currentStroke"), strokeValue(currentStroke_));
  fields.insert(QStringLiteral("activeDrawingTrackID"), uuidValue(activeDrawingTrackID_));
  fields.insert(QStringLiteral("timelineHeight"), QVariant(timelineHeight_));
  fields.insert(QStringLiteral("dragStartHeight"), QVariant(dragStartHeight_));
  fields.insert(QStringLiteral("isEditingTimecode"), QVariant(isEditingTimecode_));
  fields.insert(QStringLiteral("timecodeInput"), QVariant(timecodeInput_));
  fields.insert(QStringLiteral("isHoveringTimecode"), QVariant(isHoveringTimecode_));
  // The scrub base and the drag shift are null outside their use, which differs from a reported 0.
  fields.insert(QStringLiteral("timecodeScrubBase"), optionalNumber(timecodeScrubBase_));
  fields.insert(QStringLiteral("dragInitialShift"), optionalNumber(dragInitialShift_));
  fields.insert(QStringLiteral("activeTextDragID"), uuidValue(activeTextDragID_));
  fields.insert(QStringLiteral("dragStartPos"), pointValue(dragStartPos_));
  fields.insert(QStringLiteral("dragStartSize"), sizeValue(dragStartSize_));
  fields.insert(QStringLiteral("tempTextPos"), pointValue(tempTextPos_));
  fields.insert(QStringLiteral("tempBoxSize"), sizeValue(tempBoxSize_));
  fields.insert(QStringLiteral("activePanScanDragID"), uuidValue(activePanScanDragID_));
  fields.insert(QStringLiteral("dragInitialPanScale"), optionalNumber(dragInitialPanScale_));
  fields.insert(QStringLiteral("dragInitialPanPos"), pointValue(dragInitialPanPos_));
  fields.insert(QStringLiteral("tempPanScale"), optionalNumber(tempPanScale_));
  fields.insert(QStringLiteral("tempPanPos"), pointValue(tempPanPos_));
  fields.insert(QStringLiteral("tempROI"), rectValue(tempROI_));
  fields.insert(QStringLiteral("isDraggingROI"), QVariant(isDraggingROI_));
  fields.insert(QStringLiteral("keyframeIndicatorVisible"), QVariant(keyframeIndicatorVisible_));
  fields.insert(QStringLiteral("exportStart"), QVariant(exportStart_));
  fields.insert(QStringLiteral("exportDuration"), QVariant(exportDuration_));
  fields.insert(QStringLiteral("showingProjectSwitchAlert"), QVariant(showingProjectSwitchAlert_));
  fields.insert(QStringLiteral("pendingProjectURL"), urlValue(pendingProjectURL_));
  fields.insert(QStringLiteral("isImportPanelOpen"), QVariant(isImportPanelOpen_));
  // QVariantMap sorts by key, so the order of the inserts above has no effect. Key names must
  // differ, since a second insert under one name replaces the first.
  return fields;
}

}  // namespace tovalen
