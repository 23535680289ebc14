// Shared pieces of the engine tests: a headless engine on a RecordingPlayer with its own cache
// folder, a manual clock that the tests move on instead of waiting, captured log lines and a few
// track makers.
#pragma once

#include "editing/track_makers.h"
#include "engine/nolt_editor_engine.h"
#include "platform/av/asset.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/file_identity.h"
#include "support/media_fixtures.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tovalen {
/// What the engine tests reach of the engine's private members.
struct EngineTestAccess {
  static void applyTrackEdit(NoltEditorEngine& engine, const QString& actionName, const TrackEdit& edit) {
    engine.applyTrackEdit(actionName, edit);
  }
};
}  // namespace tovalen

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tovalen::test {

/// A save/open panel that answers with a preset path (or cancels), and the question before replacing
/// a file with a preset answer; records what it was asked.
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
  void chooseSaveImage(const QString& presetName, Completion completion) override {
    requests.append(QStringLiteral("saveImage|") + presetName);
    completion(answer);
  }
  void chooseFolder(const QString& message, const QString& prompt, Completion completion) override {
    requests.append(QStringLiteral("folder|") + message + QLatin1Char('|') + prompt);
    completion(answer);
  }
  bool replaceAnswer = false;  ///< the answer to "Replace File?"
  void confirmReplace(const QString& path, std::function<void(bool replace)> reply) override {
    requests.append(QStringLiteral("replace|") + path);
    reply(replaceAnswer);
  }
};

using namespace std::chrono_literals;

/// Moves CLOCK on by SPAN, timer by timer, running the queued calls after each one, so that
/// work a timer hands to the event loop starts its own timers at the right time.
inline void advance(ManualClock& clock, Clock::Duration span) {
  const Clock::Duration end = clock.now() + span;
  drainEvents();
  while (clock.advanceToNextTimer(end - clock.now())) drainEvents();
  clock.advanceTo(end);
  drainEvents();
}

/// Runs queued calls and moves CLOCK on to each next timer (at most SPAN in all) until PREDICATE
/// holds; returns the predicate. Work on other threads is waited for as events, not as time.
inline bool runUntil(ManualClock& clock, const std::function<bool()>& predicate, Clock::Duration span = 60s,
                     std::chrono::milliseconds guardSpan = std::chrono::seconds(30)) {
  const Clock::Duration end = clock.now() + span;
  // Only a guard against a fault that never delivers: passing tests never come near it (work
  // by real engines, slow under the sanitizers, names a longer one).
  const QDeadlineTimer guard(guardSpan);
  while (!predicate()) {
    drainEvents();
    if (predicate()) break;
    if (clock.advanceToNextTimer(end - clock.now())) continue;
    if (guard.hasExpired()) break;
    letOtherThreadsRun();
  }
  return predicate();
}

/// A copy of the media file SOURCE at OUTPUT, its streams written as STREAMS says, that records
/// SOURCE as it is now as the file it was made from, as the editor's constant-frame-rate copies
/// do; empty when it cannot be made.
inline QString makeRecordedCopy(const QString& source, const QString& output, const QStringList& streams = {"-c", "copy"}) {
  const std::optional<FileIdentity> madeFrom = FileIdentity::of(source);
  if (!madeFrom) return {};
  return makeMedia(output, QStringList{"-i", source, "-metadata", QLatin1String(kMadeFromMetadataKey) + QLatin1Char('=') +
                                                                      QString::fromUtf8(madeFrom->toText()),
                                       "-movflags", "use_metadata_tags"} +
                               streams);
}

class EngineTest : public ::testing::Test {
 public:
  /// The engine's first track with ID; throws when there is none.
  const EditorTrack& track(const QUuid& id) const {
    for (const EditorTrack& t : engine->tracks()) {
      if (t.id() == id) return t;
    }
    throw std::runtime_error("no such track");
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(cacheDir.isValid());
    ASSERT_TRUE(workDir.isValid());
    chooser = std::make_shared<FakeFileChooser>();
    EngineServices services;
    services.fileChooser = chooser;
    services.cacheFolder = [this] { return cacheDir.path(); };
    services.clock = clock;
    services.makePlayer = [this] {
      auto p = std::make_unique<RecordingPlayer>(clock);
      lastPlayer = p.get();
      return p;
    };
    services.showAlert = [this](const QString& title, const QString& text) { alerts.append(title + QLatin1Char('|') + text); };
    customize(services);
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
  }
  void TearDown() override { engine.reset(); }
  /// Lets a test adjust the services before the engine is made.
  virtual void customize(EngineServices&) {}

  RecordingPlayer* player() const { return static_cast<RecordingPlayer*>(engine->player()); }
  QString recoveryPath() const { return cacheDir.filePath(QStringLiteral("Recovery.nolt")); }
  /// Moves the clock on by SPAN, running what falls due.
  void advance(Clock::Duration span) { test::advance(*clock, span); }
  /// Runs queued calls and due timers until PREDICATE holds.
  bool runUntil(const std::function<bool()>& predicate) { return test::runUntil(*clock, predicate); }
  /// Runs queued calls and due timers until the engine has nothing pending.
  bool settle() { return runUntil([this] { return !engine->hasPendingWork(); }); }

  QTemporaryDir cacheDir;
  QTemporaryDir workDir;
  std::shared_ptr<FakeFileChooser> chooser;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100s);
  RecordingPlayer* lastPlayer = nullptr;
  QStringList alerts;
  LogCapture log;
  std::unique_ptr<NoltEditorEngine> engine;
};

}  // namespace tovalen::test
