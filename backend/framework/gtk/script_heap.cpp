/*
 * Two pure functions decide what the script engine is told, and choose_script_heap feeds them the
 * environment and the machine's RAM, then writes back only the values they return.
 */
#include "framework/gtk/script_heap.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fw::gtk {

std::optional<uint64_t> script_heap_ram(const char* chosen, uint64_t machine_ram) {
  if (chosen && *chosen) return std::nullopt;
  if (machine_ram == 0 || machine_ram <= kScriptHeapRam) return std::nullopt;
  return kScriptHeapRam;
}

std::optional<const char*> script_markers(const char* chosen) {
  if (chosen && *chosen) return std::nullopt;
  return kScriptMarkers;
}

void choose_script_heap() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 on failure, which would turn huge once unsigned, so both are checked first
  // and 0 means unknown. 6291456 pages of 4096 bytes make 24 GiB.
  const uint64_t ram = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
  if (auto set = script_heap_ram(std::getenv("JSC_forceRAMSize"), ram))
    ::setenv("JSC_forceRAMSize", std::to_string(*set).c_str(), 0);
  if (auto markers = script_markers(std::getenv("JSC_numberOfGCMarkers")))
    ::setenv("JSC_numberOfGCMarkers", *markers, 1);
}

}  // namespace fw::gtk
