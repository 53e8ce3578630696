/*
 * Turns text from /proc into numbers, with the parsing kept apart from the file reading: parse and
 * pressure_level_of work on text alone, while read and pressure_level fetch the file and pass it
 * on. processes walks the numeric folders of /proc and leaves out those it can't read. Missing or
 * malformed figures become empty optionals rather than zeros, and number is the strict converter
 * that the memory fields, process ids and page counts go through.
 */
#include "platform/meminfo.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "framework/fs.h"

namespace platform::meminfo {

namespace {

// The whole text must be decimal digits: "12" gives 12, while "", "-1", "12a" and values beyond 64
// bits give nothing. processes relies on this to tell process folders from other entries.
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string psi_path() {
#ifdef ZK_TEST_BUILD
  // Test builds read a fixture in its place ("" for a kernel without it).
  if (const char* p = std::getenv("ZK_TEST_MEMORY_PSI")) return p;
#endif
  return "/proc/pressure/memory";
}

}  // namespace

MemInfo parse(std::string_view text) {
  MemInfo m;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline leaves the text empty, which ends the loop after that line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    // "MemTotal:  24682152 kB" is trimmed to "24682152 kB" and loses its unit here. A value
    // without the unit is accepted as well.
    if (value.ends_with(" kB")) value.remove_suffix(3);
    auto v = number(trim(value));
    // A bad value leaves its field unset and doesn't stop the other lines from being read.
    if (!v) continue;
    if (key == "MemTotal") m.total_kib = v;
    else if (key == "MemAvailable") m.available_kib = v;
    else if (key == "SwapTotal") m.swap_total_kib = v;
    else if (key == "SwapFree") m.swap_free_kib = v;
    else if (key == "Zswap") m.zswap_kib = v;
  }
  return m;
}

std::optional<uint64_t> MemInfo::swap_used_kib() const {
  if (!swap_total_kib || !swap_free_kib) return std::nullopt;
  // The values are unsigned, so subtracting a larger free figure would wrap to a huge number.
  return *swap_total_kib > *swap_free_kib ? *swap_total_kib - *swap_free_kib : 0;
}

std::optional<MemInfo> read() {
  auto text = fw::read_file("/proc/meminfo", 1 << 20);
  if (!text) return std::nullopt;
  return parse(*text);
}

std::optional<uint8_t> pressure_level_of(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.starts_with("some ")) continue;
    size_t at = line.find("avg10=");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the six characters of "avg10=". For "some avg10=12.50 avg60=3.00" the figure is
    // "12.50", which gives level 2.
    std::string_view v = line.substr(at + 6);
    v = v.substr(0, v.find(' '));
    double pct = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), pct);
    if (ec != std::errc() || p != v.data() + v.size() || pct < 0) return std::nullopt;
    return pct < 10 ? 1 : pct < 40 ? 2 : 4;
  }
  return std::nullopt;
}

std::optional<uint8_t> pressure_level() {
  auto text = fw::read_file(psi_path(), 4096);
  if (!text) return std::nullopt;
  return pressure_level_of(*text);
}

std::vector<ProcessUsage> processes() {
  std::vector<ProcessUsage> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  // statm counts pages, so this is the factor to KiB: 4 for 4096-byte pages.
  const uint64_t page_kib = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
  while (dirent* e = ::readdir(d)) {
    auto pid = number(e->d_name);
    if (!pid || *pid > UINT32_MAX) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    auto statm = fw::read_file(dir + "/statm", 4096);
    // A process can exit between the listing and this read; it is then left out.
    if (!statm) continue;
    std::string_view s = *statm;
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) continue;
    // The resident size is the second field: "5000 1200 300" gives 1200 pages, or 4800 KiB with 4
    // KiB pages.
    s.remove_prefix(sp + 1);
    auto resident = number(s.substr(0, s.find(' ')));
    if (!resident) continue;
    // Kernel threads have no command line: they are not programs anyone runs.
    auto cmdline = fw::read_file(dir + "/cmdline", 1 << 16);
    if (!cmdline || cmdline->empty()) continue;
    ProcessUsage u;
    u.pid = static_cast<uint32_t>(*pid);
    u.rss_kib = *resident * page_kib;
    char buf[4096];
    // readlink adds no terminating NUL, so the path is built from the returned length. The call
    // fails where this process may not inspect the other one, and argv[0] is used instead.
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      u.exe.assign(buf, static_cast<size_t>(n));
      // The kernel adds this 10-character suffix once the running file has been unlinked, for
      // instance by an update; without it the path stays the same as before.
      if (u.exe.ends_with(" (deleted)")) u.exe.resize(u.exe.size() - 10);
    } else {
      u.exe = cmdline->substr(0, cmdline->find('\0'));
    }
    out.push_back(std::move(u));
  }
  ::closedir(d);
  return out;
}

}  // namespace platform::meminfo
