/*
 * Decides from plain track data which inspector cards to show, and supplies the labels for a
 * clip's kind, file name, length and speed. chooseInspectorCards() goes from the tracking mode to
 * the primary track to the inspected set, collects the id lists, then appends the cards one by
 * one. The order of those appends is the display order. The functions keep no state, so the same
 * input gives the same plan.
 */
#include "ui/inspector/inspector_cards.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>

namespace tovalen {

namespace {

// True for an empty list as well. The inspected set is empty when two or more ids are selected but
// none of them names a track.
bool allOf(const QList<const EditorTrack*>& tracks, bool (*test)(const EditorTrack&)) {
  for (const EditorTrack* t : tracks)
    if (!test(*t)) return false;
  return true;
}

bool isTextOrShape(const EditorTrack& t) { return t.textPayload || t.shapePayload; }
bool isImageTrack(const EditorTrack& t) { return t.imageURL.has_value(); }

}  // namespace

QList<InspectorCardKey> InspectorPlan::keys() const {
  QList<InspectorCardKey> result;
  result.reserve(cards.size());
  for (const InspectorCardSlot& c : cards) result.append(c.key);
  return result;
}

bool isMediaTrack(const EditorTrack& t) { return !t.textPayload && !t.imageURL && !t.shapePayload; }

QString inspectorCardTitle(InspectorCardKey key) {
  switch (key) {
    case InspectorCardKey::objectTracking: return QStringLiteral("Object Tracking");
    case InspectorCardKey::batchOffset: return QStringLiteral("Batch Offset");
    case InspectorCardKey::fileInfo: return QStringLiteral("File Info");
    case InspectorCardKey::timing: return QStringLiteral("Timing");
    case InspectorCardKey::animation: return QStringLiteral("Animation");
    case InspectorCardKey::shapeStyle: return QStringLiteral("Shape Style");
    case InspectorCardKey::emojiStyle: return QStringLiteral("Emoji Style");
    case InspectorCardKey::drawingStyle: return QStringLiteral("Drawing Style");
    case InspectorCardKey::textContent: return QStringLiteral("Text Content");
    case InspectorCardKey::aiVoiceGenerator: return QStringLiteral("AI Voice Generator");
    case InspectorCardKey::aiImage: return QStringLiteral("AI Image");
    case InspectorCardKey::autoCaptions: return QStringLiteral("Auto-Captions");
    case InspectorCardKey::audioMix: return QStringLiteral("Audio Mix");
    case InspectorCardKey::layers: return QStringLiteral("Layers");
    case InspectorCardKey::aiMasking: return QStringLiteral("AI Masking");
    case InspectorCardKey::imageFit: return QStringLiteral("Image Fit");
    case InspectorCardKey::pageFlip: return QStringLiteral("Page Flip");
    case InspectorCardKey::beautyFilter: return QStringLiteral("Beauty Filter");
    case InspectorCardKey::smartLayout: return QStringLiteral("Smart Layout");
    case InspectorCardKey::visualEffects: return QStringLiteral("Visual Effects");
  }
  return {};
}

QString countedCardTitle(const QString& title, qsizetype count) {
  return title + QStringLiteral(" (") + QString::number(count) + QStringLiteral(" clips)");
}

// Tracking mode wins over any selection and yields a single card. Without a primary track the plan
// stays in the empty branch, with just selectedCount filled in.
InspectorPlan chooseInspectorCards(const QList<EditorTrack>& tracks, const std::optional<QUuid>& selectedID,
                                   const QSet<QUuid>& selectedIDs, bool tracking) {
  InspectorPlan plan;
  plan.selectedCount = int(selectedIDs.size());
  if (tracking) {
    plan.branch = InspectorPlan::Branch::tracking;
    plan.cards.append({InspectorCardKey::objectTracking, inspectorCardTitle(InspectorCardKey::objectTracking)});
    return plan;
  }
  // An id that matches no track leaves this null and so counts as no selection. The pointer refers
  // into the caller's list and is used during this call alone; the plan keeps ids.
  const EditorTrack* primary = nullptr;
  if (selectedID) {
    for (const EditorTrack& t : tracks) {
      if (t.id() == *selectedID) {
        primary = &t;
        break;
      }
    }
  }
  if (!primary) return plan;  // the empty state
  plan.branch = InspectorPlan::Branch::cards;
  plan.primaryID = primary->id();

  // The inspected set: the primary alone below two selected ids, else the selected tracks in
  // track order (the primary need not be among them).
  QList<const EditorTrack*> inspected;
  if (selectedIDs.size() < 2) {
    inspected.append(primary);
  } else {
    for (const EditorTrack& t : tracks)
      if (selectedIDs.contains(t.id())) inspected.append(&t);
  }
  // Depends on the tracks found, not on the ids selected: two ids of which one names a track make
  // a set of one, which is not multi.
  plan.isMulti = inspected.size() > 1;
  // The lists overlap: a picture without text or shape goes into both maskableIDs and imageIDs.
  for (const EditorTrack* t : inspected) {
    plan.inspectedIDs.append(t->id());
    if (isTextOrShape(*t)) plan.textOrShapeIDs.append(t->id());
    if (isMediaTrack(*t)) plan.mediaIDs.append(t->id());
    if (!isTextOrShape(*t)) plan.maskableIDs.append(t->id());
    if (isImageTrack(*t)) plan.imageIDs.append(t->id());
  }
  // When not multi this takes the primary whatever its kind, even a text, which maskableIDs would
  // leave out.
  plan.effectIDs = plan.isMulti ? plan.maskableIDs : QList<QUuid>{primary->id()};

  const EditorTrack& p = *primary;
  const bool multi = plan.isMulti;
  // The count reaches the title in a multi-selection alone. A single clip gets "Layers", two get
  // "Layers (2 clips)", though both calls pass a count.
  auto add = [&plan](InspectorCardKey key, std::optional<qsizetype> count = std::nullopt) {
    const QString title = inspectorCardTitle(key);
    plan.cards.append({key, count && plan.isMulti ? countedCardTitle(title, *count) : title});
  };
  // Goes by the number of selected ids rather than isMulti, so ids that name no track are counted
  // too.
  if (selectedIDs.size() > 1)
    plan.cards.append({InspectorCardKey::batchOffset,
                       countedCardTitle(inspectorCardTitle(InspectorCardKey::batchOffset), selectedIDs.size())});
  if (!multi) {
    add(InspectorCardKey::fileInfo);
    add(InspectorCardKey::timing);
  }
  // From here on, tests on p look at the primary alone, while allOf() asks the whole inspected
  // set. A mixed selection can therefore show cards that fit its primary but not its other clips.
  if (!p.emojiPayload && (p.textPayload || p.imageURL || p.shapePayload)) add(InspectorCardKey::animation);
  if (p.shapePayload) add(InspectorCardKey::shapeStyle);
  if (p.emojiPayload) add(InspectorCardKey::emojiStyle);
  if (p.drawingPayload) add(InspectorCardKey::drawingStyle);
  // One clip of another kind in the set hides the text card. The voice and image generators also
  // need a single clip with text; a shape alone does not bring them.
  if (allOf(inspected, isTextOrShape)) {
    add(InspectorCardKey::textContent, plan.textOrShapeIDs.size());
    if (!multi && p.textPayload) {
      add(InspectorCardKey::aiVoiceGenerator);
      add(InspectorCardKey::aiImage);
    }
  }
  if (!p.imageURL && !p.textPayload && !p.shapePayload && !p.isAudioOnly) add(InspectorCardKey::autoCaptions);
  if (allOf(inspected, isMediaTrack)) add(InspectorCardKey::audioMix, plan.mediaIDs.size());
  // Has no condition, so each plan that gets this far includes Layers.
  add(InspectorCardKey::layers, selectedIDs.size());
  if (!isTextOrShape(p)) add(InspectorCardKey::aiMasking, plan.maskableIDs.size());
  // A primary picture is enough, even among other clips, and the count covers the pictures alone:
  // a picture selected with a video gives "Image Fit (1 clips)".
  if (p.imageURL || (multi && allOf(inspected, isImageTrack))) add(InspectorCardKey::imageFit, plan.imageIDs.size());
  if (p.imageURL) add(InspectorCardKey::pageFlip);
  if (p.isVideoClip() || p.imageURL) add(InspectorCardKey::beautyFilter);
  if (p.layoutPreference != LayoutPreference::fullScreen) add(InspectorCardKey::smartLayout);
  if (!isTextOrShape(p)) add(InspectorCardKey::visualEffects);
  return plan;
}

// The first match wins, so the order of the tests matters: a track with both an emoji and an image
// payload reads as Emoji. Video is what remains when no test matches.
QString trackKindLabel(const EditorTrack& t) {
  if (t.emojiPayload) return QStringLiteral("Emoji");
  if (t.shapePayload) return QStringLiteral("Shape");
  if (t.drawingPayload) return QStringLiteral("Drawing");
  if (t.textPayload) return QStringLiteral("Text");
  if (t.imageURL) return QStringLiteral("Image");
  if (t.isAudioOnly) return QStringLiteral("Audio");
  return QStringLiteral("Video");
}

// The media file comes before the picture, so a track with both URLs is named after its media.
std::optional<QString> trackFileName(const EditorTrack& t) {
  if (t.assetURL) {
    // A clip that plays a constant-frame-rate copy keeps the name of the file it came from.
    if (t.originalFileName && !t.originalFileName->isEmpty()) return *t.originalFileName;
    return QFileInfo(t.assetURL->path()).fileName();
  }
  if (t.imageURL) return QFileInfo(t.imageURL->path()).fileName();
  return std::nullopt;
}

double timelineSeconds(const EditorTrack& t) {
  const double source = t.timeRangeInAsset.duration.seconds();
  // 10 seconds at rate 2 take 5 on the timeline. A zero or negative rate is ignored and gives the
  // source length, which also avoids dividing by zero.
  return (t.playbackRate != 1 && t.playbackRate > 0) ? source / t.playbackRate : source;
}

QString speedRateLabel(float rate) {
  if (rate == 1.0f) return QStringLiteral("1×");
  char buffer[64];
  // Precision 2 in general format means two significant digits without trailing zeros: 0.5 gives
  // "0.5", and 1.25, an exact tie, rounds to the even digit and gives "1.2". From 100 on the
  // format turns to an exponent, as in "1e+02".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, double(rate), std::chars_format::general, 2);
  return QString::fromLatin1(buffer, int(result.ptr - buffer)) + QStringLiteral("×");
}

QString speedPresetLabel(float rate) {
  if (rate == 1.0f) return QStringLiteral("1×");
  // The casts drop the fraction instead of rounding. 0.25 gives exactly "25%", but 1.5 would read
  // "1×", so this suits rates like the presets and speedRateLabel() suits arbitrary ones.
  if (rate < 1) return QString::number(static_cast<long long>(rate * 100)) + QStringLiteral("%");
  return QString::number(static_cast<long long>(rate)) + QStringLiteral("×");
}

}  // namespace tovalen
