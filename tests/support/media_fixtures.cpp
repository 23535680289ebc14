#include "support/media_fixtures.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovalen::test {

namespace {

struct ProgramRun {
  bool succeeded = false;  // started, exited by itself in time, with status 0
  QByteArray output;
};

// Runs PROGRAM (found on the PATH) with ARGS, stdin empty, and collects its standard output, and
// its standard error too when MERGED (else it is dropped); gives up and kills it after TIMEOUT_MS.
//
// The children are started with posix_spawn rather than QProcess: QProcess starts them with a
// clone that shares the parent's memory until exec, after which ThreadSanitizer no longer sees
// the locks of the thread that started them and reports races that are none.
ProgramRun runProgram(const QString& program, const QStringList& args, bool merged, int timeoutMs) {
  ProgramRun run;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;

  std::vector<QByteArray> words{program.toLocal8Bit()};
  for (const QString& a : args) words.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (merged) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return run;
  }

  QDeadlineTimer deadline(timeoutMs);
  bool timedOut = false;
  char buffer[65536];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, qsizetype(n));
  }
  ::close(pipeFds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.succeeded = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace

bool haveFfmpeg() {
  static const bool have = !QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
                           !QStandardPaths::findExecutable("ffprobe").isEmpty();
  return have;
}

QString makeMedia(const QString& output, const QStringList& args) {
  const ProgramRun run =
      runProgram("ffmpeg", QStringList{"-y", "-v", "error", "-nostdin"} + args + QStringList{output}, true, 120000);
  if (!run.succeeded || !QFileInfo::exists(output)) {
    std::fprintf(stderr, "ffmpeg failed for %s:\n%s\n", qPrintable(output), run.output.constData());
    return {};
  }
  return output;
}

QString makeQuarterTurnCopy(const QString& source, const QString& output) {
  return makeMedia(output, {"-i", source, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

QByteArray ffmpegOutput(const QStringList& args) {
  return runProgram("ffmpeg", QStringList{"-v", "error", "-nostdin"} + args + QStringList{"-"}, false, 60000).output;
}

QString ffprobe(const QStringList& args) {
  const ProgramRun run = runProgram("ffprobe", QStringList{"-v", "error"} + args, false, 60000);
  return run.succeeded ? QString::fromUtf8(run.output) : QString();
}

QString probeEntry(const QString& file, const QString& streams, const QString& entry) {
  QStringList args;
  if (!streams.isEmpty()) args << "-select_streams" << streams;
  args << "-show_entries" << entry << "-of" << "default=noprint_wrappers=1:nokey=1" << file;
  return ffprobe(args).trimmed();
}

}  // namespace tovalen::test
