// Whether a piece of work waits, opening a FIFO for reading, for a writer that never comes. The
// work runs on a thread of its own while this thread watches two states: the work's end, and the
// work's thread asleep in an open while a reader holds the FIFO (a non-blocking open for writing
// succeeds only then). A non-blocking open of the FIFO never sleeps, so only a blocking one is
// caught. A work caught waiting is let go (the writer opens and closes at once), so a faulty
// program under test fails its test instead of hanging it.
#pragma once

#include "support/wait_until.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tovalen::test {

/// Whether the thread TID of this process sleeps in an open(2) or openat(2) now.
inline bool sleepsInOpen(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t end = line.rfind(')');  // the state follows the name, which may hold anything
  if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'S') return false;
  std::ifstream calls(task + "/syscall");
  long number = -1;
  if (!(calls >> number)) return false;
  return number == SYS_openat || number == SYS_open;
}

/// Runs WORK on a thread of its own; true when it opened the FIFO at PATH for reading and waited
/// there for a writer (it is then let go and finishes), false when it ended without doing so.
inline bool waitsOnFifo(const QString& path, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::atomic<pid_t> worker{0};
  std::thread runner([&] {
    worker.store(::gettid());
    work();
    done.store(true);
  });
  const QByteArray native = QFile::encodeName(path);
  bool waited = false;
  // Only against a fault that neither ends nor opens the FIFO: one of the states comes at once.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done.load() && std::chrono::steady_clock::now() < guard) {
    const pid_t tid = worker.load();
    if (tid != 0 && sleepsInOpen(tid)) {
      const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        waited = true;
        ::close(writer);  // the reader sees the end of the FIFO and goes on
        break;
      }
    }
    letOtherThreadsRun();
  }
  runner.join();
  return waited;
}

}  // namespace tovalen::test
