// Smart crop: where the subject of a landscape picture lies over time, so that a portrait copy of
// the project can follow it.
//
// `SmartCropService` analyses one of two inputs and publishes the outcome on four observed
// properties (busy flag, progress, error text, crop segments):
// - a video clip, sampled at a fixed interval over a range of the timeline: each sample is the
//   clip's picture at the source time that shows at that timeline time (fetched within 0.5 s,
//   upright, fitted inside 960 x 540) boxed by the subject detector; samples close to the running
//   mean of a stretch join it (`buildSegments`);
// - still images with their timeline spans: one segment per image, centred on the picture's
//   saliency centroid (`detectSalientRegion`), else its subject box, else the middle.
// Pictures are analysed on a worker, one at a time, while the next samples' pictures are fetched
// in order on another thread (at most two ahead); the main thread takes each result in order, publishes the progress and, before
// asking for the next one, looks at the caller's cancel token. A cancelled analysis publishes what
// it found so far (pictures fetched ahead meanwhile are dropped). When the service goes away
// mid-run, the worker's last answer is dropped and nothing more is fetched.
//
// Positions are fractions of the analysed picture with the origin at its lower left. Segment times
// are timeline seconds.
//
// The keyframe steps (`generateKeyframes`, `mergeKeyframes`) are pure: for each segment a slow pan
// across the subject's horizontal extent and a gentle zoom, chosen by a SplitMix64 draw seeded from
// the segment's index, then the per-segment lists joined into one position and one crop-scale list.
#pragma once

#include "core/media_error.h"
#include "model/editor_track.h"
#include "model/keyframe.h"
#include "platform/system/cancellable_task.h"
#include "platform/vision/saliency_heat_map.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovalen {

class Asset;

class SmartCropService : public QObject {
  Q_OBJECT
 public:
  /// A stretch of the timeline in which the subject stays in one place.
  struct CropSegment {
    QUuid id;               ///< new for every segment made
    double startTime = 0;   ///< seconds
    double endTime = 0;     ///< seconds
    double centerX = 0.5;   ///< subject centre, 0 (left) to 1 (right)
    double centerY = 0.5;   ///< subject centre, 0 (bottom) to 1 (top)
    double subjectMinX = 0;
    double subjectMaxX = 1;
    double subjectMinY = 0;
    double subjectMaxY = 1;
  };
  /// One sampled video frame.
  struct SamplePoint {
    double time = 0;  ///< timeline seconds the sample stands for
    double centerX = 0.5, centerY = 0.5;
    double minX = 0, maxX = 1, minY = 0, maxY = 1;
  };
  /// A still image and the timeline span it occupies.
  struct ImageItem {
    QUrl url;
    double startTime = 0;
    double endTime = 0;
  };
  /// The pan and zoom keyframes of one segment (timeline times, timescale 600).
  struct SegmentKeyframes {
    double startTime = 0;
    double endTime = 0;
    QList<PositionKeyframe> positionKeyframes;   ///< x in the pan range -1 to 1, y 0
    QList<CropScaleKeyframe> cropScaleKeyframes;  ///< 1.0 = no zoom
  };
  /// A saliency centroid and the box of the salient cells, normalised, lower-left origin.
  struct SalientRegion {
    QPointF center;
    QRectF rect;
  };
  /// The clip a video analysis samples: its media and how its source maps onto the timeline.
  struct VideoClip {
    std::shared_ptr<Asset> asset;
    double timelineStart = 0;     ///< where the clip begins on the timeline, seconds
    double timelineDuration = 0;  ///< how long it plays on the timeline, seconds
    double sourceStart = 0;       ///< the source time shown at timelineStart, seconds
    double rate = 1;              ///< source seconds per timeline second
  };

  /// The picture work of an analysis, run on a worker thread one call at a time.
  struct Analyses {
    /// Fetches source pictures of one asset; each call answers the picture at a source time (in
    /// seconds) or a null image when there is none.
    using FrameSource = std::function<QImage(double sourceSeconds)>;
    /// Makes the frame source of an analysis. Default: an image generator on the asset's first
    /// video track, turned upright, within 0.5 s either way, fitted inside 960 x 540.
    std::function<FrameSource(const std::shared_ptr<Asset>&)> makeFrameSource;
    /// The subject box of a picture. Default: VisionMasking::subjectBoundingBox.
    std::function<std::optional<QRectF>(const QImage&)> subjectBox;
    /// The saliency heat map of a picture. Default: vision::saliencyHeatMap.
    std::function<MediaResult<std::optional<vision::SaliencyHeatMap>>(const QImage&)> heatMap;
  };
  /// The platform's analyses.
  static Analyses platformAnalyses();

  /// The clip a video analysis of TRACKS samples: the first video clip in list order.
  static std::optional<VideoClip> firstVideoClip(const QList<EditorTrack>& tracks);
  /// No video clip in TRACKS, but at least one still image.
  static bool isImageOnlyTimeline(const QList<EditorTrack>& tracks);
  /// The still images of TRACKS in timeline order (equal starts in list order), each with the
  /// span it occupies on the timeline.
  static QList<ImageItem> imageItems(const QList<EditorTrack>& tracks);

  static constexpr double kSegmentThreshold = 0.08;
  static constexpr int kMaxFrameWidth = 960;
  static constexpr int kMaxFrameHeight = 540;
  static constexpr double kFrameTolerance = 0.5;
  static constexpr int32_t kTimescale = 600;
  static constexpr double kHeatCutOff = 0.1;
  static constexpr double kDeadZone = 0.03;
  static inline const QString kInvalidRangeText = QStringLiteral("Invalid time range.");
  static inline const QString kNoImagesText = QStringLiteral("No image tracks to analyze.");

  explicit SmartCropService(QObject* parent = nullptr);
  /// With other picture work (tests).
  explicit SmartCropService(Analyses analyses, QObject* parent = nullptr);
  ~SmartCropService() override;

  bool isAnalyzing() const { return isAnalyzing_; }
  double progress() const { return progress_; }
  std::optional<QString> error() const { return error_; }
  const QList<CropSegment>& cropSegments() const { return cropSegments_; }

  /// Samples CLIP every INTERVAL seconds of the timeline from START to END (timeline seconds; END
  /// is held to the clip's end and START to its beginning). A range that is empty, not finite or
  /// has no positive finite interval is refused with "Invalid time range.". Returns at once;
  /// `finished` follows. CANCEL stops the sampling between two samples.
  void analyze(const VideoClip& clip, double start, double end, double interval, CancelToken cancel = {});
  /// One segment per image of ITEMS (timeline order). An empty list is refused with "No image
  /// tracks to analyze.". Returns at once; `finished` follows.
  void analyzeImages(const QList<ImageItem>& items, CancelToken cancel = {});

  /// The saliency centroid of IMAGE, or nothing (no map, an empty map, or a centroid within the
  /// dead zone around the middle).
  std::optional<SalientRegion> detectSalientRegion(const QImage& image) const;
  /// The centroid and box of the cells of a heat map above the cut-off: WIDTH x HEIGHT floats,
  /// BYTESPERROW apart, row 0 on top; nothing when none counts or the centroid is in the dead zone.
  static std::optional<SalientRegion> salientRegionOfHeatMap(int width, int height, int bytesPerRow, const float* cells);
  /// SAMPLES (time order) grouped into stretches whose samples lie within THRESHOLD of the
  /// stretch's running mean centre; the last one ends at ENDTIME.
  static QList<CropSegment> buildSegments(const QList<SamplePoint>& samples, double endTime, double threshold);

  /// The first output of a SplitMix64 generator started at INDEX x 0x9e3779b97f4a7c15.
  static uint64_t splitMix64(uint64_t index);
  /// Pan and zoom keyframes for each segment longer than 0.01 s, in segment order.
  static QList<SegmentKeyframes> generateKeyframes(const QList<CropSegment>& segments);
  /// ENTRIES' keyframes joined, with a hold before an entry whose start lies more than
  /// TRANSITIONDURATION after the last keyframe so far.
  static std::pair<QList<PositionKeyframe>, QList<CropScaleKeyframe>> mergeKeyframes(
      const QList<SegmentKeyframes>& entries, double transitionDuration);

 signals:
  void isAnalyzingChanged();
  void progressChanged();
  void errorChanged();
  void cropSegmentsChanged();
  /// An analysis ended (refused, cancelled or complete); the properties hold its outcome.
  void finished();

 private:
  struct VideoRun;
  struct ImageRun;
  void reset();
  void refuse(const QString& text);
  void setAnalyzing(bool v);
  void setProgress(double v);
  void setError(std::optional<QString> v);
  void setSegments(QList<CropSegment> v);
  void nextSample(std::shared_ptr<VideoRun> run);
  void nextImage(std::shared_ptr<ImageRun> run);

  Analyses analyses_;
  CancelToken stopRuns_;  // cancelled when the service goes away
  bool isAnalyzing_ = false;
  double progress_ = 0;
  std::optional<QString> error_;
  QList<CropSegment> cropSegments_;
};

}  // namespace tovalen
