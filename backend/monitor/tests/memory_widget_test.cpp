// The memory widget's parsers, the process classification, the widget's rows
// and the choice of orphaned MCP servers, on synthetic inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "monitor/memory.h"
#include "monitor/sysmem.h"
#include "platform/meminfo.h"

namespace {

using namespace monitor::memory;
using monitor::Level;

// Path of the project's own MCP script; the classification, widget and orphan tables all build
// their command lines from it.
const std::string kOwn = "/home/u/.zeb-korvane/mcp/zeb_korvane_mcp.py";

TEST(MemoryParsers, SwapPressureFreeAndVmStat) {
  using P = std::optional<std::pair<uint64_t, uint64_t>>;
  // Results are whole megabytes, used before total: 1112.25 becomes 1112. Text after the three
  // figures is ignored.
  EXPECT_EQ(sysmem::parse_swap_usage("total = 2048.00M  used = 1112.25M  free = 935.75M  (encrypted)"), (P{{1112, 2048}}));
  EXPECT_EQ(sysmem::parse_swap_usage("total = 0.00M  used = 0.00M  free = 0.00M"), (P{{0, 0}}));
  // G is scaled by 1024, so 1.50G is 1536 MB.
  EXPECT_EQ(sysmem::parse_swap_usage("total = 2.00G  used = 1.50G"), (P{{1536, 2048}}));
  EXPECT_EQ(sysmem::parse_swap_usage("total = 1.00M  used = 512.00K"), (P{{1, 1}})) << "a half rounds away from zero";
  // A unit of T, a negative figure or a missing total gives no value at all, not a partial pair.
  EXPECT_EQ(sysmem::parse_swap_usage("total = 1.00T  used = 1.00M"), P{});
  EXPECT_EQ(sysmem::parse_swap_usage("total = 1.00M  used = -1.00M"), P{});
  EXPECT_EQ(sysmem::parse_swap_usage("used = 1.00M"), P{});
  // Only the levels 1, 2 and 4 pass. Surrounding white space and a plus sign are accepted; 3, 0,
  // words and 256, which does not fit uint8_t, are refused.
  for (auto [text, want] : std::vector<std::pair<const char*, std::optional<uint8_t>>>{
           {"1", 1}, {" 2\n", 2}, {"+4", 4}, {"3", std::nullopt}, {"0", std::nullopt}, {"normal", std::nullopt},
           {"256", std::nullopt}})
    EXPECT_EQ(sysmem::parse_pressure_level(text), want) << text;
  EXPECT_EQ(sysmem::parse_free_percent("The system has 1234 pages\nSystem-wide memory free percentage: 62%\n"), 62);
  // A percentage above 100 is refused, not clamped.
  EXPECT_EQ(sysmem::parse_free_percent("System-wide memory free percentage: 300%"), std::nullopt);
  EXPECT_EQ(sysmem::parse_free_percent("nothing here"), std::nullopt);
  const char* vm = "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
                   "Pages free:                               12345.\n"
                   "Pages occupied by compressor:             99.\n";
  // The count is looked up by its label, and the full stop that ends the line is not part of the
  // number.
  EXPECT_EQ(parse_vm_stat(vm, "Pages free"), 12345u);
  EXPECT_EQ(parse_vm_stat(vm, "Pages occupied by compressor"), 99u);
  EXPECT_EQ(parse_vm_stat(vm, "Pages speculative"), std::nullopt);

  // The last line has no colon and no value; it must be passed over without spoiling the fields
  // before it.
  auto m = platform::meminfo::parse("MemTotal:       24682152 kB\nMemFree:  2357104 kB\nMemAvailable: 18577996 kB\n"
                                    "SwapTotal: 4194304 kB\nSwapFree: 2097152 kB\nZswap: 1024 kB\nJunk\n");
  EXPECT_EQ(m.total_kib, 24682152u);
  EXPECT_EQ(m.available_kib, 18577996u);
  EXPECT_EQ(m.zswap_kib, 1024u);
  // The level comes from avg10 of the "some" line: 0.19 gives 1, 10.00 up to 39.99 gives 2, and
  // 40.00 gives 4. The "full" line never counts, so 50.00 there still leaves level 1, and a text
  // with only that line has no level.
  for (auto [psi, want] : std::vector<std::pair<const char*, std::optional<uint8_t>>>{
           {"some avg10=0.19 avg60=2.30 avg300=2.11 total=1\nfull avg10=50.00 avg60=0 avg300=0 total=1\n", 1},
           {"some avg10=10.00 avg60=0 avg300=0 total=1\n", 2},
           {"some avg10=39.99 avg60=0 avg300=0 total=1\n", 2},
           {"some avg10=40.00 avg60=0 avg300=0 total=1\n", 4},
           {"full avg10=90.00 avg60=0 avg300=0 total=1\n", std::nullopt},
           {"some avg10=x avg60=0\n", std::nullopt},
           {"", std::nullopt}})
    EXPECT_EQ(platform::meminfo::pressure_level_of(psi), want) << psi;
}

TEST(MemoryReport, TopApplicationsAndFigures) {
  std::vector<platform::meminfo::ProcessUsage> procs;
  // Main binary and helpers alternate. Both paths start with the same outer .app, so all 12 fold
  // into one entry of 12 * 1024 KiB = 12 MB; the Helper.app nested inside must not become an
  // application of its own.
  for (int i = 0; i < 12; ++i)
    procs.push_back({static_cast<uint32_t>(100 + i), 1024,
                     i % 2 ? "/Applications/Google Chrome.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper"
                           : "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"});
  // Mail and Finder tie at 300 MB, and Mail is added first, so the expected order shows that a tie
  // is settled by name.
  procs.push_back({200, 300 * 1024, "/System/Applications/Mail.app/Contents/MacOS/Mail"});
  procs.push_back({201, 300 * 1024, "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"});
  procs.push_back({202, 2047, "/usr/bin/python3.11"});
  for (int i = 0; i < 8; ++i) procs.push_back({static_cast<uint32_t>(300 + i), 1, "/bin/tool" + std::to_string(i)});
  auto top = sysmem::top_apps(procs);
  // The input holds 12 distinct names: Finder, Mail, Google Chrome, python3.11 and eight tools.
  // The list is cut to 8.
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top[0], (sysmem::AppUsage{"Finder", 300, 1}));
  EXPECT_EQ(top[1], (sysmem::AppUsage{"Mail", 300, 1}));
  EXPECT_EQ(top[2], (sysmem::AppUsage{"Google Chrome", 12, 12}));
  EXPECT_EQ(top[3], (sysmem::AppUsage{"python3.11", 1, 1})) << "KiB summed, then rounded down";

  // 333 of 1000 MB available is 33.3 %, reported as 33. A swap total of 0 is a known value and
  // must come out as 0, unlike the nulls of an unread machine below.
  platform::meminfo::MemInfo m;
  m.total_kib = 1000 * 1024;
  m.available_kib = 333 * 1024;
  m.swap_total_kib = 0;
  m.swap_free_kib = 0;
  auto r = sysmem::report_from(m, 2, {}, 0);
  EXPECT_EQ(sysmem::to_json(r).dump(),
            R"({"freePercent":33,"pressureLevel":2,"swapUsedMb":0,"swapTotalMb":0,"totalMb":1000,"top":[],"bootedSimulators":0})");
  // Without a reading the optional figures become null, while totalMb stays a plain 0. The whole
  // JSON text is compared, so key order and key names are fixed here too.
  auto none = sysmem::report_from(std::nullopt, std::nullopt, {}, 0);
  EXPECT_EQ(sysmem::to_json(none).dump(),
            R"({"freePercent":null,"pressureLevel":null,"swapUsedMb":null,"swapTotalMb":null,"totalMb":0,"top":[],"bootedSimulators":0})");
}

TEST(MemoryClassification, Table) {
  struct Row {
    std::string command;
    Bucket bucket;
    std::optional<McpKind> kind;  // the widget's kind
    // Kind that the clean-up may act on. It is empty for hubs, job workers and unnamed MCP servers
    // even though the widget still shows those under a kind, so the two columns must be kept
    // apart.
    std::optional<McpKind> orphan;
  } rows[] = {
      {"/home/u/.local/bin/claude --resume", Bucket::Claude, {}, {}},
      {"node /usr/lib/node_modules/claude", Bucket::Other, {}, {}},
      {"python3 -u " + kOwn, Bucket::Mcp, McpKind::OwnMcp, McpKind::OwnMcp},
      {"python3 -u " + kOwn + " --codex-worker 0123456789abcdef0123456789ABCDEF", Bucket::Mcp, McpKind::Other, {}},
      {"python3 " + kOwn + " --worker-dispatcher 0123456789abcdef0123456789abcdef", Bucket::Mcp, McpKind::Other, {}},
      {"python3 -u " + kOwn + " --codex-worker 0123456789abcdef0123456789abcde", Bucket::Mcp, McpKind::OwnMcp,
       McpKind::OwnMcp},
      {"python3 " + kOwn + " --codex-worker 0123456789abcdef0123456789abcdef extra", Bucket::Mcp, McpKind::OwnMcp,
       McpKind::OwnMcp},
      {"node /p/node_modules/.bin/context7-mcp", Bucket::Mcp, McpKind::Context7, McpKind::Context7},
      {"npx -y @upstash/context7-mcp@latest", Bucket::Mcp, McpKind::Context7, McpKind::Context7},
      {"npm exec tavily-mcp", Bucket::Mcp, McpKind::Tavily, McpKind::Tavily},
      {"python3 /x/mcp_hub.py --port 1", Bucket::Mcp, McpKind::Hub, {}},
      {"some-tool-mcp --stdio", Bucket::Mcp, McpKind::Other, {}},
      {"da-vuruz --mcp", Bucket::Mcp, McpKind::Other, {}},
      {"/usr/bin/da-relay --mcp", Bucket::Mcp, McpKind::Other, {}},
      {"aside mcp", Bucket::Mcp, McpKind::Aside, McpKind::Aside},
      {"aside mcp extra", Bucket::Other, {}, {}},
      {"aside-mcp-keepalive", Bucket::Mcp, McpKind::Aside, McpKind::Aside},
      {"python3 /opt/aside-mcp-keepalive a", Bucket::Mcp, McpKind::Aside, McpKind::Aside},
      {"python3.11 /home/u/zeb-mcp/.venv/bin/zeb-mcp", Bucket::Mcp, McpKind::ZebMcp, McpKind::ZebMcp},
      {"python3 /w/b_worker_mcp.py", Bucket::Mcp, McpKind::Worker, McpKind::Worker},
      {"python3 /w/cloud_worker_mcp.py", Bucket::Mcp, McpKind::Worker, McpKind::Worker},
      {"python3 /w/other.py", Bucket::Other, {}, {}},
      {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome --type=renderer", Bucket::Browser, {}, {}},
      {"/usr/bin/ffmpeg -i a.mp4 b.webm", Bucket::Media, {}, {}},
      {"docker run -it debian", Bucket::Docker, {}, {}},
      {"/usr/bin/containerd-shim-runc-v2 -id x", Bucket::Docker, {}, {}},
      {"qemu-system-x86_64 -m 2048", Bucket::Sim, {}, {}},
      {"/bin/bash", Bucket::Other, {}, {}},
  };
  for (const auto& r : rows) {
    // A worker is recognised by its flag followed by exactly 32 hex digits, in either case, and
    // nothing more. With 31 digits, or with an extra argument, the command counts as the ordinary
    // own server again and so becomes eligible for clean-up.
    Classified c = classify(r.command);
    EXPECT_EQ(c.bucket, r.bucket) << r.command;
    EXPECT_EQ(c.kind, r.kind) << r.command;
    EXPECT_EQ(orphan_kind(r.command), r.orphan) << r.command;
  }
}

SystemFacts swap_facts(uint64_t used_mb) {
  // A 16 GiB machine with 8192 MB of swap and normal pressure. Available memory is left unset on
  // purpose: the Rows test relies on the "free" fact being missing.
  SystemFacts s;
  s.total_bytes = 16ULL << 30;
  s.swap_mb = std::pair{used_mb, 8192};
  s.pressure = 1;
  return s;
}

const monitor::Fact* fact(const monitor::WidgetOut& w, const std::string& item, const std::string& key) {
  // The returned pointer refers into the widget passed in, so it is valid while that widget lives.
  // A call on a temporary has to use the result within the same expression. Null means that the
  // item or the key is absent.
  for (const auto& i : w.items)
    if (i.id == item)
      for (const auto& f : i.facts)
        if (f.key == key) return &f;
  return nullptr;
}

TEST(MemoryWidget, Rows) {
  monitor::Thresholds th;
  auto danger = memory_widget(swap_facts(4608), std::nullopt, th, true, {}, 1000);
  // 4608 / 1024 = 4.5 GB, and further down 3400 / 1024 = 3.3203 is rounded to 3.32. Exact
  // comparison works because the widget rounds to two places.
  EXPECT_EQ(fact(danger, "system", "swapUsed")->value, 4.5);
  EXPECT_EQ(fact(danger, "system", "swapUsed")->level, Level::danger);
  auto warn = memory_widget(swap_facts(3400), std::nullopt, th, true, {}, 1000);
  EXPECT_EQ(fact(warn, "system", "swapUsed")->value, 3.32);
  EXPECT_EQ(fact(warn, "system", "swapUsed")->level, Level::warn);
  EXPECT_EQ(fact(warn, "system", "free")->level, Level::unknown) << "not read: missing";

  struct P {
    uint8_t level;
    uint32_t limit;
    Level want;
  } pressures[] = {{4, 2, Level::danger}, {2, 4, Level::warn}, {1, 2, Level::normal}, {2, 2, Level::danger}};
  // A level at or above the limit is danger, so 2 against 2 is danger. Below the limit, level 2 is
  // still a warning and level 1 is normal.
  for (auto p : pressures) {
    SystemFacts s = swap_facts(0);
    s.pressure = p.level;
    th.memPressure = p.limit;
    EXPECT_EQ(fact(memory_widget(s, std::nullopt, th, true, {}, 1000), "system", "pressure")->level, p.want)
        << int(p.level) << " against " << p.limit;
  }
  // Restores the default limits; otherwise the last pressure limit would carry over into the
  // checks below.
  th = {};

  // No process table: only the system and cleanup items; no clean-up time:
  // cleaned24h 0 and no lastCleanedAt.
  auto bare = memory_widget(swap_facts(0), std::nullopt, th, false, {}, 1000);
  ASSERT_EQ(bare.items.size(), 2u);
  EXPECT_EQ(bare.items[1].id, "cleanup");
  EXPECT_EQ(fact(bare, "cleanup", "cleaned24h")->value, 0);
  EXPECT_EQ(fact(bare, "cleanup", "cleanup")->text, "off");
  EXPECT_EQ(fact(bare, "cleanup", "lastCleanedAt"), nullptr);

  // Buckets in order, MCP kinds present only, the MCP total against its limit.
  std::vector<ProcRow> table = {
      {10, 1, 10, 1000, 3ULL << 20, 5, "python3 " + kOwn},
      {11, 1, 11, 1000, 1ULL << 20, 5, "npx -y context7-mcp"},
      {12, 1, 12, 1000, 100, 5, "/bin/bash"},
  };
  const uint64_t now = 1'000'000;
  // The first time lies 90000 s back, beyond the 86400 s of a day, so three of the four count. The
  // latest of them gives lastCleanedAt, even though it is ahead of now.
  auto w = memory_widget(swap_facts(0), table, th, true, {now - 90'000, now - 10, now - 10, now + 5}, now);
  std::vector<std::string> ids;
  for (const auto& i : w.items) ids.push_back(i.id);
  // Every bucket has an item even when no process falls in it, as cat:claude shows.
  EXPECT_EQ(ids, (std::vector<std::string>{"system", "cat:claude", "cat:mcp", "cat:browser", "cat:docker", "cat:sim",
                                           "cat:media", "cat:other", "mcp:context7", "mcp:zeb-korvane", "cleanup"}));
  EXPECT_EQ(fact(w, "cat:mcp", "count")->value, 2);
  // The table's rss is in KiB: 3 << 20 and 1 << 20 are 3 and 1 GB, together 4, which reaches the
  // default MCP limit.
  EXPECT_EQ(fact(w, "cat:mcp", "rss")->value, 4);
  EXPECT_EQ(fact(w, "cat:mcp", "rss")->level, Level::danger);
  EXPECT_EQ(fact(w, "cleanup", "cleaned24h")->value, 3) << "a future time counts";
  EXPECT_EQ(fact(w, "cleanup", "lastCleanedAt")->value, now + 5);

  // Nothing read at all.
  auto failed = memory_widget(SystemFacts{}, std::nullopt, th, true, {}, 5);
  // An unreadable machine must give the same JSON as an explicit failure with the code mem_read.
  EXPECT_EQ(monitor::to_json(failed).dump(), monitor::to_json(monitor::WidgetOut::failed("memory", "unknown", "mem_read", 5)).dump());
}

// The card's free memory and the status chip's percent come from one
// /proc/meminfo reading: they must tell the same story. A machine that has
// run a while has little MemFree (the page cache fills the rest) but much
// MemAvailable; counting MemFree made the card show most memory used while
// the chip said most was free.
TEST(MemoryWidget, FreeMemoryIsWhatTheChipCountsAsFree) {
  struct Case {
    const char* meminfo;
    std::optional<double> free_gb;      // the card's "free" fact
    std::optional<uint8_t> chip_free;  // the chip's freePercent
  } cases[] = {
      {"MemTotal:       16777216 kB\nMemFree:         1048576 kB\nMemAvailable:   12582912 kB\n"
       "Buffers:          524288 kB\nCached:         10485760 kB\nSwapTotal:       4194304 kB\nSwapFree: 4194304 kB\n",
       12.0, 75},
      {"MemTotal:        8388608 kB\nMemFree:          262144 kB\nMemAvailable:    2097152 kB\n", 2.0, 25},
      // A kernel without MemAvailable: neither figure is guessed from MemFree.
      {"MemTotal:        8388608 kB\nMemFree:          262144 kB\n", std::nullopt, std::nullopt},
  };
  monitor::Thresholds th;
  for (const auto& c : cases) {
    // One parsed reading feeds both sides. In the first case 12582912 KiB is 12 GB of 16, which is
    // 75 %; in the second, 2 GB of 8 is 25 %.
    auto mem = platform::meminfo::parse(c.meminfo);
    auto card = memory_widget(system_facts(mem, 1), std::nullopt, th, true, {}, 1000);
    auto chip = sysmem::report_from(mem, 1, {}, 0);
    const monitor::Fact* free = fact(card, "system", "free");
    ASSERT_NE(free, nullptr) << c.meminfo;
    EXPECT_EQ(chip.free_percent, c.chip_free) << c.meminfo;
    if (!c.free_gb) {
      // The card keeps the fact and marks it unknown, while the chip leaves its percentage empty.
      EXPECT_EQ(free->level, Level::unknown) << c.meminfo;
      continue;
    }
    EXPECT_EQ(free->value, *c.free_gb) << c.meminfo;
    // Used memory in percent, as the card's figures give it and as the chip's.
    const double total = *fact(card, "system", "total")->value;
    ASSERT_TRUE(chip.free_percent.has_value());
    // For the first case (16 - 12) / 16 gives 25 % used, and the chip's 100 - 75 gives the same.
    EXPECT_EQ(std::lround((total - *free->value) / total * 100), 100 - *chip.free_percent) << c.meminfo;
  }
}

TEST(OrphanCleanup, Candidates) {
  const uint32_t me = 1000;
  // Columns are pid, ppid, pgid, uid, rss in KiB, age in seconds and command. Pid 50 is the user's
  // service manager, whose children count as orphans; pid 60 is an ordinary shell, so its child
  // 104 still has a live parent.
  std::vector<ProcRow> t = {
      {1, 0, 1, 0, 1, 99999, "/sbin/init"},
      {50, 1, 50, me, 1, 99999, "/lib/systemd/systemd --user"},
      {60, 1, 60, me, 1, 99999, "bash"},
      // Candidates: adopted by init or by the user's service manager.
      {100, 1, 100, me, 1, 600, "npx -y context7-mcp"},
      {101, 50, 101, me, 1, 700, "python3 " + kOwn},
      // Not: too young, another user, a live parent, a hub, a hub's group,
      // under a hub, a job worker, not an MCP server, this process.
      {102, 1, 102, me, 1, 599, "npx -y context7-mcp"},
      {103, 1, 103, 0, 1, 9999, "npx -y context7-mcp"},
      {104, 60, 104, me, 1, 9999, "npx -y context7-mcp"},
      {105, 1, 105, me, 1, 9999, "python3 /x/mcp_hub.py"},
      {106, 1, 105, me, 1, 9999, "npx -y tavily-mcp"},
      {107, 1, 107, me, 1, 9999, "python3 " + kOwn + " --codex-worker 0123456789abcdef0123456789abcdef"},
      {108, 1, 108, me, 1, 9999, "sleep 100"},
      {109, 1, 109, me, 1, 9999, "npx -y tavily-mcp"},
  };
  std::vector<uint32_t> pids;
  // The last argument is the caller's own pid, which is left out: 109 would otherwise qualify.
  // Ages of 600 s and more qualify, so 100 is in and 102, at 599, is out.
  for (const auto& c : orphan_candidates(t, me, 109)) pids.push_back(c.pid);
  EXPECT_EQ(pids, (std::vector<uint32_t>{100, 101}));
  // With no row matching pid 0, 109 is now a candidate and comes last, since the table's order is
  // kept.
  auto c = orphan_candidates(t, me, 0);
  EXPECT_EQ(c.back().pid, 109u);
  EXPECT_EQ(c.front().kind, McpKind::Context7);

  // A candidate whose parent chain reaches a hub is the hub's.
  std::vector<ProcRow> chain = {
      {200, 1, 200, me, 1, 9999, "python3 /x/mcp_hub.py"},
      {201, 200, 201, me, 1, 9999, "sh -c x"},
      {202, 1, 202, me, 1, 9999, "npx -y tavily-mcp"},
  };
  // The one left is 202: 200 is itself a hub, and 201 runs no MCP server.
  EXPECT_EQ(orphan_candidates(chain, me, 0).size(), 1u);

  // 520 old times plus 3 new ones make 523. The cap of 500 drops from the front, so the newest
  // stay at the back.
  std::vector<uint64_t> times(520, 1000);
  keep_cleanup_times(times, 3, 2000);
  EXPECT_EQ(times.size(), 500u);
  EXPECT_EQ(times.back(), 2000u);
  // Seven days are 604800 s, so the cut-off is 95200. The times 1 and 5000 go, the entry made just
  // now stays, and one more is added.
  std::vector<uint64_t> old = {1, 5000, 700'000};
  keep_cleanup_times(old, 1, 700'000);
  EXPECT_EQ(old, (std::vector<uint64_t>{700'000, 700'000})) << "7 days or older dropped";
}

}  // namespace
