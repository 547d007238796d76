#pragma once

namespace pellora {

// Tunes the C library's allocator for this program's pattern of work, once, at the start of
// main: rasterised PDF pages are buffers of about 16 MB, made on the rasteriser's thread and
// freed on a converter's. Left alone, glibc serves each from a fresh mapping and gives it back
// when freed, so every page costs thousands of page faults; kept in the process, the next page
// reuses the memory. The memory kept beyond what is in use is capped (128 MB per heap, two
// heaps). Does nothing with other C libraries.
void tuneAllocatorForPages();

}  // namespace pellora
