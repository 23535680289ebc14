// Aiming a cancel at a chosen moment of a running MediaPump, from a chosen thread, without
// sleeping: the pump's hooks stop the pump's own thread at the moment until the cancel was issued.
//
// Header-only, so only the test programs that use it need the media layer.
#pragma once

#include "platform/av/media_pump.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tovalen::test {

/// Where a running pump is cancelled.
enum class CancelMoment {
  firstFrames,  ///< lane 0 has appended its first frames
  nearEnd,      ///< lane 0 has appended a given number of frames (its last ones)
  finishing,    ///< every lane ended; the file is about to be finished
};

/// Who cancels.
enum class CancelThread {
  main,   ///< the test's (Qt's main) thread, while the work runs on another
  third,  ///< a thread of its own, started at the moment
  own,    ///< the pump's own thread that reached the moment (a lane's, or run()'s when finishing)
};

/// What runCancelledAt saw.
template <typename Result>
struct CancelledRun {
  std::optional<Result> result;  ///< what the work returned
  bool reached = false;          ///< the moment came, and the cancel was issued there
};

/// Runs WORK on a thread of its own and calls CANCEL on the thread WHO once the pump that WORK
/// runs reaches MOMENT (for nearEnd: lane 0 has appended NEAREND frames). Sets and then unsets
/// the process-wide pump hooks.
template <typename Work>
auto runCancelledAt(CancelMoment moment, CancelThread who, const std::function<void()>& cancel, Work work,
                    int64_t nearEnd = 0) {
  using Result = decltype(work());
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false, released = false, done = false, fired = false;

  // On the pump's thread: once only, cancel as asked, and return only after the cancel was issued.
  auto arrive = [&] {
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
    }
    if (who == CancelThread::own) {
      cancel();
    } else if (who == CancelThread::third) {
      std::thread(cancel).join();
    }
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    if (who == CancelThread::main) changed.wait(lock, [&] { return released; });
  };
  MediaPump::Hooks hooks;
  if (moment == CancelMoment::finishing) {
    hooks.finishing = [&](MediaPump&) { arrive(); };
  } else {
    const int64_t at = moment == CancelMoment::firstFrames ? 3 : nearEnd;
    hooks.appended = [&, at](MediaPump&, int lane, int64_t appended) {
      if (lane == 0 && appended == at) arrive();
    };
  }
  MediaPump::setHooks(hooks);

  CancelledRun<Result> run;
  std::thread runner([&] {
    auto r = work();
    std::lock_guard lock(mutex);
    run.result = std::move(r);
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached || done; });
    if (reached && who == CancelThread::main) {
      lock.unlock();
      cancel();
      lock.lock();
      released = true;
      changed.notify_all();
    }
  }
  runner.join();
  MediaPump::setHooks({});
  run.reached = reached;
  return run;
}

}  // namespace tovalen::test
