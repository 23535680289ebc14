// Helpers shared by the media benchmarks.
//
// Source files are made once with the ffmpeg CLI into $TMPDIR/tovalen-bench-media and reused by
// later runs (a file is written under a partial name and renamed when complete, so a run that is
// stopped half-way leaves nothing that looks finished). Comparisons against the ffmpeg program
// are kept as the best wall-clock time per reading and printed as ratios at the end.
#pragma once

#include "platform/av/frame.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovalen::bench {

/// FILENAME in the benchmark media folder, made on first use by running
/// `ffmpeg -y -v error -nostdin ARGS <partial file>`; "" when ffmpeg fails.
QString ensureMedia(const QString& fileName, const QStringList& ffmpegArgs);

/// A paragraph of plain English, about 19 s when eSpeak NG says it.
extern const char* const kSpokenParagraph;
/// kSpokenParagraph said by eSpeak NG into a WAV file in the benchmark media folder, made on
/// first use; "" when espeak-ng fails.
QString spokenParagraphFile();

/// The 60 s 1080p30 H.264 + stereo 48 kHz AAC file of the decode and transcode benchmarks.
QString ensureDecodeFile();

/// COUNT clips of 10 s, 320x180 testsrc2 at 30 fps with a tone of their own (300 Hz, 320 Hz, ...)
/// in H.264 and AAC, made on first use; empty when ffmpeg failed.
std::vector<QString> ensureSmallClips(int count);

/// A warming 17-point ".cube" table (red up, blue down a little) in the benchmark media folder,
/// written on first use; "" when it cannot be written.
QString warmCubeFile();

/// One frame of testsrc2 at WIDTH x HEIGHT (even sides) as 4:2:0 BT.709 video range.
struct TestFrame {
  QString rawFile;  ///< its raw yuv420p file in the benchmark media folder ("" when ffmpeg failed)
  Frame frame;      ///< the frame read from that file (null when it could not be made)
};
/// The testsrc2 frame of WIDTH x HEIGHT, its raw file made on first use.
TestFrame testsrcFrame(int width, int height);

/// Runs PROGRAM with ARGS to the end; its wall-clock time in seconds, or nothing when it could
/// not run or exited with an error.
std::optional<double> timeCommand(const QString& program, const QStringList& args);

/// What one run of an outside command cost.
struct CommandCost {
  double seconds = 0;     ///< wall clock
  double cpuSeconds = 0;  ///< processor seconds, user and system, of the command and its children
  double peakMiB = 0;     ///< its largest resident set
};
/// Runs PROGRAM (looked up in PATH) with ARGS to the end, its output discarded unless it fails;
/// what it cost, or nothing when it could not run or exited with an error. The command inherits
/// the processors this process may run on (a run under `taskset` pins both alike).
std::optional<CommandCost> measureCommand(const QString& program, const QStringList& args);
/// A line naming the processors this process may run on ("cores: 4 (0-3)"), for the readings.
std::string affinityLine();

/// What one run of the headless driver cost.
struct DriverRun {
  bool ran = false;                 ///< the driver could be started
  int exitCode = -1;                ///< its exit code (-1: killed by a signal)
  double seconds = 0;               ///< from its start to its exit
  double firstOutputSeconds = -1;   ///< when its first standard output came (a "state" line), -1: none
  long peakKiB = 0;                 ///< its largest resident set (ru_maxrss, via wait4)
  QStringList log;                  ///< the lines of its standard error
};
/// Runs the driver DRIVER on SCRIPT in a process of its own, with the XDG folders under HOME (so
/// its caches and recovery file never touch the user's) and Qt drawing off screen.
DriverRun runDriver(const QString& driver, const QString& script, const QString& home);

/// The longest time the calling thread's event loop went without turning between start() and
/// stop(), seen by a precise timer of INTERVALMS; ONTICK runs at every tick.
class EventLoopGapMeter {
 public:
  explicit EventLoopGapMeter(std::function<void()> onTick = {}, int intervalMs = 5);
  void start();
  void stop() { ticker_.stop(); }
  double longestGapMs() const { return double(longestGapNs_) / 1e6; }
  /// The gap that ended with the tick now running (read from ONTICK).
  double lastGapMs() const { return double(lastGapNs_) / 1e6; }

 private:
  QTimer ticker_;
  QElapsedTimer clock_;
  int64_t lastTick_ = 0;
  int64_t longestGapNs_ = 0;
  int64_t lastGapNs_ = 0;
  int intervalMs_;
  std::function<void()> onTick_;
};

/// The best (lowest) wall-clock time of each reading.
class BestTimes {
 public:
  /// Keeps SECONDS for NAME when it beats the time held.
  void record(const std::string& name, double seconds);
  /// Prints "ratio NAME / BASELINE = ..." when both readings ran.
  void printRatio(const std::string& name, const std::string& baseline) const;

 private:
  std::map<std::string, double> seconds_;
};

/// The benchmarks' main: starts Qt (unless the caller already has an application), limits FFmpeg's log to errors, sets *FILE from MAKEFILE
/// (failing with a message when it returns ""), runs the registered benchmarks and then AFTER.
int benchMain(int argc, char** argv, const std::function<QString()>& makeFile, QString* file,
              const std::function<void()>& after = {});

}  // namespace tovalen::bench
