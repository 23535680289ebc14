#include "support/program_run.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovalen::test {

namespace {

// ENVIRON with ADDED ("NAME=value") in place of the variables of the same names.
std::vector<QByteArray> environmentWith(const QStringList& added) {
  std::vector<QByteArray> entries;
  for (const QString& a : added) entries.push_back(a.toLocal8Bit());
  for (char** e = environ; *e; ++e) {
    const QByteArray entry(*e);
    const QByteArray name = entry.left(entry.indexOf('=') + 1);
    bool replaced = false;
    for (const QString& a : added) replaced = replaced || a.toLocal8Bit().startsWith(name);
    if (!replaced) entries.push_back(entry);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<QByteArray>& words) {
  std::vector<char*> out;
  for (QByteArray& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The children are started with posix_spawn rather than QProcess: QProcess starts them with a
// clone that shares the parent's memory until exec, after which ThreadSanitizer no longer sees
// the locks of the thread that started them and reports races that are none.
ProgramRun runProgram(const QString& program, const QStringList& args, ErrorOutput errors, int timeoutMs,
                      const QStringList& environment) {
  ProgramRun run;
  int outFds[2];
  int errFds[2] = {-1, -1};
  if (::pipe2(outFds, O_CLOEXEC) != 0) return run;
  if (errors == ErrorOutput::apart && ::pipe2(errFds, O_CLOEXEC) != 0) {
    ::close(outFds[0]);
    ::close(outFds[1]);
    return run;
  }

  std::vector<QByteArray> words{program.toLocal8Bit()};
  for (const QString& a : args) words.push_back(a.toLocal8Bit());
  std::vector<char*> argv = pointers(words);
  std::vector<QByteArray> envEntries = environmentWith(environment);
  std::vector<char*> envp = pointers(envEntries);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
  switch (errors) {
    case ErrorOutput::dropped:
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case ErrorOutput::merged: posix_spawn_file_actions_adddup2(&actions, outFds[1], STDERR_FILENO); break;
    case ErrorOutput::apart: posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO); break;
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outFds[1]);
  if (errFds[1] >= 0) ::close(errFds[1]);
  if (spawned != 0) {
    ::close(outFds[0]);
    if (errFds[0] >= 0) ::close(errFds[0]);
    return run;
  }

  // Both pipes are read as they fill, so a child that writes much to one never blocks on it.
  QDeadlineTimer deadline(timeoutMs);
  bool timedOut = false;
  pollfd fds[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
  QByteArray* sinks[2] = {&run.output, &run.errors};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int ready = ::poll(fds, 2, int(deadline.remainingTime()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll skips negative descriptors
      } else {
        sinks[i]->append(buffer, qsizetype(n));
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited = !timedOut && WIFEXITED(status);
  if (run.exited) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace tovalen::test
