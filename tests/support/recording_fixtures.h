// Recordings as recorders and copies leave them, made at test time from ffmpeg's own sources: files
// written live that state no length, and files cut off or damaged on the way (a copy broken off, a
// TV recording's dropouts, a camcorder's battery running out, the parts of a DVD's title).
#pragma once

#include <QString>

namespace tovalen::test {

/// The recording NAME, made in FOLDER from SECONDS of a moving 160x120 picture at 23.976 fps and a
/// 440 Hz stereo tone at 48 kHz (a tone that ends 0.3 s before the picture in short.wmv), one of:
/// - files that state no length: live.mkv (H.264 and AAC in Matroska written live, with no
///   Duration), rec.webm (VP8 and Opus in WebM written live, as a browser records), live70.mkv (the
///   Matroska file cut at 70 % of its bytes, as a recorder that crashed leaves it) and pipe.flv
///   (H.264 and AAC in FLV written to a pipe, its header's length 0, cut at 60 %);
/// - files cut off or damaged on the way: cut.ts (MPEG-2 and MP2 in MPEG-TS, its first half and 77
///   bytes into the second packet of the picture after it), lost.ts (that file with every 500th
///   packet left out), zeros.ts (64 KB of zeros before the packet that starts a piece of sound in
///   its middle), cut.m2ts (H.264 and AC-3 in a camcorder's M2TS cut at a 6,144-byte unit at 60 %,
///   inside a picture), cut.vob (a PAL DVD's program stream cut at a 2,048-byte sector at 60 %),
///   cut.avi (MPEG-4 Part 2 and AC-3 in AVI cut at 60 %, its index gone), cut.mp4 (a fragmented MP4
///   cut at 60 %, in its last fragment's data) and short.wmv (WMV whose sound ends before its
///   picture, ASF stating one length for both);
/// - and the controls: random.ts (16 KB of random bytes in the MPEG-TS file's middle) and cut.ogv
///   (Theora and Vorbis in Ogg cut at 60 %).
/// "" when it could not be made, or NAME is none of them.
QString makeRecording(const QString& folder, const QString& name, double seconds);

/// SOURCE, an MPEG-TS file, into OUTPUT in packets of PACKETBYTES bytes, each holding one of
/// SOURCE's 188-byte packets as it is: 192 (M2TS, as camcorders and Blu-ray discs write it, 4
/// bytes of the packet's arrival time on a 27 MHz clock before each) or 204 (16 bytes of error
/// correction after each). Before the packet that starts each key picture, the bytes in which a
/// reader sent to the position FFmpeg states for that packet looks for its sync byte hold a byte
/// 0x47: the lowest of its arrival time (a recorder's arrival times hold one before about one
/// packet in sixty), or the first of the error correction of the packet before it. "" when
/// SOURCE holds no key picture.
QString withTransportPackets(const QString& source, const QString& output, int packetBytes);

/// A file that states its length and whose data ends before it, made in FOLDER/PERCENT from SECONDS
/// of the recordings' picture and tone (makeRecording), one of:
/// - files cut at PERCENT % of their bytes, as a download or a copy that stopped leaves them:
///   web.mp4 (H.264 and AAC, its index in front, as web video is), web.mov (the same as QuickTime),
///   finished.mkv (H.264 and Opus in a finished Matroska file: its Duration and Cues),
///   finished.webm (VP9 and Opus), podcast.m4a (AAC, its index in front), album.flac, vbr.mp3
///   (VBR MP3 with its Xing header), and stopped.mkv and stopped.webm, conversions of the whole
///   finished.mkv written to a pipe (H.264 and AAC, VP9 and Opus) and stopped there: the Duration
///   of their source up front, nothing per stream;
/// - trimmed.avi, whole: a stream copy of the first 0.7 of SECONDS of a 15 fps AVI file whose
///   recorder dropped the frames of the last tenth of that, and one of every 20 before: its header
///   states every frame of the 0.7, its index lists the dropped ones with no bytes.
/// "" when it could not be made, or NAME is none of them.
QString makeCutOff(const QString& folder, const QString& name, double seconds, int percent);

/// How far ffmpeg's conversion reads a file (what `ffmpeg -i FILE -f null -` reaches): where the
/// latest frame it decodes ends, of any stream and of its picture and its sound, in seconds from
/// the file's start; -1 where it read nothing.
struct FfmpegReading {
  double end = -1;
  double video = -1;
  double audio = -1;
};
FfmpegReading ffmpegReading(const QString& file);

}  // namespace tovalen::test
