// CompositionBuilder: the working set of one composition rebuild, and its synchronous steps.
//
// The engine loads each clip's source track (asynchronously, with its generation checks) and
// hands it here; the builder puts the clip on a lane of a new composition, records where it
// landed and, for an audio clip, adds its volume envelope to its lane's mix parameters. Once the
// last clip is placed, `finish` cuts the timeline into slices, makes one NoltVideoInstruction per
// slice, pads the composition with a silent audio track as long as the timeline and builds the
// player item: its video composition (none for a timeline of pictures the engine draws itself;
// its slices leave the drawings to the editor canvas, which paints them over the player's
// pictures), its pitch algorithm and its audio mix. The same can be done in steps (beginFinish,
// finishSome, endFinish), a few thousand tracks' worth of slices at a time, for a caller that
// spreads a long timeline's instructions over several turns of its event loop.
//
// Lanes are never shared by overlapping clips: a clip that finds every lane of its kind busy
// opens a new one. A clip keeps its file's timing: a track that starts later than the clip asks
// lands that much after the clip's start, and pictures that end less than a frame (or a packet
// of the file's sound) before the clip hold the last one to its end, as pictures that start
// that little after it show the first one from its start (see composition_layout.h). A clip's
// pictures lie on their lane at the clip's own times, its sound at its source's ticks. Every step writes the
// diagnostic lines of the placing to the console. Nothing here touches the engine, so the whole
// of a rebuild's layout is testable on its own.
#pragma once

#include "editing/composition_layout.h"
#include "engine/engine_services.h"
#include "model/editor_track.h"
#include "platform/av/asset.h"
#include "platform/av/audio_mix.h"
#include "platform/av/composition.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class PlayerItem;

/// Adds the volume envelope of an audio clip that plays from START to END (LENGTH long) to
/// PARAMS: nothing at volume 1 without fades; otherwise its steady level between the fades, then
/// the fade-in from silence and the fade-out to silence, each at most half of LENGTH, with fade
/// lengths made times at TIMESCALE.
void addClipEnvelope(AudioMixInputParameters& params, const EditorTrack& clip, const MediaTime& start,
                     const MediaTime& end, const MediaTime& length, int32_t timescale);

class CompositionBuilder {
 public:
  /// What the hand-over reads of the engine at its moment.
  struct HandOver {
    QList<EditorTrack> tracks;      ///< the timeline as it stands now
    MediaTime timelineLength;       ///< the engine's masterDuration
    bool portrait = false;          ///< the orientation now (the project's render size)
    bool outputPreview = false;     ///< instructions for the output rather than the preview
    int32_t fps = 30;               ///< the project frame rate (below 1 counts as 30)
  };
  /// What a finished rebuild hands over.
  struct Result {
    std::vector<CachedInstruction> instructions;  ///< one per slice
    std::shared_ptr<PlayerItem> item;             ///< the new player item
  };
  using MakeItem = std::function<std::shared_ptr<PlayerItem>(const Composition& composition)>;

  /// An empty composition for a canvas of the orientation PORTRAITATSTART.
  explicit CompositionBuilder(bool portraitAtStart);

  /// Places CLIP from TRACK of SOURCE (the file it plays) on a lane of its kind, logging the
  /// insertion; for an audio clip also adds its envelope. SOUNDPACKET is one packet of the sound
  /// of the clip's file (`soundPacket`; invalid when unknown), which a video clip's first and last
  /// pictures may fall short of the clip by and still show there. STANDSIN: SOURCE is the clip's
  /// constant-frame-rate copy or proxy, found to stand for the clip's file, whose records of that
  /// file's pictures its readers take (`CompositionTrackSegment::standsIn`). Returns the lane's
  /// track ID when the clip was placed, nothing when it was skipped.
  std::optional<int32_t> placeClip(const EditorTrack& clip, const Asset& source, const AssetTrack& track,
                                   const MediaTime& soundPacket = MediaTime::invalid(), bool standsIn = false);

  /// Finishes the composition and builds the item with MAKEITEM from what STATE says now.
  Result finish(const HandOver& state, const MakeItem& makeItem);

  /// Starts finishing for what STATE says now; what an earlier start made is dropped.
  void beginFinish(const HandOver& state);
  /// Makes the instructions of the next slices, at least one slice and about BUDGET tracks in all
  /// (a slice costs one and one more per track it shows); true once every slice has its own.
  bool finishSome(int budget);
  /// Once finishSome said so: pads the composition with silence as long as the timeline and
  /// builds the item with MAKEITEM. The builder is then spent.
  Result endFinish(const MakeItem& makeItem);
  /// The state the finishing in progress started from.
  const HandOver& finishingState() const { return finishing_->state; }

  const MutableComposition& composition() const { return composition_; }  ///< the composition so far
  /// Where each placed clip sits on the timeline (video: from its start, its speed-scaled length; audio: from
  /// where its sound starts, its clamped source length).
  const QHash<QUuid, MediaTimeRange>& placedRanges() const { return placedRanges_; }
  /// The composition track of each placed video clip.
  const QHash<QUuid, int32_t>& videoLaneIDs() const { return videoLaneIDs_; }
  /// The mix parameters of each audio lane that received a clip, by track ID.
  const std::map<int32_t, AudioMixInputParameters>& mixParameters() const { return mixParameters_; }

 private:
  MutableCompositionTrack* laneFor(const EditorTrack& clip, std::vector<int32_t>& lanes, MediaType type);
  std::optional<int32_t> placeSound(const EditorTrack& clip, MutableCompositionTrack& lane, const Asset& source,
                                    const AssetTrack& track, bool standsIn, const MediaTimeRange& valid, const MediaTime& lead);
  std::optional<int32_t> placePictures(const EditorTrack& clip, MutableCompositionTrack& lane, const Asset& source,
                                       const AssetTrack& track, bool standsIn, const MediaTimeRange& valid,
                                       const MediaTime& lead, const MediaTime& heldFirst, const MediaTime& heldLast);
  bool placeByHand(const EditorTrack& clip, MutableCompositionTrack& lane, const Asset& source, const AssetTrack& track,
                   bool standsIn, const MediaTimeRange& valid, const MediaTime& clipStart, const MediaTime& at,
                   const MediaError& refusal);

  bool portraitAtStart_;
  MutableComposition composition_;
  std::vector<int32_t> videoLanes_;  // track IDs in creation order
  std::vector<int32_t> audioLanes_;
  QHash<QUuid, int32_t> videoLaneIDs_;
  QHash<QUuid, MediaTimeRange> placedRanges_;
  std::map<int32_t, AudioMixInputParameters> mixParameters_;
  // Each placed video clip's source picture size, upright as it is drawn, and where its lane
  // holds its pictures.
  struct PlacedPictures {
    QSize size;
    MediaTimeRange span;
  };
  QHash<QUuid, PlacedPictures> placedPictures_;
  // The finishing in progress.
  struct Finishing {
    HandOver state;
    MediaTime total;  // the timeline's length: the later of the timeline's and the lanes' ends
    bool imageOnly = false;
    bool isPreview = false;
    QSizeF renderSize;
    QSizeF projectRenderSize;
    TimelineSlicer slicer;
    std::vector<CachedInstruction> instructions;
  };
  std::unique_ptr<Finishing> finishing_;
};

}  // namespace tovalen
