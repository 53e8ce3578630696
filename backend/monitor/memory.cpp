/*
 * Builds the memory widget from system figures and the process table, and ends MCP servers whose
 * parent has gone. Each command line is sorted by classify into one bucket, and MCP servers
 * further by kind. The strict orphan_kind serves both sides: it names kinds for the widget and
 * decides which processes cleanup_live may signal, so loosening it widens what gets killed.
 * cleanup_live reads the table, sends SIGTERM, waits, then reads the table again before SIGKILL.
 * keep_cleanup_times prunes a list of times like the one memory_widget counts.
 */
#include "monitor/memory.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>

#include "framework/log.h"
#include "framework/text.h"
#include "monitor/probe.h"
#include "monitor/sysmem.h"
#include "platform/meminfo.h"
#include "platform/proc_rows.h"
#include "platform/process.h"

namespace monitor::memory {
namespace {

// Takes the next blank-separated field off the front of `s`.
std::string_view next_field(std::string_view& s) {
  // With nothing left the result is empty, which `number` and parse_etime reject, so a short line
  // fails in its caller without a separate length check.
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(b);
  size_t e = s.find_first_of(" \t");
  std::string_view f = s.substr(0, e);
  s = e == std::string_view::npos ? std::string_view() : s.substr(e);
  return f;
}

template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12K" stops early and is refused, and overflow shows up in
  // `ec`.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Reads [[days-]hours:]minutes:seconds. "2-03:04:05" gives 2 days and the parts 3, 4, 5, so ((48 +
// 3) * 60 + 4) * 60 + 5 = 183845 seconds.
std::optional<uint64_t> parse_etime(std::string_view text) {
  uint64_t days = 0;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto d = number<uint64_t>(text.substr(0, dash));
    if (!d) return std::nullopt;
    days = *d;
    text.remove_prefix(dash + 1);
  }
  uint64_t parts[3] = {0, 0, 0};
  int n = 0;
  while (true) {
    auto colon = text.find(':');
    auto v = number<uint64_t>(text.substr(0, colon));
    // Testing `n` before the store keeps a fourth part from being written past the array.
    if (!v || n == 3) return std::nullopt;
    parts[n++] = *v;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // MM:SS or HH:MM:SS; a day count needs the hours.
  if (n < 2 || (days && n != 3)) return std::nullopt;
  // Minutes and seconds are indexed from the end, so they are found with or without hours in
  // front.
  uint64_t h = n == 3 ? parts[0] : 0, m = parts[n - 2], s = parts[n - 1];
  if (m > 59 || s > 59) return std::nullopt;
  return ((days * 24 + h) * 60 + m) * 60 + s;
}

std::vector<ProcRow> parse_ps_output(std::string_view text) {
  std::vector<ProcRow> rows;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Each call shortens `line`, so the order of these statements is the column order: pid,
    // parent, group, user, memory in KiB, elapsed time. What remains is the command.
    auto pid = number<uint32_t>(next_field(line));
    auto ppid = number<uint32_t>(next_field(line));
    auto pgid = number<uint32_t>(next_field(line));
    auto uid = number<uint32_t>(next_field(line));
    auto rss = number<uint64_t>(next_field(line));
    auto age = parse_etime(next_field(line));
    size_t b = line.find_first_not_of(" \t");
    // A heading or damaged line fails here and is skipped without losing the other rows.
    if (!pid || !ppid || !pgid || !uid || !rss || !age || b == std::string_view::npos) continue;
    std::string_view cmd = line.substr(b);
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\t')) cmd.remove_suffix(1);
    // The parameter `text` does not hide the namespace here: a name in front of `::` is looked up
    // among namespaces and types, not variables.
    rows.push_back({*pid, *ppid, *pgid, *uid, *rss, *age, text::lossy_utf8(cmd)});
  }
  return rows;
}

// The fixed PATH and LANG=C keep the result independent of the user's environment and language.
// Output from a program that exits with an error is dropped, not returned in part.
std::optional<std::string> run_text(const std::string& program, const std::vector<std::string>& args) {
  auto r = run_limited(program, args, {{"PATH", kProbePath}, {"LANG", "C"}}, std::nullopt, 8, 4u << 20);
  auto* out = std::get_if<RunOutput>(&r);
  if (!out || out->code != 0) return std::nullopt;
  return text::lossy_utf8(out->out);
}

fw::Result<std::vector<ProcRow>> read_processes() {
  // /proc holds what ps would print; reading it directly saves a process
  // start and ps's own formatting, which dominate with thousands of processes.
  auto table = platform::read_process_rows();
  // An empty table counts as a failure, so callers do not mistake an unreadable one for a machine
  // without processes.
  if (!table || table->empty()) return fw::err("ps gave no process table");
  std::vector<ProcRow> rows;
  rows.reserve(table->size());
  // The values are positional and must follow the field order of ProcRow. The command is moved
  // out, which is fine because `table` ends with this function.
  for (auto& r : *table) rows.push_back({r.pid, r.ppid, r.pgid, r.uid, r.rss_kib, r.age_secs, std::move(r.command)});
  return rows;
}

std::string_view base(std::string_view word) {
  size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// These texts become item ids ("mcp:" plus the code) and appear in the cleanup log, so changing
// one changes both.
const char* code(McpKind k) {
  switch (k) {
    case McpKind::Aside: return "aside";
    case McpKind::Context7: return "context7";
    case McpKind::Tavily: return "tavily";
    case McpKind::ZebMcp: return "zeb-mcp";
    case McpKind::Worker: return "worker";
    case McpKind::OwnMcp: return "zeb-korvane";
    case McpKind::Hub: return "hub";
    case McpKind::Other: return "other";
  }
  return "other";
}

// The words are views into `command`, which must outlive them. Quotes mean nothing here: a path
// with a space falls into two words, which is why classify looks for names such as "Google Chrome"
// in the whole command instead.
std::vector<std::string_view> words(std::string_view command) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t' || command[i] == '\n')) ++i;
    size_t j = i;
    while (j < command.size() && command[j] != ' ' && command[j] != '\t' && command[j] != '\n') ++j;
    if (j > i) out.push_back(command.substr(i, j - i));
    i = j;
  }
  return out;
}

// Matches inside a word as well, so a hub started by its full path counts. The callers here pass
// the first four words, so a later argument that mentions a hub does not.
bool is_hub(const std::vector<std::string_view>& ws) {
  for (auto w : ws)
    if (w.find("mcp_hub") != std::string_view::npos || w.find("mcp-hub") != std::string_view::npos) return true;
  return false;
}

namespace {

// Four words cover the program, a few options and the package or script; the `min` keeps shorter
// commands within bounds.
std::vector<std::string_view> first_words(const std::vector<std::string_view>& ws) {
  return {ws.begin(), ws.begin() + std::min<size_t>(4, ws.size())};
}

bool is_hex32(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A prefix match, so a version suffix is accepted: "context7-mcp@latest" and
// "@upstash/context7-mcp" both name "context7-mcp". The 9 is the length of "@upstash/".
bool names_package(std::string_view word, std::string_view pkg) {
  return word.starts_with(pkg) || (word.starts_with("@upstash/") && word.substr(9).starts_with(pkg));
}

// Knows three ways to start a package: node with the exact name under a "/.bin/" directory, npm
// exec with the package as third word, and npx with it anywhere after the program in the words
// given.
bool package_test(const std::vector<std::string_view>& fw_, std::string_view pkg) {
  if (fw_.empty()) return false;
  std::string_view prog = base(fw_[0]);
  if (prog == "node")
    return fw_.size() >= 2 && base(fw_[1]) == pkg && fw_[1].find("/.bin/") != std::string_view::npos;
  if (prog == "npm") return fw_.size() >= 3 && fw_[1] == "exec" && names_package(fw_[2], pkg);
  if (prog == "npx") {
    for (size_t i = 1; i < fw_.size(); ++i) {
      if (fw_[i] == "-y") continue;
      if (names_package(fw_[i], pkg)) return true;
    }
  }
  return false;
}

bool contains_any(std::string_view cmd, std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (cmd.find(t) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Accepts exact command shapes and answers nothing in doubt, because a kind makes a process
// eligible for the signals in cleanup_live. A process must still pass the parent, user and age
// tests of orphan_candidates.
std::optional<McpKind> orphan_kind(std::string_view command) {
  auto ws = words(command);
  if (ws.empty()) return std::nullopt;
  auto fw_ = first_words(ws);
  // A hub is ruled out before the other shapes are tried, so no later rule can make it a
  // candidate.
  if (is_hub(fw_)) return std::nullopt;
  std::string_view prog = base(ws[0]);
  if (prog == "aside" && ws.size() == 2 && ws[1] == "mcp") return McpKind::Aside;
  if (prog.size() >= 6 && prog.starts_with("python")) {
    // Skips python's -u, so the script is found with or without it; `si` then anchors the argument
    // count below.
    size_t si = ws.size() >= 2 && ws[1] == "-u" ? 2 : 1;
    if (si < ws.size()) {
      std::string_view script = ws[si];
      std::string_view sb = base(script);
      if (sb == "aside-mcp-keepalive" && ws.size() < 4) return McpKind::Aside;
      if (script.ends_with("/zeb-mcp/.venv/bin/zeb-mcp")) return McpKind::ZebMcp;
      if (sb == "b_worker_mcp.py" || sb == "cloud_worker_mcp.py") return McpKind::Worker;
      if (sb == "zeb_korvane_mcp.py") {
        // A job worker has one of these flags and a 32-digit hex id after the script, and nothing
        // more. It gets no kind and so is left alone even when its parent is init; classify still
        // counts it as MCP through the "_mcp.py" ending.
        bool job_worker = ws.size() == si + 3 &&
                          (ws[si + 1] == "--agy-worker" || ws[si + 1] == "--codex-worker" ||
                           ws[si + 1] == "--codex-supervisor" || ws[si + 1] == "--worker-dispatcher") &&
                          is_hex32(ws[si + 2]);
        if (job_worker) return std::nullopt;
        return McpKind::OwnMcp;
      }
      // Another python script ends the search here, so the package tests below do not see it.
      return std::nullopt;
    }
  }
  if (prog == "aside-mcp-keepalive" && ws.size() == 1) return McpKind::Aside;
  if (package_test(fw_, "context7-mcp")) return McpKind::Context7;
  if (package_test(fw_, "tavily-mcp")) return McpKind::Tavily;
  return std::nullopt;
}

// The first match wins, so the order matters. The MCP rules come before the application names: a
// server with a browser path among its arguments stays in the MCP bucket. An empty command matches
// nothing and ends in Other.
Classified classify(std::string_view command) {
  auto ws = words(command);
  auto fw_ = first_words(ws);
  std::string_view prog = ws.empty() ? std::string_view() : base(ws[0]);
  if (prog == "claude") return {Bucket::Claude, std::nullopt};
  // Must be asked separately, since orphan_kind deliberately returns nothing for a hub.
  if (is_hub(fw_)) return {Bucket::Mcp, McpKind::Hub};
  if (auto k = orphan_kind(command)) return {Bucket::Mcp, k};
  for (auto w : fw_) {
    std::string_view b = base(w);
    if (b.ends_with("-mcp") || b.ends_with("_mcp.py") || b == "mcp_server.py" || b == "mcp-stdio-proxy.mjs" ||
        b.starts_with("mcp-for-") || b.starts_with("mcpforunity"))
      return {Bucket::Mcp, McpKind::Other};
  }
  // Here all words after the program are searched, not just the first four, so "--mcp" may stand
  // behind other options.
  if (prog.find("relay") != std::string_view::npos)
    for (size_t i = 1; i < ws.size(); ++i)
      if (ws[i] == "--mcp") return {Bucket::Mcp, McpKind::Other};
  // The application names are searched in the whole command, while the daemons must match the
  // program name exactly, so a script that merely has "docker" as an argument is not counted.
  if (contains_any(command, {"com.docker", "Docker.app", "Docker Desktop", "com.apple.Virtualization.VirtualMachine"}) ||
      prog == "docker" || prog == "dockerd" || prog == "containerd" || prog == "containerd-shim-runc-v2")
    return {Bucket::Docker, std::nullopt};
  if (contains_any(command, {"Simulator.app", "CoreSimulator", "/RuntimeRoot/", "launchd_sim", "SimulatorTrampoline",
                             "/Android/sdk/emulator/"}) ||
      prog.starts_with("qemu-system"))
    return {Bucket::Sim, std::nullopt};
  if (contains_any(command, {"Google Chrome", "Chromium", "chrome-headless-shell", "Chrome for Testing", "/Aside.app/",
                             "Safari.app", "com.apple.WebKit.", "Brave Browser", "Firefox.app", "Microsoft Edge",
                             "/Arc.app/", "Vivaldi.app"}))
    return {Bucket::Browser, std::nullopt};
  for (const char* m : {"ffmpeg", "ffprobe", "ffplay", "HandBrakeCLI", "mencoder", "magick", "x264", "x265"})
    if (prog == m) return {Bucket::Media, std::nullopt};
  return {Bucket::Other, std::nullopt};
}

namespace {

double round2(double v) { return std::round(v * 100) / 100; }
double gb_of_bytes(uint64_t bytes) { return round2(static_cast<double>(bytes) / 1073741824.0); }
// A GB here is 2^30 bytes: 1572864 KiB gives 1.5. Converting to double before multiplying keeps a
// large value from wrapping.
double gb_of_kib(uint64_t kib) { return round2(static_cast<double>(kib) * 1024 / 1073741824.0); }

// With a limit of 10, 7.99 is normal, 8 warns and 10 is danger. The callers pass figures already
// rounded to two places, so 9.996 arrives as 10 and the level agrees with the number shown.
Level against(double value, uint32_t limit) {
  if (value >= limit) return Level::danger;
  if (value >= 0.8 * limit) return Level::warn;
  return Level::normal;
}

}  // namespace

// An unread value becomes a missing fact, so it cannot be taken for a real zero; `gb` is then
// ignored.
Fact gb_fact(std::string key, bool read, double gb) {
  if (!read) return Fact::missing(std::move(key), "GB");
  return Fact::num(std::move(key), "GB", Level::normal, gb);
}

Item bucket_item(std::string id, std::string label, uint64_t rss_kib, uint64_t count, Level rss_level) {
  return Item::ok(std::move(id), std::move(label),
                  {Fact::num("count", "", Level::normal, static_cast<double>(count)),
                   Fact::num("rss", "GB", rss_level, gb_of_kib(rss_kib))});
}

// The first line that starts with `name` decides, even if its value is unreadable. "Pages free:
// 12345." gives 12345 once the blanks and the closing dot are stripped. As this is a prefix match,
// `name` must be long enough to tell similar lines apart.
std::optional<uint64_t> parse_vm_stat(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.starts_with(name)) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '.' || v.back() == '\r')) v.remove_suffix(1);
    return number<uint64_t>(v);
  }
  return std::nullopt;
}

SystemFacts system_facts(const std::optional<platform::meminfo::MemInfo>& m, std::optional<uint8_t> pressure) {
  SystemFacts f;
  if (m) {
    if (m->total_kib) f.total_bytes = *m->total_kib * 1024;
    // Adding 512 rounds KiB to the nearest MiB: 1535 becomes 1, 1536 becomes 2. The total is read
    // without a test of its own, so a used figure must imply that the total is present.
    if (auto used = m->swap_used_kib()) f.swap_mb = std::pair{(*used + 512) / 1024, (*m->swap_total_kib + 512) / 1024};
    // Free as the status bar's chip counts it, so the card and the chip agree.
    if (m->available_kib) f.free_bytes = *m->available_kib * 1024;
    if (m->zswap_kib) f.compressed_bytes = *m->zswap_kib * 1024;
  }
  f.pressure = pressure;
  return f;
}

SystemFacts read_system() { return system_facts(platform::meminfo::read(), platform::meminfo::pressure_level()); }

// Works on its arguments alone, with no reading of the system, so given figures lead to a given
// widget. It fails as a whole when there is neither a system figure nor a process table; a single
// gap becomes a missing fact.
WidgetOut memory_widget(const SystemFacts& sys, const std::optional<std::vector<ProcRow>>& table, const Thresholds& th,
                        bool orphan_cleanup, const std::vector<uint64_t>& cleanups, uint64_t now) {
  if (!sys.total_bytes && !sys.swap_mb && !sys.pressure && !sys.free_bytes && !sys.compressed_bytes && !table)
    return WidgetOut::failed("memory", "unknown", "mem_read", now);
  std::vector<Item> items;
  std::vector<Fact> facts;
  facts.push_back(gb_fact("total", sys.total_bytes.has_value(), sys.total_bytes ? gb_of_bytes(*sys.total_bytes) : 0));
  if (sys.swap_mb) {
    double used = round2(static_cast<double>(sys.swap_mb->first) / 1024);
    facts.push_back(Fact::num("swapUsed", "GB", against(used, th.memSwapGb), used));
    facts.push_back(Fact::num("swapTotal", "GB", Level::normal, round2(static_cast<double>(sys.swap_mb->second) / 1024)));
  } else {
    facts.push_back(Fact::missing("swapUsed", "GB"));
    facts.push_back(Fact::missing("swapTotal", "GB"));
  }
  if (sys.pressure) {
    // The configured threshold is tested first, then anything above 1 warns. With a threshold of
    // 4, pressure 1 is normal, 2 warns and 4 is danger.
    Level l = *sys.pressure >= th.memPressure ? Level::danger : *sys.pressure > 1 ? Level::warn : Level::normal;
    facts.push_back(Fact::num("pressure", "", l, *sys.pressure));
  } else {
    facts.push_back(Fact::missing("pressure", ""));
  }
  facts.push_back(gb_fact("free", sys.free_bytes.has_value(), sys.free_bytes ? gb_of_bytes(*sys.free_bytes) : 0));
  facts.push_back(gb_fact("compressed", sys.compressed_bytes.has_value(),
                          sys.compressed_bytes ? gb_of_bytes(*sys.compressed_bytes) : 0));
  items.push_back(Item::ok("system", "system", std::move(facts)));

  // Without a table the process items are left out, not shown as zero.
  if (table) {
    struct Sum {
      uint64_t kib = 0, count = 0;
    };
    // Both arrays are indexed by enum value, and `ids` below follows the order of Bucket. A new
    // bucket or kind needs the sizes, the names and the loop bound changed together.
    Sum buckets[7];
    Sum kinds[8];
    for (const auto& row : *table) {
      Classified c = classify(row.command);
      Sum& b = buckets[static_cast<int>(c.bucket)];
      b.kib += row.rss_kib;
      ++b.count;
      // An MCP process is added a second time under its kind, so the kind items break down the
      // "mcp" bucket and must not be summed with it.
      if (c.bucket == Bucket::Mcp && c.kind) {
        Sum& k = kinds[static_cast<int>(*c.kind)];
        k.kib += row.rss_kib;
        ++k.count;
      }
    }
    static const char* ids[7] = {"claude", "mcp", "browser", "docker", "sim", "media", "other"};
    for (int i = 0; i < 7; ++i) {
      Level l = Level::normal;
      // The MCP bucket is the one with a limit; the other buckets stay normal whatever they use.
      if (i == static_cast<int>(Bucket::Mcp)) l = against(gb_of_kib(buckets[i].kib), th.memMcpGb);
      items.push_back(bucket_item(std::string("cat:") + ids[i], ids[i], buckets[i].kib, buckets[i].count, l));
    }
    for (McpKind k : kMcpKinds) {
      const Sum& s = kinds[static_cast<int>(k)];
      // Kinds without a process are dropped, whereas the buckets above appear even when empty.
      if (s.count == 0) continue;
      items.push_back(bucket_item(std::string("mcp:") + code(k), code(k), s.kib, s.count, Level::normal));
    }
  }

  uint64_t day = 0;
  std::optional<uint64_t> last;
  for (uint64_t t : cleanups) {
    // A time in the future, as after the clock was set back, counts as recent; testing it first
    // also keeps the unsigned subtraction from wrapping. With `now` at 100000, 13601 counts and
    // 13600 does not.
    if (t > now || now - t < 86'400) ++day;
    // Takes the maximum, so the list need not be sorted.
    last = last ? std::max(*last, t) : t;
  }
  std::vector<Fact> cf{Fact::num("cleaned24h", "", Level::normal, static_cast<double>(day)),
                       Fact::text_fact("cleanup", orphan_cleanup ? "on" : "off", Level::normal)};
  if (last) cf.push_back(Fact::num("lastCleanedAt", "", Level::normal, static_cast<double>(*last)));
  items.push_back(Item::ok("cleanup", "cleanup", std::move(cf)));
  return WidgetOut::from_items("memory", std::move(items), now);
}

WidgetOut collect(const Thresholds& th, bool orphan_cleanup, const std::vector<uint64_t>& cleanups, uint64_t now) {
  SystemFacts sys = read_system();
  std::optional<std::vector<ProcRow>> table;
  // A failed read leaves `table` empty and the widget is built from the system figures alone.
  if (auto t = read_processes()) table = std::move(*t);
  return memory_widget(sys, table, th, orphan_cleanup, cleanups, now);
}

// ---- Orphaned MCP servers ---------------------------------------------------

uint64_t min_orphan_age() {
#ifdef ZK_TEST_BUILD
  if (const char* v = std::getenv("ZK_TEST_ORPHAN_MIN_AGE")) {
    if (auto n = number<uint64_t>(v)) return *n;
  }
#endif
  // In seconds, compared with the age since the process started, not the time since it lost its
  // parent. A server older than ten minutes therefore qualifies as soon as it is adopted.
  return 600;
}

namespace {

// A parent that adopts orphans: init, or the user's service manager, which
// marks itself a subreaper.
bool adopts_orphans(const ProcRow* parent) {
  // The caller passes null when the parent is not in the table; such a process is not treated as
  // orphaned.
  if (!parent) return false;
  auto ws = words(parent->command);
  if (ws.empty() || base(ws[0]) != "systemd") return false;
  for (size_t i = 1; i < ws.size(); ++i)
    if (ws[i] == "--user") return true;
  return false;
}

}  // namespace

std::vector<Candidate> orphan_candidates(const std::vector<ProcRow>& table, uint32_t uid, uint32_t own_pid) {
  std::unordered_map<uint32_t, const ProcRow*> by_pid;
  // The map points into `table`, which must stay unchanged while the map is in use.
  for (const auto& r : table) by_pid[r.pid] = &r;
  std::vector<uint32_t> hub_groups;
  auto hub_row = [](const ProcRow& r) { return is_hub(first_words(words(r.command))); };
  for (const auto& r : table)
    if (hub_row(r)) {
      // Both numbers are kept, so a process in the hub's own group or in a group named after the
      // hub's pid is spared even if the hub is not its ancestor.
      hub_groups.push_back(r.pid);
      hub_groups.push_back(r.pgid);
    }
  const uint64_t min_age = min_orphan_age();
  std::vector<Candidate> out;
  for (const auto& r : table) {
    // Cheap tests first: another user's process, init, this program itself and anything too young
    // are left out before a command is parsed.
    if (r.uid != uid || r.pid <= 1 || r.pid == own_pid || r.age_secs < min_age) continue;
    auto parent = by_pid.find(r.ppid);
    if (r.ppid != 1 && !adopts_orphans(parent == by_pid.end() ? nullptr : parent->second)) continue;
    auto kind = orphan_kind(r.command);
    if (!kind || hub_row(r)) continue;
    if (std::find(hub_groups.begin(), hub_groups.end(), r.pgid) != hub_groups.end()) continue;
    bool under_hub = false;
    uint32_t at = r.ppid;
    // Climbs the parents and spares anything below a hub. The table is a snapshot whose links need
    // not be consistent, so 64 steps bound a loop among parents, and a row that is its own parent
    // ends the climb.
    for (int step = 0; step < 64; ++step) {
      auto it = by_pid.find(at);
      if (it == by_pid.end()) break;
      if (hub_row(*it->second)) {
        under_hub = true;
        break;
      }
      if (it->second->ppid == at) break;
      at = it->second->ppid;
    }
    if (under_hub) continue;
    out.push_back({r.command, r.rss_kib, r.age_secs, r.pid, *kind});
  }
  return out;
}

// Blocks the calling thread for five seconds once a signal has been sent, plus the time for two
// table reads. Returns what was signalled, or an empty list when the first read fails.
std::vector<Cleaned> cleanup_live() {
  auto table = read_processes();
  if (!table) return {};
  const uint32_t uid = ::geteuid();
  const uint32_t self = static_cast<uint32_t>(::getpid());
  auto found = orphan_candidates(*table, uid, self);
  // At most 100 processes per call; the remainder is left for a later one.
  if (found.size() > 100) found.resize(100);
  std::vector<Cleaned> done;
  std::vector<std::string> commands;
  for (const auto& c : found) {
    // kill treats 0 and negative numbers as process groups and 1 is init, so this guards the call
    // itself, whatever the candidate filter lets through.
    if (c.pid < 2) continue;
    // A process that has already exited, or may not be signalled, is not reported as cleaned.
    if (::kill(static_cast<pid_t>(c.pid), SIGTERM) != 0) continue;
    done.push_back({c.rss_kib, c.age_secs, c.pid, c.kind, false});
    // `commands` runs parallel to `done`; both grow only after a successful signal, so index i
    // means the same process in each.
    commands.push_back(c.command);
  }
  if (!done.empty()) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (auto again = read_processes()) {
      // The full candidate test runs again on fresh data. Pid and command must both match, because
      // the number may have passed to another process during the wait. If this second read fails,
      // nobody is killed by force.
      auto still = orphan_candidates(*again, uid, self);
      for (size_t i = 0; i < done.size(); ++i)
        for (const auto& s : still)
          if (s.pid == done[i].pid && s.command == commands[i] && ::kill(static_cast<pid_t>(s.pid), SIGKILL) == 0)
            done[i].forced = true;
    }
  }
  // Memory and age are those from before the signal, turned from KiB into MB and from seconds into
  // minutes.
  for (const auto& d : done)
    zlog::info(kTarget, "monitor-memory: orphan MCP cleaned pid={} kind={} rss={}MB age={}m{}", d.pid, code(d.kind),
               d.rss_kib / 1024, d.age_secs / 60, d.forced ? " forced" : "");
  return done;
}

// Adds `now` once per cleaned process, so the count of entries is a count of processes. Entries of
// seven days (604800 seconds) or more go; future ones stay, and testing for them first avoids
// unsigned wrap.
void keep_cleanup_times(std::vector<uint64_t>& times, size_t count, uint64_t now) {
  times.insert(times.end(), count, now);
  std::erase_if(times, [now](uint64_t t) { return t <= now && now - t >= 604'800; });
  // New times are at the end, so the cap drops the earliest added: 498 kept plus 5 new makes 503,
  // and the first 3 go.
  if (times.size() > 500) times.erase(times.begin(), times.end() - 500);
}

}  // namespace monitor::memory
