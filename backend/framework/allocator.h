#pragma once

namespace fw {

// Process-wide allocator settings, called once at the top of main().
// Payloads of a few hundred KiB (terminal output batches, envelopes, file
// chunks) are otherwise each served by a fresh mapping that is faulted in
// page by page and unmapped on free; keeping such blocks in the heap and
// returning its free top only past a few MiB lets them be reused. All
// threads share two heaps.
void tune_allocator();

}  // namespace fw
