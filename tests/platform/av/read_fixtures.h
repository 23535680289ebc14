// Media files for the reading tests, made once per test run with the ffmpeg CLI.
#pragma once

#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace tovalen::test {

/// The path of fixture NAME, made on first use ("" when ffmpeg failed). Names:
///  vfr.mp4      320x240 H.264, 30 fps for 1 s then 15 fps, timescale 600, no audio
///  rotated.mp4  320x240 H.264 + AAC 48 kHz stereo, 1 s, display matrix for a quarter turn
///  audio.m4a    AAC 44.1 kHz stereo, 2 s
///  tone.wav     16-bit PCM 48 kHz stereo sine, 3 s
///  cover.m4a    AAC 44.1 kHz mono, 1 s, with a PNG cover picture
///  color.mp4    64x64 solid colour 0x3366cc, 1 s at 25 fps, 4:2:0
///  corrupt.mp4  2 s H.264 (moov first), cut off at 60 % of its size; also corrupt.mkv, corrupt.ts
///  ts.ts        MPEG-TS H.264 + AAC, 1 s (times start late)
inline QString readFixture(const QString& name) {
  static QTemporaryDir dir(QDir::tempPath() + "/tovalen-avread-XXXXXX");
  static QMap<QString, QString> made;
  if (made.contains(name)) return made[name];
  const QString out = dir.path() + "/" + name;
  const QStringList testsrc{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30"};
  QString path;
  if (name == "vfr.mp4") {
    path = makeMedia(out, testsrc + QStringList{"-t", "2", "-vf", "setpts='if(lt(N,30),N/30,1+(N-30)/15)/TB'",
                                                "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast",
                                                "-video_track_timescale", "600"});
  } else if (name == "rotated.mp4") {
    const QString plain = makeMedia(dir.path() + "/plain.mp4",
                                    testsrc + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                                                          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2"});
    if (!plain.isEmpty())
      path = makeQuarterTurnCopy(plain, out);
  } else if (name == "audio.m4a") {
    path = makeMedia(out, {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "2", "-ac", "2", "-c:a", "aac"});
  } else if (name == "tone.wav") {
    path = makeMedia(out, {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "3", "-ac", "2", "-c:a", "pcm_s16le"});
  } else if (name == "cover.m4a") {
    const QString png = makeMedia(dir.path() + "/cover.png", {"-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1"});
    if (!png.isEmpty())
      path = makeMedia(out, {"-f", "lavfi", "-i", "sine=sample_rate=44100", "-i", png, "-t", "1", "-map", "0:a", "-map", "1:v",
                             "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic"});
  } else if (name == "color.mp4") {
    path = makeMedia(out, {"-f", "lavfi", "-i", "color=c=0x3366cc:size=64x64:rate=25", "-t", "1", "-c:v", "libx264",
                           "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  } else if (name.startsWith("corrupt.")) {
    const QString ext = name.mid(name.indexOf('.'));
    const QString whole = makeMedia(dir.path() + "/whole" + ext, testsrc + QStringList{"-t", "2", "-c:v", "libx264", "-preset",
                                                                                        "ultrafast", "-movflags", "+faststart"});
    if (!whole.isEmpty() && QFile::copy(whole, out)) {
      QFile f(out);
      if (f.resize(f.size() * 6 / 10)) path = out;
    }
  } else if (name == "ts.ts") {
    path = makeMedia(out, testsrc + QStringList{"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-c:a", "aac"});
  }
  made[name] = path;
  return path;
}

}  // namespace tovalen::test
