#include "model/editor_track.h"

namespace tovalen {

namespace {

// Index i (1 <= i < n) of the pair of keys around T with keys[i-1].time <= t < keys[i].time, or
// one of two sentinels: -1 for "use the first key", -2 for "use the last key". The list is short
// in practice, so a linear search from the start is what it always was.
template <typename K>
int locateSegment(const QList<K>& keys, const MediaTime& t) {
  const qsizetype n = keys.size();
  if (t <= keys.front().time) return -1;
  if (n == 1 || t >= keys.back().time) return -2;
  for (qsizetype i = 1; i < n; ++i) {
    if (keys[i - 1].time <= t && t < keys[i].time) return int(i);
  }
  return -2;
}

// Where T lies among KEYS (not empty): HELD is the key whose value stands unchanged (before the
// first key, after the last, or across two keys at the same time); otherwise RIGHT is the index
// of the key that ends T's segment and U the progress from keys[RIGHT - 1] towards it.
template <typename K>
struct KeySpan {
  const K* held = nullptr;
  int right = 0;
  double u = 0;
};

template <typename K>
KeySpan<K> locateSpan(const QList<K>& keys, const MediaTime& t) {
  const int i = locateSegment(keys, t);
  if (i == -1) return {&keys.front()};
  if (i == -2) return {&keys.back()};
  const double t0 = keys[i - 1].time.seconds();
  const double t1 = keys[i].time.seconds();
  const double span = t1 - t0;
  if (!(span > 0)) return {&keys[i - 1]};
  return {nullptr, i, (t.seconds() - t0) / span};
}

}  // namespace

EditorTrack::EditorTrack() : id_(QUuid::createUuid()) {}

EditorTrack::EditorTrack(const QUuid& id) : id_(id) {}

float& EditorTrack::grading(GradingValue which) {
  switch (which) {
    case GradingValue::brightness: return brightness;
    case GradingValue::contrast: return contrast;
    case GradingValue::saturation: return saturation;
    case GradingValue::temperature: return temperature;
    case GradingValue::tint: return tint;
    case GradingValue::vignette: return vignette;
  }
  return brightness;
}

void EditorTrack::setRemoveBackground(bool on) {
  removeBackground_ = on;
  if (on) removeForeground_ = false;
}

void EditorTrack::setRemoveForeground(bool on) {
  removeForeground_ = on;
  if (on) removeBackground_ = false;
}

void EditorTrack::setPositionKeyframes(QList<PositionKeyframe> keys) {
  positionKeyframes_ = std::move(keys);
  sortKeys(positionKeyframes_);
}

void EditorTrack::setCropScaleKeyframes(QList<CropScaleKeyframe> keys) {
  cropScaleKeyframes_ = std::move(keys);
  sortKeys(cropScaleKeyframes_);
}

MediaTime EditorTrack::durationInTimeline() const {
  const MediaTime d = timeRangeInAsset.duration;
  // NaN fails "> 0" and leaves the length as it is, like a rate of 1, 0 or below.
  if (playbackRate != 1.0f && playbackRate > 0.0f) {
    const float factor = 1.0f / playbackRate;  // single precision, then widened
    return d.multiplyByFloat64(double(factor));
  }
  return d;
}

MediaTime EditorTrack::endTimeInTimeline() const { return startTimeInTimeline + durationInTimeline(); }

float EditorTrack::interpolatedCropScale(const MediaTime& t) const {
  const auto& keys = cropScaleKeyframes_;
  if (keys.isEmpty()) return cropScale;
  // An invalid T orders after every valid time and so takes the last key's value.
  const auto at = locateSpan(keys, t);
  if (at.held) return at.held->value;
  const float u = float(at.u);
  const float s = u * u * (3.0f - 2.0f * u);
  const float left = keys[at.right - 1].value;
  const float right = keys[at.right].value;
  return left + (right - left) * s;
}

QPointF EditorTrack::interpolatedPosition(const MediaTime& t) const {
  const auto& keys = positionKeyframes_;
  // Without keys the result is (0, 0), not the overlay's own position: callers that want that
  // test the list themselves.
  if (!t.isValid() || keys.isEmpty()) return QPointF(0, 0);
  const auto at = locateSpan(keys, t);
  if (at.held) return at.held->value;
  const double u = at.u;
  const double s = u * u * (3.0 - 2.0 * u);
  const QPointF a = keys[at.right - 1].value;
  const QPointF b = keys[at.right].value;
  return QPointF(a.x() + (b.x() - a.x()) * s, a.y() + (b.y() - a.y()) * s);
}

}  // namespace tovalen
