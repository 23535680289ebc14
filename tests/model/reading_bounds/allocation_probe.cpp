#include "allocation_probe.h"

#include "core/sanitizers.h"

#include <algorithm>

namespace {

// Plain values only: they are touched from inside malloc.
thread_local bool tWatching = false;
thread_local std::size_t tCount = 0;
thread_local std::size_t tLargest = 0;

void noteAllocation(std::size_t size) {
  if (!tWatching) return;
  ++tCount;
  tLargest = std::max(tLargest, size);
}

}  // namespace

#ifdef TOVALEN_SANITIZER_BUILD
// A sanitizer owns the heap; it calls its hooks on every allocation. (Declared here: GCC does not
// install the sanitizers' interface headers.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t size) { noteAllocation(size); }
void onFree(const volatile void*) {}

const bool kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

}  // namespace
#else
// The program's own malloc, calloc and realloc come before the C library's for every library of
// the process; they note the size and hand over to the C library's allocator. free is left alone:
// the blocks are the C library's.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
  noteAllocation(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  noteAllocation(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  noteAllocation(size);
  return __libc_realloc(block, size);
}
}
#endif

namespace tovalen {

AllocationProbe::AllocationProbe() {
  tCount = 0;
  tLargest = 0;
  tWatching = true;
}

AllocationProbe::~AllocationProbe() { tWatching = false; }

std::size_t AllocationProbe::count() const { return tCount; }

std::size_t AllocationProbe::largest() const { return tLargest; }

}  // namespace tovalen
