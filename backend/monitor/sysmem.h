// A quick picture of the machine's memory for the status bar's memory chip
// and the phone: how much is free, how hard memory is pressed, swap, which
// programs hold the most, and the one clean-up action (simulators). Nothing
// is kept between calls.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "platform/meminfo.h"

namespace sysmem {

struct AppUsage {
  std::string name;
  uint64_t mb = 0;  // resident KiB summed, / 1024 rounded down
  uint32_t count = 0;
  bool operator==(const AppUsage&) const = default;
};

struct MemoryReport {
  std::optional<uint8_t> free_percent;
  std::optional<uint8_t> pressure_level;  // 1, 2 or 4
  std::optional<uint64_t> swap_used_mb;   // both or neither
  std::optional<uint64_t> swap_total_mb;
  uint64_t total_mb = 0;
  std::vector<AppUsage> top;  // at most 8
  uint32_t booted_simulators = 0;
};

fw::Json to_json(const MemoryReport& r);

// Builds the report (blocking: reads /proc, may run the simulator tool).
MemoryReport report();
// The report's parts from already read figures (exposed for tests).
MemoryReport report_from(const std::optional<platform::meminfo::MemInfo>& mem, std::optional<uint8_t> pressure,
                         const std::vector<platform::meminfo::ProcessUsage>& procs, uint32_t booted_simulators);

// The application a program belongs to: the outermost ".app" bundle's name
// when the path lies inside one, else the path's last part.
std::string app_name(std::string_view path);
// Resident memory per application: the 8 largest, ties by name.
std::vector<AppUsage> top_apps(const std::vector<platform::meminfo::ProcessUsage>& procs);

// The figures other systems' tools print, for the monitor's memory widget.
// "total = 2048.00M  used = 1112.25M ..." → (used, total) in whole MB.
std::optional<std::pair<uint64_t, uint64_t>> parse_swap_usage(std::string_view text);
// 1, 2 or 4; anything else nothing.
std::optional<uint8_t> parse_pressure_level(std::string_view text);
// The "memory free percentage" line's figure (at most 255).
std::optional<uint8_t> parse_free_percent(std::string_view text);

// ASCII white space off both ends, and a number 0..255 with an optional
// leading "+": how the small figures of status files and tools are read.
std::string_view trim_blank(std::string_view s);
std::optional<uint8_t> parse_byte(std::string_view s);

void register_commands();

}  // namespace sysmem
