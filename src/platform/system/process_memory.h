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

namespace tovalen {

/// Sets the allocator up as the program runs it: blocks of 256 KiB and more get mappings of their
/// own (and return them when freed). Call once at start, before the threads begin; harmless again.
void configureProcessMemory();

/// Returns whole free pages held by the allocator's heaps to the system (any thread). Cheap
/// enough after each large release; not for every frame.
void releaseFreedMemory();

}  // namespace tovalen
