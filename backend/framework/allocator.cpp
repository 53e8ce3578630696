#include "framework/allocator.h"

#include <cstdlib>  // defines __GLIBC__ when the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fw {

void tune_allocator() {
#if defined(__GLIBC__)
  // Blocks up to 4 MiB come from the heap; free memory at a heap's top goes
  // back to the system once it passes 16 MiB.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace fw
