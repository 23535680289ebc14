// Shared pieces of the export tests: an engine test whose timeline is built from real media, an
// export run to its end, and what the exported file shows.
#pragma once

#include "engine/engine_test_support.h"
#include "export/export_job.h"
#include "media/audio_waveform_analyzer.h"
#include "media/vfr_transcoder.h"
#include "platform/av/audio_output.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/ffmpeg_player.h"
#include "platform/av/image_generator.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tovalen::test {

/// How one export ended.
struct ExportOutcome {
  bool ended = false;
  std::optional<MediaError> error;  ///< nothing when the file is complete
  std::vector<double> progress;     ///< every value reported, in order
};

// Peak signal-to-noise ratio in dB of two RGBA pictures of WIDTH x HEIGHT, over red, green and
// blue of each 2 x 2 block's mean: the file keeps its colour at half size (4:2:0), so that is the
// finest detail both can show.
inline double psnr(const QByteArray& a, const QByteArray& b, int width = 1280, int height = 720) {
  if (a.size() != b.size() || a.size() != qsizetype(width) * height * 4) return 0;
  // Plain loops over plain pointers: the tests' code is not optimised under the sanitizers, where
  // a call per sample made this the slowest part of an export test.
  const auto* pa = reinterpret_cast<const uint8_t*>(a.constData());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.constData());
  const qsizetype row = qsizetype(width) * 4;
  double sum = 0;
  int n = 0;
  for (int y = 0; y + 1 < height; y += 2) {
    for (int x = 0; x + 1 < width; x += 2) {
      const qsizetype at = y * row + qsizetype(x) * 4;
      for (int c = 0; c < 3; ++c) {
        const double ma = pa[at + c] + pa[at + 4 + c] + pa[at + row + c] + pa[at + row + 4 + c];
        const double mb = pb[at + c] + pb[at + 4 + c] + pb[at + row + c] + pb[at + row + 4 + c];
        sum += (ma - mb) * (ma - mb) / 16.0;
        ++n;
      }
    }
  }
  const double mse = sum / n;
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline QByteArray rgbaBytes(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  QByteArray out;
  for (int y = 0; y < rgba.height(); ++y)
    out.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
  return out;
}

// Frame N of FILE as RGBA, decoded by the ffmpeg CLI.
inline QByteArray exportedFrame(const QString& file, int n) {
  return ffmpegOutput({"-i", file, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n), "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "rgba"});
}

// Frames N of MOVIE, RGBA at 1280 x 720 (or scaled to SIZE), decoded by the ffmpeg CLI in one pass.
inline std::vector<QByteArray> exportedFrames(const QString& movie, const std::vector<int>& numbers, QSize size = QSize(1280, 720)) {
  QStringList picked;
  for (int n : numbers) picked << QStringLiteral("eq(n\\,%1)").arg(n);
  // Taken to RGBA at the movie's size before scaling: a flat picture stays the colour it is.
  const QString filter = QStringLiteral("select=%1,format=rgba,scale=%2:%3").arg(picked.join('+')).arg(size.width()).arg(size.height());
  const QByteArray raw =
      ffmpegOutput({"-i", movie, "-vf", filter, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba"});
  const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
  std::vector<QByteArray> frames;
  for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes) frames.push_back(raw.mid(at, bytes));
  return frames;
}

// Where ffmpeg's reading of FILE starts (its start time, negative for a wrapped clock).
inline double startOf(const QString& file) { return probeEntry(file, {}, "format=start_time").toDouble(); }

// The time from FILE's start of its first picture that is all white, as ffmpeg reads it; -1 when
// there is none.
inline double flashTime(const QString& file) {
  const ShownPictures shown(file, QSize(32, 18));
  for (size_t i = 0; i < shown.times.size(); ++i) {
    const QImage picture = shown.at(shown.times[i]);
    if (!picture.isNull() && meanColour(picture, picture.rect())[1] > 235) return shown.times[i] - startOf(file);
  }
  return -1;
}

// The time from FILE's start of its first beep, as ffmpeg reads it (which counts from the file's
// start time, whatever its sign); -1 when there is none.
inline double beepTime(const QString& file) {
  const QByteArray raw = ffmpegOutput({"-i", file, "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar",
                                       "48000", "-f", "f32le", "-c:a", "pcm_f32le"});
  std::vector<float> samples(size_t(raw.size()) / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
  const std::vector<double> onsets = beepOnsets(samples);
  return onsets.empty() ? -1 : onsets.front();
}

// The frames a second of MOVIE's pictures, as its stream states them ("30/1", "30000/1001").
inline double frameRateOf(const QString& movie) {
  const QStringList rate = probeEntry(movie, "v:0", "stream=r_frame_rate").split(QLatin1Char('/'));
  const double den = rate.size() == 2 ? rate[1].toDouble() : 0;
  return den > 0 ? rate[0].toDouble() / den : 0;
}

/// Where a movie puts its pictures and its sound.
struct Landing {
  bool flatStart = true;  ///< its first frame is flat: the background, no picture
  int white = -1;         ///< the number of its first all-white frame (-1: none)
  double frame = 0;       ///< its frame duration
  double beepAfterWhite = 0;  ///< the time of its first beep less that of that frame
};

// Where MOVIE, a movie of constant frame rate, puts its pictures and its sound, as ffmpeg reads it.
inline Landing landingOf(const QString& movie) {
  Landing out;
  const double rate = frameRateOf(movie);
  if (!(rate > 0)) return out;
  out.frame = 1 / rate;
  const QByteArray grey = ffmpegOutput({"-i", movie, "-vf", "scale=32:18,format=gray", "-fps_mode", "passthrough", "-f",
                                        "rawvideo", "-pix_fmt", "gray"});
  constexpr qsizetype kPixels = 32 * 18;
  for (qsizetype n = 0; (n + 1) * kPixels <= grey.size(); ++n) {
    double sum = 0, squares = 0;
    for (qsizetype i = n * kPixels; i < (n + 1) * kPixels; ++i) {
      const double v = uint8_t(grey[i]);
      sum += v;
      squares += v * v;
    }
    const double mean = sum / kPixels;
    if (n == 0) out.flatStart = std::sqrt(std::max(0.0, squares / kPixels - mean * mean)) < 3;
    if (mean > 200) {
      out.white = int(n);
      break;
    }
  }
  out.beepAfterWhite = beepTime(movie) - out.white * out.frame;
  return out;
}

// ffmpeg's own conversion of FILE into OUTPUT, an MP4 movie at FPS frames a second, FPS the
// file's rate or within a thousandth of it (`ffmpeg -i FILE -r FPS OUTPUT`: at the file's own
// rate what `ffmpeg -i FILE OUTPUT` gives; its pictures kept close to the file's, at a low
// constant rate factor, so that they can be compared with what a player shows); empty when it
// failed. ffmpeg's conversion to another rate repeats or drops pictures by rules of its own.
inline QString ffmpegConversion(const QString& file, double fps, const QString& output) {
  return makeMedia(output, {"-i", file, "-r", QString::number(fps, 'g', 10), "-crf", "10"});
}

// MOVIE puts the pictures and the sound of a file where CONVERSION, ffmpeg's conversion of that
// file at MOVIE's frame rate, puts them: its first frame is a picture, as the conversion's is,
// its white picture comes on the conversion's frame, and (unless SOUNDCOMPARED is false: a file
// whose sound ffmpeg's conversion itself moves) its beep within half a frame of where the
// conversion has it from that frame.
inline void expectLandsAsFfmpegDoes(const QString& movie, const QString& conversion, bool soundCompared = true) {
  ASSERT_FALSE(movie.isEmpty());
  const Landing got = landingOf(movie), ffmpeg = landingOf(conversion);
  ASSERT_FALSE(ffmpeg.flatStart);
  ASSERT_GE(ffmpeg.white, 0);
  ASSERT_NEAR(got.frame, ffmpeg.frame, 1e-6) << "the conversion is at another frame rate";
  EXPECT_FALSE(got.flatStart) << "the first frame is the background";
  EXPECT_EQ(got.white, ffmpeg.white);
  if (soundCompared) {
    EXPECT_NEAR(got.beepAfterWhite, ffmpeg.beepAfterWhite, got.frame / 2)
        << "the beep is " << got.beepAfterWhite * 1000 << " ms from its white frame, " << ffmpeg.beepAfterWhite * 1000
        << " ms in ffmpeg's conversion";
  }
}

// MOVIE, of another frame rate than FILE (the constant-frame-rate copy, an export at another
// rate) and played at SPEED, shows FILE's white picture, as ffmpeg reads the file and counted
// from its start, from the frame nearest its start, as ffmpeg's conversion puts a picture on the
// frame nearest its start, and FILE's beep where the file has it, at that speed: its first frame
// a picture.
inline void expectLandsOnTheNearestFrames(const QString& movie, const QString& file, double speed = 1) {
  ASSERT_FALSE(movie.isEmpty());
  const Landing got = landingOf(movie);
  ASSERT_GT(got.frame, 0);
  // flashTime and beepTime count from the file's start as ffmpeg reads it, as the project does.
  const double flash = flashTime(file) / speed, beep = beepTime(file) / speed;
  ASSERT_GE(flash, 0);
  const int nearest = int(std::floor(flash / got.frame - 0.5)) + 1;
  EXPECT_FALSE(got.flatStart) << "the first frame is the background";
  EXPECT_EQ(got.white, nearest) << "the white picture starts at " << flash << " s";
  EXPECT_NEAR(got.beepAfterWhite, beep - nearest * got.frame, 0.003);
}

// MOVIE, an export of FILE (from its start, at SPEED) whose pictures come more often than its
// frames, shows on each of its first FRAMES frames the picture of FILE, as ffmpeg reads it and
// counted from its start, whose start at that speed is nearest the frame's time, the earlier at a
// tie (compared at SIZE, the shape of both, nearer to it than to the pictures before and after).
inline void expectShowsTheNearestPictures(const QString& movie, const QString& file, double speed, int frames, QSize size) {
  ASSERT_FALSE(movie.isEmpty());
  const double rate = frameRateOf(movie);
  ASSERT_GT(rate, 0);
  const ShownPictures shown(file, size);
  const double start = startOf(file);
  std::vector<int> numbers;
  for (int k = 0; k < frames; ++k) numbers.push_back(k);
  const std::vector<QByteArray> exported = exportedFrames(movie, numbers, size);
  ASSERT_EQ(exported.size(), size_t(frames));
  for (int k = 0; k < frames; ++k) {
    const double t = start + k / rate * speed;
    const auto dB = [&](int offset) { return psnr(exported[size_t(k)], rgbaBytes(shown.nearest(t, offset)), size.width(), size.height()); };
    const double own = dB(0), neighbours = std::max(k > 0 ? dB(-1) : 0.0, dB(1));
    EXPECT_GE(own, 25.0) << "frame " << k;
    EXPECT_GE(own, neighbours + 3.0) << "frame " << k << ", a picture away " << neighbours << " dB";
  }
}

// IMAGE without the flat bars of background that a picture of another shape leaves at its sides
// (rows and columns all of the top-left pixel's colour).
inline QImage withoutBars(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  const QRgb bar = rgba.pixel(0, 0);
  const auto flatRow = [&](int y) {
    for (int x = 0; x < rgba.width(); ++x)
      if (rgba.pixel(x, y) != bar) return false;
    return true;
  };
  const auto flatColumn = [&](int x) {
    for (int y = 0; y < rgba.height(); ++y)
      if (rgba.pixel(x, y) != bar) return false;
    return true;
  };
  int top = 0, bottom = rgba.height() - 1, left = 0, right = rgba.width() - 1;
  while (top < bottom && flatRow(top)) ++top;
  while (bottom > top && flatRow(bottom)) --bottom;
  while (left < right && flatColumn(left)) ++left;
  while (right > left && flatColumn(right)) --right;
  return rgba.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

// The waveform of FILE's first SECONDS (at least 75 levels a second) is loud where ffmpeg reads
// its 0.1 s beep at BEEP, and silent elsewhere.
inline void expectWaveformLoudAtBeepAlone(const QString& file, int seconds, double beep) {
  const MediaTimeRange whole{MediaTime::zero(), MediaTime::make(seconds, 1)};
  const auto levels = AudioWaveformAnalyzer().generateWaveform(Asset::createForPath(file), whole, 0);
  ASSERT_TRUE(levels.ok()) << levels.error().description.toStdString();
  ASSERT_GE(levels->size(), size_t(75 * seconds));
  const double step = double(seconds) / double(levels->size());
  for (size_t i = 0; i < levels->size(); ++i) {
    const double from = double(i) * step, to = from + step;
    if (std::abs(from - beep) < step || std::abs(to - beep - 0.1) < step) continue;  // the beep's edges
    EXPECT_EQ((*levels)[i] > 0.1f, from >= beep && to <= beep + 0.1) << "at " << from << " s: " << (*levels)[i];
  }
}

// SECONDS of 192x108 pictures at RATE (an ffmpeg rate), picture n showing n in twelve blocks (as a
// frame-counter clip), moved to RETIME (a setpts expression of N, in seconds) when given, with
// SOUND seconds of a 48 kHz tone, written by the arguments WRITE into NAME in FOLDER.
inline QString makeNumberedMovie(const QString& folder, const char* name, const char* rate, double seconds, const QStringList& write,
                          const char* retime = nullptr, double sound = 0) {
  QString pictures = QStringLiteral("format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X*12/W)))\\,2)',format=yuv420p");
  if (retime) pictures += QStringLiteral(",settb=1/90000,setpts='(%1)/TB'").arg(QLatin1String(retime));
  QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=c=black:size=192x108:rate=%1:duration=%2").arg(QLatin1String(rate)).arg(seconds),
                   "-f", "lavfi", "-i", QStringLiteral("sine=d=%1:sample_rate=48000").arg(sound > 0 ? sound : seconds), "-vf", pictures};
  if (retime) args << "-fps_mode" << "passthrough" << "-enc_time_base:v" << "1/90000";
  args << write;
  return makeMedia(QDir(folder).filePath(QLatin1String(name)), args);
}

// The number each frame of MOVIE shows (-1 where none reads), as the ffmpeg CLI decodes it.
inline std::vector<int> numbersShown(const QString& movie) {
  const QByteArray rgb =
      ffmpegOutput({"-i", movie, "-map", "0:v:0", "-vf", "scale=192:108", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24"});
  constexpr qsizetype kBytes = 192 * 108 * 3;
  std::vector<int> out;
  for (qsizetype at = 0; at + kBytes <= rgb.size(); at += kBytes) {
    const QImage picture(reinterpret_cast<const uchar*>(rgb.constData() + at), 192, 108, 192 * 3, QImage::Format_RGB888);
    out.push_back(frameCounterValue(picture).value_or(-1));
  }
  return out;
}

// The first FRAMES of GOT are those of EXPECTED.
inline void expectSameFrames(const std::vector<int>& got, const std::vector<int>& expected, size_t frames) {
  ASSERT_GE(got.size(), frames);
  ASSERT_GE(expected.size(), frames);
  const auto text = [frames](const std::vector<int>& numbers) {
    QStringList out;
    for (size_t k = 0; k < frames; ++k) out << QString::number(numbers[k]);
    return out.join(QLatin1Char(' ')).toStdString();
  };
  size_t off = 0;
  for (size_t k = 0; k < frames; ++k) off += got[k] != expected[k];
  EXPECT_EQ(off, 0u) << "frames off of " << frames << "\n  got      " << text(got) << "\n  expected " << text(expected);
}

// The timeline of a clip swapped onto its constant-frame-rate copy, as the import's optimisation
// swaps it: the clip keeps its place and range and plays the copy.
inline QList<EditorTrack> swapped(QList<EditorTrack> clips, const QString& copy) {
  for (EditorTrack& clip : clips) {
    clip.originalSourceURL = clip.assetURL;
    clip.assetURL = QUrl::fromLocalFile(copy);
  }
  return clips;
}

/// 1280 x 720 at 30 fps, 20 Mbps, a movie unless TYPE says otherwise.
inline ExportSettings settings720(ExportSettings::FileType type = ExportSettings::FileType::video) {
  ExportSettings s;
  s.resolution = ExportSettings::Resolution::r720;
  s.framerate = ExportSettings::Framerate::fps30;
  s.bitrateMbps = 20;
  s.fileType = type;
  return s;
}

class ExportTest : public EngineTest {
 protected:
  /// As the engine tests' runUntil, with a guard in real time of ten minutes: every export here
  /// runs real decoders and encoders, which under the sanitizers at twice the cores' load took
  /// past the 30 s meant to catch a result that never comes.
  bool runUntil(const std::function<bool()>& predicate) {
    return test::runUntil(*clock, predicate, std::chrono::seconds(60), std::chrono::minutes(10));
  }
  /// A clip of SECONDS of 320x240 30 fps moving test picture with a 440 Hz tone (48 kHz).
  QString makeClip(double seconds) {
    return makeMedia(workDir.filePath(QStringLiteral("clip.mp4")),
                     {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=30:duration=%1").arg(seconds),
                      "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  }
  /// Imports FILE at zero and runs until its clips are placed and rebuilt. The clock stands
  /// still, so its proxy waits.
  void importFile(const QString& file) {
    bool done = false;
    engine->loadMedia(QUrl::fromLocalFile(file), MediaTime::zero(), [&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done && !engine->hasPendingWork(); }));
    for (const EditorTrack& t : engine->tracks()) ASSERT_FALSE(t.proxyURL);
  }
  /// Lets the imported file's proxy come (2 s later on the clock) and runs until every clip plays it.
  void attachProxy() {
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
    ASSERT_EQ(engine->activeProxyURLs().size(), 1);
    for (const EditorTrack& t : engine->tracks()) ASSERT_TRUE(t.proxyURL);
  }
  /// The whole timeline (its first SECONDS, when given) exported into NAME in the export folder
  /// at 1280 x 720, 30 fps (a movie, or with TYPE its sound alone; RATE another frame rate); empty
  /// when the export failed.
  QString exportAll(const QString& name, ExportSettings::FileType type = ExportSettings::FileType::video,
                    ExportSettings::Framerate rate = ExportSettings::Framerate::fps30, double seconds = 0) {
    const QString out = outPath(name);
    ExportSettings settings = settings720(type);
    settings.framerate = rate;
    const double length = seconds > 0 ? seconds : engine->masterDuration().seconds();
    const ExportOutcome outcome = run(exportTimeline(*engine, settings, 0.0, length, out));
    EXPECT_FALSE(outcome.error) << outcome.error->description.toStdString();
    return outcome.error ? QString() : out;
  }
  /// The whole timeline's sound exported into NAME, an M4A file; empty when the export failed.
  QString exportSound(const QString& name) { return exportAll(name, ExportSettings::FileType::audio); }
  /// TRACKS on the timeline, rebuilt; false when the rebuild did not hand an item over.
  bool build(QList<EditorTrack> tracks) {
    engine->setTracks(std::move(tracks));
    engine->updateMasterDuration();
    bool done = false;
    engine->rebuildComposition([&] { done = true; });
    return runUntil([&] { return done; }) && player()->currentItem() != nullptr;
  }
  /// The picture of FILE (a clip made by makeClip) and its sound, from START for SECONDS.
  QList<EditorTrack> clipWithSound(const QString& file, double seconds) {
    EditorTrack video = test::makeClip(0, seconds, 0, QUrl::fromLocalFile(file));
    EditorTrack sound = test::makeClip(0, seconds, 1, QUrl::fromLocalFile(file));
    sound.isAudioOnly = true;
    sound.audioTrackIndex = 0;
    linkPair(video, sound);
    return {video, sound};
  }
  /// Runs JOB to its end (CANCELATPROGRESS: cancels it at its first progress report).
  ExportOutcome run(const std::shared_ptr<ExportJob>& job, bool cancelAtProgress = false) {
    ExportOutcome out;
    // The job owns these connections: they hold it by a plain pointer (a shared one would keep
    // it alive for ever) and are dropped before OUT goes away.
    ExportJob* j = job.get();
    const QMetaObject::Connection connections[] = {
        QObject::connect(j, &ExportJob::progress, j, [&out, j, cancelAtProgress](double v) {
          out.progress.push_back(v);
          if (cancelAtProgress) j->cancel();
        }),
        QObject::connect(j, &ExportJob::finished, j, [&out] { out.ended = true; }),
        QObject::connect(j, &ExportJob::failed, j, [&out](const MediaError& e) {
          out.ended = true;
          out.error = e;
        }),
    };
    EXPECT_TRUE(runUntil([&] { return out.ended; }));
    for (const QMetaObject::Connection& c : connections) QObject::disconnect(c);
    return out;
  }
  /// The timeline's frame at SECONDS as the current item draws it (what the player shows),
  /// scaled to 1280 x 720, RGBA.
  QByteArray itemFrame(double seconds) {
    const std::shared_ptr<PlayerItem> item = player()->currentItem();
    CompositionRenderer renderer(item->composition(), item->videoComposition(), nullptr);
    MediaResult<Frame> frame = renderer.frameAtTime(MediaTime::fromSeconds(seconds, 600000));
    EXPECT_TRUE(frame.ok()) << frame.error().description.toStdString();
    return frame.ok() ? rgbaBytes(frame->toImage().scaled(1280, 720)) : QByteArray();
  }
  /// The player, after a seek to the time of each of FRAMES of the project's frame rate in turn,
  /// shows that frame of MOVIE, an export or ffmpeg's conversion at that rate of the timeline
  /// from zero (compared at SIZE, nearer to it than to the frames before and after): the canvas
  /// shows at a frame's time the picture the export shows on that frame.
  void expectPlayerShowsFrames(const QString& movie, QSize size, std::initializer_list<int> frames) {
    const ShownPictures shown(movie, size);
    const double frame = 1.0 / engine->effectiveFPS();
    const auto frameAt = [&](int n) { return rgbaBytes(shown.at(n * frame + frame / 2)); };
    const std::shared_ptr<PlayerItem> built = player()->currentItem();
    ASSERT_NE(built, nullptr);
    auto item = std::make_shared<PlayerItem>(*built->composition());
    item->setVideoComposition(*built->videoComposition());
    auto playerClock = std::make_shared<ManualClock>();
    FFmpegPlayer live(playerClock, std::make_unique<SilentAudioOutput>(playerClock));
    live.replaceCurrentItem(item);
    for (const int n : frames) {
      bool sought = false;
      live.seek(MediaTime::make(n, engine->effectiveFPS()), MediaTime::zero(), MediaTime::zero(), [&sought](bool) { sought = true; });
      ASSERT_TRUE(processEventsUntil([&] { return sought; }));
      const Frame picture = live.currentFrame();
      ASSERT_FALSE(picture.isNull()) << "at frame " << n;
      const QByteArray got =
          rgbaBytes(withoutBars(picture.toRGBA().toImage()).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      const double dB = psnr(got, frameAt(n), size.width(), size.height());
      const double neighbours = std::max(psnr(got, frameAt(std::max(0, n - 1)), size.width(), size.height()),
                                         psnr(got, frameAt(n + 1), size.width(), size.height()));
      EXPECT_GE(dB, 25.0) << "the player at frame " << n;
      if (n > 0) {
        EXPECT_GE(dB, neighbours + 3.0) << "the player at frame " << n << ", a frame away " << neighbours << " dB";
      }
    }
  }
  /// The thumbnails at TIMES show the picture of a frame there (the last that starts less than
  /// half a frame of FILE's rate after it) of FILE as ffmpeg reads it (compared at SIZE), nearer to
  /// it than to the pictures a frame before and after; or REFERENCE's picture at each time,
  /// ffmpeg's conversion of FILE, where given: ffmpeg's conversion has moved the pictures onto its
  /// grid, and the times asked of it lie mid-picture, where the picture of the frame at the time
  /// is the one showing at it.
  void expectThumbnailsShowFfmpegsPictures(const QString& file, QSize size, std::initializer_list<double> times,
                                           const QString& reference = {}) {
    const ShownPictures shown(reference.isEmpty() ? file : reference, size);
    const double start = reference.isEmpty() ? startOf(file) : startOf(reference);
    const auto video = Asset::createForPath(file)->tracks(MediaType::Video);
    ASSERT_TRUE(video && !video->empty() && video->front().nominalFrameRate > 0);
    const double ahead = reference.isEmpty() ? 0.5 / video->front().nominalFrameRate - 1e-5 : 1e-5;
    const auto pictureAt = [&](double t) { return rgbaBytes(shown.at(start + t + ahead)); };
    ImageGenerator thumbnails(Asset::createForPath(file));
    for (const double t : times) {
      const ImageGenerator::Result thumbnail = thumbnails.copyImage(MediaTime::fromSeconds(t, 600));
      ASSERT_FALSE(thumbnail.image.isNull()) << "at " << t << " s";
      const QByteArray got = rgbaBytes(thumbnail.image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      const auto dBAgainst = [&](double at) { return psnr(got, pictureAt(at), size.width(), size.height()); };
      const double dB = dBAgainst(t);
      const double neighbours = std::max(dBAgainst(t - 0.04), dBAgainst(t + 0.04));
      EXPECT_GE(dB, 25.0) << "the thumbnail at " << t << " s";
      EXPECT_GE(dB, neighbours + 3.0) << "the thumbnail at " << t << " s, a frame away " << neighbours << " dB";
    }
  }
  /// A player of the timeline as the last rebuild handed it over, on a clock of its own, its seek
  /// to a time done. The player's workers post to the event loop; a guard of a minute of real
  /// time for a completion that never comes.
  struct SoughtPlayer {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<FFmpegPlayer> player = std::make_unique<FFmpegPlayer>(clock, std::make_unique<SilentAudioOutput>(clock));
    /// The frame it shows, scaled to 1280 x 720, RGBA.
    QByteArray shown() const {
      const Frame frame = player->currentFrame();
      return frame.isNull() ? QByteArray() : rgbaBytes(frame.toRGBA().toImage().scaled(1280, 720));
    }
  };
  SoughtPlayer playerAt(const MediaTime& time) {
    const std::shared_ptr<PlayerItem> built = player()->currentItem();
    auto item = std::make_shared<PlayerItem>(*built->composition());
    item->setVideoComposition(*built->videoComposition());
    SoughtPlayer played;
    played.player->replaceCurrentItem(item);
    bool sought = false;
    played.player->seek(time, MediaTime::zero(), MediaTime::zero(), [&sought](bool) { sought = true; });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sought && std::chrono::steady_clock::now() < giveUp) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(sought);
    return played;
  }
  /// The frame a player of the timeline shows, paused at TIME, scaled to 1280 x 720, RGBA.
  QByteArray shownAt(const MediaTime& time) { return playerAt(time).shown(); }
  /// FILE's constant-frame-rate copy, made into NAME in the export folder; empty when it failed.
  QString constantRateCopy(const QString& file, const QString& name) {
    const QString copy = outPath(name);
    const std::optional<MediaError> error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(file), QUrl::fromLocalFile(copy));
    EXPECT_FALSE(error) << error->description.toStdString();
    return error ? QString() : copy;
  }
  /// The names in the work folder's export folder, hidden ones included.
  QStringList exportFolderEntries() const {
    return QDir(outDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  QString outDir() const { return workDir.filePath(QStringLiteral("out")); }
  QString outPath(const QString& name) const {
    QDir().mkpath(outDir());
    return QDir(outDir()).filePath(name);
  }
};

}  // namespace tovalen::test
