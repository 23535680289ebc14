// Media files for tests, made on the fly with the ffmpeg command-line tool.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/sound_measures.h"

namespace tovalen::test {

/// True when the ffmpeg and ffprobe programs are on the PATH.
bool haveFfmpeg();

/// Runs ffmpeg with ARGS (after "-y -v error -nostdin") and returns OUTPUT when it exits 0
/// and OUTPUT exists, or an empty string. On failure the ffmpeg output is printed. Media that
/// ffmpeg draws from its own sources alone is made once into the build's folder of test media and
/// copied from there.
QString makeMedia(const QString& output, const QStringList& args);

/// Copies SOURCE to OUTPUT, every stream untouched, with a display matrix for a quarter turn
/// ("rotate=90"). Re-encoding drops that tag in FFmpeg 5.1, so rotated fixtures are made this way.
QString makeQuarterTurnCopy(const QString& source, const QString& output);

/// The first four numbers of a display matrix (a, b, c, d: the stored pixel (x, y) is shown at
/// (a x + c y, b x + d y)) and what they show, for the eight ways a picture may be stored: upright,
/// turned by quarter turns, and mirrored across each of its four axes.
struct DisplayMatrix {
  const char* name;
  std::array<int, 4> abcd;
  bool swapsSides;  ///< shown with its width and height exchanged
};
inline constexpr std::array<DisplayMatrix, 8> kDisplayMatrices{{
    {"upright", {1, 0, 0, 1}, false},
    {"quarter turn clockwise", {0, 1, -1, 0}, true},
    {"half turn", {-1, 0, 0, -1}, false},
    {"quarter turn anticlockwise", {0, -1, 1, 0}, true},
    {"mirrored left to right", {-1, 0, 0, 1}, false},
    {"mirrored top to bottom", {1, 0, 0, -1}, false},
    {"transposed", {0, 1, 1, 0}, true},
    {"transposed across the other diagonal", {0, -1, -1, 0}, true},
}};

/// Copies the MP4 or QuickTime file SOURCE to OUTPUT, every stream untouched, with MATRIX written
/// into its first video track's header, as a camera or a phone records it. ffmpeg 5.1 writes
/// only turns ("rotate=90"); mirrors are written into the copy's track header here. "" on failure.
QString makeDisplayMatrixCopy(const QString& source, const QString& output, const DisplayMatrix& matrix);

/// Copies the MP4 or QuickTime file SOURCE, whose video track states a sample aspect ratio in its
/// container (a pasp box, as ffmpeg writes one for a ratio that is not square), to OUTPUT, every
/// stream untouched, with NUM:DEN written there instead, as a damaged or hostile file may state it
/// (ffmpeg's encoders refuse such ratios). "" on failure.
QString makeSampleAspectCopy(const QString& source, const QString& output, uint32_t num, uint32_t den);

/// A W x H JPEG at OUTPUT, red in its left half and blue in its right half, stored with an EXIF
/// orientation of 6 ("turn a quarter clockwise to show"): shown upright it is H x W, red on top.
/// "" when ffmpeg failed.
QString makeQuarterTurnedJpeg(const QString& output, int w, int h);

/// A BMP file at OUTPUT whose header claims a 24-bit picture of W x H but holds no pixels.
QString makeBmpHeaderOnly(const QString& output, int w, int h);
/// A PNG of W x H pixels that is its header alone (signature, IHDR, an empty IDAT, IEND); the
/// path, or empty on failure.
QString makePngHeaderOnly(const QString& output, int w, int h);

/// A JPEG of W x H pixels that is its header alone (its tables, its frame header and the start
/// of its scan, nothing of the scan); the path, or empty on failure.
QString makeJpegHeaderOnly(const QString& output, int w, int h);
/// A WebP of W x H pixels that is its header alone: a lossless picture's (at most 16384 a side),
/// or with ANIMATED an animation's canvas; the path, or empty on failure.
QString makeWebPHeaderOnly(const QString& output, int w, int h, bool animated = false);
/// An MJPEG movie in AVI of two flat grey pictures of FRAMES pixels, so plainly coded that each
/// takes a quarter of a byte per 8 x 8 block, whose container states STATED as their size (their
/// own size when not given): large pictures in a small file, quickly made. "" when ffmpeg failed.
QString makeGreyMjpegMovie(const QString& output, QSize frames, std::optional<QSize> stated = std::nullopt);

/// The first half of the bytes of SOURCE at OUTPUT (head -c), as a copy broken off mid-way
/// leaves it; "" when it cannot be written.
QString makeFirstHalf(const QString& source, const QString& output);

/// A file a clip cannot be read from, and how the clip uses it.
struct BrokenMedia {
  QString label;  ///< what the case is
  QString path;   ///< the file
  enum class Use { video, sound, picture } use;
  /// What becomes of the file, readable media until then, once the timeline has been built.
  enum class Later { kept, deleted, cutInHalf } later;
};
/// The cases of media that cannot be read, made in FOLDER (created): a movie to delete after it
/// was placed, a text file, a FIFO, /dev/zero and /dev/null, a 60000 x 60000 PNG header, and a
/// PNG, a lossy WebP, a JPEG and a BMP to cut in half after they were placed. Empty when one
/// cannot be made.
std::vector<BrokenMedia> makeBrokenMedia(const QString& folder);
/// Does to B's file what B.later says; false when that failed.
bool breakLater(const BrokenMedia& b);

/// Runs ffmpeg with ARGS (after "-v error -nostdin", output "-" added at the end) and returns
/// what it writes to standard output, e.g. the raw bytes of a picture or of PCM samples; nothing
/// when it did not end by itself (stopped as hung).
QByteArray ffmpegOutput(const QStringList& args);

/// Runs ffprobe with ARGS and returns its standard output ("" on failure).
QString ffprobe(const QStringList& args);

/// Reads one stream or format entry with ffprobe, e.g. probeEntry(f, "v:0", "stream=nb_frames").
QString probeEntry(const QString& file, const QString& streams, const QString& entry);

/// Peak signal-to-noise ratio in dB of two pictures of one size over red, green and blue: 0 when
/// their sizes differ, 99 when they are equal.
double psnr(const QImage& a, const QImage& b);

/// The mean red, green and blue of IMAGE over RECT.
std::array<double, 3> meanColour(const QImage& image, const QRect& rect);

/// The pictures of a file's first video stream as ffmpeg decodes it from its start, scaled to one
/// size, with their times: what a player shows.
struct ShownPictures {
  QSize size;
  std::vector<double> times;
  QByteArray raw;  ///< rgb24, one picture after the other

  ShownPictures(const QString& file, const QSize& at);
  /// The picture showing at T seconds: the last one whose time is not after T (before the first
  /// picture, that one); null when there is none.
  QImage at(double t) const;
  /// The picture a frame at T seconds shows in a conversion to RATE frames a second, which lands
  /// each picture on the frame nearest its start: the last one that starts less than half a
  /// frame after T (before the first picture, that one); null when there is none.
  QImage onFrameAt(double t, double rate) const;
  /// The picture whose start is nearest T seconds, the earlier at a tie, or the one OFFSET places
  /// after it (before: negative), kept within the pictures; null when there is none.
  QImage nearest(double t, int offset = 0) const;

 private:
  QImage picture(std::optional<size_t> index) const;
};


/// SECONDS of a still white disk on black at 25 fps, round as it is shown: drawn at SHOWN, centred,
/// its radius a sixth of the height, then stored as STORED samples that state the sample aspect
/// ratio SARNUM:SARDEN (64:45 for a DVD's 16:9 picture, 0:1 for none), H.264 4:2:0 in the
/// container OUTPUT's suffix names. "" when ffmpeg failed.
QString makeDiskClip(const QString& output, QSize shown, QSize stored, int sarNum, int sarDen, double seconds = 1);

/// The width over the height of the bright disk in PICTURE (its pixels brighter than mid-grey); 0
/// when there is none.
double diskAspect(const QImage& picture);

/// FILE's first picture as ffmpeg shows it: turned upright by its display matrix, widened to its
/// samples' shape (`scale=iw*sar:ih`), then scaled to SIZE; null when ffmpeg failed.
QImage ffmpegShownPicture(const QString& file, QSize size);

/// A clip of SECONDS with a 50 ms 1 kHz beep at the start of every second of its audio, made with
/// ffmpeg's lavfi sources: CODECARGS name the codecs (and rates) and OUTPUT's suffix the container.
/// With VIDEO false the clip has its audio only.
QString makeBeepClip(const QString& output, double seconds, const QStringList& codecArgs, bool video = true);

/// PIECES written one after the other, TIMES over, into OUTPUT, as `cat` joins files; "" when one
/// cannot be read or OUTPUT written.
QString joinFiles(const QString& output, const QStringList& pieces, int times = 1);

/// Copies SOURCE to OUTPUT, every stream untouched, with the audio packets from AFTER seconds on
/// moved GAP seconds later: a hole in the audio timestamps, as a recorder that drops sound leaves.
QString makeAudioGapCopy(const QString& source, const QString& output, double after, double gap);

/// Copies SOURCE, an AVI file with an index (idx1), to OUTPUT with every picture of its index
/// flagged as a key frame (AVIIF_KEYFRAME), as old muxers and damaged indexes leave them; the
/// packets themselves are untouched. "" when SOURCE has no such index or it lists no picture.
QString makeAviFlaggedEverywhere(const QString& source, const QString& output);

/// Copies SOURCE to OUTPUT with one packet damaged: the first packet of stream STREAMS ("a:0",
/// "v:0") that shows at or after SECONDS gets COUNT bytes overwritten with BYTE, from OFFSET bytes
/// into its data (from its end when negative). The container must store packets whole where
/// ffprobe places them (AVI, MP4, QuickTime). "" when that packet cannot be found or written.
QString makeDamagedCopy(const QString& source, const QString& output, const QString& streams, double seconds, int offset,
                        int count, char byte);

/// A film trailer's kind of picture: 11.26 s of a 720x528 testsrc2 picture at 23.976 fps
/// (2997/125), MPEG-4 Part 2 tagged as Xvid with two B-frames in a row, its colours untagged, in
/// an AVI file with 11.2 s of a 16-bit PCM tone. Its packets carry decoding times alone, and the
/// decoder hands each picture out one packet later than it came in: its first picture shows at
/// 0.042 s, and the last one, which comes without a time, at the end of the track. "" when
/// ffmpeg failed.
QString makeReorderedXvidAvi(const QString& output);

/// SECONDS of one flat colour RGB (0xRRGGBB) at SIZE, H.264 4:2:0 in the limited range: with
/// TAGGED709 its stream states BT.709 primaries, transfer and matrix, else nothing of its colours.
QString makeFlatColourClip(const QString& output, QSize size, uint32_t rgb, bool tagged709, double seconds = 1);

/// A clip of SECONDS whose sound ends in a cut packet, as a film trailer's may: 48 kHz stereo AC-3
/// of a 440 Hz tone whose last frame lost its last 27 bytes before it was put into OUTPUT, with a
/// 160x120 testsrc2 picture at 23.976 fps (MPEG-4 Part 2 tagged as Xvid in an AVI file, H.264 in
/// any other container). "" when ffmpeg failed.
QString makeCutSoundTailClip(const QString& output, double seconds);

/// A sound file cut off at its end, as a recording is when the power or the card ran out or the
/// file was copied while it was written: 10 s of a 440 Hz tone at 48 kHz, mono.
struct CutSoundFile {
  QString path;
  double seconds;   ///< its length at import: what its frames hold, or what its file states
  /// The time of its damaged packet as the damage line gives it ("10.005"), or "" when reading it
  /// meets no damage (an MP3 decoder takes a short last frame as it is, PCM its whole samples).
  QString damageAt;
  /// Where the damage line says its data ends, for a file whose data ends well before the length
  /// it states ("9.707"); "" for one whose length is what its data holds.
  QString cutOffAt;
};

/// The cut sound files, made in FOLDER: PCM WAV (16-bit less one byte, 24-bit less two, 16-bit
/// cut to 97 % of its bytes), 16-bit AIFF and RF64, which state their length in their headers,
/// cut to 97 % less a byte, 16-bit CAF cut to 97 %, AAC in ADTS less 30 bytes and VBR MP3 without
/// a Xing header less 30 bytes; and an M4A file (its index first) cut to 97 % and a FLAC file cut
/// to 96 %, which still state 10 s. Each reads to its end. Empty when one could not be made.
std::vector<CutSoundFile> makeCutSoundFiles(const QString& folder);

/// Files whose length the probe reads from what they hold, made in FOLDER as clips are made of
/// them before they are shortened: 10 s of a 440 Hz tone at 48 kHz as PCM WAV, Ogg Vorbis, Ogg
/// Opus and MP3 without a Xing header, and 10 s of 160x120 pictures at 25 fps with that tone as
/// MPEG-TS (H.264, AAC) and AVI (MPEG-4 Part 2, MP3). Empty when one could not be made.
std::vector<QString> makeMediaToShorten(const QString& folder);

/// Cuts FILE off at the start of the first packet of its first audio stream that starts at or
/// after PERCENT of its bytes (in Ogg, at the page that packet starts), as a copy broken off
/// there would be; false when that failed.
bool cutAtPacket(const QString& file, int percent);

/// PCM WAV files whose samples run to the end of the file, made in FOLDER: 2 s of a 440 Hz tone
/// at 48 kHz, cut by a byte (16-bit mono), by two bytes (24-bit mono) and by three bytes (16-bit
/// stereo, a sample of one channel and half of the other's left), and whole as written to a pipe,
/// its size fields 0xFFFFFFFF, and with them set to 0 (16-bit stereo). Empty when one could not
/// be made.
QStringList makePcmToItsEnd(const QString& folder);

/// A PCM sound file of one kind, for the tests that read every kind.
struct PcmKind {
  QString label;  ///< what it is, "WAV 48 kHz 16-bit stereo"
  QString path;
};
/// SECONDS of white noise as PCM of every kind a recorder writes, made in FOLDER: WAV at 48 kHz
/// 16-bit stereo and mono, 8-bit and 32-bit float stereo, 24-bit with three channels, 16-bit at
/// 32 and 96 kHz, and 16-bit stereo at 48 kHz in AIFF, CAF, W64 and RF64. None states where its
/// channels go (no channel mask, no channel layout chunk), as most recorders leave them. Empty
/// when one could not be made.
std::vector<PcmKind> makePcmKinds(const QString& folder, double seconds);

/// Sound as Ogg Vorbis music holds it, in three files of SECONDS in FOLDER: noise bursts that decay
/// every 0.37 s over a low hum, 44.1 kHz stereo by libvorbis, alone in Ogg, beside a Theora picture
/// in Ogg (".ogv"), and made AAC in M4A by ffmpeg from 1 s in. Where a burst starts, Vorbis
/// switches block size and the Ogg demuxer times one frame 448 samples late and the next where the
/// samples before put it; the M4A file keeps such jitter in its own times. Empty when one could
/// not be made.
std::vector<QString> makeJitteredSoundFiles(const QString& folder, double seconds);

/// One second of 160x120 30 fps H.264 with an AAC tone, made at OUTPUT ("" when ffmpeg failed).
QString makeClipWithSound(const QString& output);

/// A 64x48 clip of SECONDS at FPS without sound whose frame n is one flat colour that shows n:
/// grey (v, v, v) when GREY, else blue-green (v, 40, 200), with v = 20 + 5 n (so at most 40
/// frames). Lossless H.264 with a keyframe every 15 frames, so reading in the middle decodes forward.
QString makeCountingClip(const QString& output, int seconds, int fps, bool grey = true);

/// The frame number an RGBA pixel of a counting clip shows, when it is of the kind GREY asks for
/// (within the error of the colour conversions); nothing otherwise.
std::optional<int> countingFrame(const uint8_t* rgba, bool grey = true);

/// A 192x16 clip of SECONDS at FPS whose frame n shows n in binary (twelve 16x16 blocks, bit k
/// white in block k from the left), H.264 with B-frames (always three in a row, the middle one
/// referred to by the others) and a key frame every second. With BEEPS it
/// has 48 kHz PCM sound with a 50 ms 1 kHz beep at the start of every second. With GRAIN every
/// picture carries fresh light noise (the number stays readable), so a picture decoded any other
/// way than exactly (a skipped loop filter on a picture others refer to) differs in its bytes.
/// OUTPUT should be a QuickTime file (".mov"). SIZE other than 192x16 stretches the same twelve
/// blocks over it (each a twelfth of the width, full height), e.g. 384x216 for a 16:9 picture.
QString makeFrameCounterClip(const QString& output, int seconds, int fps, bool beeps, bool grain = false,
                             QSize size = QSize(192, 16));

/// The number a frame of a frame-counter clip shows, read from its top row of blocks (RGBA8 at
/// PIXELS with STRIDE bytes per row, at least 192x16); nothing when a block is neither black nor white.
std::optional<int> frameCounterValue(const uint8_t* pixels, int stride);

/// The number a whole picture of a frame-counter clip shows, at any size it was scaled to: the
/// middle of each twelfth of its width, half-way down; nothing when a block is neither.
std::optional<int> frameCounterValue(const QImage& picture);

/// A stereo 16-bit 48 kHz WAV file of SECONDS of a steady sine of FREQUENCY Hz at half scale.
QString makeToneClip(const QString& output, double seconds, double frequency);

/// A stereo 16-bit 48 kHz WAV file of SECONDS of a steady 1 kHz sine of peak AMPLITUDE.
QString makeSineClip(const QString& output, double seconds, double amplitude);

/// A screen recording as the companion recorder leaves one: SECONDS of 64x48 H.264 at RATE
/// frames per second (an ffmpeg rate, "25" or "30000/1001"), with AUDIOTRACKS PCM sound tracks
/// (the application's, then the microphone's), in a QuickTime file at OUTPUT. With RATE empty
/// the file has its sound only.
QString makeRecordingClip(const QString& output, double seconds, const QString& rate, int audioTracks);

}  // namespace tovalen::test

/// Skips the current test with a clear message when ffmpeg is missing.
#define TOVALEN_REQUIRE_FFMPEG()                                                        \
  do {                                                                                  \
    if (!::tovalen::test::haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed"; \
  } while (0)
