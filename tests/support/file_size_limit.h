// Runs code with the process's file size limit lowered, so that a write past it fails as it would
// on a full disk (the SIGXFSZ the kernel sends is ignored meanwhile, so the write just fails).
#pragma once

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace tovalen::test {

/// Runs WORK while no file may grow beyond BYTES; false (WORK not run) when the limit cannot be set.
inline bool withFileSizeLimit(rlim_t bytes, const std::function<void()>& work) {
  struct rlimit saved {};
  if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
  const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
    std::signal(SIGXFSZ, savedHandler);
    return false;
  }
  work();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);
  return true;
}

}  // namespace tovalen::test
