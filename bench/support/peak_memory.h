// The process's peak resident memory over one reading: the kernel's high-water mark is reset at
// the reading's start and read at its end.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tovalen::bench {

/// The kernel's record of the peak resident size starts again from the current size.
inline void resetPeakMemory() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, "5", 1);
  ::close(fd);
}

/// The peak resident size since the last reset (or the start), in megabytes of 10^6 bytes.
inline double peakMegabytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024.0 / 1e6;
}

}  // namespace tovalen::bench
