// Idle peers for a listener, and a lowered limit on open descriptors: a crowd of connections that
// send nothing, held by a child process, beside this process's own descriptors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tovalen::test {

// The process's limit on open descriptors, lowered for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0 && saved_.rlim_max >= limit;
    if (!ok_) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// A child process that holds COUNT idle connections to PORT until it is let go: Python, started
// with posix_spawn (no fork of this threaded process). Its descriptors are its own, so the limit
// of the test process is the listener's alone.
class IdleCrowd {
 public:
  IdleCrowd(uint16_t port, int count) {
    int ready[2] = {-1, -1};
    int hold[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    const std::string script =
        "import socket, sys\n"
        "held = [socket.create_connection(('127.0.0.1', " + std::to_string(port) + ")) for _ in range(" +
        std::to_string(count) + ")]\n"
        "sys.stdout.write('r')\n"
        "sys.stdout.flush()\n"
        "sys.stdin.read()\n";
    char* const argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ::close(hold[0]);
    ready_ = ready[0];
    hold_ = hold[1];
  }
  ~IdleCrowd() {
    if (hold_ >= 0) ::close(hold_);
    if (ready_ >= 0) ::close(ready_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  /// Whether every connection is made (and the crowd holds them).
  bool connected() {
    if (connected_ || ready_ < 0) return connected_;
    pollfd p{ready_, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 0) > 0 && ::read(ready_, &c, 1) == 1) connected_ = true;
    return connected_;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int hold_ = -1;
  bool connected_ = false;
};

}  // namespace tovalen::test
