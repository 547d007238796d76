#include "app/services/allocator_tuning.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellora {

void tuneAllocatorForPages() {
#if defined(__GLIBC__)
  // Buffers below 32 MB (the largest value glibc takes) come from the heap instead of their own
  // mappings; this also stops glibc from moving the threshold itself.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // Freed memory at the top of a heap goes back to the system only beyond 128 MB.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // The program's few threads share two heaps rather than one each, so the memory a heap keeps
  // is kept once, not per thread.
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace pellora
