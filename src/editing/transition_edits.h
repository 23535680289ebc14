// Transitions between neighbouring clips of a lane, as plain functions over the track list: the
// cross-dissolve and the dip to black, which write fades (and, for the dissolve, start times and
// the stacking of the pair), and the page flips between still images, which lengthen the outgoing
// image so that it overlaps the incoming one by the flip's duration.
//
// A cross-dissolve is a true mix: over the overlap the picture is (1 - q) of the outgoing clip and
// q of the incoming one, q running from 0 to 1. Fades are opacity over whatever is drawn below, so
// of the two pictures only the one drawn in front fades, and the one behind it stays opaque: the
// incoming clip is put in front and fades in (the outgoing one keeps no fade-out), unless the
// compositor draws the outgoing clip's kind in front of the incoming one's on a lane, in which
// case the outgoing clip fades out over an opaque incoming one. Two fades over each other would
// dim the middle of the overlap towards the background. Sound is summed, not stacked: two
// audio-only clips cross-fade with both fades.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tovalen::edits {

/// Largest distance, in seconds, between the end of one clip and the start of the next for the
/// two to count as following each other.
inline constexpr double kContiguityTolerance = 0.1;
/// Longest page flip that is still not made, seconds.
inline constexpr double kShortestPageFlip = 0.01;
/// Shortest length a clip keeps when its page flip is taken off, seconds on the timeline.
inline constexpr double kShortestUnflippedLength = 0.1;

/// Seconds between FIRST's end and SECOND's start, as a distance (an overlap counts too).
double transitionGap(const EditorTrack& first, const EditorTrack& second);

/// True when a cross-dissolve of DURATION seconds fits between FIRST and SECOND of TRACKS: it is
/// above 0 and finite, at most FIRST's length, and moves no start below 0.
bool crossDissolveFits(const QList<EditorTrack>& tracks, const EditorTrack& first, const EditorTrack& second,
                       double duration);

/// Moves the first track with SECOND's id and every track starting at or after it DURATION
/// seconds (at timescale 600) earlier, and makes the overlap with FIRST a true mix (see above).
/// Both ids must name tracks.
void applyCrossDissolve(QList<EditorTrack>& tracks, const QUuid& first, const QUuid& second, double duration);

/// The fade of a dip to black of DURATION seconds between A and B: at most half the shorter.
double dipToBlackFade(const EditorTrack& a, const EditorTrack& b, double duration);

/// Gives FIRST a fade-out and SECOND a fade-in of FADE seconds. Both ids must name tracks.
void applyDipToBlack(QList<EditorTrack>& tracks, const QUuid& first, const QUuid& second, double fade);

/// The duration of a page flip of DURATION seconds from A into B (at most half the shorter clip),
/// or nothing when that is kShortestPageFlip or less (or not a number).
std::optional<double> pageFlipDuration(const EditorTrack& a, const EditorTrack& b, double duration);

/// Lengthens A so that it ends D seconds after B starts, and gives it TRANSITION of D seconds.
void putPageFlip(EditorTrack& a, const EditorTrack& b, ImageTransition transition, double d);

/// Takes A's page flip off and gives back the overlap it added (A keeps kShortestUnflippedLength).
void removePageFlip(EditorTrack& a);

/// Indices of the image clips of LANE, earliest start first (one start in list order).
QList<qsizetype> laneImageClips(const QList<EditorTrack>& tracks, int64_t lane);

/// On LANE's image clips (at least two): takes every page flip off, trims overlaps, lays the clips
/// end to end from the first, and puts TRANSITION of at most DURATION seconds between every
/// neighbouring pair. Other tracks of the lane stay as they are.
void applyPageFlipTransitionToLane(QList<EditorTrack>& tracks, ImageTransition transition, int64_t lane,
                                   double duration);

/// The image clip a page flip from CLIP goes into: among the other image clips of its lane that
/// start strictly later, the earliest (the first in list order among equal starts).
std::optional<QUuid> nextImageClip(const QList<EditorTrack>& tracks, const EditorTrack& clip);

}  // namespace tovalen::edits
