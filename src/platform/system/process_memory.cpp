#include "platform/system/process_memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovalen {

namespace {

// Half a 512 x 256 RGBA picture: anything the size of a video frame is mapped on its own.
constexpr int kOwnMappingBytes = 256 * 1024;

}  // namespace

void configureProcessMemory() {
#if defined(__GLIBC__)
  // Setting the threshold also turns off its growth (and that of the trim threshold with it).
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tovalen
