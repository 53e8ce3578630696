// The machine's memory as the kernel reports it: sizes from /proc/meminfo,
// how hard memory is pressed from the pressure-stall file, and each
// process's resident memory with the executable it runs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::meminfo {

struct MemInfo {
  std::optional<uint64_t> total_kib;
  // What can be handed out without swapping: the unused pages plus the caches
  // the kernel drops on demand (MemAvailable). The unused pages alone
  // (MemFree) are small on any machine that has run a while, as the page
  // cache fills what is left, so they are not read.
  std::optional<uint64_t> available_kib;
  std::optional<uint64_t> swap_total_kib;
  std::optional<uint64_t> swap_free_kib;
  std::optional<uint64_t> zswap_kib;  // memory held by compressed swap pages

  // Swap in use (total less free, never below 0); nothing unless both are known.
  std::optional<uint64_t> swap_used_kib() const;
};

// The fields of /proc/meminfo's text ("MemTotal:  24682152 kB").
MemInfo parse(std::string_view text);
// /proc/meminfo; nothing when it cannot be read.
std::optional<MemInfo> read();

// The pressure level of the "some avg10" figure of /proc/pressure/memory:
// 1 below 10 %, 2 below 40 %, 4 from 40 %; nothing when the line is missing
// or malformed.
std::optional<uint8_t> pressure_level_of(std::string_view psi_text);
// The level from the running kernel; nothing without pressure-stall
// accounting.
std::optional<uint8_t> pressure_level();

struct ProcessUsage {
  uint32_t pid = 0;
  uint64_t rss_kib = 0;
  std::string exe;  // the executable's path; argv[0] or the short name when it cannot be read
};
// Every user-space process with its resident memory, from /proc.
std::vector<ProcessUsage> processes();

}  // namespace platform::meminfo
