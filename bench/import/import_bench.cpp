// Media import, side by side with what it is measured against:
// - the import of a 60 s 1080p30 H.264 + AAC MP4 into an empty timeline, from loadMedia to the
//   clips on the timeline, with the file probed afresh every time (target: under 150 ms);
// - the ProRes proxy of that file against the ffmpeg CLI with its native `prores` encoder at the
//   same profile ("standard", 10-bit 4:2:2, PCM sound), as a ratio of wall-clock times (target:
//   within 1.2x);
// - the 100 thumbnails of a timeline row over a 10-minute 1080p H.264 file (target: under 3 s);
// - the import of a two-hour 128 kbit/s MP3 file without a Xing header, whose length is measured
//   by its frames, beside the same file with the header, whose length it states (target: the
//   measuring under a second);
// - the import of an hour-long MP4 file and an hour-long Matroska file that state their lengths,
//   whole (their import costs what it did before their data's end was checked) and cut at 60 % of
//   their bytes (at most what ffmpeg's reading of their packets costs);
// - a 50-megapixel photo (8192 x 6144 JPEG): its check before it is placed, which decodes it whole
//   as the compositor draws it, against the compositor's first reading of it after that check,
//   which takes the picture the check kept; and its import from loadMedia until its clip is on
//   the timeline, with the longest stall of the main thread meanwhile (the check runs on a worker);
// - the media check of a clip of a whole sound file, as a project's opening runs it (the file
//   read for the first time in the process: probed, and measured when it states no length) and as
//   an export runs it after that (the probe kept): a two-hour MP3 file without a Xing header, a
//   756 s Opus file and a ten-minute WAV file;
// - the probe of 5,200 MPEG-TS recordings joined into one 198 MB file, which reads its packets
//   once to find where its times jump, against ffmpeg reading the same packets (`-c copy` into
//   the null muxer), with the places and the memory its splices keep;
// - chained Ogg files of many tiny links (2,000 Vorbis links of 0.05 s, 20,000 Opus links of
//   0.02 s): the probe, which reads every link, and the reading of their whole sound.
//
// Sources are made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use and reused.
#include "engine/media_check.h"
#include "engine/nolt_editor_engine.h"
#include "engine/picture_check.h"
#include "engine/proxy_generator.h"
#include "media/waveform_cache.h"
#include "platform/av/asset.h"
#include "platform/av/asset_reader.h"
#include "platform/av/ffmpeg_input.h"
#include "platform/image/image_file.h"
#include "platform/system/console_log.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace {

using namespace tovalen;

QString g_file;
tovalen::bench::BestTimes g_best;

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What one import of a file into an empty timeline placed and how long it took, the file probed
// afresh.
struct Import {
  QList<EditorTrack> tracks;
  double seconds = 0;
};
Import importAfresh(const QString& file) {
  Asset::clearProbeCache();
  EngineServices services;
  // The proxy task and the rebuild wait on this clock, which stands still: only the import runs.
  services.clock = std::make_shared<ManualClock>();
  NoltEditorEngine engine(std::move(services));
  QEventLoop loop;
  bool done = false;
  const auto t0 = std::chrono::steady_clock::now();
  engine.loadMedia(QUrl::fromLocalFile(file), std::nullopt, [&] {
    done = true;
    loop.quit();
  });
  if (!done) loop.exec();
  const double s = since(t0);
  return {engine.tracks(), s};
}

void BM_ImportToTimeline(benchmark::State& state) {
  ConsoleLog::setSink([](const QString&) {});
  for (auto _ : state) {
    const Import done = importAfresh(g_file);
    if (done.tracks.size() != 2) {
      state.SkipWithError("the import did not place a linked pair");
      break;
    }
    state.SetIterationTime(done.seconds);
  }
  ConsoleLog::setSink(nullptr);
}

void BM_ProxyGenerator(benchmark::State& state) {
  ConsoleLog::setSink([](const QString&) {});
  QObject context;
  for (auto _ : state) {
    QEventLoop loop;
    std::optional<ProxyGenerator::Result> result;
    const auto t0 = std::chrono::steady_clock::now();
    ProxyGenerator::generateProxy(QUrl::fromLocalFile(g_file), &context, [&](const ProxyGenerator::Result& r) {
      result = r;
      loop.quit();
    });
    if (!result) loop.exec();
    const double s = since(t0);
    const QUrl* proxy = std::get_if<QUrl>(&*result);
    if (!proxy) {
      state.SkipWithError(std::get<ProxyGenerator::ProxyError>(*result).localizedDescription().toStdString().c_str());
      break;
    }
    ProxyGenerator::removeProxy(*proxy);
    state.SetIterationTime(s);
    g_best.record("proxy", s);
  }
  ConsoleLog::setSink(nullptr);
}

void BM_FfmpegProRes(benchmark::State& state) {
  static QTemporaryDir out;
  for (auto _ : state) {
    const QString path = out.filePath("cli_proxy.mov");
    const auto s = bench::timeCommand("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", g_file, "-map", "0:v", "-map", "0:a",
                                                 "-c:v", "prores", "-profile:v", "2", "-pix_fmt", "yuv422p10le",
                                                 "-c:a", "pcm_s16le", "-f", "mov", path});
    if (!s) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    QFile::remove(path);
    state.SetIterationTime(*s);
    g_best.record("ffmpeg_prores", *s);
  }
}

// The 100 thumbnails of a 10-minute 1080p30 H.264 file with a keyframe every KEYFRAMESECONDS.
void hundredThumbnails(benchmark::State& state, int keyframeSeconds) {
  const QString name = QString("thumbs_1080p30_600s_g%1.mp4").arg(keyframeSeconds * 30);
  const QString file = bench::ensureMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "600", "-c:v",
                                                 "libx264", "-preset", "ultrafast", "-g", QString::number(keyframeSeconds * 30),
                                                 "-pix_fmt", "yuv420p"});
  if (file.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the 10-minute file");
    return;
  }
  const MediaTimeRange row{MediaTime::zero(), MediaTime::make(600, 1)};
  for (auto _ : state) {
    Asset::clearProbeCache();
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<QImage> images = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(file), row);
    const double s = since(t0);
    if (images.size() != 100) {
      state.SkipWithError("not every thumbnail was made");
      break;
    }
    state.SetIterationTime(s);
  }
}

// The import of a two-hour MP3 file, made anew every time (its modification time moved on, so no
// reading of it in this process is taken again): with XINGHEADER its header states its length,
// without one its frames are measured.
void importTwoHourMp3(benchmark::State& state, bool xingHeader) {
  const QString file = bench::ensureMedia(xingHeader ? "sine_2h_128k.mp3" : "sine_2h_128k_no_xing.mp3",
                                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=7200", "-ac", "2",
                                           "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", xingHeader ? "1" : "0"});
  if (file.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the two-hour file");
    return;
  }
  ConsoleLog::setSink([](const QString&) {});
  QDateTime modified = QFileInfo(file).lastModified();
  for (auto _ : state) {
    modified = modified.addSecs(1);
    QFile touched(file);
    if (!touched.open(QIODevice::ReadWrite) || !touched.setFileTime(modified, QFileDevice::FileModificationTime)) {
      state.SkipWithError("the file's time could not be moved on");
      break;
    }
    touched.close();
    const Import done = importAfresh(file);
    if (done.tracks.size() != 1 || std::abs(done.tracks.front().timeRangeInAsset.duration.seconds() - 7200.0) > 0.1) {
      state.SkipWithError("the import did not place the two hours");
      break;
    }
    state.SetIterationTime(done.seconds);
  }
  ConsoleLog::setSink(nullptr);
}
void BM_ImportTwoHourMp3WithXingHeader(benchmark::State& state) { importTwoHourMp3(state, true); }
void BM_ImportTwoHourMp3WithoutHeader(benchmark::State& state) { importTwoHourMp3(state, false); }

// The 50-megapixel photo, made on first use; "" when ffmpeg failed.
QString fiftyMegapixelPhoto() {
  return bench::ensureMedia(QStringLiteral("photo_8192x6144.jpg"), {"-f", "lavfi", "-i", "testsrc2=size=8192x6144,noise=alls=12:allf=t",
                                                                   "-frames:v", "1", "-q:v", "2"});
}

// Marks FILE as changed (a later modification time), so nothing kept of it is used.
bool touch(const QString& file) {
  static qint64 step = 0;
  QFile f(file);
  return f.open(QIODevice::ReadWrite) &&
         f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(++step), QFileDevice::FileModificationTime);
}

void BM_PictureCheckFiftyMegapixels(benchmark::State& state) {
  const QString photo = fiftyMegapixelPhoto();
  for (auto _ : state) {
    if (photo.isEmpty() || !touch(photo)) {
      state.SkipWithError("the photo could not be made");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const CheckedPicture checked = checkPicture(QUrl::fromLocalFile(photo));
    const double s = since(t0);
    if (checked.refusal) {
      state.SkipWithError(checked.refusal->toStdString().c_str());
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_PictureDrawnAfterItsCheck(benchmark::State& state) {
  const QString photo = fiftyMegapixelPhoto();
  for (auto _ : state) {
    if (photo.isEmpty() || !touch(photo) || checkPicture(QUrl::fromLocalFile(photo)).refusal) {
      state.SkipWithError("the photo could not be made or checked");
      break;
    }
    QImage picture;
    const auto t0 = std::chrono::steady_clock::now();
    const std::optional<QString> refused = image::readImageFileToDraw(QUrl::fromLocalFile(photo), &picture);
    const double s = since(t0);
    if (refused || picture.size() != QSize(8192, 6144)) {
      state.SkipWithError("the picture was not read");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_ImportFiftyMegapixelPhoto(benchmark::State& state) {
  ConsoleLog::setSink([](const QString&) {});
  const QString photo = fiftyMegapixelPhoto();
  double longestStallMs = 0;
  for (auto _ : state) {
    if (photo.isEmpty() || !touch(photo)) {
      state.SkipWithError("the photo could not be made");
      break;
    }
    EngineServices services;
    // The rebuild waits on this clock, which stands still: the clip placed ends the reading.
    services.clock = std::make_shared<ManualClock>();
    NoltEditorEngine engine(std::move(services));
    QEventLoop loop;
    QObject::connect(&engine, &NoltEditorEngine::tracksChanged, &loop, [&] {
      if (!engine.tracks().isEmpty()) loop.quit();
    });
    bench::EventLoopGapMeter stalls;
    stalls.start();
    const auto t0 = std::chrono::steady_clock::now();
    engine.loadMedia(QUrl::fromLocalFile(photo));
    loop.exec();
    const double s = since(t0);
    stalls.stop();
    longestStallMs = std::max(longestStallMs, stalls.longestGapMs());
    if (engine.tracks().size() != 1) {
      state.SkipWithError("the photo was not placed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["longest_stall_ms"] = longestStallMs;
  ConsoleLog::setSink(nullptr);
}

// The sound files of the media check, made on first use; "" when ffmpeg failed.
QString soundToCheck(int which) {
  switch (which) {
    case 0:
      return bench::ensureMedia("sine_2h_128k_no_xing.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=7200",
                                                             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    case 1:
      return bench::ensureMedia("sine_756s.opus", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=756", "-c:a", "libopus"});
    default:
      return bench::ensureMedia("sine_600s.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-ac", "2",
                                                  "-c:a", "pcm_s16le"});
  }
}

// The check of a clip of the whole of sound file range(0) (see soundToCheck), the file read for
// the first time in the process when FIRSTREADING, else kept since the reading before.
void mediaCheck(benchmark::State& state, bool firstReading) {
  const QString file = soundToCheck(int(state.range(0)));
  const auto length = file.isEmpty() ? MediaResult<MediaTime>(MediaTime::invalid()) : Asset::createForPath(file)->duration();
  if (!length.ok() || !length->isNumeric()) {
    state.SkipWithError("the sound file could not be made");
    return;
  }
  state.SetLabel(QFileInfo(file).fileName().toStdString());
  EditorTrack clip;
  clip.assetURL = QUrl::fromLocalFile(file);
  clip.isAudioOnly = true;
  clip.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), *length};
  MediaCheckScope everything;
  everything.everyTrack = true;
  for (auto _ : state) {
    if (firstReading && !touch(file)) {
      state.SkipWithError("the file's time could not be moved on");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const QList<UnreadableMedia> found = findUnreadableMedia({clip}, everything);
    const double s = since(t0);
    if (!found.isEmpty()) {
      state.SkipWithError(found.front().reason.toStdString().c_str());
      break;
    }
    state.SetIterationTime(s);
  }
}
void BM_MediaCheckFirstReading(benchmark::State& state) { mediaCheck(state, true); }
void BM_MediaCheckKept(benchmark::State& state) { mediaCheck(state, false); }

BENCHMARK(BM_MediaCheckFirstReading)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MediaCheckKept)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_PictureCheckFiftyMegapixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PictureDrawnAfterItsCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportFiftyMegapixelPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportToTimeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Interleaved, so slow drift of the machine affects both sides alike.
BENCHMARK(BM_FfmpegProRes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProxyGenerator)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
// Each thumbnail is the picture showing at its time, decoded forward from the keyframe before it:
// cameras and phones write a keyframe every 1 to 2 s, the encoder's default is one every 250
// frames (8.3 s).
void BM_HundredThumbnailsKeyframeEvery2s(benchmark::State& state) { hundredThumbnails(state, 2); }
void BM_HundredThumbnailsKeyframeEvery8s(benchmark::State& state) { hundredThumbnails(state, 250 / 30); }
BENCHMARK(BM_HundredThumbnailsKeyframeEvery2s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HundredThumbnailsKeyframeEvery8s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportTwoHourMp3WithXingHeader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportTwoHourMp3WithoutHeader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// An hour-long movie that states its length, made cheaply (a 160x90 picture at 10 fps, H.264 with
// a keyframe every 5 s, and a 32 kbit/s mono AAC tone at 22.05 kHz: 36,000 pictures and 77,500
// sound packets in 83 MB): which 0, an MP4 file with its index in front, as web video is; 1,
// Matroska with its Duration and Cues; 2 and 3, those files cut at 60 % of their bytes, as a
// download that stopped leaves them. Made on first use; "" when ffmpeg failed.
QString hourLongMovie(int which) {
  const bool matroska = which % 2 != 0;
  const QString whole = bench::ensureMedia(
      matroska ? QStringLiteral("hour_160x90.mkv") : QStringLiteral("hour_160x90.mp4"),
      {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=3600", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=3600", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac",
       "-b:a", "32k", "-movflags", "+faststart"});
  if (whole.isEmpty() || which < 2) return whole;
  const QString cut = QFileInfo(whole).path() + (matroska ? QStringLiteral("/hour_160x90_cut60.mkv") : QStringLiteral("/hour_160x90_cut60.mp4"));
  if (QFileInfo(cut).size() > 0) return cut;
  QFile in(whole);
  QFile out(cut);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return {};
  const QByteArray bytes = in.read(in.size() * 6 / 10);
  return out.write(bytes) == bytes.size() ? cut : QString();
}

// The import of hourLongMovie(range(0)), the file read afresh every time (its time moved on): a
// whole file costs what it cost before its data's end was checked, and one cut off, whose end is
// found by reading, at most what reading its packets costs (BM_FfmpegDemuxHourLongMovie).
void BM_ImportHourLongMovie(benchmark::State& state) {
  const QString file = hourLongMovie(int(state.range(0)));
  if (file.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the hour-long movie");
    return;
  }
  state.SetLabel(QFileInfo(file).fileName().toStdString());
  const bool cut = state.range(0) >= 2;
  ConsoleLog::setSink([](const QString&) {});
  for (auto _ : state) {
    if (!touch(file)) {
      state.SkipWithError("the file's time could not be moved on");
      break;
    }
    const Import done = importAfresh(file);
    const double length = done.tracks.isEmpty() ? 0 : done.tracks.front().timeRangeInAsset.duration.seconds();
    if (done.tracks.size() != 2 || (cut ? length > 3000 || length < 1000 : std::abs(length - 3600.0) > 0.2)) {
      state.SkipWithError("the import did not place the movie's length");
      break;
    }
    state.counters["clip_s"] = length;
    state.SetIterationTime(done.seconds);
  }
  ConsoleLog::setSink(nullptr);
}

// ffmpeg reading the packets of hourLongMovie(range(0)), nothing decoded (`-c copy` into the null
// muxer).
void BM_FfmpegDemuxHourLongMovie(benchmark::State& state) {
  const QString file = hourLongMovie(int(state.range(0)));
  state.SetLabel(QFileInfo(file).fileName().toStdString());
  for (auto _ : state) {
    const auto s = file.isEmpty() ? std::nullopt
                                  : bench::timeCommand("ffmpeg", {"-v", "quiet", "-nostdin", "-i", file, "-map", "0", "-c", "copy", "-f",
                                                                  "null", "-"});
    if (!s) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(*s);
  }
}
BENCHMARK(BM_ImportHourLongMovie)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfmpegDemuxHourLongMovie)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 2,600 pairs of two MPEG-TS recordings of 0.4 s (320x180 H.264 at 25 fps, MP2 sound), the first's
// clock at 1000 s, the second's at 50 s, joined as `cat` joins them: 5,200 places where the times
// jump, in 198 MB. Made on first use; "" when ffmpeg failed.
QString joinedRecordings() {
  const QString dir = QDir::tempPath() + "/tovalen-bench-media";
  const QString joined = dir + "/joined_5200_splices.ts";
  if (QFileInfo(joined).size() > 0) return joined;
  QByteArray pair;
  for (const char* offset : {"1000", "50"}) {
    const QString piece = bench::ensureMedia(QStringLiteral("joined_piece_%1.ts").arg(QLatin1String(offset)),
                                             {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=0.4", "-f", "lavfi", "-i",
                                              "sine=sample_rate=48000:d=0.4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                              "mp2", "-output_ts_offset", offset});
    QFile in(piece);
    if (piece.isEmpty() || !in.open(QIODevice::ReadOnly)) return {};
    pair += in.readAll();
  }
  const QString partial = dir + "/joined_5200_splices.partial.ts";
  QFile out(partial);
  if (!out.open(QIODevice::WriteOnly)) return {};
  for (int i = 0; i < 2600; ++i)
    if (out.write(pair) != pair.size()) return {};
  out.close();
  return QFile::rename(partial, joined) ? joined : QString();
}

// Opens FILE into INPUT and finds its stream information, afresh (the file's time moved on
// first, so that nothing found before stands for it); the seconds it took, or nothing when the
// benchmark was skipped for a failure.
std::optional<double> probeAfresh(benchmark::State& state, const QString& file, FFmpegInput& input) {
  if (!touch(file)) {
    state.SkipWithError("the file's time could not be moved on");
    return std::nullopt;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<MediaError> error = input.open(file);
  if (!error) error = input.findStreamInfoIfNeeded();
  const double s = since(t0);
  if (error) {
    state.SkipWithError(error->description.toStdString().c_str());
    return std::nullopt;
  }
  return s;
}

// The memory the splices INPUT found keep, in KiB.
double keptKiB(const FFmpegInput& input) {
  const std::shared_ptr<const TimeSplices>& splices = input.splices();
  size_t kept = 0;
  if (splices) {
    kept = splices->shifts.size();
    for (const auto& starts : splices->starts) kept += starts.size();
  }
  return double(kept * sizeof(TimeSplices::Shift)) / 1024.0;
}

// The probe of the joined recordings, the file read afresh every time (its time moved on): opened
// and its stream information found, which reads every packet once to find where the times jump.
// Beside it, the places kept (splices) and the memory they keep.
void BM_ProbeJoinedRecordings(benchmark::State& state) {
  const QString file = joinedRecordings();
  if (file.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the joined recordings");
    return;
  }
  for (auto _ : state) {
    FFmpegInput input;
    const std::optional<double> s = probeAfresh(state, file, input);
    if (!s) break;
    const std::shared_ptr<const TimeSplices>& splices = input.splices();
    state.counters["splices"] = splices ? double(splices->shifts.size() - 1) : 0;
    state.counters["kept_KiB"] = keptKiB(input);
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
    state.SetIterationTime(*s);
    g_best.record("probe_joined", *s);
  }
}

// ffmpeg reading the same file's packets, nothing decoded (`-c copy` into the null muxer).
void BM_FfmpegDemuxJoinedRecordings(benchmark::State& state) {
  const QString file = joinedRecordings();
  for (auto _ : state) {
    const auto s = file.isEmpty() ? std::nullopt
                                  : bench::timeCommand("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0", "-c",
                                                                  "copy", "-f", "null", "-"});
    if (!s) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(*s);
    g_best.record("ffmpeg_demux_joined", *s);
  }
}
BENCHMARK(BM_ProbeJoinedRecordings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegDemuxJoinedRecordings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// COUNT copies of one Ogg file of SECONDS of a tone by CODEC joined into one, a chain of as many
// links; made on first use, "" when ffmpeg failed.
QString tinyLinks(const char* codec, double seconds, int count) {
  const QString name = QStringLiteral("chain_%1x%2_%3").arg(count).arg(seconds).arg(QLatin1String(codec));
  const QString link = bench::ensureMedia(name + QStringLiteral("_link.ogg"),
                                          {"-f", "lavfi", "-i", QStringLiteral("sine=f=600:sample_rate=48000:d=%1").arg(seconds),
                                           "-c:a", QLatin1String(codec)});
  const QString chain = QDir::tempPath() + "/tovalen-bench-media/" + name + ".ogg";
  if (link.isEmpty() || QFileInfo(chain).size() > 0) return link.isEmpty() ? QString() : chain;
  QFile in(link);
  QFile out(chain + ".partial");
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return {};
  const QByteArray once = in.readAll();
  for (int i = 0; i < count; ++i)
    if (out.write(once) != once.size()) return {};
  out.close();
  return QFile::rename(chain + ".partial", chain) ? chain : QString();
}

// A chain of many tiny links, read afresh every time (its time moved on): probed, which reads
// every link through a demuxer of its own (the places kept and their memory beside it), then its
// whole sound decoded through the media layer's reader. 2,000 Vorbis links of 0.05 s (7.3 MB)
// and 20,000 Opus links of 0.02 s (the smallest links an encoder writes, a few hundred bytes each).
void chainOfTinyLinks(benchmark::State& state, const char* codec, double seconds, int count) {
  const QString file = tinyLinks(codec, seconds, count);
  if (file.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the links");
    return;
  }
  for (auto _ : state) {
    FFmpegInput input;
    const std::optional<double> probed = probeAfresh(state, file, input);
    if (!probed) break;
    const auto t1 = std::chrono::steady_clock::now();
    auto reader = AssetReader::create(Asset::createForPath(file));
    AudioTrackOutput* sound = nullptr;
    if (reader.ok())
      if (const auto tracks = reader.value()->asset()->tracks(MediaType::Audio); tracks.ok() && !tracks->empty())
        sound = reader.value()->addAudioOutput(tracks->front(), {});
    int64_t frames = 0;
    if (sound && reader.value()->startReading())
      while (auto buffer = sound->copyNextBuffer()) frames += buffer->frameCount;
    const double read = since(t1);
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
    state.counters["probe_ms"] = *probed * 1e3;
    state.counters["read_ms"] = read * 1e3;
    state.counters["sound_s"] = sound ? double(frames) / sound->outputSampleRate() : 0;
    state.counters["kept_KiB"] = keptKiB(input);
    state.SetIterationTime(*probed + read);
  }
}
void BM_ChainOf2000VorbisLinks(benchmark::State& state) { chainOfTinyLinks(state, "libvorbis", 0.05, 2000); }
void BM_ChainOf20000OpusLinks(benchmark::State& state) { chainOfTinyLinks(state, "libopus", 0.02, 20000); }
BENCHMARK(BM_ChainOf2000VorbisLinks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChainOf20000OpusLinks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return tovalen::bench::benchMain(argc, argv, tovalen::bench::ensureDecodeFile, &g_file,
                                   [] {
                                     g_best.printRatio("proxy", "ffmpeg_prores");
                                     g_best.printRatio("probe_joined", "ffmpeg_demux_joined");
                                   });
}
