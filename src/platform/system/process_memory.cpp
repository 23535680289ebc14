#include "platform/system/process_memory.h"

#include "core/sanitizers.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

// The sanitizers bring their own allocator: glibc's arenas are never set up under them, and
// malloc_trim walking them faults. Both calls are then left to the sanitizer's allocator.
#if defined(__GLIBC__) && !defined(TOVALEN_SANITIZER_BUILD)
#define TOVALEN_GLIBC_ALLOCATOR 1
#include <malloc.h>
#endif

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tovalen {

namespace {

// Half a 512 x 256 RGBA picture: anything the size of a video frame is mapped on its own.
constexpr int kOwnMappingBytes = 256 * 1024;

constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr size_t kPictureAlignment = 64;

// A picture buffer of BYTES is mapped on its own, in whole huge pages.
bool mappedPictureBuffer(size_t bytes) { return bytes >= kHugePageBytes; }
size_t mappedPictureBytes(size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

// Recently released picture buffers, reused by the next picture of the same size. Video frames
// and drawn layers come and go at the frame rate, and a fresh 8 MB allocation per 1080p frame
// costs page faults and zeroing by the kernel every time. The pool keeps a few buffers and a
// bounded number of bytes: a buffer larger than that is freed at once.
class PictureBufferPool {
 public:
  static PictureBufferPool& instance() {
    static auto* pool = new PictureBufferPool;  // never destroyed: buffers may be released at exit
    return *pool;
  }
  size_t freeBytes() {
    std::lock_guard lock(mutex_);
    return freeBytes_;
  }
  std::shared_ptr<uint8_t> take(size_t bytes) {
    uint8_t* p = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->first == bytes) {
          p = it->second;
          freeBytes_ -= bytes;
          free_.erase(it);
          break;
        }
      }
    }
    if (!p) p = static_cast<uint8_t*>(allocatePictureBuffer(bytes));
    if (!p) throw std::bad_alloc();
    return std::shared_ptr<uint8_t>(p, [bytes](uint8_t* q) { instance().give(q, bytes); });
  }

 private:
  static constexpr size_t kMaxFree = 8;
  static constexpr size_t kMaxFreeBytes = size_t(256) << 20;  // one 8192 x 8192 RGBA picture
  void give(uint8_t* p, size_t bytes) {
    if (bytes > kMaxFreeBytes) {
      freePictureBuffer(p, bytes);
      return;
    }
    std::vector<std::pair<size_t, uint8_t*>> dropped;
    {
      std::lock_guard lock(mutex_);
      // Full: drop the oldest so the pool follows the sizes in use now.
      while (!free_.empty() && (free_.size() >= kMaxFree || freeBytes_ + bytes > kMaxFreeBytes)) {
        dropped.push_back(free_.front());
        freeBytes_ -= free_.front().first;
        free_.erase(free_.begin());
      }
      free_.emplace_back(bytes, p);
      freeBytes_ += bytes;
    }
    for (const auto& [size, q] : dropped) freePictureBuffer(q, size);
  }
  std::mutex mutex_;
  std::vector<std::pair<size_t, uint8_t*>> free_;
  size_t freeBytes_ = 0;
};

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

void adviseHugePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
  const uintptr_t end = (start + bytes) & ~(uintptr_t(kHugePageBytes) - 1);
  if (data && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::shared_ptr<uint8_t> pooledPictureBuffer(size_t bytes) { return PictureBufferPool::instance().take(bytes); }

size_t pooledPictureBytes() { return PictureBufferPool::instance().freeBytes(); }

void freePictureBuffer(void* buffer, size_t bytes) {
  if (!buffer) return;
  if (mappedPictureBuffer(bytes)) {
    munmap(buffer, mappedPictureBytes(bytes));
  } else {
    std::free(buffer);
  }
}

}  // namespace tovalen
