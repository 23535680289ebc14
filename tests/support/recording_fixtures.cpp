#include "support/recording_fixtures.h"

#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tovalen::test {

namespace {

QByteArray readAll(const QString& file) {
  QFile in(file);
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QString written(const QString& file, const QByteArray& bytes) {
  QFile out(file);
  return !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() ? file : QString();
}

// The first PERCENT of SOURCE's bytes, rounded down to a whole UNIT, into OUTPUT.
QString firstPart(const QString& source, const QString& output, int percent, qsizetype unit = 1) {
  const QByteArray bytes = readAll(source);
  return written(output, bytes.left(bytes.size() * percent / 100 / unit * unit));
}

// The packets of an MPEG-TS file of PACKETSIZE-byte packets (188, or 192 in an M2TS file, whose
// packets carry 4 bytes of their own before the 188 of the transport stream).
struct TsPacket {
  qsizetype pos;  // of its first byte in the file
  int pid;
  bool startsPes;  // a piece of a stream (a picture, some sound) starts in it
};
std::vector<TsPacket> tsPackets(const QByteArray& bytes, int packetSize) {
  std::vector<TsPacket> packets;
  const qsizetype skip = packetSize - 188;
  for (qsizetype at = 0; at + packetSize <= bytes.size(); at += packetSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at + skip);
    if (p[0] != 0x47) return {};
    packets.push_back({at, (p[1] & 0x1f) << 8 | p[2], (p[1] & 0x40) != 0});
  }
  return packets;
}

// The PID of FILE's first stream of STREAMS ("v:0", "a:0"); -1 when unknown.
int pidOf(const QString& file, const char* streams) {
  bool ok = false;
  // The first line: ffprobe gives the stream once for its program and once for itself.
  const QString id = probeEntry(file, QString::fromLatin1(streams), QStringLiteral("stream=id")).section(QLatin1Char('\n'), 0, 0);
  const int pid = id.trimmed().toInt(&ok, 0);
  return ok ? pid : -1;
}

// The index of the second packet of the first piece of PID that starts at or after FROM and goes
// on beyond its first packet; nothing when there is none.
std::optional<size_t> secondPacketOfAPiece(const std::vector<TsPacket>& packets, int pid, size_t from) {
  bool started = false;
  for (size_t i = from; i < packets.size(); ++i) {
    if (packets[i].pid != pid) continue;
    if (started && !packets[i].startsPes) return i;
    started = packets[i].startsPes;
  }
  return std::nullopt;
}

// SOURCE, an MPEG-TS file, cut PERCENT of its bytes in, within a picture: EXTRA bytes into the
// second packet of the next picture, as a copy broken off there leaves it; "" when there is none.
QString cutInsidePicture(const QString& source, const QString& output, int percent, qsizetype extra) {
  const QByteArray bytes = readAll(source);
  const std::vector<TsPacket> packets = tsPackets(bytes, 188);
  const int video = pidOf(source, "v:0");
  if (packets.empty() || video < 0) return {};
  const std::optional<size_t> cut = secondPacketOfAPiece(packets, video, packets.size() * size_t(percent) / 100);
  return cut ? written(output, bytes.left(packets[*cut].pos + extra)) : QString();
}

// SOURCE, an M2TS file, cut at the first whole UNIT of bytes from PERCENT on where a picture goes
// on beyond the cut, as a camcorder whose battery ran out leaves it; "" when there is none.
QString cutUnitInsidePicture(const QString& source, const QString& output, int percent, qsizetype unit) {
  const QByteArray bytes = readAll(source);
  const std::vector<TsPacket> packets = tsPackets(bytes, 192);
  const int video = pidOf(source, "v:0");
  if (packets.empty() || video < 0) return {};
  for (qsizetype at = bytes.size() * percent / 100 / unit * unit; at < bytes.size(); at += unit) {
    // The last packet of the picture's stream before the cut, and the next one after it.
    const auto after = std::find_if(packets.begin(), packets.end(), [&](const TsPacket& p) { return p.pos >= at && p.pid == video; });
    if (after != packets.end() && !after->startsPes) return written(output, bytes.left(at));
  }
  return {};
}

// SOURCE, an MPEG-TS file, with every Nth packet left out, as a TV recording's dropouts leave it.
QString withPacketsLost(const QString& source, const QString& output, int n) {
  const QByteArray bytes = readAll(source);
  QByteArray kept;
  for (qsizetype at = 0, i = 1; at + 188 <= bytes.size(); at += 188, ++i)
    if (i % n != 0) kept += bytes.mid(at, 188);
  return written(output, kept);
}

// SOURCE, an MPEG-TS file, with FILLER inserted before the packet that starts a piece of its sound
// at or after the middle of its packets.
QString withInserted(const QString& source, const QString& output, const QByteArray& filler) {
  QByteArray bytes = readAll(source);
  const std::vector<TsPacket> packets = tsPackets(bytes, 188);
  const int sound = pidOf(source, "a:0");
  for (size_t i = packets.size() / 2; i < packets.size() && sound >= 0; ++i)
    if (packets[i].pid == sound && packets[i].startsPes) return written(output, bytes.insert(packets[i].pos, filler));
  return {};
}

// Whether the 188-byte MPEG-TS packet P of stream PID starts a key picture: a piece of the stream
// starts in it, and its adaptation field says decoding can start there.
bool startsKeyPicture(const uint8_t* p, int pid) {
  const bool adapted = (p[3] & 0x20) != 0;
  return ((p[1] & 0x1f) << 8 | p[2]) == pid && (p[1] & 0x40) && adapted && p[4] > 0 && (p[5] & 0x40);
}

// COUNT bytes that look random, the same on every run.
QByteArray noise(qsizetype count) {
  QByteArray bytes(count, '\0');
  uint32_t state = 0x9e3779b9u;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = char(state >> 24);
  }
  return bytes;
}

}  // namespace

QString withTransportPackets(const QString& source, const QString& output, int packetBytes) {
  const QByteArray bytes = readAll(source);
  const std::vector<TsPacket> packets = tsPackets(bytes, 188);
  const int video = pidOf(source, "v:0");
  if (packets.empty() || video < 0 || (packetBytes != 192 && packetBytes != 204)) return {};
  std::vector<bool> key(packets.size());
  for (size_t i = 0; i < packets.size(); ++i)
    key[i] = startsKeyPicture(reinterpret_cast<const uint8_t*>(bytes.constData() + packets[i].pos), video);
  if (std::find(key.begin(), key.end(), true) == key.end()) return {};
  QByteArray out;
  out.reserve(qsizetype(packets.size()) * packetBytes);
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packetBytes == 192) {
      // A packet every 512 ticks (19 us): below 9,088 packets no byte of these times is 0x47 but
      // the lowest, set before a key picture.
      const uint32_t arrival = (uint32_t(i) * 512 + (key[i] ? 0x47 : 0)) & 0x3fffffff;
      for (int shift : {24, 16, 8, 0}) out += char(arrival >> shift & 0xff);
    }
    out += bytes.mid(packets[i].pos, 188);
    if (packetBytes == 204) {
      QByteArray correction(16, '\0');
      if (i + 1 < packets.size() && key[i + 1]) correction[0] = 0x47;
      out += correction;
    }
  }
  return written(output, out);
}

QString makeRecording(const QString& folder, const QString& name, double seconds) {
  const QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QString d = QString::number(seconds);
  // 23.976 fps (24000/1001), named so that the arguments hold no slash and the file is made once
  // (makeMedia).
  const QStringList picture{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=160x120:rate=ntsc-film:duration=%1").arg(d)};
  const QStringList tone{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(d), "-ac", "2"};
  const QStringList both = picture + tone;
  const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "24"};
  // The whole file a recording is made from, kept beside it.
  const auto whole = [&](const QString& file, const QStringList& args) { return makeMedia(dir.filePath(file), both + args); };
  const QString out = dir.filePath(name);
  if (name == QLatin1String("live.mkv")) return whole(name, h264 + QStringList{"-c:a", "aac", "-live", "1"});
  if (name == QLatin1String("rec.webm"))
    return whole(name, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", "-live", "1"});
  if (name == QLatin1String("live70.mkv")) return firstPart(makeRecording(folder, QStringLiteral("live.mkv"), seconds), out, 70);
  if (name == QLatin1String("pipe.flv"))
    return firstPart(whole(QStringLiteral("whole.flv"), h264 + QStringList{"-c:a", "aac", "-flvflags", "no_duration_filesize"}), out, 60);
  if (name == QLatin1String("cut.ts")) return cutInsidePicture(whole(QStringLiteral("whole.ts"), {}), out, 50, 77);
  if (name == QLatin1String("lost.ts")) return withPacketsLost(whole(QStringLiteral("whole.ts"), {}), out, 500);
  if (name == QLatin1String("zeros.ts")) return withInserted(whole(QStringLiteral("whole.ts"), {}), out, QByteArray(64 * 1024, '\0'));
  if (name == QLatin1String("random.ts")) return withInserted(whole(QStringLiteral("whole.ts"), {}), out, noise(16 * 1024));
  if (name == QLatin1String("cut.m2ts"))
    return cutUnitInsidePicture(whole(QStringLiteral("whole.m2ts"), h264 + QStringList{"-c:a", "ac3", "-mpegts_m2ts_mode", "1", "-f", "mpegts"}),
                                out, 60, 6144);
  if (name == QLatin1String("cut.vob"))
    return firstPart(whole(QStringLiteral("whole.vob"), {"-target", "pal-dvd", "-s", "176x144"}), out, 60, 2048);
  if (name == QLatin1String("cut.avi"))
    return firstPart(whole(QStringLiteral("whole.avi"), {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "ac3"}), out, 60);
  if (name == QLatin1String("cut.mp4"))
    return firstPart(whole(QStringLiteral("whole.mp4"), h264 + QStringList{"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}), out, 60);
  if (name == QLatin1String("short.wmv"))
    return whole(name, {"-af", QStringLiteral("atrim=0:%1").arg(seconds - 0.3)});
  if (name == QLatin1String("cut.ogv"))
    return firstPart(whole(QStringLiteral("whole.ogv"), {"-c:v", "libtheora", "-c:a", "libvorbis"}), out, 60);
  return {};
}

QString makeCutOff(const QString& folder, const QString& name, double seconds, int percent) {
  const QDir dir(folder);
  const QString cut = QString::number(percent);
  if (!dir.mkpath(cut)) return {};
  const QString d = QString::number(seconds);
  const QStringList picture{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=160x120:rate=ntsc-film:duration=%1").arg(d)};
  const QStringList tone{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(d), "-ac", "2"};
  const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "24"};
  const QStringList vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"};
  // The whole file a cut one is made from, kept beside the folders of the cut ones.
  const auto whole = [&](const QString& file, const QStringList& args) { return makeMedia(dir.filePath(file), args); };
  const QString out = dir.filePath(cut + QLatin1Char('/') + name);
  const auto cutOff = [&](const QString& source) { return source.isEmpty() ? QString() : firstPart(source, out, percent); };
  const QString finished = whole(QStringLiteral("finished.mkv"), picture + tone + h264 + QStringList{"-c:a", "libopus"});
  if (name == QLatin1String("web.mp4") || name == QLatin1String("web.mov"))
    return cutOff(whole(QStringLiteral("web.") + QFileInfo(name).suffix(),
                        picture + tone + h264 + QStringList{"-c:a", "aac", "-movflags", "+faststart"}));
  if (name == QLatin1String("finished.mkv")) return cutOff(finished);
  if (name == QLatin1String("finished.webm")) return cutOff(whole(name, picture + tone + vp9 + QStringList{"-c:a", "libopus"}));
  if (name == QLatin1String("podcast.m4a")) return cutOff(whole(name, tone + QStringList{"-c:a", "aac", "-movflags", "+faststart"}));
  if (name == QLatin1String("album.flac")) return cutOff(whole(name, tone + QStringList{"-c:a", "flac"}));
  if (name == QLatin1String("vbr.mp3")) return cutOff(whole(name, tone + QStringList{"-c:a", "libmp3lame", "-q:a", "4"}));
  if ((name == QLatin1String("stopped.mkv") || name == QLatin1String("stopped.webm")) && !finished.isEmpty()) {
    const bool webm = name.endsWith(QLatin1String(".webm"));
    const QByteArray piped = ffmpegOutput(QStringList{"-i", finished} + (webm ? vp9 + QStringList{"-c:a", "libopus"} : h264 + QStringList{"-c:a", "aac"}) +
                                          QStringList{"-f", webm ? "webm" : "matroska"});
    return written(out, piped.left(piped.size() * percent / 100));
  }
  if (name == QLatin1String("trimmed.avi")) {
    // The recorder's file keeps its pictures' times, each MP4 sample lasting until the next: its
    // stream copy as AVI, of 15 fps, fills the frames between with entries of no bytes, up to the
    // end of its last picture, which the last tenth dropped lasts.
    const int frames = int(seconds * 0.7 * 15);
    const QString dropped = whole(QStringLiteral("dropped.mp4"),
                                  {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=160x120:rate=15:duration=%1").arg(d), "-vf",
                                   QStringLiteral("select='not(between(n\\,%1\\,%2))*not(eq(mod(n\\,20)\\,7))'").arg(frames * 9 / 10).arg(frames - 1), "-fps_mode",
                                   "passthrough", "-c:v", "mpeg4", "-q:v", "5", "-video_track_timescale", "15"});
    return dropped.isEmpty() ? QString() : makeMedia(out, {"-t", QString::number(frames / 15.0), "-i", dropped, "-c", "copy"});
  }
  return {};
}

FfmpegReading ffmpegReading(const QString& file) {
  // framecrc lists every frame decoded: its stream, times and duration, in the stream's time base,
  // counted from the file's start; its header gives each stream's time base and kind.
  const QString listing = QString::fromUtf8(ffmpegOutput({"-i", file, "-f", "framecrc"}));
  std::map<int, double> timeBase;
  std::map<int, double*> end;
  FfmpegReading reading;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const int stream = line.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(' '), 1).toInt();
    const QString value = line.section(QLatin1Char(':'), 1).trimmed();
    if (line.startsWith(QLatin1String("#tb "))) {
      const QStringList rate = value.split(QLatin1Char('/'));
      if (rate.size() == 2 && rate[1].toDouble() > 0) timeBase[stream] = rate[0].toDouble() / rate[1].toDouble();
    } else if (line.startsWith(QLatin1String("#media_type "))) {
      end[stream] = value == QLatin1String("video") ? &reading.video : value == QLatin1String("audio") ? &reading.audio : nullptr;
    } else if (!line.startsWith(QLatin1Char('#'))) {
      const QStringList fields = line.split(QLatin1Char(','));
      const int index = fields.value(0).trimmed().toInt();
      if (fields.size() < 4 || !timeBase.count(index)) continue;
      const double at = (fields[2].trimmed().toDouble() + fields[3].trimmed().toDouble()) * timeBase[index];
      reading.end = std::max(reading.end, at);
      if (end.count(index) && end[index]) *end[index] = std::max(*end[index], at);
    }
  }
  return reading;
}

}  // namespace tovalen::test
