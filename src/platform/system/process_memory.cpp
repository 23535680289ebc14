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

#include <sys/mman.h>

#include <cstdint>

namespace tovalen {

namespace {

// Half a 512 x 256 RGBA picture: anything the size of a video frame is mapped on its own.
constexpr int kOwnMappingBytes = 256 * 1024;

constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr size_t kPictureAlignment = 64;

// A picture buffer of BYTES is mapped on its own, in whole huge pages.
bool mappedPictureBuffer(size_t bytes) { return bytes >= kHugePageBytes; }
size_t mappedPictureBytes(size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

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

namespace tovalen {

void* allocatePictureBuffer(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (!mappedPictureBuffer(bytes)) {
    return std::aligned_alloc(kPictureAlignment, (bytes + kPictureAlignment - 1) / kPictureAlignment * kPictureAlignment);
  }
  // Huge pages must start on a 2 MiB boundary: map a page more and trim both ends to it.
  const size_t length = mappedPictureBytes(bytes);
  void* raw = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (const size_t after = start + length + kHugePageBytes - (aligned + length); after > 0)
    munmap(reinterpret_cast<void*>(aligned + length), after);
  void* buffer = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(buffer, length, MADV_HUGEPAGE);  // a hint: without huge pages the buffer still works
#endif
  return buffer;
}

void freePictureBuffer(void* buffer, size_t bytes) {
  if (!buffer) return;
  if (mappedPictureBuffer(bytes)) {
    munmap(buffer, mappedPictureBytes(bytes));
  } else {
    std::free(buffer);
  }
}

}  // namespace tovalen
