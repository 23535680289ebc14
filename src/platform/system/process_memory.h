// How this process's allocator treats the memory of pictures, and giving freed memory back.
//
// Decoders, encoders and compositors allocate and free pictures of a megabyte and more at a high
// rate on many threads. glibc raises its threshold for serving a request with its own mapping
// each time such a mapping is freed, so after a while pictures come from the per-thread heaps
// instead, where they fragment: importing many clips at once then held twice the memory it used.
// The program fixes the threshold at start, so a picture's pages go back to the system when it is
// freed, and asks the allocator to return the free pages inside its heaps after large releases
// (a playback pipeline retired, a background media job ended).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovalen {

/// Sets the allocator up as the program runs it: blocks of 256 KiB and more get mappings of their
/// own (and return them when freed). Call once at start, before the threads begin; harmless again.
void configureProcessMemory();

/// Returns whole free pages held by the allocator's heaps to the system (any thread). Cheap
/// enough after each large release; not for every frame.
void releaseFreedMemory();

/// Hints that the whole 2 MiB pages within [DATA, DATA + BYTES), a large block just allocated
/// and not yet written (the bytes of a large file, a list of thousands of records), be backed by
/// huge pages: filling it then takes a few page faults instead of one per 4 KiB page (on a virtual
/// machine a fresh 16 MB list took 160-280 ms to fill on 4 KiB pages, 15 ms on huge ones). Only a
/// hint: the block works the same without, and one too small to hold such a page is left as is.
void adviseHugePages(void* data, size_t bytes);

/// A buffer of BYTES (> 0) for a picture, aligned to 64 bytes; null when there is no memory.
/// One of 2 MiB or more is a mapping of its own in whole 2 MiB pages, which the kernel backs with
/// huge pages where it has them: the first writes into a fresh 1080p picture then take a few page
/// faults instead of two thousand, and on a virtual machine each fault is dear (a fresh 8 MB
/// picture took 60 ms to fill on 4 KiB pages, 1 ms on huge ones).
void* allocatePictureBuffer(size_t bytes);
/// Frees a buffer allocatePictureBuffer(BYTES) gave (null: nothing).
void freePictureBuffer(void* buffer, size_t bytes);
/// A picture buffer of BYTES (> 0), one of the same size freed recently if the process's pool of
/// them has one, else a new one; it goes back to that pool (a few buffers, at most 256 MiB) when
/// its last owner lets go. Pictures drawn at the frame rate reuse their pages instead of faulting
/// fresh ones in for every frame. Throws std::bad_alloc when there is no memory.
std::shared_ptr<uint8_t> pooledPictureBuffer(size_t bytes);
/// The bytes of the buffers the pool keeps for reuse.
size_t pooledPictureBytes();

}  // namespace tovalen
