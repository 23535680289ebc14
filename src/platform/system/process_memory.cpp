#include "platform/system/process_memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

// The sanitizers bring their own allocator: glibc's arenas are never set up under them, and
// malloc_trim walking them faults. Both calls are then left to the sanitizer's allocator.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVALEN_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVALEN_SANITIZER_ALLOCATOR 1
#endif

#if defined(__GLIBC__) && !defined(TOVALEN_SANITIZER_ALLOCATOR)
#define TOVALEN_GLIBC_ALLOCATOR 1
#include <malloc.h>
#endif

namespace tovalen {

namespace {

// Half a 512 x 256 RGBA picture: anything the size of a video frame is mapped on its own.
constexpr int kOwnMappingBytes = 256 * 1024;

}  // namespace

void configureProcessMemory() {
#if defined(TOVALEN_GLIBC_ALLOCATOR)
  // Setting the threshold also turns off its growth (and that of the trim threshold with it).
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

void releaseFreedMemory() {
#if defined(TOVALEN_GLIBC_ALLOCATOR)
  malloc_trim(0);
#endif
}

}  // namespace tovalen
