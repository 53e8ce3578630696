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
  // Two heaps for all threads instead of up to eight per core. Each busy tab
  // has a reader and an emitter thread; with a heap each, every heap grew a
  // few pages at a time, and each growth changes the process's memory map,
  // which holds up every other thread's page faults, the main thread's
  // included. With fifty tabs starting output at once that stalled delivery
  // to the page for tenths of a second and cost a tenth of the CPU.
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace fw
