// The collectors against real servers: an HTTPS host, certificate servers,
// a plain-text port and sshd in a network namespace of their own (see
// netns_lab.sh), reached from a second namespace with no default route, and
// the hosted-database token read from a real gnome-keyring.
//
// MonitorLab.* builds the lab and runs this binary's MonitorLabInside.* tests
// inside the app namespace under a session bus of their own; run alone, the
// inside tests skip.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "monitor/cloud.h"
#include "monitor/health.h"
#include "monitor/probe.h"
#include "monitor/servers.h"
#include "monitor/supabase.h"
#include "testing/ipc_client.h"

namespace {

namespace fs = std::filesystem;
using monitor::Level;

// Null outside the lab. MonitorLab sets the variable for the process it starts, so it also tells
// the two groups of tests which side they are on.
const char* lab_dir() { return std::getenv("ZK_MONITOR_LAB"); }

// Reads KEY=VALUE lines, splitting at the first equals sign so that a value may hold more of them:
// `a=b=c` gives key `a` and value `b=c`. Lines without one are skipped. Call it only when
// lab_dir() is not null, since the path is built from it.
std::map<std::string, std::string> lab_env() {
  std::map<std::string, std::string> env;
  std::ifstream in(fs::path(lab_dir()) / "env");
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

// A file that cannot be opened reads as an empty string, so callers that search the text fail on
// their own expectations.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell line, standard error with standard output.
std::pair<int, std::string> sh(const std::string& line, unsigned secs = 120) {
  // The environment is listed in full rather than inherited. The bus address and runtime folder
  // are passed on because secret-tool and the keyring daemon find each other through them.
  auto r = monitor::run_limited("/bin/bash", {"-c", line + " 2>&1"},
                                {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                 {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/tmp"},
                                 {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")
                                                                  ? std::getenv("DBUS_SESSION_BUS_ADDRESS")
                                                                  : ""},
                                 {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : ""}},
                                std::nullopt, secs, 1 << 20);
  if (auto* o = std::get_if<monitor::RunOutput>(&r)) return {o->code, o->out};
  // A run without an exit code returns -1, so callers need only compare the code with 0 and can
  // print the text either way.
  return {-1, std::get<monitor::RunFailure>(r).timed_out ? "timed out" : "could not run"};
}

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so `it's` becomes `'it'\''s'`.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns a pointer into the item's own facts, or null when the key is absent. It must not outlive
// the item, and callers check it before use.
const monitor::Fact* fact(const monitor::Item& i, const std::string& key) {
  for (const auto& f : i.facts)
    if (f.key == key) return &f;
  return nullptr;
}

// Builds the lab, runs this same binary again inside the app namespace, takes the lab down and
// only then judges the output, so a failing inside test does not leave namespaces behind.
TEST(MonitorLab, CollectorsAgainstRealServers) {
  // The filter already keeps the inner process off this test; this also stops a lab from being
  // built within a lab.
  if (lab_dir()) GTEST_SKIP() << "inside the lab";
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  for (const char* tool : {"/usr/sbin/ip", "/usr/sbin/sshd", "/usr/bin/openssl", "/usr/bin/dbus-run-session",
                           "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  // The process id keeps names of concurrent runs apart, cut to at most six digits: 4194303 gives
  // 194303.
  const std::string tag = std::to_string(::getpid() % 1000000);
  // Being root is not enough in every container, so a namespace is created and deleted as a trial
  // before any real set-up.
  if (auto [code, out] = sh("ip netns add zkmp" + tag + " && ip netns del zkmp" + tag); code != 0)
    GTEST_SKIP() << "network namespaces are not permitted here: " << out;

  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  const char* src = std::getenv("ZK_SOURCE_DIR");
  const std::string lab = (src ? fs::path(src) / "backend/monitor/tests" : fs::absolute(fs::path(__FILE__).parent_path())) /
                          "netns_lab.sh";
  auto [up, up_out] = sh("bash " + quote(lab) + " up " + tag + " " + quote(dir + "/lab"), 300);
  if (up != 0) {
    // Also run after a failed start, because the script may have got part of the way.
    sh("bash " + quote(lab) + " down " + tag + " " + quote(dir + "/lab"));
    FAIL() << "the lab did not come up:\n" << up_out;
  }
  const std::string home = dir + "/lab/home";
  // Resolved here, to an absolute path, because the command below changes to / and there
  // /proc/self would name another process.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // `env -i` drops the caller's environment, so the inside tests see only what is listed: the
  // lab's own HOME and runtime folder, and ZK_MONITOR_LAB, which turns them on. dbus-run-session
  // gives them a private bus that ends with them.
  auto [code, out] = sh("cd / && ip netns exec zkma" + tag + " env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=" +
                            quote(home) + " XDG_RUNTIME_DIR=" + quote(home + "/run") +
                            " ZK_MONITOR_LAB=" + quote(dir + "/lab") +
                            (std::getenv("ZK_BINARY_DIR") ? " ZK_BINARY_DIR=" + quote(std::getenv("ZK_BINARY_DIR")) : std::string()) +
                            " dbus-run-session -- " + quote(self) + " --gtest_filter='MonitorLabInside.*'",
                        600);
  sh("bash " + quote(lab) + " down " + tag + " " + quote(dir + "/lab"));
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
  // Skipped tests still exit with 0, so the output is searched as well. An inside test that skips,
  // as the harness one does when ZK_BINARY_DIR is unset, therefore fails this test.
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  fs::remove_all(dir);
}

// Skipping in SetUp keeps the test body from running, so the tests below can rely on lab_dir() and
// the loaded settings. Each test gets a fresh client that is pointed at the lab's own certificate
// authority.
class MonitorLabInside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_dir()) GTEST_SKIP() << "run by MonitorLab inside its namespace";
    env_ = lab_env();
    auto c = monitor::http_client();
    ASSERT_TRUE(c);
    client_ = *c;
    client_.ca_file = env_["ca"];
  }
  std::map<std::string, std::string> env_;
  monitor::HttpClient client_;
};

TEST_F(MonitorLabInside, UrlStatusesAndRedirects) {
  struct Case {
    const char* path;
    long status;
    Level level;
  } cases[] = {
      {"/ok", 204, Level::normal},
      // An https page sending the check to plain http is reported, not followed.
      {"/to-http", 301, Level::warn},
      {"/missing", 404, Level::warn},
      {"/down", 503, Level::danger},
      // Four hops followed; the fifth answer is the one reported.
      {"/hop/1", 302, Level::warn},
  };
  for (const auto& c : cases) {
    auto item = monitor::check_url(client_, {"web", std::string("https://web.zk.test") + c.path}, 3000);
    SCOPED_TRACE(c.path);
    ASSERT_EQ(item.state, "ok") << item.code.value_or("");
    const auto* status = fact(item, "status");
    ASSERT_TRUE(status && status->value);
    EXPECT_EQ(*status->value, c.status);
    EXPECT_EQ(status->level, c.level);
  }
  // The status alone cannot show which addresses were asked for; the server's request log can.
  // From /hop/1 four redirects lead to /hop/5, whose own 302 is reported, so /hop/6 must not
  // appear.
  const std::string log = slurp(env_["requests"]);
  EXPECT_NE(log.find("/hop/5\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("/hop/6\n"), std::string::npos) << log;
  // The http target of /to-http was never asked for.
  EXPECT_EQ(log.find("/to-http\n/ok\n"), std::string::npos) << log;

  // A name that resolves to a private address never gets a connection.
  auto blocked = monitor::check_url(client_, {"private", "https://private.zk.test/ok"}, 3000);
  EXPECT_EQ(blocked.state, "error");
  EXPECT_EQ(blocked.code, "connect");
}

TEST_F(MonitorLabInside, ResponseTimeAgainstTheLimit) {
  struct Case {
    int elapsed_ms;
    // The limit passed below is 3000 ms. Reaching it is danger, 2400 (80% of it) is already warn,
    // and 2399 is still normal, so both bounds are inclusive.
    Level level;
  } cases[] = {{3000, Level::danger}, {2400, Level::warn}, {2399, Level::normal}};
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    int calls = 0;
    // A copy, so that the replaced clock stays within this round of the loop.
    monitor::HttpClient timed = client_;
    // The first reading starts the measure, the second ends it.
    timed.clock = [&] { return calls++ == 0 ? t0 : t0 + std::chrono::milliseconds(c.elapsed_ms); };
    auto item = monitor::check_url(timed, {"web", "https://web.zk.test/ok"}, 3000);
    const auto* ms = fact(item, "ms");
    ASSERT_TRUE(ms && ms->value) << c.elapsed_ms;
    EXPECT_EQ(*ms->value, c.elapsed_ms);
    EXPECT_EQ(ms->level, c.level) << c.elapsed_ms;
  }
}

TEST_F(MonitorLabInside, CertificateDaysLeft) {
  monitor::Thresholds th;
  // With a limit of 14 days, 12 left is danger, 27 is warn and 28 is normal: the warning ends at
  // twice the limit. An expired certificate counts below zero, here -1.
  th.tlsDays = 14;
  const auto now = static_cast<uint64_t>(::time(nullptr));
  auto w = monitor::collect_tls(
      {{"tls13.zk.test"}, {"tls28.zk.test"}, {"tls29.zk.test"}, {"expired.zk.test"}, {"plain.zk.test"}}, th, now);
  ASSERT_EQ(w.items.size(), 5u);
  struct Want {
    double days;
    Level level;
  } want[] = {{12, Level::danger}, {27, Level::warn}, {28, Level::normal}, {-1, Level::danger}};
  // Only the first four hosts present a certificate; the plain-text one is checked after the loop
  // and must not spoil the others.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(w.items[i].label);
    ASSERT_EQ(w.items[i].state, "ok") << w.items[i].code.value_or("");
    const auto* days = fact(w.items[i], "daysLeft");
    ASSERT_TRUE(days && days->value);
    EXPECT_EQ(*days->value, want[i].days);
    EXPECT_EQ(days->level, want[i].level);
  }
  // No certificate could be read, so the item is unknown rather than at danger.
  EXPECT_EQ(w.items[4].state, "unknown");
  EXPECT_EQ(w.items[4].code, "connect");
}

TEST_F(MonitorLabInside, ServerProbeOverRealSsh) {
  // HOME is the lab's own folder here, set by MonitorLab. The target names its key as plain
  // `id_lab`, so the file goes into .ssh under that name. The copied known_hosts lets ssh
  // recognise the server without a prompt, and the key needs mode 0600 because ssh ignores private
  // keys that others can read.
  const fs::path ssh = fs::path(std::getenv("HOME")) / ".ssh";
  fs::create_directories(ssh);
  fs::copy_file(env_["ssh_key"], ssh / "id_lab", fs::copy_options::overwrite_existing);
  fs::copy_file(env_["known_hosts"], ssh / "known_hosts", fs::copy_options::overwrite_existing);
  ::chmod(ssh.c_str(), 0700);
  ::chmod((ssh / "id_lab").c_str(), 0600);

  monitor::ServerTarget target{"lab", "root@10.200.0.2", std::string("id_lab")};
  // A generous deadline: ssh's key exchange is slow on a loaded machine.
  auto raw = monitor::collect_one_server_via(target, "/usr/bin/ssh", 120);
  // On failure the variant holds a message instead. The streamed std::get runs only when the
  // assertion fails, so it does not throw on success.
  ASSERT_TRUE(std::holds_alternative<monitor::RemoteRaw>(raw)) << std::get<std::string>(raw);
  const auto& r = std::get<monitor::RemoteRaw>(raw);
  // The server shares this machine's kernel: the same memory.
  uint64_t kb = 0;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);)
    if (line.rfind("MemTotal:", 0) == 0) kb = std::stoull(line.substr(9));
  ASSERT_GT(kb, 0u);
  // The file counts in kB and the probe in MB, hence the division; the tolerance of 1 covers
  // rounding.
  EXPECT_NEAR(r.memTotalMb, kb / 1024.0, 1.0);
  EXPECT_FALSE(r.docker);

  // Both widgets are built from this one probe result, without a second connection. The server can
  // be "ok" while its containers are "unknown", since missing docker is a matter for the
  // containers widget alone.
  std::vector<std::pair<monitor::ServerTarget, monitor::ProbeResult>> results{{target, raw}};
  auto servers = monitor::servers_widget(results, {}, 1);
  ASSERT_EQ(servers.items.size(), 1u);
  EXPECT_EQ(servers.items[0].state, "ok");
  std::map<std::string, uint64_t> restarts;
  auto containers = monitor::containers_widget(results, {}, restarts, 1);
  EXPECT_EQ(containers.state, "unknown");
  EXPECT_EQ(containers.code, "no_docker");
}

// Holds an unlocked keyring daemon for the length of a test. Create it before any secret-tool call
// and check started(), because a constructor cannot fail the test by itself; log() then gives the
// daemon's output.
class Keyring {
 public:
  Keyring() {
    // The daemon reads the unlocking password from standard input. Its output goes to a file
    // because it keeps running with whatever it inherited, and a captured pipe held open could
    // keep its reader waiting.
    auto [code, out] = sh("printf lab | gnome-keyring-daemon --unlock --components=secrets >\"$HOME/keyring.out\" 2>&1 && cat \"$HOME/keyring.out\"");
    started_ = code == 0;
    log_ = out;
  }
  // The daemon leaves our process group; it is ours by its runtime folder.
  ~Keyring() {
    // Network namespaces do not separate processes, so pgrep can also find daemons of the
    // surrounding machine. Each candidate's environment, split at its NUL bytes, must contain our
    // exact runtime folder as a whole line before it is killed. The final `true` keeps a run with
    // no match from counting as an error.
    sh("for p in $(pgrep -f '^gnome-keyring-daemon --unlock'); do "
       "tr '\\0' '\\n' </proc/$p/environ 2>/dev/null | grep -qxF \"XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\" && kill $p; "
       "done; true");
  }
  bool started() const { return started_; }
  const std::string& log() const { return log_; }

 private:
  bool started_ = false;
  std::string log_;
};

TEST_F(MonitorLabInside, HostedDatabaseTokenFromTheKeyringAndProjects) {
  Keyring keyring;
  ASSERT_TRUE(keyring.started()) << keyring.log();
  const std::string token = "sbp_lab0123456789abcdefghijklmnopqrstuvwxyz";

  // Nothing stored yet.
  EXPECT_EQ(monitor::read_supabase_token_blocking(), std::nullopt);
  // The CLI's own form: "username", the token behind its Base64 prefix.
  auto [b64code, b64] = sh("printf %s " + token + " | base64 -w0");
  ASSERT_EQ(b64code, 0);
  // The stored text is the prefix followed by Base64, yet the reader must return the plain token.
  auto [stored, stored_out] =
      sh("printf %s " + quote("go-keyring-base64:" + b64) +
         " | secret-tool store --label 'Supabase CLI' service 'Supabase CLI' username supabase");
  ASSERT_EQ(stored, 0) << stored_out;
  EXPECT_EQ(monitor::read_supabase_token_blocking(), token);
  // The same item as secret-tool's own form, plain text.
  sh("secret-tool clear service 'Supabase CLI' username supabase");
  // Confirms that the first item is gone, so the next read can only come from the second one.
  EXPECT_EQ(monitor::read_supabase_token_blocking(), std::nullopt);
  // Stored under `account` instead of `username`: the token must be found by either attribute.
  auto [stored2, stored2_out] =
      sh("printf %s " + token + " | secret-tool store --label x service 'Supabase CLI' account supabase");
  ASSERT_EQ(stored2, 0) << stored2_out;
  auto read = monitor::read_supabase_token_blocking();
  ASSERT_EQ(read, token);

  // A fixed time keeps the backup ages below the same whatever day the test runs.
  const uint64_t now = static_cast<uint64_t>(*monitor::parse_iso8601("2026-01-02T00:00:00Z"));
  auto get = [&](const std::string& path) { return monitor::supa_get(client_, "https://api.zk.test", *read, path); };
  std::vector<monitor::SupabaseTarget> targets{
      {"Healthy", "healthy"}, {"Paused", "paused"}, {"Broken", "broken"}, {"Future", "future"}, {"Denied", "denied"}};
  // Ages are in hours. A backup 24 hours old is normal against a limit of 48 but warn against 30,
  // of which it is 80%. A backup dated in the future counts as age 0. The paused project has no
  // age, and its two `unknown` levels are not compared, because the loop checks levels only where
  // an age is expected.
  struct Want {
    Level status;
    std::optional<double> age;
    Level age48, age30;
  } want[] = {
      {Level::normal, 24, Level::normal, Level::warn},
      {Level::warn, std::nullopt, Level::unknown, Level::unknown},
      {Level::danger, 24, Level::normal, Level::warn},
      {Level::normal, 0, Level::normal, Level::normal},
  };
  auto at48 = monitor::collect_supabase_with(get, targets, read, 48, now);
  auto at30 = monitor::collect_supabase_with(get, targets, read, 30, now);
  // One refused project is enough to set the flag, although the others were read with the same
  // token.
  EXPECT_TRUE(at48.auth_failed);
  ASSERT_EQ(at48.widget.items.size(), 5u);
  ASSERT_EQ(at30.widget.items.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(targets[i].label);
    ASSERT_EQ(at48.widget.items[i].state, "ok") << at48.widget.items[i].code.value_or("");
    const auto* status = fact(at48.widget.items[i], "projectStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->level, want[i].status);
    const auto* age48 = fact(at48.widget.items[i], "backupAge");
    const auto* age30 = fact(at30.widget.items[i], "backupAge");
    // The fact must be present even when it has no value, as for the paused project.
    ASSERT_TRUE(age48 && age30);
    EXPECT_EQ(age48->value, want[i].age);
    if (want[i].age) {
      EXPECT_EQ(age48->level, want[i].age48);
      EXPECT_EQ(age30->level, want[i].age30);
    }
  }
  const auto& denied = at48.widget.items[4];
  EXPECT_EQ(denied.state, "error");
  EXPECT_EQ(denied.code, "auth");
  EXPECT_EQ(denied.level, Level::warn);

  // A token the API does not take fails every project for its credentials.
  auto wrong = monitor::collect_supabase_with(
      [&](const std::string& path) {
        // Uses its own token rather than `get`, which is bound to the valid one.
        return monitor::supa_get(client_, "https://api.zk.test", "sbp_not0the0lab0token0at0all", path);
      },
      {targets[0]}, std::string("sbp_not0the0lab0token0at0all"), 48, now);
  EXPECT_TRUE(wrong.auth_failed);
  EXPECT_EQ(wrong.widget.items[0].code, "auth");
}

// One forced snapshot through the command edge of the real process, its
// collectors against the lab's hosts.
TEST_F(MonitorLabInside, ForcedSnapshotThroughTheHarness) {
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  Keyring keyring;
  ASSERT_TRUE(keyring.started()) << keyring.log();
  const std::string token = "sbp_lab0123456789abcdefghijklmnopqrstuvwxyz";
  auto [stored, stored_out] =
      sh("printf %s " + token + " | secret-tool store --label x service 'Supabase CLI' username supabase");
  ASSERT_EQ(stored, 0) << stored_out;
  const fs::path ssh = fs::path(std::getenv("HOME")) / ".ssh";
  fs::create_directories(ssh);
  // Tests in the inner process share one HOME, so an earlier test may already have put these files
  // there; without overwriting, the copy would fail.
  fs::copy_file(env_["ssh_key"], ssh / "id_lab", fs::copy_options::overwrite_existing);
  fs::copy_file(env_["known_hosts"], ssh / "known_hosts", fs::copy_options::overwrite_existing);
  ::chmod((ssh / "id_lab").c_str(), 0600);

  // Last night's infrastructure audit found one failure.
  const fs::path reports = fs::path(std::getenv("HOME")) / ".zeb-korvane/infra-audit/status";
  fs::create_directories(reports);
  std::ofstream(reports / "2026-12-12.txt") << "\xE2\x9C\x97 backup job failed\n\xC2\xB7 disk ok\n";

  zk_test::IpcClient::Options o;
  // The collectors run in a separate process, which client_ cannot reach, so the lab's certificate
  // authority and API address are handed over through its environment. The ssh deadline of 110
  // seconds stays below the 120 allowed for the snapshot call, leaving room for a slow probe to
  // come back as a widget result.
  o.set_env = {{"ZK_TEST_MONITOR_CA", env_["ca"]},
               {"ZK_TEST_SUPABASE_API", "https://api.zk.test"},
               {"ZK_TEST_SSH_DEADLINE_SECS", "110"}};
  o.keep_events = false;
  zk_test::IpcClient ipc(o);
  // The lab's server is this machine (its disk, memory and swap): limits at
  // their far ends keep its level from following how full the machine is.
  zk_test::Json config = {
      {"enabled", true},
      {"thresholds", {{"diskPct", 100}, {"swapPct", 100}, {"memAvailMb", 16}}},
      {"targets",
       {{"servers", {{{"label", "lab"}, {"host", "root@10.200.0.2"}, {"key", "id_lab"}}}},
        {"urls", {{{"label", "web"}, {"url", "https://web.zk.test/ok"}}}},
        {"supabase", {{{"label", "db"}, {"ref", "paused"}}}},
        {"tls", {{{"host", "tls29.zk.test"}}}}}}};
  auto applied = ipc.call("monitor_config_apply", zk_test::Json{{"config", config}});
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  auto r = ipc.call("monitor_snapshot", zk_test::Json{{"force", true}}, std::nullopt, std::chrono::seconds(120));
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const auto& widgets = r["ok"]["widgets"];
  // Seven widgets are in the table below; containers and cost are checked separately after it.
  ASSERT_EQ(widgets.size(), 9u) << r.dump();
  std::map<std::string, zk_test::Json> by_id;
  for (const auto& w : widgets) by_id[w["id"].get<std::string>()] = w;
  // A null level is not compared. The paused project is what puts supabase at warn, and the failed
  // audit line puts audit at danger.
  struct Want {
    const char* id;
    const char* state;
    const char* level;
  } want[] = {
      {"lightsail", "empty", nullptr},  {"servers", "ok", "normal"}, {"health", "ok", "normal"},
      {"supabase", "ok", "warn"},       {"tls", "ok", "normal"},     {"audit", "ok", "danger"},
      {"memory", "ok", nullptr},
  };
  // The disk's limit cannot go past 100%, so a machine whose disk is 90%
  // full or more shows the lab's server at its disk's level.
  std::string disk_level = "normal";
  // Facts or keys that are missing fall back to defaults, so without a disk reading the expected
  // level stays normal.
  for (const auto& item : by_id["servers"].value("items", zk_test::Json::array()))
    for (const auto& fact : item.value("facts", zk_test::Json::array()))
      if (fact.value("key", "") == "disk") disk_level = fact.value("level", "normal");
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    const auto& got = by_id[w.id];
    EXPECT_EQ(got["state"], w.state) << got.dump();
    if (w.level) {
      const std::string level = std::string(w.id) == "servers" ? disk_level : w.level;
      EXPECT_EQ(got["level"], level) << got.dump();
    }
  }
  // No docker on the lab's server.
  EXPECT_EQ(by_id["containers"]["code"], "no_docker") << by_id["containers"].dump();
  ASSERT_EQ(by_id["audit"]["items"].size(), 2u) << by_id["audit"].dump();
  // The label is the report line's text without its leading mark.
  EXPECT_EQ(by_id["audit"]["items"][1]["label"], "backup job failed");
  // The cost comes from the aws program; without one the widget says so.
  bool aws = false;
  for (const char* p : {"/opt/homebrew/bin/aws", "/usr/local/bin/aws", "/usr/bin/aws"}) aws = aws || fs::exists(p);
  // With the program installed, the cost widget's content is left unchecked.
  if (!aws) {
    EXPECT_EQ(by_id["cost"]["state"], "unknown") << by_id["cost"].dump();
    EXPECT_EQ(by_id["cost"]["code"], "no_tool") << by_id["cost"].dump();
  }
}

}  // namespace
