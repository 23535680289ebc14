#include "core/sanitizers.h"
#include "platform/system/process_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace tovalen;

namespace {

#if defined(__GLIBC__) && !defined(TOVALEN_SANITIZER_BUILD)
// Bytes the allocator holds in mappings of their own now.
size_t ownMappings() { return mallinfo2().hblkhd; }
#endif

}  // namespace

TEST(ProcessMemory, PicturesFreedOneAfterAnotherEachGetAndReturnAMappingOfTheirOwn) {
#if !defined(__GLIBC__) || defined(TOVALEN_SANITIZER_BUILD)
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

// Picture buffers, small ones from the heap and large ones mapped in whole huge pages, are
// aligned for the row kernels and hold every byte asked for, however the size falls against a
// page (one short of, at and past a huge page's edge, a 1080p RGBA picture).
TEST(ProcessMemory, PictureBuffersAreAlignedAndHoldEveryByte) {
  constexpr size_t kHuge = size_t(2) << 20;
  for (size_t bytes : {size_t(1), size_t(4096), kHuge - 1, kHuge, kHuge + 1, size_t(1920 * 1080 * 4), 3 * kHuge}) {
    SCOPED_TRACE(bytes);
    auto* buffer = static_cast<unsigned char*>(allocatePictureBuffer(bytes));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 64, 0u);
    std::memset(buffer, 0x5a, bytes);
    EXPECT_EQ(buffer[0], 0x5a);
    EXPECT_EQ(buffer[bytes - 1], 0x5a);
    freePictureBuffer(buffer, bytes);
  }
  EXPECT_EQ(allocatePictureBuffer(0), nullptr);
  freePictureBuffer(nullptr, kHuge);  // nothing to free
}
