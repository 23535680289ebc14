// Telling from a packet's own bytes whether decoding can start at it.
//
// Some muxers flag packets as keyframes that are none, and decoding started at one lacks the
// pictures they refer to. After a seek the stream decoder checks the packet it starts at
// (StreamDecoder::seekBackward) and goes back to an earlier keyframe from a false start.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tovalen {

/// Whether PACKET of a stream with PAR can start decoding: for H.264, a packet with an IDR picture
/// or a recovery point; for HEVC, one with an IRAP picture; for MPEG-4 Part 2, one with a coded
/// I-VOP; for MPEG-1 and MPEG-2 video, one with an I-picture. A picture of the kind anywhere in the
/// packet counts: headers come before it (a VOL before Xvid's I-VOPs, a sequence header before an
/// I-picture), and DivX packs a B-VOP into the packet of the picture decoded before it. Packets of
/// other codecs, and packets that cannot be taken apart (no unit, or no picture, found), are taken
/// at their word (their key-frame flag).
bool isRandomAccessPoint(const AVCodecParameters* par, const AVPacket* packet);

}  // namespace tovalen
