// Shared pieces of the engine tests: a headless engine on a RecordingPlayer with its own cache
// folder, captured log lines, shortened waits and a few track makers.
#pragma once

#include "engine/nolt_editor_engine.h"
#include "platform/av/recording_player.h"
#include "platform/system/cancellable_task.h"
#include "platform/system/console_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tovalen::test {

/// Every log line written while a LogCapture lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    ConsoleLog::setSink(&LogCapture::sink);
  }
  ~LogCapture() { ConsoleLog::setSink(nullptr); }
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }
  /// The captured lines that start with PREFIX.
  QStringList startingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines()) {
      if (l.startsWith(prefix)) out.append(l);
    }
    return out;
  }

 private:
  static void sink(const QString& line) { lines().append(line); }
};

/// A save/open panel that answers with a preset path (or cancels) and records what it was asked.
class FakeFileChooser : public FileChooser {
 public:
  std::optional<QString> answer;
  QStringList requests;
  void chooseSaveFile(const QString& presetName, const QString& message, const QString& extension,
                      Completion completion) override {
    requests.append(QStringLiteral("save|") + presetName + QLatin1Char('|') + message + QLatin1Char('|') + extension);
    completion(answer);
  }
  void chooseOpenFile(const QString& message, const QStringList& extensions, Completion completion) override {
    requests.append(QStringLiteral("open|") + message + QLatin1Char('|') + extensions.join(QLatin1Char(',')));
    completion(answer);
  }
};

/// Runs the event loop until PREDICATE holds or TIMEOUTMS passed; returns the predicate.
inline bool runUntil(const std::function<bool()>& predicate, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!predicate() && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return predicate();
}

/// Runs the event loop for MS milliseconds.
inline void runFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cacheDir.isValid());
    ASSERT_TRUE(workDir.isValid());
    chooser = std::make_shared<FakeFileChooser>();
    EngineServices services;
    services.fileChooser = chooser;
    services.cacheFolder = [this] { return cacheDir.path(); };
    services.makePlayer = [this] {
      auto p = std::make_unique<RecordingPlayer>();
      lastPlayer = p.get();
      return p;
    };
    services.hostTime = [this] { return hostClock; };
    services.showAlert = [this](const QString& title, const QString& text) { alerts.append(title + QLatin1Char('|') + text); };
    customize(services);
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
  }
  void TearDown() override {
    engine.reset();
    setTaskDelayScale(1.0);
  }
  /// Lets a test adjust the services before the engine is made.
  virtual void customize(EngineServices&) {}

  RecordingPlayer* player() const { return static_cast<RecordingPlayer*>(engine->player()); }
  QString recoveryPath() const { return cacheDir.filePath(QStringLiteral("Recovery.nolt")); }
  /// Runs the event loop until the engine has nothing pending.
  bool settle(int timeoutMs = 5000) { return runUntil([this] { return !engine->hasPendingWork(); }, timeoutMs); }

  QTemporaryDir cacheDir;
  QTemporaryDir workDir;
  std::shared_ptr<FakeFileChooser> chooser;
  RecordingPlayer* lastPlayer = nullptr;
  double hostClock = 100.0;
  QStringList alerts;
  LogCapture log;
  std::unique_ptr<NoltEditorEngine> engine;
};

/// A clip of SECONDS at START on LANE (media file URL given or a made-up one).
inline EditorTrack makeClip(double start, double seconds, int64_t lane = 0,
                            QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"))) {
  EditorTrack t;
  t.assetURL = std::move(url);
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

/// A text overlay of SECONDS at START.
inline EditorTrack makeText(double start, double seconds, const QString& text = QStringLiteral("Hello")) {
  EditorTrack t;
  t.textPayload = text;
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = 1;
  return t;
}

}  // namespace tovalen::test
