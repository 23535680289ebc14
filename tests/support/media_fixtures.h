// Media files for tests, made on the fly with the ffmpeg command-line tool.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovalen::test {

/// True when the ffmpeg and ffprobe programs are on the PATH.
bool haveFfmpeg();

/// Runs ffmpeg with ARGS (after "-y -v error -nostdin") and returns OUTPUT when it exits 0
/// and OUTPUT exists, or an empty string. On failure the ffmpeg output is printed.
QString makeMedia(const QString& output, const QStringList& args);

/// Copies SOURCE to OUTPUT, every stream untouched, with a display matrix for a quarter turn
/// ("rotate=90"). Re-encoding drops that tag in FFmpeg 5.1, so rotated fixtures are made this way.
QString makeQuarterTurnCopy(const QString& source, const QString& output);

/// Runs ffmpeg with ARGS (after "-v error -nostdin", output "-" added at the end) and returns
/// what it writes to standard output, e.g. the raw bytes of a picture or of PCM samples.
QByteArray ffmpegOutput(const QStringList& args);

/// Runs ffprobe with ARGS and returns its standard output ("" on failure).
QString ffprobe(const QStringList& args);

/// Reads one stream or format entry with ffprobe, e.g. probeEntry(f, "v:0", "stream=nb_frames").
QString probeEntry(const QString& file, const QString& streams, const QString& entry);

/// One second of 160x120 30 fps H.264 with an AAC tone, made at OUTPUT ("" when ffmpeg failed).
QString makeClipWithSound(const QString& output);

}  // namespace tovalen::test

/// Skips the current test with a clear message when ffmpeg is missing.
#define TOVALEN_REQUIRE_FFMPEG()                                                        \
  do {                                                                                  \
    if (!::tovalen::test::haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed"; \
  } while (0)
