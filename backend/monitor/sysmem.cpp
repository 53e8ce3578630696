/*
 * Takes a snapshot of the machine's memory, returns it as JSON, and can shut down running
 * simulators. For the sys_memory command, report() gathers the system's figures, report_from
 * combines them without reading anything itself, and to_json shapes the result. Child processes
 * are built through clean_cmd, so they get the same small environment. The parse functions stand
 * apart from that path: they read text handed to them and return nothing when a figure is
 * malformed.
 */
#include "monitor/sysmem.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "framework/command.h"
#include "framework/text.h"
#include "platform/process.h"

namespace sysmem {

namespace {

// An absolute path, so PATH does not decide which program runs; booted_simulators tests this same
// path before starting it.
constexpr const char* kXcrun = "/usr/bin/xcrun";

// The child description of the clean-up tool: PATH alone, with HOME and
// TMPDIR when this process has them.
platform::Command clean_cmd(const std::string& program) {
  platform::Command c;
  c.program = program;
  std::map<std::string, std::string> vars{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
  for (const char* k : {"HOME", "TMPDIR"})
    if (const char* v = std::getenv(k)) vars[k] = v;
  c.env = platform::Environment::only(std::move(vars));
  return c;
}

// Standard output of a tool, or nothing when it cannot be started.
std::optional<std::string> run(const std::string& program, std::vector<std::string> args) {
  platform::Command c = clean_cmd(program);
  c.args = std::move(args);
  platform::RunOptions o;
  // Keeps at most 4 MiB of output (4 << 20 is 4194304 bytes). The ten-second deadline bounds how
  // long report() can be held up by the tool.
  o.out.cap = 4u << 20;
  o.err.capture = false;
  o.deadline = std::chrono::seconds(10);
  auto r = platform::run(c, o);
  if (!r) return std::nullopt;
  return text::lossy_utf8(r->out);
}

// Zero also stands for a machine without the tool or a tool that would not start, so the report
// cannot tell these from "none running".
uint32_t booted_simulators() {
  if (::access(kXcrun, X_OK) != 0) return 0;
  auto out = run(kXcrun, {"simctl", "list", "devices", "booted"});
  if (!out) return 0;
  uint32_t n = 0;
  std::string_view t = *out;
  // Counts a line once however often the marker occurs in it. When no newline is left, substr(0,
  // npos) takes the whole rest, so an unterminated last line counts too.
  while (!t.empty()) {
    size_t nl = t.find('\n');
    if (t.substr(0, nl).find("(Booted)") != std::string_view::npos) ++n;
    t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
  }
  return n;
}

// Adding half a unit rounds to the nearest MB: 1535 KiB gives 1 and 1536 KiB gives 2.
uint64_t kib_to_mb_rounded(uint64_t kib) { return (kib + 512) / 1024; }

}  // namespace

// Does not depend on the locale and accepts negative char values, which std::isspace must not be
// given.
static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// One leading plus is dropped, so "+5" reads as 5, while "++5", "-1" and a lone "+" give nothing.
std::optional<uint8_t> parse_byte(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  unsigned v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text: "12a" is refused, as are 256 and digits too long for
  // the type.
  if (ec != std::errc() || p != s.data() + s.size() || v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

std::string app_name(std::string_view path) {
  // Cuts at the first ".app/", so a helper bundle counts towards the one around it:
  // "/Apps/Foo.app/Contents/Bar.app/run" becomes "/Apps/Foo" and then "Foo".
  if (size_t app = path.find(".app/"); app != std::string_view::npos) path = path.substr(0, app);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<AppUsage> top_apps(const std::vector<platform::meminfo::ProcessUsage>& procs) {
  std::map<std::string, std::pair<uint64_t, uint32_t>> by_name;
  for (const auto& p : procs) {
    // A new name starts with both numbers at zero. Adding up KiB and dividing once at the end
    // loses less: three processes of 700 KiB make 2100 KiB, so 2 MB, where rounding each down
    // first would give 0.
    auto& [kib, count] = by_name[app_name(p.exe)];
    kib += p.rss_kib;
    ++count;
  }
  std::vector<AppUsage> apps;
  for (auto& [name, v] : by_name) apps.push_back({name, v.first / 1024, v.second});
  std::sort(apps.begin(), apps.end(), [](const AppUsage& a, const AppUsage& b) {
    // Compares the rounded MB, so programs whose rounded figures are equal go by name. Names are
    // unique map keys, which leaves no ties.
    return a.mb != b.mb ? a.mb > b.mb : a.name < b.name;
  });
  if (apps.size() > 8) apps.resize(8);
  return apps;
}

MemoryReport report_from(const std::optional<platform::meminfo::MemInfo>& mem, std::optional<uint8_t> pressure,
                         const std::vector<platform::meminfo::ProcessUsage>& procs, uint32_t sims) {
  MemoryReport r;
  if (mem) {
    if (mem->total_kib) r.total_mb = *mem->total_kib / 1024;
    // A total of zero would divide by zero, so it leaves the percentage unset. The cap at 255
    // comes before the narrowing cast, because more available than total would otherwise wrap:
    // 4194304 of 16777216 KiB gives 25.
    if (mem->total_kib && *mem->total_kib > 0 && mem->available_kib)
      r.free_percent = static_cast<uint8_t>(std::min<uint64_t>(255, *mem->available_kib * 100 / *mem->total_kib));
    if (auto used = mem->swap_used_kib()) {
      r.swap_used_mb = kib_to_mb_rounded(*used);
      // Relies on swap_used_kib() having a value only when swap_total_kib has one; the total is
      // read here without its own test.
      r.swap_total_mb = kib_to_mb_rounded(*mem->swap_total_kib);
    }
  }
  r.pressure_level = pressure;
  r.top = top_apps(procs);
  r.booted_simulators = sims;
  return r;
}

MemoryReport report() {
  return report_from(platform::meminfo::read(), platform::meminfo::pressure_level(), platform::meminfo::processes(),
                     booted_simulators());
}

fw::Json to_json(const MemoryReport& r) {
  // A figure that could not be read becomes null instead of dropping its key, so readers find the
  // same keys in every report.
  auto opt = [](const auto& v) { return v ? fw::Json(*v) : fw::Json(nullptr); };
  fw::Json top = fw::Json::array();
  for (const auto& a : r.top) top.push_back(fw::Json{{"name", a.name}, {"mb", a.mb}, {"count", a.count}});
  fw::Json j = fw::Json::object();
  j["freePercent"] = opt(r.free_percent);
  j["pressureLevel"] = opt(r.pressure_level);
  j["swapUsedMb"] = opt(r.swap_used_mb);
  j["swapTotalMb"] = opt(r.swap_total_mb);
  j["totalMb"] = r.total_mb;
  j["top"] = std::move(top);
  j["bootedSimulators"] = r.booted_simulators;
  return j;
}

std::optional<std::pair<uint64_t, uint64_t>> parse_swap_usage(std::string_view text) {
  auto field = [&](std::string_view name) -> std::optional<uint64_t> {
    std::string marker = std::string(name) + " =";
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    // Stops at a second occurrence of the same marker, so the value can only come from the text
    // right after the first one.
    if (size_t again = rest.find(marker); again != std::string_view::npos) rest = rest.substr(0, again);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    std::string_view word = rest.substr(0, std::find_if(rest.begin(), rest.end(), is_blank) - rest.begin());
    if (word.empty()) return std::nullopt;
    // The last character is the unit: "1112.25M" gives 1112, "2.00G" gives 2048, and "512K" is
    // 0.5, which rounds to 1. A bare number has its last digit taken for the unit and is refused.
    char unit = word.back();
    word.remove_suffix(1);
    double factor = unit == 'M' ? 1 : unit == 'G' ? 1024 : unit == 'K' ? 1.0 / 1024 : -1;
    if (factor < 0 || word.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // from_chars also accepts "inf", "nan" and negative numbers, none of which may reach the cast
    // to an unsigned integer.
    if (ec != std::errc() || p != word.data() + word.size() || v < 0 || !std::isfinite(v)) return std::nullopt;
    return static_cast<uint64_t>(std::round(v * factor));
  };
  auto used = field("used");
  auto total = field("total");
  if (!used || !total) return std::nullopt;
  return std::pair{*used, *total};
}

std::optional<uint8_t> parse_pressure_level(std::string_view text) {
  // parse_byte takes no blanks, so the trim is what lets "2" followed by a newline read as 2.
  auto v = parse_byte(trim_blank(text));
  if (!v || (*v != 1 && *v != 2 && *v != 4)) return std::nullopt;
  return v;
}

std::optional<uint8_t> parse_free_percent(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The first line with this phrase decides: if its figure is bad, the result is nothing and
    // later lines are not tried.
    if (line.find("memory free percentage") == std::string_view::npos) continue;
    // Uses the last colon, so "memory free percentage: 42%" leaves "42%" and then 42. Without a
    // colon the whole line is tried, and its words make parse_byte refuse it.
    size_t colon = line.rfind(':');
    std::string_view v = trim_blank(colon == std::string_view::npos ? line : line.substr(colon + 1));
    while (!v.empty() && v.back() == '%') v.remove_suffix(1);
    v = trim_blank(v);
    // parse_byte would accept a plus sign, so it has to be turned away here.
    if (v.starts_with('+')) return std::nullopt;
    return parse_byte(v);
  }
  return std::nullopt;
}

void register_commands() {
  using namespace run::rows;
  run::define({"sys_memory", Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return to_json(report());
  });
  run::define({"sys_memory_action", Blocking, {req("action", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    // The action is compared with one fixed word and never becomes part of the command line.
    if (c.str("action") != "shutdown-simulators") return fw::err("unknown action");
    platform::Command cmd = clean_cmd(kXcrun);
    cmd.args = {"simctl", "shutdown", "all"};
    platform::RunOptions o;
    o.out.capture = false;
    o.err.capture = false;
    o.deadline = std::chrono::seconds(60);
    auto r = platform::run(cmd, o);
    if (!r) return r.failure();
    // Tested before the exit status, so a time-out is named as one however the child ended.
    if (r->timed_out) return fw::err("exit status: timed out");
    // A child that exits with 3 reads "exit status: 3" and one ended by signal 9 reads "exit
    // signal: 9". Success returns a null JSON value.
    if (!r->status.success())
      return fw::err("exit " + (r->status.code ? "status: " + std::to_string(*r->status.code)
                                               : "signal: " + std::to_string(r->status.signal.value_or(0))));
    return fw::Json();
  });
}

}  // namespace sysmem
