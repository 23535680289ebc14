// Watches the heap of this test program: how many blocks the calling thread asks for while a
// probe is alive, and the largest of them. Every malloc of the process (operator new, Qt's
// containers, simdjson's buffers) goes through the watch.
#pragma once

#include <cstddef>

namespace tovalen {

class AllocationProbe {
 public:
  /// Starts watching the calling thread's allocations.
  AllocationProbe();
  /// Stops watching.
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  /// Blocks asked for since the probe started.
  std::size_t count() const;
  /// Size in bytes of the largest block asked for since the probe started.
  std::size_t largest() const;
};

}  // namespace tovalen
