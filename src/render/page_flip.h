// Page flips between the image clips of one lane: which part a clip plays in a frame.
//
// A page flip is stored on the outgoing (earlier) clip, which overlaps the incoming clip of its
// lane by the transition's duration. Every frame decides afresh, from the track fields alone,
// whether a clip is going out (near its end) or coming in (while its predecessor is still on),
// how far the transition has come (linearly in time), and whether it is drawn as a paper slide
// (an offset of the picture) or as a page curl (both pictures held back and paired per lane
// after the image tracks are placed). The live preview draws every curl as a slide.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"

namespace tovalen {

class NoltVideoInstruction;

/// What a page flip does to one image clip's picture in one frame.
struct PageFlipRole {
  enum class Hold {
    none,      ///< the picture is stacked as usual, moved by slideOffset
    outgoing,  ///< held back as the lane's outgoing picture of a curl at `progress`
    incoming,  ///< held back as the lane's incoming picture of a curl
  };
  Hold hold = Hold::none;
  double slideOffset = 0;  ///< horizontal move of a sliding picture, output pixels
  double progress = 0;     ///< of the outgoing curl, 0 to 1
};

/// The role of TRACK in INSTRUCTION's frame at TIME, a slide spanning SLIDEWIDTH pixels.
PageFlipRole pageFlipRole(const NoltVideoInstruction& instruction, const EditorTrack& track, const MediaTime& time,
                          double slideWidth);

}  // namespace tovalen
