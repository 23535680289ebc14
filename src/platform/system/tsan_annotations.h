// Hand-offs that ThreadSanitizer cannot see, made visible to it.
//
// Qt and FFmpeg come from Debian without ThreadSanitizer's instrumentation: their mutexes are
// futexes and their queues atomics that the tool never sees. When one of our threads hands data
// to another through such a library (a posted event, a thread pool's queue), the tool sees no
// order between the two and reports the accesses on both sides as a race. These macros state
// that order where it really exists: the sending thread marks ADDR after its last write and
// before the hand-off, the receiving thread marks the same ADDR before its first access. Both
// compile to nothing unless the build is a ThreadSanitizer build.
#pragma once

#include "core/sanitizers.h"

#ifdef TOVALEN_TSAN_BUILD
#include <sanitizer/tsan_interface.h>
/// Everything this thread did so far happens before a later TOVALEN_TSAN_ACQUIRE(ADDR).
#define TOVALEN_TSAN_RELEASE(addr) __tsan_release(const_cast<void*>(static_cast<const void*>(addr)))
/// What the releasing thread did before TOVALEN_TSAN_RELEASE(ADDR) happens before what follows.
#define TOVALEN_TSAN_ACQUIRE(addr) __tsan_acquire(const_cast<void*>(static_cast<const void*>(addr)))
#else
#define TOVALEN_TSAN_RELEASE(addr) static_cast<void>(addr)
#define TOVALEN_TSAN_ACQUIRE(addr) static_cast<void>(addr)
#endif
