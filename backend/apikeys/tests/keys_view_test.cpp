// The keys view as the page asks for it, through the zebk-ipc harness (its
// clock and keyring listing held by test commands): when a stored view is
// handed out again, what a failed or hanging listing shows, how spend
// tracking stands in for the admin keys' checks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "apikeys/api_states.h"
#include "apikeys/key_switch.h"
#include "apikeys/keys_view.h"
#include "apikeys/spend_files.h"
#include "apikeys/tests/key_fakes.h"
#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using fw::Json;
using nlohmann::json;

// The starting point of the view clock. Tests hand the harness this time plus an offset, so a
// view's age is exact and does not depend on how long the run takes.
constexpr uint64_t kT = 1'797'120'000;

// A temporary HOME with its own file store, the provider stand-ins running.
class KeysView : public ::testing::Test {
 protected:
  void SetUp() override {
    key_fakes::fakes();
    home_ = std::make_unique<zk_test::TempHome>();
    // Saved and then removed, so that a keyring on the real session bus cannot add keys to the
    // listing.
    saved_bus_ = ::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::optional<std::string>(::getenv("DBUS_SESSION_BUS_ADDRESS"))
                                                     : std::nullopt;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const char* name : {"openai", "anthropic"}) {
      key_fakes::server(name).script(provider_fake::fresh(json::array({json{{"status", 200}, {"body", "{}"}}})));
      key_fakes::server(name).clear_requests();
    }
  }
  void TearDown() override {
    // Dropped by hand so that the temporary home is gone before the bus address comes back.
    home_.reset();
    if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
  }
  fs::path store() const { return home_->dir() / ".zeb-korvane" / "credentials"; }
  // The default secret is a fixed text, which the harness test later searches for in the output.
  void put(const std::string& service, const std::string& account, const std::string& secret = "sk-test") {
    fs::create_directories(store());
    fs::path f = store() / platform::keychain::credential_file_name(service, account);
    std::ofstream(f, std::ios::binary) << secret;
    ::chmod(f.c_str(), 0600);
  }
  // The folder of the file store replaced by a file: the listing fails.
  void break_listing() {
    // Takes away a folder or an earlier blocking file alike. The parent is made again afterwards,
    // because a test may call this before it has stored any key.
    fs::remove_all(store());
    fs::create_directories(store().parent_path());
    std::ofstream(store()) << "x";
  }
  // These tests read answers only, so the client need not keep events.
  static zk_test::IpcClient::Options quiet() {
    zk_test::IpcClient::Options o;
    o.keep_events = false;
    return o;
  }
  // Sets the harness's view clock, then asks for the view as the page does.
  static Json snapshot(zk_test::IpcClient& ipc, uint64_t now, bool force = false) {
    // The clock is set before each view, in the same harness process, so a stored view's age
    // follows from the two times given.
    const Json clock = ipc.call("test_api_keys_clock", Json{{"nowSecs", now}});
    EXPECT_TRUE(clock.contains("ok")) << clock.dump();
    const Json a = ipc.call("api_keys_snapshot", Json{{"force", force}});
    EXPECT_TRUE(a.contains("ok")) << a.dump();
    return a.contains("ok") ? a["ok"] : Json::object();
  }
  // Controls how the harness lists: limitMs is how long a listing may take, and hold makes it
  // hang. An empty object brings back normal listing, as the last step of the hanging test relies
  // on.
  static void listing(zk_test::IpcClient& ipc, const Json& args) {
    const Json a = ipc.call("test_api_keys_listing", args);
    EXPECT_TRUE(a.contains("ok")) << a.dump();
  }
  size_t openai_requests() const { return key_fakes::server("openai").requests().size(); }

  std::unique_ptr<zk_test::TempHome> home_;
  std::optional<std::string> saved_bus_;
};

// A stored view serves an ordinary call until it is 300 seconds old and a forced one until it is
// 15 seconds old. Age 299 reuses and 300 rebuilds; forced, age 14 reuses and 15 rebuilds.
TEST_F(KeysView, StoredViewIsReusedWhileYoung) {
  put("openai-api", "w");
  struct Step {
    uint64_t now;
    bool force;
    // Stays at the older time when a view is reused, which is how a step shows that nothing was
    // rebuilt.
    uint64_t generated;  // the view's generatedAt
    size_t requests;     // checks made so far
  } steps[] = {
      {kT, false, kT, 1},
      {kT + 299, false, kT, 1},
      {kT + 300, false, kT + 300, 2},
      {kT + 314, true, kT + 300, 2},
      {kT + 315, true, kT + 315, 3},
      {kT + 100, false, kT + 315, 3},  // the clock went back: age 0
      {kT + 100, true, kT + 315, 3},
  };
  // One client serves all the steps, because the stored view lives in the harness process and a
  // new one would start without it.
  zk_test::IpcClient ipc(quiet());
  for (const auto& s : steps) {
    SCOPED_TRACE(static_cast<int64_t>(s.now - kT));
    const Json v = snapshot(ipc, s.now, s.force);
    EXPECT_EQ(v["generatedAt"], s.generated);
    EXPECT_EQ(v["listing"], "ok");
    ASSERT_EQ(v["rows"].size(), 1u) << v.dump();
    EXPECT_EQ(v["rows"][0]["state"], "ok");
    EXPECT_EQ(v["rows"][0]["checkedAt"], s.generated);
    EXPECT_EQ(openai_requests(), s.requests);
  }
}

// A failed build shows old rows but does not count as a fresh view: the next call lists again, and
// the rows and time of the last good view are carried along unchanged.
TEST_F(KeysView, FailedListingsShowThePreviousRowsAndAreNeverReused) {
  zk_test::IpcClient ipc(quiet());
  break_listing();
  const Json first = snapshot(ipc, kT);
  EXPECT_EQ(first["listing"], "failed");
  // With no good view before it, a failure has no rows to show and carries its own time.
  EXPECT_EQ(first["rows"], Json::array());
  EXPECT_EQ(first["generatedAt"], kT);
  EXPECT_EQ(first["mappingError"], false);

  // The blocking file has to go first, since put() could not make a folder where it stands.
  fs::remove(store());
  put("openai-api", "w");
  const Json good = snapshot(ipc, kT + 10);
  EXPECT_EQ(good["listing"], "ok") << "a failed listing is not reused, even when young";
  EXPECT_EQ(good["generatedAt"], kT + 10);
  ASSERT_EQ(good["rows"].size(), 1u) << good.dump();

  break_listing();
  // The map file is broken together with the listing, to show that the two errors are reported
  // separately.
  home_->write_data("api-key-services.json", "{");
  // 390 seconds after the good view, so it is too old to be reused and a new listing is tried.
  const Json stale = snapshot(ipc, kT + 400);
  EXPECT_EQ(stale["listing"], "failed");
  // The time belongs to the rows shown, not to the failed attempt, so old rows do not pass for
  // fresh ones.
  EXPECT_EQ(stale["generatedAt"], kT + 10);
  EXPECT_EQ(stale["rows"], good["rows"]) << "the rows of the last good view, as they were";
  EXPECT_EQ(stale["mappingError"], true) << "this build's map state";
  EXPECT_EQ(stale["mappingPath"], (home_->data_dir() / "api-key-services.json").string());
  // Still failing: the rows stay those of the last good view.
  EXPECT_EQ(snapshot(ipc, kT + 401)["rows"], good["rows"]);
  // The one request came from the good view; the failed listings led to no check.
  EXPECT_EQ(openai_requests(), 1u);
}

// A listing that hangs is given up at the limit and treated like one that failed, with or without
// earlier rows to show.
TEST_F(KeysView, HangingListingFailsAtItsLimitAndALaterCallRecovers) {
  put("openai-api", "w");
  zk_test::IpcClient ipc(quiet());
  // The keyring stops answering: the call still answers, at the limit.
  listing(ipc, Json{{"limitMs", 300}, {"hold", true}});
  const Json hung = snapshot(ipc, kT);
  EXPECT_EQ(hung["listing"], "failed");
  EXPECT_EQ(hung["rows"], Json::array());
  EXPECT_EQ(hung["generatedAt"], kT);
  // The listing left behind does not hold up the next call.
  EXPECT_EQ(snapshot(ipc, kT + 1)["listing"], "failed");
  // No names were listed, so there was nothing to check.
  EXPECT_EQ(openai_requests(), 0u);

  listing(ipc, Json{{"limitMs", 300}, {"hold", false}});
  const Json back = snapshot(ipc, kT + 2);
  EXPECT_EQ(back["listing"], "ok") << "within 300 s of the failed one";
  EXPECT_EQ(back["generatedAt"], kT + 2);
  ASSERT_EQ(back["rows"].size(), 1u) << back.dump();
  EXPECT_EQ(back["rows"][0]["state"], "ok");

  // Hanging after a good view: its rows and time stay, marked failed.
  listing(ipc, Json{{"limitMs", 300}, {"hold", true}});
  const Json stale = snapshot(ipc, kT + 400);
  EXPECT_EQ(stale["listing"], "failed");
  // 398 seconds have passed since the good view, so this was a real new attempt, yet the time
  // shown is still the good view's.
  EXPECT_EQ(stale["generatedAt"], kT + 2);
  EXPECT_EQ(stale["rows"], back["rows"]);
  listing(ipc, Json::object());
  const Json again = snapshot(ipc, kT + 401);
  EXPECT_EQ(again["listing"], "ok");
  EXPECT_EQ(again["generatedAt"], kT + 401);
  // One check for each of the two good views; the held listings added none.
  EXPECT_EQ(openai_requests(), 2u);
}

// A unix socket at `path` that takes connections into its queue and never
// accepts or answers one: a session bus that is stuck.
int stuck_listener(const fs::path& path) {
  // The caller owns the returned descriptor, and closing it ends the stuck state. The result is -1
  // when any of the steps fails.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // The kernel completes a connection as soon as it is in the queue, without an accept, so a
  // client connects and then waits for a reply that does not come. A queue of 16 leaves room for
  // listings that were given up but still hold theirs.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return -1;
  return fd;
}

// A successful connect proves that a process is listening; the socket file alone does not, because
// it can stay behind after its owner has ended.
bool connectable(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// A session bus with no keyring on it and nothing to start one.
class BareBus {
 public:
  explicit BareBus(const fs::path& dir) : socket_(dir / "bus") {
    const fs::path conf = dir / "bus.conf";
    // The configuration names no service folder, so the bus has no way to start a keyring when a
    // client asks for one. The stream closes with this statement, before the daemon reads the
    // file.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    std::string arg = "--config-file=" + conf.string();
    // --nofork keeps the daemon in the process that was spawned, so pid_ is the one that the
    // destructor signals and waits for.
    char* argv[] = {const_cast<char*>("dbus-daemon"), arg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), nullptr};
    if (::posix_spawn(&pid_, "/usr/bin/dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~BareBus() {
    // The guard matters: after a failed spawn pid_ is -1, and kill(-1) would signal every process
    // the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The spawn returns before the daemon has made its socket, so this tries every 20 milliseconds
  // for up to 60 seconds.
  bool ready() const {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (pid_ > 0 && connectable(socket_)) return true;
    return false;
  }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

TEST_F(KeysView, StuckSessionBusEndsAtTheLimitAndTheViewComesBackWithTheBus) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  put("openai-api", "w");
  // BareBus makes its socket under the same name in the same folder, so the address given to the
  // harness at its start stays right when the bus is replaced.
  const fs::path bus = home_->dir() / "bus";
  const int stuck = stuck_listener(bus);
  ASSERT_GE(stuck, 0) << std::strerror(errno);
  auto opts = quiet();
  // Set for the harness alone; in this process the variable stays unset.
  opts.set_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
  // Held in an optional so that it can be ended by hand before the bus.
  std::optional<zk_test::IpcClient> ipc(std::in_place, opts);
  listing(*ipc, Json{{"limitMs", 500}});
  const Json hung = snapshot(*ipc, kT);
  EXPECT_EQ(hung["listing"], "failed");
  EXPECT_EQ(hung["rows"], Json::array());
  EXPECT_EQ(openai_requests(), 0u);

  // The stuck bus goes away (its waiting connections fail) and a bus without
  // a keyring takes its place: the file store alone lists again. The left
  // listings end on their own time, so the view is asked until it is back.
  ::close(stuck);
  // Closing a unix socket leaves its file behind, and a bind to an existing path fails, so the
  // file must go before the daemon starts.
  fs::remove(bus);
  std::optional<BareBus> bare(std::in_place, home_->dir());
  ASSERT_TRUE(bare->ready());
  Json back;
  // The view clock moves on one second with each try. Failed views are not reused, so each try
  // lists anew until one succeeds.
  for (uint64_t now = kT + 1; now < kT + 200; ++now) {
    back = snapshot(*ipc, now);
    if (back["listing"] == "ok") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(back["listing"], "ok") << back.dump();
  ASSERT_EQ(back["rows"].size(), 1u) << back.dump();
  EXPECT_EQ(back["rows"][0]["state"], "ok");
  // The harness goes first: the bus closing under it would end it.
  ipc.reset();
  bare.reset();
}

// An admin key that spend tracking knows takes its state, detail, spend and check time from the
// saved cache. One that it is not connected to is checked live like an ordinary key.
TEST_F(KeysView, AdminKeysTakeSpendTrackingsWord) {
  put("anthropic-admin", "a");
  put("openai-admin", "o");
  put("meta-app", "shop-secret");
  put("openai-api", "team");
  api_cost::Cache cache;
  // The spend is dated by the real clock, not by the view clock, so that it falls in the current
  // month.
  const auto today = [] { return api_cost::day_str(api_cost::day_of(api_cost::now_secs())); };
  const std::string day = today();
  // Only the Anthropic part is filled: a failure with the code rate_limit, a last success 50
  // seconds before the view and 12.5 spent today. The OpenAI part keeps its default, which leaves
  // that admin key to the live check.
  cache.anthropic = {true, true, std::string("rate_limit"), kT - 50, {api_cost::Scope{"w1", "web", {{day, 12.5}}, {}, {}}}};
  ASSERT_FALSE(api_cost::save_cache(home_->data_dir(), cache));

  zk_test::IpcClient ipc(quiet());
  const Json v = snapshot(ipc, kT);
  // If the month turned between saving and reading, the 12.5 would belong to the month before and
  // the sum would rightly differ.
  if (today().substr(0, 7) != day.substr(0, 7)) GTEST_SKIP() << "the month changed during the test";
  ASSERT_EQ(v["rows"].size(), 4u) << v.dump();
  // Provider order: meta, anthropic, openai.
  const Json& meta = v["rows"][0];
  const Json& anthropic = v["rows"][1];
  const Json& openai_admin = v["rows"][2];
  const Json& openai_key = v["rows"][3];
  EXPECT_EQ(meta["id"], "meta-app/shop-secret");
  EXPECT_EQ(meta["state"], "unknown");
  EXPECT_EQ(meta["detail"], "no_check_api");
  EXPECT_EQ(meta["checkedAt"], nullptr);

  EXPECT_EQ(anthropic["state"], "warn");
  EXPECT_EQ(anthropic["detail"], "rate_limit");
  EXPECT_EQ(anthropic["spendUsd"], 12.5);
  EXPECT_EQ(anthropic["checkedAt"], kT - 50) << "the time of spend tracking's last success";
  // Anthropic and OpenAI share one stand-in: only the OpenAI keys asked it.
  for (const auto& req : key_fakes::server("anthropic").requests())
    EXPECT_FALSE(req.header("x-api-key")) << "no live check of the Anthropic admin key: " << req.path;

  EXPECT_EQ(openai_admin["id"], "openai-admin/o");
  EXPECT_EQ(openai_admin["state"], "ok") << "not connected: checked live";
  EXPECT_EQ(openai_admin["detail"], "key_ok");
  // null says that no spend is known, which is not the same as a spend of 0.
  EXPECT_EQ(openai_admin["spendUsd"], nullptr);
  EXPECT_EQ(openai_key["usedBy"], Json::array({"team"})) << "the default map names the account";

  // Each later view is forced 15 s on; spend tracking's word is read anew.
  struct Step {
    // A code may have up to 24 characters and no space. Anything else is replaced by admin_failed,
    // so free error text does not reach the page.
    std::optional<std::string> error;
    bool failed;
    const char* state;
    const char* detail;
  } steps[] = {
      {std::string(25, 'e'), true, "warn", "admin_failed"},  // too long for a code
      {std::string("rate limit"), true, "warn", "admin_failed"},  // not a plain code
      {std::string(24, 'e'), true, "warn", "eeeeeeeeeeeeeeeeeeeeeeee"},
      {std::nullopt, false, "ok", "ok"},
  };
  uint64_t now = kT;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.detail);
    cache.anthropic.error = s.error;
    cache.anthropic.failed = s.failed;
    ASSERT_FALSE(api_cost::save_cache(home_->data_dir(), cache));
    // Exactly the age at which a forced call rebuilds; with one second less the stored view would
    // come back and the new cache would not be seen.
    now += 15;
    const Json row = snapshot(ipc, now, true)["rows"][1];
    EXPECT_EQ(row["id"], "anthropic-admin/a");
    EXPECT_EQ(row["state"], s.state);
    EXPECT_EQ(row["detail"], s.detail);
    EXPECT_EQ(row["spendUsd"], 12.5);
  }
}

// Calls the row function directly, without harness or files. An underscore is allowed in a code
// and a hyphen is not, and an empty error passes through as an empty detail, while a missing one
// becomes admin_failed.
TEST(KeysViewRows, ApplyAdminKeepsOnlyPlainCodes) {
  struct Case {
    const char* state;
    std::optional<std::string> error;
    const char* want_state;
    const char* want_detail;
  } cases[] = {
      {"failed", std::string("rate_limit"), "warn", "rate_limit"},
      {"failed", std::string(""), "warn", ""},
      {"failed", std::string(24, 'a'), "warn", "aaaaaaaaaaaaaaaaaaaaaaaa"},
      {"failed", std::string(25, 'a'), "warn", "admin_failed"},
      {"failed", std::string("http-500"), "warn", "admin_failed"},
      {"failed", std::nullopt, "warn", "admin_failed"},
      {"ok", std::nullopt, "ok", "ok"},
  };
  for (const auto& c : cases) {
    api_keys::KeyRow row;
    api_cost::AdminStatus a;
    a.provider = "anthropic";
    a.state = c.state;
    a.error = c.error;
    a.monthUsd = 3;
    api_keys::apply_admin(row, a);
    EXPECT_EQ(row.state, c.want_state);
    EXPECT_EQ(row.detail, c.want_detail);
    EXPECT_EQ(row.spendUsd, 3);
    // The status has no time of a last success here, so the row gets none either.
    EXPECT_EQ(row.checkedAt, std::nullopt);
  }
}

// The harness reads one JSON request per line, so the line feed is part of the call.
std::string call_line(int id, bool force) {
  return Json{{"id", id}, {"cmd", "api_keys_snapshot"}, {"args", Json{{"force", force}}}}.dump() + "\n";
}

TEST_F(KeysView, TwoCallsAtOnceBuildOneViewThroughTheHarness) {
  put("openai-api", "w");
  // The account id is never listed as a key, so the view below still has one row.
  put("cloudflare-api", "account-id", "not a key");
  // The requests go in together. Whether the second call joins the running build or gets its
  // stored view, one check is the most that may reach the provider.
  auto r = zk_test::run_ipc(call_line(1, false) + call_line(2, false) +
                            R"({"id":3,"cmd":"api_keys_snapshot","args":{},"origin":"https://example.com/"})" "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json a = r.answer(1), b = r.answer(2);
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  ASSERT_TRUE(b.contains("ok")) << b.dump();
  // Compares the whole view, generatedAt included, which two separate builds need not share.
  EXPECT_EQ(a["ok"], b["ok"]);
  EXPECT_EQ(key_fakes::server("openai").requests().size(), 1u);
  EXPECT_TRUE(r.answer(3).contains("err")) << "only the application's own pages";

  const Json& v = a["ok"];
  std::vector<std::string> members;
  for (auto& [k, _] : v.items()) members.push_back(k);
  // The order of the members is checked too, as they come in the answer.
  EXPECT_EQ(members, (std::vector<std::string>{"generatedAt", "rows", "listing", "mappingError", "mappingPath"}));
  ASSERT_EQ(v["rows"].size(), 1u);
  // Compared as text, so the order of the fields and the presence of each null are fixed as well.
  // checkedAt is the view's own time because the check belongs to this build.
  EXPECT_EQ(v["rows"][0].dump(),
            R"({"id":"openai-api/w","provider":"openai","service":"openai-api","account":"w","usedBy":["w"],)"
            R"("owner":null,"note":null,"state":"ok","detail":"key_ok","plan":null,"remaining":null,"spendUsd":null,)"
            R"("checkedAt":)" + std::to_string(v["generatedAt"].get<uint64_t>()) +
                R"(,"verifiedOwner":null,"balance":null,"expiresAt":null})");
  // The error output is searched together with the answer, since a secret could also slip out
  // through a log line.
  const std::string dump = a.dump() + r.err;
  EXPECT_EQ(dump.find("sk-test"), std::string::npos) << "no secret leaves the check";
}

TEST_F(KeysView, SevenChecksRunAtMostSixAtOnceAndComeBackInOrder) {
  // One more than the six that may run at once, so one check has to wait for a free place.
  const std::vector<std::string> accounts = {"a", "b", "c", "d", "e", "f", "g"};
  for (const auto& a : accounts) put("openai-api", a);
  // The delay of one second keeps the requests open long enough to overlap; with instant answers a
  // missing limit could go unnoticed.
  key_fakes::server("openai").script(
      provider_fake::fresh(json::array({json{{"status", 200}, {"body", "{}"}, {"delay_ms", 1000}}})));
  auto r = zk_test::run_ipc(call_line(1, false));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json v = r.answer(1)["ok"];
  ASSERT_EQ(v["rows"].size(), accounts.size()) << r.answer(1).dump();
  // Rows are matched by position, so the order must come from the listing and not from which check
  // ended first.
  for (size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(v["rows"][i]["account"], accounts[i]);
    EXPECT_EQ(v["rows"][i]["state"], "ok");
  }
  auto got = key_fakes::server("openai").requests();
  ASSERT_EQ(got.size(), accounts.size());
  // This sets an upper bound only: fewer checks at once would pass too.
  for (const auto& req : got) EXPECT_LE(req.inflight, 6);
}

}  // namespace
