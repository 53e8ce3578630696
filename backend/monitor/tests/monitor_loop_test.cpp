// Collection runs with stand-in collectors and an injected clock: the nine
// widgets, the caches, failing collectors, the keychain token, the alerts a
// run sends and keeps, the configuration commands, the background cycle and a
// configuration replaced while a run is collecting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/alerts.h"
#include "monitor/monitor_loop.h"
#include "monitor/monitor_state.h"
#include "remote/phone_push.h"
#include "remote/remote_state.h"
#include "testing/push_fake.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using monitor::Config;
using monitor::Fact;
using monitor::Item;
using monitor::Level;
using monitor::MonitorState;
using monitor::Push;
using monitor::WidgetOut;
using zk_test::slurp;
using zk_test::TempHome;
using zk_test::TestApp;

// The order of widgets in a snapshot is part of the result, so it is compared by index.
const char* const kOrder[] = {"lightsail", "servers", "containers", "health", "supabase",
                              "tls",       "cost",    "audit",      "memory"};

WidgetOut plain(const std::string& id, uint64_t t) {
  // One item at normal level, so these widgets never raise an alert by themselves. The time passed
  // in becomes collected_at, which lets a test tell a reused widget from a new one.
  return WidgetOut::from_items(id, {Item::ok("x", "x", {Fact::num("v", "", Level::normal, 1)})}, t);
}

// The world the stand-in collectors read, and what they saw.
struct World {
  // Seconds, moved by the tests and by the sleep runner, never by real time. The counters are
  // atomic because collectors can run on other threads; the plain fields below are guarded by mu.
  std::atomic<uint64_t> clock{1'000'000};
  // Raised by the lightsail collector, which is not cached on its own, so it counts whole
  // collection runs.
  std::atomic<int> runs{0};
  std::atomic<int> cost_calls{0};
  std::atomic<int> token_reads{0};
  std::atomic<int> cleanup_calls{0};

  std::mutex mu;
  // Used as a set: indexing with a name is enough to insert it.
  std::map<std::string, std::monostate> throwing;   // collector names that throw
  std::map<std::string, std::string> unreachable;  // server label → failure code
  std::map<std::string, double> disk;              // server label → disk %
  std::string cost_state = "ok";
  std::optional<std::string> token = "tok-1";
  std::chrono::milliseconds token_delay{0};
  bool auth_failed = false;
  // One entry for each call of the supabase collector, empty where it was given no token.
  std::vector<std::optional<std::string>> tokens_given;
  std::vector<Push> sent;
  bool push_fails = false;
  // Number of ended processes the clean-up runner reports on each call.
  size_t cleanup_ends = 0;
  std::vector<uint64_t> sleeps;
  // Clean-ups and runs done when each wait began.
  std::vector<std::pair<int, int>> done_at_sleep;
  // The wait after this many ends the loop, so a value of 2 records three waits.
  size_t sleeps_allowed = 0;
  std::promise<void> loop_ended;
  // When set, the server collector waits until `release` is set.
  bool docker = false;  // each server runs one container "web"
  bool hold_servers = false;
  bool servers_entered = false;
  bool release = false;
  std::condition_variable cv;

  // Takes mu, which is not recursive, so it must not be called while the lock is held. The server
  // collector holds it already and looks in the map directly.
  bool throws(const std::string& name) {
    std::lock_guard lk(mu);
    return throwing.count(name) > 0;
  }

  // The lambdas keep a pointer to this World. They have to be replaced by the default runners
  // before it is destroyed, which the fixtures do in TearDown.
  monitor::Runners runners() {
    monitor::Runners r;
    r.now = [this] { return clock.load(); };
    r.lightsail = [this](const Config&, uint64_t t) {
      runs++;
      if (throws("lightsail")) throw std::runtime_error("boom");
      return plain("lightsail", t);
    };
    r.servers_raw = [this](const Config& c) {
      std::unique_lock lk(mu);
      // Lets a test stop a run in the middle. The wait gives up mu, so the test can meanwhile
      // change the world, replace the configuration and then set release.
      if (hold_servers) {
        servers_entered = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
      }
      if (throwing.count("servers")) throw std::runtime_error("boom");
      std::vector<std::pair<monitor::ServerTarget, monitor::ProbeResult>> out;
      for (const auto& s : c.targets.servers) {
        if (unreachable.count(s.label)) {
          // A probe result is either a failure code, as here, or the raw figures built below.
          out.push_back({s, unreachable[s.label]});
          continue;
        }
        monitor::RemoteRaw raw;
        raw.memTotalMb = 4096;
        raw.memAvailMb = 2048;
        // 10 % keeps a server healthy unless a test sets its disk; memory is half free for the
        // same reason.
        raw.diskPct = disk.count(s.label) ? disk[s.label] : 10;
        if (docker) {
          raw.docker = true;
          raw.containers.push_back({"web", "shop", "web", "img", "running", "Up 1 hour", 100.0, 1.0, 2});
        }
        out.push_back({s, raw});
      }
      return out;
    };
    r.health = [this](const Config&, uint64_t t) {
      if (throws("health")) throw std::runtime_error("boom");
      return plain("health", t);
    };
    r.read_token = [this] {
      token_reads++;
      std::chrono::milliseconds delay;
      std::optional<std::string> t;
      {
        std::lock_guard lk(mu);
        // Delay and token are copied under the lock and the sleep happens outside it, so a slow
        // read does not block the other collectors. After the sleep only locals are used, which
        // matters for a read that the run has given up on.
        delay = token_delay;
        t = token;
      }
      std::this_thread::sleep_for(delay);
      return t;
    };
    r.supabase = [this](const Config&, const std::optional<std::string>& token, uint64_t t) {
      std::lock_guard lk(mu);
      tokens_given.push_back(token);
      // auth_failed travels beside the widget: it tells the run that the token was refused, even
      // though the widget itself looks fine.
      return monitor::SupabaseOut{plain("supabase", t), auth_failed};
    };
    r.tls = [](const Config&, uint64_t t) { return plain("tls", t); };
    r.audit = [](uint64_t t) { return plain("audit", t); };
    r.memory = [](const monitor::Thresholds&, bool, const std::vector<uint64_t>&, uint64_t t) {
      return plain("memory", t);
    };
    r.cost = [this](uint64_t t) {
      // Counted before the state is looked at, so failed calls are included.
      cost_calls++;
      std::lock_guard lk(mu);
      if (cost_state == "ok") return plain("cost", t);
      return WidgetOut::failed("cost", cost_state, "aws_error", t);
    };
    r.cleanup = [this] {
      cleanup_calls++;
      std::lock_guard lk(mu);
      return cleanup_ends;
    };
    r.sleep = [this](uint64_t secs) {
      bool stop = false;
      {
        std::lock_guard lk(mu);
        sleeps.push_back(secs);
        done_at_sleep.emplace_back(cleanup_calls.load(), runs.load());
        // The wait costs no real time; the clock jumps by the requested seconds, as if it had
        // passed.
        clock += secs;
        // Checked after the new wait is recorded. With 2 allowed, the third wait makes the size 3
        // and stops the loop.
        stop = sleeps.size() > sleeps_allowed;
      }
      // Nothing of the world is touched after this: the test may end.
      if (stop) loop_ended.set_value();
      return !stop;
    };
    r.notify = [this](fw::App&, const std::string& title, const std::string& body) -> fw::Status {
      std::lock_guard lk(mu);
      // A refused message is not recorded, so `sent` holds delivered ones alone.
      if (push_fails) return fw::err("push service refused");
      sent.push_back({title, body});
      return {};
    };
    r.token_wait = std::chrono::milliseconds(8000);
    return r;
  }

  std::vector<Push> take_sent() {
    std::lock_guard lk(mu);
    auto out = std::move(sent);
    // A moved-from vector has no guaranteed content; clearing it makes the next take start empty.
    sent.clear();
    return out;
  }
};

fw::Json config_with(const std::vector<std::string>& servers, bool enabled = true, bool alerts = true,
                     fw::Json extra_alert_items = fw::Json::object()) {
  fw::Json list = fw::Json::array();
  // The host is derived from the label, so "prod" becomes prod.example.com and passes validation.
  for (const auto& s : servers) list.push_back({{"label", s}, {"host", s + ".example.com"}});
  fw::Json items = {{"lightsail", true}, {"servers", true}, {"containers", true}, {"health", true}, {"supabase", true},
                    {"tls", true},       {"cost", true},    {"audit", true},      {"memory", true}};
  // Given items replace the defaults above, for example to switch off the alerts of one widget.
  for (auto& [k, v] : extra_alert_items.items()) items[k] = v;
  return {{"enabled", enabled},
          {"targets",
           {{"lightsail", fw::Json::array()},
            {"servers", list},
            {"urls", fw::Json::array()},
            {"supabase", fw::Json::array({{{"label", "db"}, {"ref", "abcdefghijklmnopqrst"}}})},
            {"tls", fw::Json::array()}}},
          {"alerts", {{"enabled", alerts}, {"items", items}}}};
}

class MonitorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    app_ = TestApp::make<MonitorState>();
    // Set before any test body runs, so no test in this fixture reaches the real collectors.
    monitor::testing::set_runners(world_.runners());
  }
  void TearDown() override {
    // The runners point into world_, so the defaults go back first. The app is released before the
    // home directory whose files it uses.
    monitor::testing::set_runners(monitor::default_runners());
    app_.reset();
    home_.reset();
  }
  MonitorState& state() { return app_->app().state<MonitorState>(); }
  void apply(const fw::Json& cfg) {
    auto r = monitor::config_apply(app_->app(), state(), cfg);
    // A failed ASSERT leaves this helper, not the calling test, which then goes on with the old
    // configuration.
    ASSERT_TRUE(r) << r.error();
  }
  monitor::Snapshot snap(bool force) {
    auto s = monitor::snapshot_inner(app_->app(), state(), force);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    // After a failure the caller gets an empty snapshot, so later lookups fail cleanly instead of
    // reading an error as a value.
    return s ? *s : monitor::Snapshot{};
  }
  // A run that finds no young snapshot.
  monitor::Snapshot fresh_run() {
    world_.clock += 61;
    return snap(false);
  }
  void set_disk(const std::string& label, double pct) {
    std::lock_guard lk(world_.mu);
    world_.disk[label] = pct;
  }
  fsys::path state_file() const { return home_->data_dir() / "monitor-state.json"; }
  // The reference points into the given snapshot, which must outlive it; a missing widget ends the
  // test by exception.
  const WidgetOut& widget(const monitor::Snapshot& s, const std::string& id) {
    for (const auto& w : s.widgets)
      if (w.id == id) return w;
    throw std::runtime_error("no widget " + id);
  }

  std::unique_ptr<TempHome> home_;
  std::unique_ptr<TestApp> app_;
  World world_;
};

TEST_F(MonitorRun, WithoutConfigurationNothingIsCollected) {
  auto s = snap(true);
  EXPECT_FALSE(s.configured);
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.widgets.empty());
  // Even the empty answer is stamped with the injected clock, so the JSON text below can be
  // compared exactly.
  EXPECT_EQ(s.generatedAt, world_.clock.load());
  EXPECT_EQ(world_.runs.load(), 0);
  auto answer = app_->call("monitor_snapshot", fw::Json{{"force", true}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.dump(), R"({"generatedAt":)" + std::to_string(world_.clock.load()) +
                                     R"(,"configured":false,"enabled":false,"widgets":[]})");
}

TEST_F(MonitorRun, NineWidgetsInOrderAndTheStoredConfigurationIsReadAtStart) {
  // Written before the first command, and nothing is applied: the snapshot has to load this file
  // by itself.
  home_->write_data("monitor-config.json", config_with({"prod"}).dump());
  auto answer = app_->call("monitor_snapshot", fw::Json::object());
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value["configured"].get<bool>());
  EXPECT_TRUE(answer.value["enabled"].get<bool>());
  ASSERT_EQ(answer.value["widgets"].size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(answer.value["widgets"][i]["id"], kOrder[i]);
  // A force flag that is not a boolean is an error, not treated as false.
  EXPECT_FALSE(app_->call("monitor_snapshot", fw::Json{{"force", "yes"}}).ok);
}

TEST_F(MonitorRun, DisabledConfigurationCollectsButSendsNothing) {
  apply(config_with({"prod"}, /*enabled=*/false));
  // 95 % is over the alert limit. Nothing may be sent while monitoring is disabled, yet the
  // problem is recorded.
  set_disk("prod", 95);
  auto s = snap(false);
  EXPECT_TRUE(s.configured);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.widgets.size(), 9u);
  EXPECT_TRUE(world_.take_sent().empty());
  // A key is widget, item id and fact joined by bars; the item id of a server is "s:" and its
  // label.
  EXPECT_EQ(slurp(state_file()), R"(["servers|s:prod|disk"])");
}

TEST_F(MonitorRun, CallersAtOnceShareOneRun) {
  apply(config_with({"prod"}));
  std::vector<std::thread> callers;
  // The clock stands still, so whichever caller comes first collects and the others must be
  // answered with its snapshot, whether they overlap or follow.
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { snap(false); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(world_.runs.load(), 1);
}

TEST_F(MonitorRun, ForcedSnapshotsUseTheCachesByAge) {
  apply(config_with({"prod"}));
  snap(false);
  world_.clock += 5;
  snap(true);
  EXPECT_EQ(world_.runs.load(), 1) << "a forced call 5 s after a run answers from the cache";
  world_.clock += 6;
  auto s = snap(true);
  EXPECT_EQ(world_.runs.load(), 2) << "11 s after, a forced call collects";
  EXPECT_EQ(world_.cost_calls.load(), 1) << "a cost widget younger than 10 minutes is reused";
  // 5 + 6 = 11 s after the first run, so this is still the first run's cost widget inside a newer
  // snapshot.
  EXPECT_EQ(widget(s, "cost").collected_at, world_.clock.load() - 11);
  // The cost widget is now 611 s old, past the 600 s that a forced call accepts.
  world_.clock += 600;
  snap(true);
  EXPECT_EQ(world_.cost_calls.load(), 2);
  world_.clock += 61;
  snap(false);
  EXPECT_EQ(world_.cost_calls.load(), 2) << "unforced, the cost widget lasts six hours";
}

TEST_F(MonitorRun, FailedCostWidgetIsNotCached) {
  apply(config_with({"prod"}));
  {
    std::lock_guard lk(world_.mu);
    world_.cost_state = "unknown";
  }
  // Both runs ask the cost collector. The second would have reused a good widget, so the count of
  // 2 shows that a failed one is not kept.
  fresh_run();
  auto s = fresh_run();
  EXPECT_EQ(world_.cost_calls.load(), 2);
  EXPECT_EQ(widget(s, "cost").state, "unknown");
}

TEST_F(MonitorRun, ThrowingCollectorsGiveTheirWidgetsOnly) {
  apply(config_with({"prod"}));
  {
    std::lock_guard lk(world_.mu);
    // The exception has to end in this one widget, as unknown with the code internal, and leave
    // the run's other collectors alone.
    world_.throwing["health"];
  }
  auto s = fresh_run();
  ASSERT_EQ(s.widgets.size(), 9u);
  EXPECT_EQ(widget(s, "health").state, "unknown");
  EXPECT_EQ(widget(s, "health").code.value_or(""), "internal");
  EXPECT_EQ(widget(s, "servers").state, "ok");
  EXPECT_EQ(widget(s, "tls").state, "ok");
  {
    std::lock_guard lk(world_.mu);
    world_.throwing.clear();
    world_.throwing["servers"];
  }
  s = fresh_run();
  // Servers and containers are both built from the server collector's result. When it throws there
  // are no probes, so both come out empty and not unknown.
  EXPECT_EQ(widget(s, "servers").state, "empty");
  EXPECT_EQ(widget(s, "containers").state, "empty");
  EXPECT_EQ(widget(s, "health").state, "ok");
}

TEST_F(MonitorRun, BrokenRestartsLockReportsBothServerWidgetsUnknown) {
  apply(config_with({"prod"}));
  // Breaks the lock around the restart counts, which the server step needs. The probes worked, but
  // their widgets cannot be built, so they are unknown and not empty as after a throwing
  // collector.
  state().restarts.break_for_test();
  auto s = fresh_run();
  for (const char* id : {"servers", "containers"}) {
    EXPECT_EQ(widget(s, id).state, "unknown") << id;
    EXPECT_EQ(widget(s, id).code.value_or(""), "internal") << id;
  }
  // Without the snapshot lock there is no partial answer: the whole call fails.
  state().snapshot.break_for_test();
  world_.clock += 61;
  auto r = monitor::snapshot_inner(app_->app(), state(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "internal");
}

TEST_F(MonitorRun, KeychainTokenIsKeptUntilRefused) {
  apply(config_with({"prod"}));
  // The first two runs share one keychain read.
  fresh_run();
  fresh_run();
  EXPECT_EQ(world_.token_reads.load(), 1);
  {
    std::lock_guard lk(world_.mu);
    world_.auth_failed = true;
    // The keychain now holds a new token, but the third run still sends the kept tok-1. Its
    // refusal drops the kept token, so the fourth run reads again and sends tok-2: two reads for
    // four runs.
    world_.token = "tok-2";
  }
  fresh_run();
  {
    std::lock_guard lk(world_.mu);
    world_.auth_failed = false;
  }
  fresh_run();
  EXPECT_EQ(world_.token_reads.load(), 2);
  std::lock_guard lk(world_.mu);
  ASSERT_EQ(world_.tokens_given.size(), 4u);
  EXPECT_EQ(world_.tokens_given[2].value_or(""), "tok-1");
  EXPECT_EQ(world_.tokens_given[3].value_or(""), "tok-2");
}

TEST_F(MonitorRun, SlowKeychainIsAbandoned) {
  auto r = world_.runners();
  // The run waits 100 ms for a read that takes 1500 ms. It goes on without a token, and the
  // supabase collector is still called.
  r.token_wait = std::chrono::milliseconds(100);
  monitor::testing::set_runners(r);
  {
    std::lock_guard lk(world_.mu);
    world_.token_delay = std::chrono::milliseconds(1500);
  }
  apply(config_with({"prod"}));
  fresh_run();
  std::lock_guard lk(world_.mu);
  // One entry without a token, not zero entries: the collector ran.
  ASSERT_EQ(world_.tokens_given.size(), 1u);
  EXPECT_FALSE(world_.tokens_given[0].has_value());
}

TEST_F(MonitorRun, DiskAlertIsSentOnceAndRecoveredOnce) {
  apply(config_with({"prod"}));
  struct Step {
    double disk;
    std::vector<Push> sent;
  };
  // The steps share one alert state. 80 % is below the limit, the first 92 % is a new problem, the
  // second is known already, and 70 % ends it.
  const Step steps[] = {
      {80, {}},
      {92, {{"[서비스 모니터링] prod", "디스크 사용률 92% (이상)"}}},
      {92, {}},
      {70, {{"[서비스 모니터링] prod 회복", "디스크 사용률 70% (회복)"}}},
  };
  for (const auto& step : steps) {
    set_disk("prod", step.disk);
    fresh_run();
    EXPECT_EQ(world_.take_sent(), step.sent) << "disk " << step.disk;
  }
  // The recovery was delivered, so the key is gone from the file.
  EXPECT_EQ(slurp(state_file()), "[]");
}

TEST_F(MonitorRun, UnreachableServerKeepsItsAlert) {
  apply(config_with({"prod"}));
  set_disk("prod", 95);
  fresh_run();
  EXPECT_EQ(world_.take_sent().size(), 1u);
  {
    std::lock_guard lk(world_.mu);
    // An unreachable server has no disk reading. That is neither a problem nor a recovery, so the
    // key stays and no message goes out.
    world_.unreachable["prod"] = "ssh_failed";
  }
  fresh_run();
  EXPECT_TRUE(world_.take_sent().empty());
  EXPECT_EQ(slurp(state_file()), R"(["servers|s:prod|disk"])");
  {
    std::lock_guard lk(world_.mu);
    world_.unreachable.clear();
  }
  // The disk is still at 95 %. Had the outage dropped the key, this run would report the same
  // problem again.
  fresh_run();
  EXPECT_TRUE(world_.take_sent().empty()) << "back still full: no second problem";
}

TEST_F(MonitorRun, RemovedTargetDropsItsAlertSilently) {
  apply(config_with({"prod", "stage"}));
  set_disk("prod", 95);
  fresh_run();
  EXPECT_EQ(world_.take_sent().size(), 1u);
  // The problem's target is gone from the configuration, so its key is removed, but no recovery is
  // announced because nobody saw the disk get better.
  apply(config_with({"stage"}));
  fresh_run();
  EXPECT_TRUE(world_.take_sent().empty());
  EXPECT_EQ(slurp(state_file()), "[]");
}

TEST_F(MonitorRun, SwitchedOffAlertsStillKeepTheirKeys) {
  // Alerts for the servers widget alone are off: the problem is tracked in the file but not sent.
  apply(config_with({"prod"}, true, true, {{"servers", false}}));
  set_disk("prod", 95);
  fresh_run();
  EXPECT_TRUE(world_.take_sent().empty());
  EXPECT_EQ(slurp(state_file()), R"(["servers|s:prod|disk"])");

  apply(config_with({"prod"}, true, /*alerts=*/false));
  // The problem ends while all alerts are off, so the key is cleared without a recovery message.
  set_disk("prod", 50);
  fresh_run();
  EXPECT_TRUE(world_.take_sent().empty());
  EXPECT_EQ(slurp(state_file()), "[]") << "alerts off still write the state file";
}

TEST_F(MonitorRun, FailedDeliveryIsSentAgainAfterTheNextRun) {
  apply(config_with({"prod"}));
  set_disk("prod", 95);
  {
    std::lock_guard lk(world_.mu);
    world_.push_fails = true;
  }
  fresh_run();
  // The key is stored once the message is delivered. Keeping it after a failure would make the
  // next run take the problem as already reported.
  EXPECT_EQ(slurp(state_file()), "[]");
  fresh_run();
  {
    std::lock_guard lk(world_.mu);
    world_.push_fails = false;
  }
  // The push works again and the problem is still new to the state, so it is sent now, once.
  fresh_run();
  EXPECT_EQ(world_.take_sent(), (std::vector<Push>{{"[서비스 모니터링] prod", "디스크 사용률 95% (이상)"}}));
  fresh_run();
  EXPECT_TRUE(world_.take_sent().empty());
}

TEST_F(MonitorRun, StateFileLoadsItsFirst500Keys) {
  fw::Json keys = fw::Json::array();
  // Starting at 1000 gives all names the same length, so sorted order and file order agree. The
  // first 500 are k1000 to k1499.
  for (int i = 0; i < 600; ++i) keys.push_back("servers|s:k" + std::to_string(1000 + i) + "|disk");
  home_->write_data("monitor-state.json", keys.dump());
  monitor::ensure_loaded(app_->app(), state());
  auto active = state().active.copy();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->size(), 500u);
  EXPECT_TRUE(active->count("servers|s:k1499|disk"));
  EXPECT_FALSE(active->count("servers|s:k1500|disk"));
}

TEST_F(MonitorRun, MalformedStateFileIsNoState) {
  // One element that is not a string voids the whole list, including the valid "a".
  home_->write_data("monitor-state.json", R"(["a", 5])");
  monitor::ensure_loaded(app_->app(), state());
  EXPECT_TRUE(state().active.copy()->empty());
}

TEST_F(MonitorRun, ApplyingTheSameConfigurationWritesOnce) {
  apply(config_with({"prod"}));
  const fsys::path file = home_->data_dir() / "monitor-config.json";
  ASSERT_TRUE(fsys::exists(file));
  snap(false);
  // The file is deleted by hand so that any second write would show by its return.
  fsys::remove(file);
  apply(config_with({"prod"}));
  EXPECT_FALSE(fsys::exists(file)) << "an equal configuration writes nothing";
  snap(false);
  // The clock has not moved, so a second run could come only from the snapshot being thrown away.
  EXPECT_EQ(world_.runs.load(), 1) << "and keeps the snapshot";

  auto bad = config_with({"prod"});
  bad["targets"]["servers"][0]["host"] = "not a host";
  auto answer = app_->call("monitor_config_apply", fw::Json{{"config", bad}});
  ASSERT_FALSE(answer.ok);
  // The error is the path of the refused field, with the list index in it. Nothing is stored for a
  // refused configuration.
  EXPECT_EQ(answer.error(), "servers.0.host");
  EXPECT_FALSE(fsys::exists(file));
}

TEST_F(MonitorRun, DefaultsFile) {
  const fsys::path dir = home_->dir() / ".zeb-korvane";
  fsys::create_directories(dir);
  auto call = [&] { return app_->call("monitor_defaults", fw::Json::object()); };

  // A missing file is a normal case and answers null, not an error.
  auto missing = call();
  ASSERT_TRUE(missing.ok) << missing.error();
  EXPECT_TRUE(missing.value.is_null());

  std::ofstream(dir / "real.json") << config_with({"prod"}).dump();
  // The link's target is a valid configuration, so the refusal is about the link itself.
  fsys::create_symlink(dir / "real.json", dir / "monitor-defaults.json");
  EXPECT_EQ(call().error(), "defaults_invalid");
  // The link has to go first; opening it for writing would follow it and write into real.json.
  fsys::remove(dir / "monitor-defaults.json");

  std::ofstream(dir / "monitor-defaults.json") << config_with({"prod"}).dump();
  auto ok = call();
  ASSERT_TRUE(ok.ok) << ok.error();
  EXPECT_EQ(ok.value["targets"]["servers"][0]["label"], "prod");

  // Valid JSON with an invalid host gets the same code as a bad link, unlike config_apply, which
  // names the field.
  std::ofstream(dir / "monitor-defaults.json") << R"({"targets":{"servers":[{"label":"a","host":"bad host"}]}})";
  EXPECT_EQ(call().error(), "defaults_invalid");

  ::unsetenv("HOME");
  // Comes last because the cases above need HOME to find the file.
  EXPECT_EQ(call().error(), "no_home");
}

TEST_F(MonitorRun, RunOfAReplacedConfigurationLeavesNothingBehind) {
  apply(config_with({"old", "keep"}));
  // Gives the held run a problem on "old" that could leak into the alert state.
  set_disk("old", 95);
  {
    std::lock_guard lk(world_.mu);
    world_.hold_servers = true;
    world_.docker = true;
  }
  world_.clock += 61;
  // Runs on its own thread, because it will block inside the server collector until released.
  auto slow = std::async(std::launch::async, [&] { return monitor::snapshot_inner(app_->app(), state(), true); });
  {
    std::unique_lock lk(world_.mu);
    // Waits until the run has taken its configuration and is collecting. Replacing it earlier
    // could let the run start with the new one, and the test would prove nothing.
    ASSERT_TRUE(world_.cv.wait_for(lk, std::chrono::seconds(30), [&] { return world_.servers_entered; }));
  }
  // Returns while the collector is still held, so applying a configuration must not wait for a
  // running collection.
  apply(config_with({"keep"}));
  {
    std::lock_guard lk(world_.mu);
    world_.release = true;
    world_.hold_servers = false;
  }
  world_.cv.notify_all();
  auto first = slow.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(widget(*first, "servers").items.size(), 2u) << "the slow run answers its own caller";

  // The clock has not moved since the held run. If that run had stored its snapshot, this call
  // would be answered from it and still show "old".
  auto next = snap(true);
  for (const auto& w : next.widgets)
    for (const auto& item : w.items) EXPECT_EQ(item.label.find("old"), std::string::npos) << w.id;
  EXPECT_EQ(slurp(state_file()).find("old"), std::string::npos);
  for (const auto& p : world_.take_sent()) EXPECT_EQ(p.title.find("old"), std::string::npos);
  // Keys are server label and container name. Each server ran one container "web", so the held run
  // had a count for "old" that it must not store.
  auto counts = state().restarts.copy();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->count("old|web"), 0u) << "the replaced run does not refill the restart counts";
  EXPECT_EQ(counts->count("keep|web"), 1u);
}

TEST_F(MonitorRun, LoopWaitsThenCleansAndCollects) {
  {
    std::lock_guard lk(world_.mu);
    // Makes three waits: the initial one and one after each of two cycles.
    world_.sleeps_allowed = 2;
    world_.cleanup_ends = 0;
  }
  auto ended = world_.loop_ended.get_future();
  monitor::spawn_loop(app_->app());
  // The 60 s limit is real time and guards against a hung loop; the loop's own waits take none.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::lock_guard lk(world_.mu);
  // 45 s before the first cycle, then 300 s between cycles.
  EXPECT_EQ(world_.sleeps, (std::vector<uint64_t>{45, 300, 300}));
  EXPECT_EQ(world_.done_at_sleep, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}}))
      << "nothing before the first wait; the clean-up runs every cycle without a configuration";
}

TEST_F(MonitorRun, LoopCollectsWhenEnabled) {
  apply(config_with({"prod"}));
  {
    std::lock_guard lk(world_.mu);
    world_.sleeps_allowed = 2;
  }
  auto ended = world_.loop_ended.get_future();
  monitor::spawn_loop(app_->app());
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::lock_guard lk(world_.mu);
  EXPECT_EQ(world_.sleeps, (std::vector<uint64_t>{45, 300, 300}));
  // The pairs are clean-ups and runs done when each wait began. Every jump of 300 s makes the last
  // snapshot old enough for a new run.
  EXPECT_EQ(world_.done_at_sleep, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}))
      << "each cycle cleans up, then collects, then waits";
}

TEST_F(MonitorRun, CleanupBookkeeping) {
  apply(config_with({"prod"}));
  {
    std::lock_guard lk(world_.mu);
    world_.cleanup_ends = 600;
  }
  monitor::loop_cleanup(state());
  // 600 ended processes would give 600 times; the list is capped at 500.
  EXPECT_EQ(state().cleanups.copy()->size(), 500u);
  // Exactly 7 days. The 500 old times have reached the limit and go, leaving the one from the next
  // clean-up.
  world_.clock += 604'800;
  {
    std::lock_guard lk(world_.mu);
    world_.cleanup_ends = 1;
  }
  monitor::loop_cleanup(state());
  EXPECT_EQ(state().cleanups.copy()->size(), 1u) << "week-old times are dropped";

  auto off = config_with({"prod"});
  off["orphanCleanup"] = false;
  apply(off);
  // Compared with the count before the call: with orphanCleanup off the runner must not be called
  // at all, not merely have its result ignored.
  int before = world_.cleanup_calls.load();
  monitor::loop_cleanup(state());
  EXPECT_EQ(world_.cleanup_calls.load(), before);
}

// ---- the alert step's parts --------------------------------------------------

monitor::Event event(const std::string& widget, const std::string& label, bool recovery) {
  monitor::Obs o;
  o.key = widget + "|" + label + "|disk";
  o.widget = widget;
  o.label = label;
  o.fact = "disk";
  o.detail = "디스크 사용률 92%";
  // A recovery is an observation that is known and no longer bad, so both flags have to agree with
  // the event's kind.
  o.bad = !recovery;
  o.known = true;
  return {o, recovery};
}

TEST(MonitorAlerts, ManyEventsMakeOneSummary) {
  // Four problems (a, b, c, e) and two recoveries (a, d). The text names places, not events: a
  // appears twice but counts once, so of five places three are named and two are left as a number.
  std::vector<monitor::Event> six = {event("servers", "a", false), event("servers", "b", false),
                                     event("servers", "a", true),  event("servers", "c", false),
                                     event("servers", "d", true),  event("servers", "e", false)};
  EXPECT_EQ(monitor::build_pushes(six),
            (std::vector<Push>{{"[서비스 모니터링] 이상 4건 · 회복 2건", "a, b, c 외 2곳. 앱에서 확인하세요."}}));
  std::vector<monitor::Event> five(six.begin(), six.begin() + 5);
  // Three problems and two recoveries on a, b and c. With three places all are named, and the part
  // for the others disappears.
  five[4] = event("servers", "c", true);
  EXPECT_EQ(monitor::build_pushes(five),
            (std::vector<Push>{{"[서비스 모니터링] 이상 3건 · 회복 2건", "a, b, c. 앱에서 확인하세요."}}));
  // Two events are still sent as separate messages; five are already summed up.
  EXPECT_EQ(monitor::build_pushes({event("servers", "a", false), event("servers", "b", true)}).size(), 2u);
}

TEST(MonitorAlerts, RestartIncreaseHasNoRecovery) {
  auto widgets = [](Level level, double delta) {
    return std::vector<WidgetOut>{WidgetOut::from_items(
        "containers",
        {Item::ok("c:prod|web", "web",
                  {Fact::text_fact("server", "prod", Level::normal), Fact::text_fact("project", "shop", Level::normal),
                   Fact::num("restartsDelta", "", level, delta)})},
        1)};
  };
  // The label is put together from the server and project facts and the item's own label.
  auto first = monitor::compare(monitor::observations(widgets(Level::danger, 3)), {}, {});
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].obs.label, "prod / shop / web");
  EXPECT_EQ(first.events[0].obs.detail, "컨테이너 재시작 증가 3");
  // The delta is back to 0. For other facts that would be a recovery, but a restart count falling
  // to zero is no news, so the key just ends.
  auto second = monitor::compare(monitor::observations(widgets(Level::normal, 0)), {}, first.next);
  EXPECT_TRUE(second.events.empty());
  EXPECT_TRUE(second.next.empty());
}

TEST(MonitorAlerts, MemoryAlertsOnlyOnItsChosenFacts) {
  // Every fact here is at danger level, so the choice rests on item and key alone. On "sys", free
  // and rss are passed over, while rss does count on cat:mcp.
  WidgetOut mem = WidgetOut::from_items(
      "memory",
      {Item::ok("sys", "sys",
                {Fact::num("swapUsed", "GB", Level::danger, 6.5), Fact::num("pressure", "", Level::danger, 4),
                 Fact::num("free", "GB", Level::danger, 0.1), Fact::num("rss", "GB", Level::danger, 9)}),
       Item::ok("cat:mcp", "MCP", {Fact::num("rss", "GB", Level::danger, 5)})},
      1);
  std::vector<std::string> details;
  for (const auto& o : monitor::observations({mem})) details.push_back(o.key + " " + o.label + " " + o.detail);
  // Pressure is worded rather than numbered, and gigabytes keep one decimal, so 5 becomes 5.0GB.
  EXPECT_EQ(details, (std::vector<std::string>{"memory|sys|swapUsed 컴퓨터 메모리 스왑 사용량 6.5GB",
                                               "memory|sys|pressure 컴퓨터 메모리 메모리 압박 위험",
                                               "memory|cat:mcp|rss 컴퓨터 메모리 MCP 메모리 5.0GB"}));
}

TEST(MonitorAlerts, ValueTexts) {
  struct Row {
    Fact fact;
    std::string text;
  } rows[] = {
      {Fact::num("disk", "%", Level::normal, 91.5), "91.5%"},
      {Fact::num("ms", "ms", Level::normal, 350), "350ms"},
      {Fact::num("daysLeft", "d", Level::normal, 3), "3일"},
      {Fact::num("backupAge", "h", Level::normal, 49.5), "49.5시간"},
      {Fact::num("x", "", Level::normal, 200), "200"},
      {Fact::num("pressure", "", Level::normal, 2), "경고"},
      {Fact::num("pressure", "", Level::normal, 1), "정상"},
      {Fact::missing("disk", "%"), ""},
      {Fact::text_fact("state", "exited", Level::danger), "exited"},
  };
  // The unit picks the suffix, days and hours get Korean words, and whole numbers lose their
  // decimals. Pressure is chosen by its key, since it has no unit. A missing value gives an empty
  // text.
  for (const auto& r : rows) EXPECT_EQ(monitor::value_text(r.fact), r.text) << r.fact.key;
}

TEST(MonitorAlerts, ActiveKeysFile) {
  // Keys are written in byte order, so capital B comes before a, and equal states give equal
  // files.
  EXPECT_EQ(monitor::active_bytes({"b", "a|x", "B"}), R"(["B","a|x","b"])");
  // Valid JSON of the wrong shape is refused just like text that is not JSON.
  EXPECT_FALSE(monitor::parse_active(R"({"a":1})"));
  EXPECT_FALSE(monitor::parse_active("not json"));
  EXPECT_EQ(monitor::parse_active(R"(["x","y"])")->size(), 2u);
}

// ---- through the phone push sender to the loopback push service ------------

class MonitorPush : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    // Certificates are made once for the suite and shared; TearDownTestSuite removes the directory
    // and frees the path.
    certs_ = new fsys::path(::mkdtemp(tmpl));
    push_test::make_certificates(*certs_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fsys::remove_all(*certs_, ec);
    delete certs_;
  }
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    // The same two device ids appear here and in push-tokens.json below, so each token belongs to
    // a paired phone.
    home_->write_data("remote/devices.json", R"([
      {"deviceId":"ph-A","name":"A","pub":"cA==","pairedAt":1},
      {"deviceId":"ph-B","name":"B","pub":"cB==","pairedAt":2}])");
    std::string phones = "[";
    for (const char* d : {"A", "B"})
      phones += std::string(phones.size() > 1 ? "," : "") + R"({"deviceId":"ph-)" + d +
                R"(","token":"ExpoPushToken[)" + d +
                R"(]","platform":"ios","deviceName":"P","preferences":{"waiting":false,"done":false,"blocked":true,"hidePreview":false}})";
    home_->write_data("push-tokens.json", phones + "]");
    // The service must be running before its address can be put in the environment, and the app is
    // made after both variables are set.
    service_ = std::make_unique<push_test::PushService>(home_->dir() / "fake", *certs_);
    ::setenv("ZK_TEST_PUSH_ORIGIN", service_->origin().c_str(), 1);
    ::setenv("ZK_TEST_PUSH_CA", (*certs_ / "ca.pem").c_str(), 1);
    app_ = TestApp::make<MonitorState, remote::RemoteState, phone_push::PushState>();
    auto r = world_.runners();
    // Only delivery is real, through the push sender to the local service; the collectors stay
    // under the test's control.
    r.notify = monitor::default_runners().notify;
    monitor::testing::set_runners(r);
  }
  void TearDown() override {
    monitor::testing::set_runners(monitor::default_runners());
    // The app goes before the service it sends to, and the home last, as the service keeps its
    // files there.
    app_.reset();
    service_.reset();
    ::unsetenv("ZK_TEST_PUSH_ORIGIN");
    ::unsetenv("ZK_TEST_PUSH_CA");
    home_.reset();
  }
  // Title and body of each message the service received, in order.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& body : service_->bodies()) {
      auto v = nlohmann::json::parse(body);
      // A request body may be one message or a list; a single one is wrapped so that both are read
      // alike.
      for (const auto& m : v.is_array() ? v : nlohmann::json::array({v}))
        out.push_back(m["to"].get<std::string>() + " " + m["title"].get<std::string>() + " / " +
                      m["body"].get<std::string>() + " / " + m["data"]["kind"].get<std::string>());
    }
    // Clearing makes each call return just what arrived since the previous one.
    service_->clear();
    return out;
  }
  void run_with_disk(double pct) {
    {
      // The lock ends with the inner block. Holding it during the snapshot would deadlock, because
      // the collectors take mu as well.
      std::lock_guard lk(world_.mu);
      world_.disk["prod"] = pct;
    }
    world_.clock += 61;
    auto s = monitor::snapshot_inner(app_->app(), app_->app().state<MonitorState>(), false);
    ASSERT_TRUE(s) << s.error();
  }

  static fsys::path* certs_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<push_test::PushService> service_;
  std::unique_ptr<TestApp> app_;
  World world_;
};
fsys::path* MonitorPush::certs_ = nullptr;

TEST_F(MonitorPush, PhonesGetTheProblemOnceAndTheRecoveryOnce) {
  ASSERT_TRUE(monitor::config_apply(app_->app(), app_->app().state<MonitorState>(), config_with({"prod"})));
  run_with_disk(80);
  EXPECT_TRUE(received().empty());
  run_with_disk(92);
  auto first = received();
  // The order of the two phones is not fixed, so the texts are sorted before the comparison.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{
                       "ExpoPushToken[A] [서비스 모니터링] prod / 디스크 사용률 92% (이상) / monitor",
                       "ExpoPushToken[B] [서비스 모니터링] prod / 디스크 사용률 92% (이상) / monitor"}));
  run_with_disk(92);
  EXPECT_TRUE(received().empty());
  // The service answers the recovery with status 400. The request is still recorded, which is why
  // received() is not empty although delivery failed.
  service_->script({{{"status", 400}}});
  run_with_disk(70);
  EXPECT_FALSE(received().empty());
  service_->script({push_test::PushService::ok_ticket()});
  // The disk reading is unchanged, so this message can come only from the recovery still being
  // pending.
  run_with_disk(70);
  auto again = received();
  ASSERT_FALSE(again.empty()) << "a failed delivery is sent again after the next run";
  EXPECT_NE(again[0].find("[서비스 모니터링] prod 회복 / 디스크 사용률 70% (회복)"), std::string::npos) << again[0];
  // The recovery has been accepted, so the same reading now sends nothing.
  run_with_disk(70);
  EXPECT_TRUE(received().empty());
}

}  // namespace
