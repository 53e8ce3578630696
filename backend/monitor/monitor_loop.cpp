/*
 * Gathers the monitor's widgets from collectors running side by side, keeps them as a snapshot and
 * turns changed alert keys into notifications. A request passes through snapshot_inner, which
 * holds the run lock, to run_collect, which calls collect_at and then alert_step; the background
 * loop takes the same path after its clean-up. Collectors, clock and notifications are reached
 * through a replaceable Runners table. Runs and config_apply meet in MonitorState: a run takes the
 * configuration together with its generation and compares that number again before storing restart
 * counts, alert keys or the snapshot. ensure_loaded has to precede the first use of the
 * configuration.
 */
#include "monitor/monitor_loop.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/clock.h"
#include "framework/command.h"
#include "framework/fs.h"
#include "framework/pool.h"
#include "monitor/alerts.h"
#include "monitor/audit.h"
#include "monitor/cloud.h"
#include "monitor/health.h"
#include "monitor/memory.h"
#include "monitor/probe.h"
#include "remote/phone_push.h"

namespace monitor {

fw::Json to_json(const Snapshot& s) {
  fw::Json widgets = fw::Json::array();
  for (const auto& w : s.widgets) widgets.push_back(to_json(w));
  fw::Json out = fw::Json::object();
  out["generatedAt"] = s.generatedAt;
  out["configured"] = s.configured;
  out["enabled"] = s.enabled;
  out["widgets"] = std::move(widgets);
  return out;
}

Runners default_runners() {
  Runners r;
  r.lightsail = [](const Config& c, uint64_t now) { return collect_lightsail(c.targets.lightsail, c.thresholds, now); };
  r.servers_raw = [](const Config& c) { return collect_servers_raw(c.targets.servers); };
  r.health = [](const Config& c, uint64_t now) { return collect_health(c.targets.urls, c.thresholds, now); };
  r.read_token = [] { return read_supabase_token_blocking(); };
  r.supabase = [](const Config& c, const std::optional<std::string>& token, uint64_t now) {
    return collect_supabase(c.targets.supabase, token, c.thresholds.backupHours, now);
  };
  r.tls = [](const Config& c, uint64_t now) { return collect_tls(c.targets.tls, c.thresholds, now); };
  r.audit = [](uint64_t now) { return collect_audit(now); };
  r.memory = [](const Thresholds& th, bool orphan, const std::vector<uint64_t>& cleanups, uint64_t now) {
    return memory::collect(th, orphan, cleanups, now);
  };
  r.cost = [](uint64_t now) { return collect_cost(now); };
  r.cleanup = [] { return memory::cleanup_live().size(); };
  r.now = [] { return fw::unix_seconds(); };
  // Blocks the calling thread and reports true each time, so with these runners the background
  // loop has no end of its own.
  r.sleep = [](uint64_t secs) {
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    return true;
  };
  r.notify = [](fw::App& app, const std::string& title, const std::string& body) {
    return phone_push::notify_kind(app, title, body, "monitor");
  };
  return r;
}

namespace {

std::mutex g_runners_mu;
// The slot is built on first use and handed out by reference, so callers hold g_runners_mu while
// they touch it.
std::shared_ptr<const Runners>& runners_slot() {
  static std::shared_ptr<const Runners> r = std::make_shared<const Runners>(default_runners());
  return r;
}
// Hands out shared ownership: a run that took the table keeps using it to its end, even if the
// slot is replaced meanwhile.
std::shared_ptr<const Runners> runners() {
  std::lock_guard lk(g_runners_mu);
  return runners_slot();
}

Snapshot unconfigured(uint64_t now) { return Snapshot{now, false, false, {}}; }

// T has to be named at each call, since a lambda argument gives the compiler nothing to deduce it
// from through std::function.
template <class T>
std::future<T> start(std::function<T()> f) {
  return fw::run_blocking(std::move(f));
}

// Waits for one collector and turns its exception into a failed widget, so that a single broken
// collector does not cost the run its other results. get() uses the future up, so each one is
// taken once.
WidgetOut take(std::future<WidgetOut>& f, const char* id, uint64_t t) {
  try {
    return f.get();
  } catch (...) {
    return WidgetOut::failed(id, "unknown", "internal", t);
  }
}

bool same_generation(const MonitorState& state, uint64_t generation) {
  return state.config_generation.load() == generation;
}

std::vector<WidgetOut> collect_at(MonitorState& state, const Config& config, bool force, uint64_t generation) {
  auto R = runners();
  // One time for the whole run: every collector gets the same T, and the cost cache measures its
  // age against it.
  const uint64_t T = R->now();
  // The tasks share ownership of this copy and so do not depend on the caller's reference staying
  // valid.
  auto cfg = std::make_shared<const Config>(config);

  auto f_ls = start<WidgetOut>([R, cfg, T] { return R->lightsail(*cfg, T); });
  auto f_srv = start<std::vector<std::pair<ServerTarget, ProbeResult>>>([R, cfg] { return R->servers_raw(*cfg); });
  auto f_health = start<WidgetOut>([R, cfg, T] { return R->health(*cfg, T); });

  std::optional<std::string> token;
  if (!cfg->targets.supabase.empty()) {
    // False means the lock is broken: a token read below then still serves this run but is not
    // kept.
    bool usable = state.supabase_token.with([&](std::optional<std::string>& t) { token = t; });
    if (!token) {
      auto f_tok = start<std::optional<std::string>>([R] { return R->read_token(); });
      // A token that does not arrive within token_wait is given up for this run: the collector
      // starts without one, and a late answer is not stored. The other two collectors are already
      // running during the wait.
      if (f_tok.wait_for(R->token_wait) == std::future_status::ready) {
        try {
          token = f_tok.get();
        } catch (...) {
          token.reset();
        }
        if (token && usable) state.supabase_token.set(token);
      }
    }
  }
  auto f_supa = start<SupabaseOut>([R, cfg, token, T] { return R->supabase(*cfg, token, T); });

  auto f_tls = start<WidgetOut>([R, cfg, T] { return R->tls(*cfg, T); });
  auto f_audit = start<WidgetOut>([R, T] { return R->audit(T); });
  // Copied before the task starts, so the task works without the lock; a broken lock counts as no
  // clean-ups.
  std::vector<uint64_t> cleanups = state.cleanups.copy().value_or(std::vector<uint64_t>{});
  auto f_mem = start<WidgetOut>(
      [R, cfg, cleanups, T] { return R->memory(cfg->thresholds, cfg->orphanCleanup, cleanups, T); });

  std::optional<WidgetOut> cost;
  state.cost.with([&](Cost& c) {
    if (!c.widget) return;
    // A clock that stepped back gives age 0, not a huge unsigned difference. A widget collected
    // 700 s ago is reused by a normal run (limit 21600) but collected anew by a forced one (limit
    // 600).
    uint64_t age = T > c.at ? T - c.at : 0;
    if (age < (force ? kCostFreshForced : kCostFresh)) cost = c.widget;
  });
  if (!cost) {
    auto f_cost = start<WidgetOut>([R, T] { return R->cost(T); });
    WidgetOut w = take(f_cost, "cost", T);
    // Only an "ok" widget enters the cache. A failed one is shown in this run, and the next run
    // tries again instead of repeating the failure for hours.
    if (w.state == "ok") state.cost.with([&](Cost& c) {
      c.widget = w;
      c.at = T;
    });
    cost = std::move(w);
  }

  WidgetOut lightsail = take(f_ls, "lightsail", T);
  std::vector<std::pair<ServerTarget, ProbeResult>> raw;
  try {
    raw = f_srv.get();
  } catch (...) {
    // With no probe results the two widgets below are still built, from an empty list.
    raw.clear();
  }
  WidgetOut health = take(f_health, "health", T);
  WidgetOut supabase;
  try {
    SupabaseOut out = f_supa.get();
    // Forgets the refused token, so that the next run reads it afresh instead of failing with the
    // same one again.
    if (out.auth_failed) state.supabase_token.set(std::nullopt);
    supabase = std::move(out.widget);
  } catch (...) {
    supabase = WidgetOut::failed("supabase", "unknown", "internal", T);
  }
  WidgetOut tls = take(f_tls, "tls", T);
  WidgetOut audit = take(f_audit, "audit", T);
  WidgetOut mem = take(f_mem, "memory", T);

  WidgetOut servers, containers;
  // The widgets work on a copy of the counts, and the lock is not held while they are built.
  auto counts = state.restarts.copy();
  if (!counts) {
    servers = WidgetOut::failed("servers", "unknown", "internal", T);
    containers = WidgetOut::failed("containers", "unknown", "internal", T);
  } else {
    servers = servers_widget(raw, cfg->thresholds, T);
    containers = containers_widget(raw, cfg->thresholds, *counts, T);
    // Counts of a configuration that was replaced meanwhile would refill
    // what the replacement emptied.
    state.restarts.with([&](std::map<std::string, uint64_t>& m) {
      if (same_generation(state, generation)) m = std::move(*counts);
    });
  }

  return {std::move(lightsail), std::move(servers), std::move(containers), std::move(health), std::move(supabase),
          std::move(tls),       std::move(*cost),    std::move(audit),      std::move(mem)};
}

// Compares this run's widgets with the stored alert keys, sends the events that are switched on,
// then stores the new key set. With alerts or the monitor off nothing is sent, but the keys still
// move on, so changes from that time are not sent later.
void alert_step(fw::App& app, MonitorState& state, const Config& config, const std::vector<WidgetOut>& widgets,
                uint64_t generation) {
  auto R = runners();
  std::set<std::string> previous = state.active.copy().value_or(std::set<std::string>{});
  Compared c = compare(observations(widgets), failing_prefixes(widgets), previous);
  std::vector<Event> events = switched_on(c.events, config.alerts.items);
  if (config.enabled && config.alerts.enabled && !events.empty()) {
    // Returning here leaves both the stored keys and the state file as they were.
    if (!same_generation(state, generation)) return;
    bool delivered = deliver([&](const std::string& t, const std::string& b) { return R->notify(app, t, b); },
                             build_pushes(events));
    if (!delivered) {
      // Undoes the undelivered events in the new key set: a recovered key goes back in, a newly
      // raised one comes out. If "a" was raised and the push failed, "a" is not stored, so the
      // next run compares against a set without it and can raise it again.
      for (const auto& e : events) {
        if (e.recovery) c.next.insert(e.obs.key);
        else c.next.erase(e.obs.key);
      }
    }
  }
  // Checked a second time because delivery takes time, in which a configuration may have been
  // applied.
  if (!same_generation(state, generation)) return;
  if (auto dir = data_dir()) (void)write_private(*dir / kAlertStateFile, active_bytes(c.next));
  state.active.with([&](std::set<std::string>& a) {
    if (same_generation(state, generation)) a = std::move(c.next);
  });
}

}  // namespace

#ifdef ZK_TEST_BUILD
namespace testing {
void set_runners(Runners r) {
  std::lock_guard lk(g_runners_mu);
  runners_slot() = std::make_shared<const Runners>(std::move(r));
}
}  // namespace testing
#endif

// The files are read while the lock on the flag is held, so a second caller waits until the first
// has finished loading and does not see a half-loaded state.
void ensure_loaded(fw::App&, MonitorState& state) {
  state.loaded.with([&](bool& loaded) {
    if (loaded) return;
    // Set before reading: a missing or unreadable file is not tried again in this process, and the
    // state keeps its empty defaults.
    loaded = true;
    auto dir = data_dir();
    if (!dir) return;
    if (auto text = fw::read_file(*dir / kConfigFile)) {
      // The last argument turns exceptions off; bad JSON comes back as a discarded value and is
      // ignored.
      fw::Json v = fw::Json::parse(*text, nullptr, false);
      if (!v.is_discarded())
        if (auto cfg = parse_config(v)) state.config.set(std::optional<Config>(*cfg));
    }
    if (auto text = fw::read_file(*dir / kAlertStateFile))
      if (auto keys = parse_active(*text)) state.active.set(std::move(*keys));
  });
}

std::vector<WidgetOut> collect_all(fw::App&, MonitorState& state, const Config& config, bool force) {
  return collect_at(state, config, force, state.config_generation.load());
}

std::vector<WidgetOut> run_collect(fw::App& app, MonitorState& state, const Config& config, bool force,
                                   uint64_t generation) {
  std::vector<WidgetOut> widgets = collect_at(state, config, force, generation);
  alert_step(app, state, config, widgets, generation);
  return widgets;
}

fw::Result<Snapshot> snapshot_inner(fw::App& app, MonitorState& state, bool force) {
  ensure_loaded(app, state);
  // Looked up before the run lock is taken, so that a caller without a configuration gets its
  // answer without waiting for a run in progress.
  bool configured = false;
  if (!state.config.with([&](std::optional<Config>& c) { configured = c.has_value(); })) return fw::err("internal");
  if (!configured) return unconfigured(runners()->now());

  std::lock_guard run(state.run_lock);
  // The copy is taken only now: a configuration applied while an earlier run
  // held the lock is the one this run collects with.
  std::optional<Config> config;
  uint64_t generation = 0;
  // Value and generation are read under the lock that config_apply changes them under, so they
  // belong together. Read apart, an old configuration could be paired with the new number and pass
  // the later checks.
  if (!state.config.with([&](std::optional<Config>& c) {
        config = c;
        generation = state.config_generation.load();
      }))
    return fw::err("internal");
  if (!config) return unconfigured(runners()->now());

  const uint64_t now = runners()->now();
  std::optional<Snapshot> cached;
  // Checked under the run lock: a caller that waited for another run usually finds that run's
  // fresh snapshot here. One that is 30 s old satisfies a normal request (limit 60) but not a
  // forced one (limit 10).
  if (!state.snapshot.with([&](std::optional<Snapshot>& s) {
        if (!s) return;
        uint64_t age = now > s->generatedAt ? now - s->generatedAt : 0;
        if (age < (force ? kSnapshotFreshForced : kSnapshotFresh)) cached = s;
      }))
    return fw::err("internal");
  if (cached) return *cached;

  std::vector<WidgetOut> widgets = run_collect(app, state, *config, force, generation);
  // Stamped after collecting, so a slow run does not use up part of its own freshness time.
  Snapshot snap{runners()->now(), true, config->enabled, std::move(widgets)};
  // A run whose configuration was replaced meanwhile answers its own caller
  // and leaves nothing behind.
  if (!state.snapshot.with([&](std::optional<Snapshot>& s) {
        if (same_generation(state, generation)) s = snap;
      }))
    return fw::err("internal");
  return snap;
}

void loop_cleanup(MonitorState& state) {
  // Stays true without a configuration or with a broken lock; only a stored configuration with
  // orphanCleanup off stops the clean-up.
  bool run = true;
  state.config.with([&](std::optional<Config>& c) {
    if (c && !c->orphanCleanup) run = false;
  });
  if (!run) return;
  auto R = runners();
  size_t ended = 0;
  try {
    ended = fw::run_blocking([R] { return R->cleanup(); }).get();
  } catch (...) {
    return;
  }
  if (ended == 0) return;
  const uint64_t now = R->now();
  state.cleanups.with([&](std::vector<uint64_t>& times) { memory::keep_cleanup_times(times, ended, now); });
}

// The task keeps a reference to app, which must therefore outlive the loop. The pause starts after
// a cycle ends, so cycles are 300 s plus their own duration apart. The clean-up runs even when the
// monitor is disabled; only the snapshot depends on that switch.
void spawn_loop(fw::App& app) {
  fw::spawn([&app] {
    if (!runners()->sleep(kLoopFirstWait)) return;
    for (;;) {
      try {
        MonitorState& state = app.state<MonitorState>();
        ensure_loaded(app, state);
        loop_cleanup(state);
        bool enabled = false;
        state.config.with([&](std::optional<Config>& c) { enabled = c && c->enabled; });
        if (enabled) (void)snapshot_inner(app, state, true);
      } catch (...) {
        // A broken lock or a failed collector ends this cycle, not the loop.
      }
      if (!runners()->sleep(kLoopPause)) return;
    }
  });
}

// Puts a configuration in force in a fixed order: parse, load, compare, write the file, replace
// the value, empty the caches. A failure up to the file write leaves the old configuration in
// force in memory.
fw::Result<fw::Json> config_apply(fw::App& app, MonitorState& state, const fw::Json& value) {
  auto parsed = parse_config(value);
  if (!parsed) return parsed.failure();
  // Without this the comparison would miss the stored configuration, and a later first load could
  // overwrite the one applied here.
  ensure_loaded(app, state);
  bool same = false;
  if (!state.config.with([&](std::optional<Config>& c) { same = c && *c == *parsed; })) return fw::err("internal");
  // An unchanged configuration keeps its generation and caches, so applying it again does not
  // discard a run in progress.
  if (same) return fw::Json();
  auto dir = data_dir();
  if (!dir) return fw::err("storage");
  std::string bytes;
  try {
    bytes = config_bytes(*parsed);
  } catch (...) {
    return fw::err("storage");
  }
  if (auto w = write_private(*dir / kConfigFile, bytes); !w) return w.failure();
  if (!state.config.with([&](std::optional<Config>& c) {
        c = *parsed;
        // Raised inside the lock, together with the value. From here on a run that started earlier
        // fails same_generation and cannot refill the snapshot and counts emptied below.
        state.config_generation.fetch_add(1);
      }))
    return fw::err("internal");
  if (!state.snapshot.set(std::nullopt)) return fw::err("internal");
  if (!state.restarts.set({})) return fw::err("internal");
  return fw::Json();
}

fw::Result<fw::Json> defaults() {
  auto home = home_dir();
  if (!home) return fw::err("no_home");
  const std::string path = *home + "/.zeb-korvane/monitor-defaults.json";
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is refused by the regular-file
  // test below. A failed lstat, as for a missing file, gives null and not an error.
  if (::lstat(path.c_str(), &st) != 0) return fw::Json();
  if (!S_ISREG(st.st_mode) || st.st_size > 65536) return fw::err("defaults_invalid");
  auto text = fw::read_file(path, 65536);
  if (!text) return fw::err("defaults_invalid");
  fw::Json v = fw::Json::parse(*text, nullptr, false);
  if (v.is_discarded()) return fw::err("defaults_invalid");
  auto cfg = parse_config(v);
  if (!cfg) return fw::err("defaults_invalid");
  // Returns the parsed form, not the file's own text, and does not put it in force.
  return config_json(*cfg);
}

void register_commands() {
  using namespace run::rows;
  // Can wait for the run lock and then for a whole collection. A missing "force" counts as false.
  run::define({"monitor_snapshot", Blocking, {opt("force", T::Bool)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto snap = snapshot_inner(c.app, c.state<MonitorState>(), c.opt_bool("force").value_or(false));
    if (!snap) return snap.failure();
    return to_json(*snap);
  });
  run::define({"monitor_config_apply", Sync, {req("config")}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return config_apply(c.app, c.state<MonitorState>(), c.arg("config"));
  });
  run::define({"monitor_defaults", Sync, {}}, [](run::Call&) -> fw::Result<fw::Json> { return defaults(); });
}

}  // namespace monitor
