// A forced monitor snapshot with 12 targets in every list, against stand-in
// collectors that answer at once: the run's own cost (starting the
// collectors, building the server and container widgets, the alert step and
// its state file, the JSON answer). Median of the rounds.
//   bench_monitor_snapshot [rounds]   (default 21)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "monitor/monitor_loop.h"
#include "monitor/monitor_state.h"
#include "testing/test_support.h"

namespace {

// Builds a finished widget of twelve items, each with two facts at normal level; the ms figure
// runs from 120 to 131. Item ids are the widget id plus the index, such as health0 to health11, so
// they stay distinct across widgets.
monitor::WidgetOut items_widget(const std::string& id, uint64_t t) {
  std::vector<monitor::Item> items;
  for (int i = 0; i < 12; ++i)
    items.push_back(monitor::Item::ok(id + std::to_string(i), "target " + std::to_string(i),
                                      {monitor::Fact::num("ms", "ms", monitor::Level::normal, 120 + i),
                                       monitor::Fact::num("status", "", monitor::Level::normal, 200)}));
  return monitor::WidgetOut::from_items(id, std::move(items), t);
}

// The list's name picks the fields its entries carry, as each target list has its own shape. A
// name that matches no branch gives an empty array.
fw::Json twelve(const std::string& list) {
  fw::Json out = fw::Json::array();
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    if (list == "lightsail") out.push_back({{"name", "inst-" + n}});
    if (list == "servers") out.push_back({{"label", "srv" + n}, {"host", "srv" + n + ".example.com"}});
    if (list == "urls") out.push_back({{"label", "url" + n}, {"url", "https://u" + n + ".example.com/"}});
    if (list == "supabase") out.push_back({{"label", "db" + n}, {"ref", "proj" + n}});
    if (list == "tls") out.push_back({{"host", "t" + n + ".example.com"}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  zk_test::TempHome home;
  auto app = zk_test::TestApp::make<monitor::MonitorState>();
  uint64_t clock = 1'000'000;
  monitor::Runners r = monitor::default_runners();
  // Captured by reference: the runners installed further down then see each step the loop makes. A
  // copy would stay at 1,000,000.
  r.now = [&clock] { return clock; };
  r.lightsail = [](const monitor::Config&, uint64_t t) { return items_widget("lightsail", t); };
  r.health = [](const monitor::Config&, uint64_t t) { return items_widget("health", t); };
  r.tls = [](const monitor::Config&, uint64_t t) { return items_widget("tls", t); };
  r.audit = [](uint64_t t) { return items_widget("audit", t); };
  r.memory = [](const monitor::Thresholds&, bool, const std::vector<uint64_t>&, uint64_t t) {
    return items_widget("memory", t);
  };
  r.cost = [](uint64_t t) { return items_widget("cost", t); };
  r.read_token = [] { return std::optional<std::string>("token"); };
  r.supabase = [](const monitor::Config&, const std::optional<std::string>&, uint64_t t) {
    return monitor::SupabaseOut{items_widget("supabase", t), false};
  };
  // Hands back raw probe results where the other collectors return finished widgets, so the work
  // of building the server and container widgets stays inside the measured time. One result per
  // configured server, with six containers each, makes 72 containers for twelve servers.
  r.servers_raw = [](const monitor::Config& c) {
    std::vector<std::pair<monitor::ServerTarget, monitor::ProbeResult>> out;
    for (const auto& s : c.targets.servers) {
      monitor::RemoteRaw raw;
      // 1024 of 4096 MB available means 75% of the memory is in use.
      raw.memTotalMb = 4096;
      raw.memAvailMb = 1024;
      raw.diskPct = 40;
      raw.docker = true;
      for (int i = 0; i < 6; ++i)
        raw.containers.push_back({"app-web-" + std::to_string(i), "app", "web" + std::to_string(i), "img", "running",
                                  "Up 2 hours", 120.0, 1.5, 0});
      out.push_back({s, raw});
    }
    return out;
  };
  monitor::testing::set_runners(r);

  // Five lists of twelve make 60 targets. Alerts are switched on so that the alert step is part of
  // what is timed.
  fw::Json config = {{"enabled", true},
                     {"targets",
                      {{"lightsail", twelve("lightsail")},
                       {"servers", twelve("servers")},
                       {"urls", twelve("urls")},
                       {"supabase", twelve("supabase")},
                       {"tls", twelve("tls")}}},
                     {"alerts", {{"enabled", true}}}};
  auto applied = monitor::config_apply(app->app(), app->app().state<monitor::MonitorState>(), config);
  if (!applied) {
    std::fprintf(stderr, "configuration refused: %s\n", applied.error().c_str());
    return 1;
  }
  std::vector<double> ms;
  size_t widgets = 0;
  for (int i = 0; i < rounds; ++i) {
    // Round one runs at 1,000,011 and round 21 at 1,000,231. If the clock stood still, later
    // rounds could be given the kept answer and the median would show the cache instead of a run.
    clock += 11;  // past the forced cache
    auto t = std::chrono::steady_clock::now();
    auto answer = app->call("monitor_snapshot", fw::Json{{"force", true}});
    // The time is taken before the answer is looked at, so the checks below are not counted.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    if (!answer.ok) {
      std::fprintf(stderr, "snapshot failed: %s\n", answer.error().c_str());
      return 1;
    }
    widgets = answer.value["widgets"].size();
  }
  monitor::testing::set_runners(monitor::default_runners());
  // The median is read by position, so the samples must be in order first: with 21 rounds it is
  // ms[10], with ten on either side.
  std::sort(ms.begin(), ms.end());
  std::printf("forced snapshot, 12 targets per list: median %.2f ms (goal < 1000), %zu widgets\n", ms[ms.size() / 2],
              widgets);
  return 0;
}
