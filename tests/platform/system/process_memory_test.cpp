#include "platform/system/process_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVALEN_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVALEN_OWN_ALLOCATOR 1
#endif
#endif

using namespace tovalen;

namespace {

#if defined(__GLIBC__) && !defined(TOVALEN_OWN_ALLOCATOR)
// Bytes the allocator holds in mappings of their own now.
size_t ownMappings() { return mallinfo2().hblkhd; }
#endif

}  // namespace

TEST(ProcessMemory, PicturesFreedOneAfterAnotherEachGetAndReturnAMappingOfTheirOwn) {
#if !defined(__GLIBC__) || defined(TOVALEN_OWN_ALLOCATOR)
  GTEST_SKIP() << "glibc's allocator only";
#else
  configureProcessMemory();
  // Left to itself, glibc raises its threshold to the size of each mapping freed, so the next,
  // smaller picture would come from a heap and stay there, fragmented, once freed. (Sizes this
  // large find no free room in a heap that earlier tests left.)
  for (size_t bytes : {size_t(24) << 20, size_t(16) << 20, size_t(7680 * 4320 * 3 / 2), size_t(3840 * 2160 * 3 / 2)}) {
    const size_t before = ownMappings();
    auto* picture = static_cast<unsigned char*>(std::malloc(bytes));
    ASSERT_NE(picture, nullptr);
    std::memset(picture, 1, bytes);
    EXPECT_GE(ownMappings(), before + bytes) << bytes << " bytes";
    std::free(picture);
    EXPECT_EQ(ownMappings(), before) << bytes << " bytes: returned when freed";
  }
  releaseFreedMemory();  // harmless at any time
#endif
}
