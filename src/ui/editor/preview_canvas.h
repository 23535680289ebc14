// PreviewCanvas: the picture area of the editor window once the timeline has tracks. One
// custom-painted widget: the player's picture (or the engine's own frame of a timeline without
// video) fitted into the fitted video rectangle with black around it, and over it the layers the
// stage lists (canvas_stage.h) in their order: the overlay boxes of texts, images, emoji and
// shapes (shapes drawn by the box itself, with their labels), the "OUTPUT PREVIEW" badge and the
// keyframe star; the layout picker is a glass chip of real buttons at the bottom centre. The
// editors lie in the same order: the selected video clip's pan-and-scan window (the rest of the
// canvas dimmed), each drawing track's freehand layer (its strokes cached in an image of their
// own) and, in tracking mode, the tracking region box.
//
// Presses go to the topmost target under the pointer: the tracking region's handle, then the
// region; the drawing layer that captures strokes; the selected box's resize handle, then the
// boxes from the top; the pan-and-scan window's zoom handle, then the window. The region and the
// drawing take the press itself as their first change; a press on a box selects its overlay; the
// boxes and the window start a drag once the pointer has moved 10 points from the press,
// measured in global coordinates. Drags change only the view state until the release commits
// them. A click elsewhere changes nothing (there is no deselect on the canvas) except on a
// drawing's painted strokes, which selects that drawing.
// Everything is in logical pixels; the painter draws at the screen's device pixel ratio.
#pragma once

#include "model/editor_track.h"
#include "ui/editor/drawing_layer.h"
#include "ui/editor/preview_player_view.h"
#include "ui/editor/state/canvas_geometry.h"
#include "ui/editor/state/canvas_stage.h"
#include "ui/editor/state/pan_scan_window.h"
#include "ui/kit/motion.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <map>
#include <optional>

class QAbstractButton;
class QVariantAnimation;

namespace tovalen {

class ChoiceGroup;
class EditorViewState;
class GlassChip;
class GlowingProButton;
class NoltEditorEngine;

class PreviewCanvas : public PreviewPlayerView {
  Q_OBJECT
 public:
  /// The radius of the resize handle's white disc, centred on the selected box's bottom-right
  /// corner.
  static constexpr double kHandleRadius = 11;
  /// How far the pointer moves before a press becomes a drag.
  static constexpr double kDragThreshold = 10;

  PreviewCanvas(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent = nullptr);
  ~PreviewCanvas() override;

  /// One overlay box as it is shown now.
  struct Box {
    CanvasLayerKind kind;
    EditorTrack track;  ///< as the box knows it
    QPointF base;       ///< the centre shown when no drag is under way (fractions)
    QRectF rect;        ///< where it is drawn (canvas points)
    bool selected = false;
    bool dragging = false;
    int z = 0;
  };

  CanvasGeometry geometry() const;
  /// The layers stacked now, bottom first.
  QList<CanvasLayer> layers() const;
  /// The overlay boxes shown now, bottom first.
  QList<Box> boxes() const;
  /// The box of KIND for TRACKID, if shown.
  std::optional<Box> box(const QUuid& trackID, CanvasLayerKind kind) const;
  /// The selected box's resize handle (canvas points), if a box is selected.
  std::optional<QRectF> handleRect() const;
  /// The badge's rectangle while the output preview is on.
  std::optional<QRectF> badgeRect() const;
  /// The layout picker chip (shown or hidden) and its button for OPTION.
  QWidget* layoutPicker() const;
  QAbstractButton* layoutButton(LayoutPreference option) const;

  /// The selected video clip's pan-and-scan window as shown now, if it is shown.
  std::optional<PanScanWindow> panScanWindow() const;
  /// One drawing track's layer as shown now.
  struct DrawingLayerView {
    EditorTrack track;
    QRectF rect;  ///< the picture (canvas points)
    double scale = 1;  ///< points per pixel of the frame (the fit scale), by which its widths scale
    bool selected = false;
    bool capturing = false;  ///< selected in draw mode: drags draw strokes
    int z = 0;
  };
  /// The drawing layers shown now, bottom first.
  QList<DrawingLayerView> drawingLayers() const;
  /// How many times the layer image of TRACKID was drawn (0 when it has none).
  int drawingLayerDraws(const QUuid& trackID) const;
  /// Whether the image of a drawing layer is being drawn on another thread (the layer shows the
  /// image it had until it arrives; the canvas repaints then).
  bool drawingLayersPending() const;
  /// The tracking region box and its resize handle (canvas points) while tracking mode is on.
  std::optional<QRectF> trackingRegionRect() const;
  std::optional<QRectF> trackingHandleRect() const;

  /// The accessible name of a box of KIND ("Text Box", "Image Box", "Emoji Box", "Shape Box").
  static QString boxName(CanvasLayerKind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  enum class Target { none, box, boxHandle, drawing, region, regionHandle, panWindow, panHandle };
  struct Press {
    Target target = Target::none;
    Box box;  ///< the box of a box target
    QPointF global;
    QSizeF video;
    bool dragging = false;
    QUuid drawingTrack;                 ///< the capturing layer's track
    QPointF pictureOrigin;              ///< where the capturing layer's picture starts
    QSizeF travel;                      ///< the pan window's travel at the press
    std::optional<QUuid> tapDrawing;    ///< the drawing a click selects
  };

  void stageChanged();
  void ensureStage() const;
  void followPicker();
  void placePicker();
  void paintBox(QPainter& p, const Box& box, double fitScale) const;
  void paintShape(QPainter& p, const Box& box, double fitScale) const;
  void paintBadge(QPainter& p) const;
  void paintStar(QPainter& p) const;
  void paintPanScan(QPainter& p) const;
  /// Paints DRAWING's layer; with CONTENTPAINTED its strokes were painted already (in the kept
  /// ground), and only the stroke in progress and the border follow.
  void paintDrawing(QPainter& p, const DrawingLayerView& layer, bool contentPainted = false) const;
  /// The kept image of TRACKID's layer (made when there is none yet).
  DrawingLayerImage& layerImage(const QUuid& trackID) const;
  /// Asks for LAYER's kept image at DPR, and returns the stroke painted over it: the stroke in
  /// progress while the layer captures one, or the stroke just committed while the kept image
  /// that holds it is being drawn; none otherwise.
  const DrawingStroke* strokeOver(const DrawingLayerView& layer, double dpr) const;
  /// Paints STROKE, the one strokeOver() gave, over LAYER with P (its origin at the picture's
  /// top-left corner; AREA the device pixels it may reach).
  void paintStrokeOver(QPainter& p, const DrawingStroke& stroke, const DrawingLayerView& layer, const QRect& area) const;
  /// Paints the black ground and the picture (and the frame the engine draws, when it is shown)
  /// and, when the layer right above them is a drawing layer, that layer's strokes; returns how
  /// many of the stage's layers it painted.
  qsizetype paintGround(QPainter& p, const CanvasGeometry& g) const;
  void paintTrackingRegion(QPainter& p) const;
  void paintHandle(QPainter& p, const QPointF& centre, const QColor& tint) const;
  std::optional<Press> pressAt(const QPointF& at) const;
  void pressChanged(const QPointF& at, const QPointF& translation);
  void cancelDrag();

  NoltEditorEngine& engine_;
  EditorViewState& state_;
  GlassChip* picker_ = nullptr;
  QHash<LayoutPreference, GlowingProButton*> layoutButtons_;
  ChoiceGroup* layoutChoice_ = nullptr;
  std::optional<Press> press_;

  // The stage as of the last change of what it reads, computed when first needed.
  mutable bool stale_ = true;
  mutable QList<CanvasLayer> layers_;
  mutable QList<Box> boxes_;

  // Each shape box's shape and label drawn once at the screen's pixel ratio and reused while
  // they, the box's size and its place within a device pixel stay the same: large labels are
  // drawn as outlines, too slow to do again for every picture of playback.
  struct ShapePicture {
    QString key;
    QImage image;
    QPointF offset;  // from the box's device-pixel-aligned corner to the image's top-left
  };
  mutable QHash<QUuid, ShapePicture> shapePictures_;
  // Each drawing track's strokes, drawn once into an image of their own.
  mutable std::map<QUuid, DrawingLayerImage> drawingImages_;
  mutable QImage eraserScratch_;  // the capturing layer while an eraser stroke is drawn
  // The stroke in progress, grown at each paint; kept after its commit while the kept image that
  // holds it is drawn, and let go at the first paint that has no use for it.
  mutable GrowingStrokePaint growingStroke_;
  mutable bool growingStrokePainted_ = false;
  // The ground and the drawing layer right above it, composed into one opaque image once they
  // were painted unchanged twice in a row: a repaint that changes neither (a stroke drawn over
  // it, a box moved above it) copies that image instead of blending the strokes again. Playback
  // changes the picture at every repaint and never composes.
  struct GroundKey {
    qint64 picture = 0, frame = 0;
    QSize pixels;
    QRectF drawingRect;
    QUuid drawing;
    qint64 strokes = 0;  // the strokes image's cache key
    bool operator==(const GroundKey&) const = default;
  };
  mutable GroundKey lastGround_;
  mutable std::optional<GroundKey> composedGround_;
  mutable QImage groundImage_;

  // How each box moves to new stored values while it is not dragged (an undo, keyframes during
  // playback): its centre glides linearly over 0.1 s; the size of a text, image or emoji box
  // springs (response 0.3 s, damping 0.7), a shape's size changes at once.
  struct BoxMotion {
    QPointF from, to, shown;  // centres, canvas points
    double progress = 1;      // of the glide, 0 to 1
    Spring width, height;     // shown size, canvas points
  };
  QRectF moveBox(const QString& key, const QRectF& target, bool springs, bool snap) const;
  void stepMotions();
  mutable QHash<QString, BoxMotion> motions_;
  mutable bool moving_ = false;
  QTimer motionTimer_;
  QElapsedTimer motionClock_;

  // The keyframe star grows in from nothing and fades in, and leaves the same way: 0 hidden, 1
  // fully shown.
  void followStar();
  QVariantAnimation* starMotion_ = nullptr;
  double starShown_ = 0;
};

}  // namespace tovalen
