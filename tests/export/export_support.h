// Shared pieces of the export tests: an engine test whose timeline is built from real media, an
// export run to its end, and what the exported file shows.
#pragma once

#include "engine/engine_test_support.h"
#include "export/export_job.h"
#include "platform/av/audio_output.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/ffmpeg_player.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <chrono>
#include <cmath>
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

// Frames N of MOVIE, RGBA at 1280 x 720, decoded by the ffmpeg CLI in one pass.
inline std::vector<QByteArray> exportedFrames(const QString& movie, const std::vector<int>& numbers) {
  QStringList picked;
  for (int n : numbers) picked << QStringLiteral("eq(n\\,%1)").arg(n);
  const QByteArray raw = ffmpegOutput({"-i", movie, "-vf", QStringLiteral("select=%1").arg(picked.join('+')), "-fps_mode",
                                       "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba"});
  const qsizetype size = qsizetype(1280) * 720 * 4;
  std::vector<QByteArray> frames;
  for (qsizetype at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.mid(at, size));
  return frames;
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
  /// The whole timeline exported into NAME in the export folder at 1280 x 720, 30 fps; empty
  /// when the export failed.
  QString exportAll(const QString& name) {
    const QString movie = outPath(name);
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0.0, engine->masterDuration().seconds(), movie));
    EXPECT_FALSE(outcome.error) << outcome.error->description.toStdString();
    return outcome.error ? QString() : movie;
  }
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
