// How the page's script engine plans and runs its collections.
#pragma once
#include <cstdint>
#include <optional>

namespace fw::gtk {

// The engine sizes the garbage it lets pile up between collections by the
// machine's RAM. On a machine with tens of GB a page that streams a busy
// tab's output (hundreds of MB of short-lived strings) grew the web process
// by 250–370 MB between collections; planned around 2 GB it stayed within
// about 130 MB, and parsed the stream faster. The largest pages we show
// keep their live heap far below what 2 GB allows before collections get
// tighter still.
inline constexpr uint64_t kScriptHeapRam = 2ull << 30;

// The RAM to tell the engine, or nothing to leave it alone: someone already
// chose (`chosen` is JSC_forceRAMSize as we were started with), the machine's
// RAM is unknown (0), or it is no larger than the cap anyway.
std::optional<uint64_t> script_heap_ram(const char* chosen, uint64_t machine_ram);

// The engine marks with a thread per core. Our page's live heap is small
// (tens of MB, even with ten full terminals), and each collection of it woke
// a helper thread per core less one (seven on an eight-core machine) that
// spent most of its time looking for work: at rest with three tabs, with a
// collection every 20-40 s, the helpers cost four times what one marker does
// alone (0.15 against 0.04 points of a core). One marker, the collector's own
// thread, marks concurrently with the page as before.
inline constexpr const char* kScriptMarkers = "1";

// The number of markers to tell the engine, or nothing where whoever started
// us chose (`chosen` is JSC_numberOfGCMarkers as we were started with).
std::optional<const char*> script_markers(const char* chosen);

// Applies script_heap_ram and script_markers to this process's environment
// before WebKit starts its web process (which inherits it). Call before any
// other thread runs.
void choose_script_heap();

}  // namespace fw::gtk
