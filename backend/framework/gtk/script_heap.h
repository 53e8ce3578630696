// How much memory the page's script engine plans its collections around.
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

// Applies script_heap_ram to this process's environment before WebKit starts
// its web process (which inherits it). Call before any other thread runs.
void choose_script_heap();

}  // namespace fw::gtk
