/*
 * Tests how monitor settings go from JSON to a checked Config, on to bytes and a private file, and
 * back. parse_config fills in defaults, cleans labels and stops with either "invalid" for a wrong
 * type or the path of the refused field. config_bytes gives one fixed text for a Config, which
 * write_private stores so that a reader sees a whole file. The file tests run in a temporary
 * folder of their own, and the remaining tests cover the host and address rules, the clock and the
 * data folder.
 */
#include "monitor/config.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/fs.h"

namespace {

namespace fs = std::filesystem;
using fw::Json;

Json parse(const std::string& text) { return Json::parse(text); }

// The key field is written even when no key is given, as null, which the parser takes as no key.
// Tests that need an entry without the field build the object by hand.
Json server(const std::string& host, Json key = nullptr) {
  return Json{{"label", "web"}, {"host", host}, {"key", std::move(key)}};
}

// Builds a configuration with a single target list. Everything else is left out and takes its
// default, so an error can come from that list alone.
Json with_list(const char* list, Json entries) { return Json{{"targets", {{list, std::move(entries)}}}}; }

Json repeat(int n, const Json& entry) {
  Json a = Json::array();
  for (int i = 0; i < n; ++i) a.push_back(entry);
  return a;
}

// An empty object is a complete configuration. Monitoring and alerts start switched off, while the
// single alert items and orphanCleanup start switched on.
TEST(MonitorConfig, EmptyObjectTakesEveryDefault) {
  auto got = monitor::parse_config(Json::object());
  ASSERT_TRUE(got.ok()) << got.error();
  const monitor::Config& c = *got;
  EXPECT_FALSE(c.enabled);
  EXPECT_TRUE(c.targets == monitor::Targets{});
  EXPECT_EQ(c.thresholds.memAvailMb, 200u);
  EXPECT_EQ(c.thresholds.responseMs, 3000u);
  EXPECT_EQ(c.thresholds.memPressure, 2u);
  EXPECT_FALSE(c.alerts.enabled);
  EXPECT_TRUE(c.alerts.items.memory && c.alerts.items.lightsail && c.alerts.items.audit);
  EXPECT_TRUE(c.orphanCleanup);
  // Compares the whole text, so it fixes the order of the keys and the lack of spaces as well as
  // the values. A new setting or a changed default has to be added here too.
  EXPECT_EQ(monitor::config_bytes(c),
            R"({"enabled":false,"targets":{"lightsail":[],"servers":[],"urls":[],"supabase":[],"tls":[]},)"
            R"("thresholds":{"memAvailMb":200,"diskPct":85,"swapPct":50,"responseMs":3000,"cpuPct":85,)"
            R"("burstPctMin":20,"tlsDays":14,"restartIncrease":1,"backupHours":48,"memSwapGb":4,)"
            R"("memPressure":2,"memMcpGb":4},"alerts":{"enabled":false,"items":{"lightsail":true,)"
            R"("servers":true,"containers":true,"health":true,"supabase":true,"tls":true,"cost":true,)"
            R"("audit":true,"memory":true}},"orphanCleanup":true})");
}

TEST(MonitorConfig, LabelsAreTrimmedCleanedAndCut) {
  // The five Hangul syllables take three bytes each, so the label has 45 characters in 55 bytes.
  // The limit is 40 characters: 5 syllables and 35 letters remain. A limit counted in bytes would
  // keep only 25 letters and could cut a syllable in half.
  const std::string label45 = "가나다라마" + std::string(40, 'x');  // 45 characters, more bytes
  Json v = with_list("servers", Json::array({Json{{"label", "  " + label45}, {"host", "example.com"}}}));
  auto got = monitor::parse_config(v);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->targets.servers[0].label, "가나다라마" + std::string(35, 'x'));
  EXPECT_EQ(got->targets.servers[0].key, std::nullopt);

  // The literal is split after \x01 because a hex escape takes in all hex digits that follow, and
  // the letter b is one. Control characters, 0x7f among them, are removed from inside the label
  // and the spaces from its ends.
  Json ctl = with_list("urls", Json::array({Json{{"label", " a\x01" "b\x7f "}, {"url", "https://example.com/"}}}));
  auto cleaned = monitor::parse_config(ctl);
  ASSERT_TRUE(cleaned.ok()) << cleaned.error();
  EXPECT_EQ(cleaned->targets.urls[0].label, "ab");
}

// Each row is one configuration and the one error it must give. A wrong JSON type gives the plain
// word "invalid", whereas a value of the right type that breaks a rule gives its path, with the
// entry's position counted from 0. Unknown keys are ignored at the levels tried here.
TEST(MonitorConfig, RefusesEachFieldWithItsPath) {
  // A valid entry. Placed before a bad one it shows that the path carries the real position, as in
  // servers.1.host, and repeated twelve times it fills a list to its limit.
  const Json ok_server = server("example.com");
  struct Case {
    // Printed when a row fails, since the JSON alone would not tell which rule was meant.
    const char* name;
    Json value;
    // With several mistakes in one configuration, only the first one found is reported, so these
    // rows also fix the order of the checks: list sizes, then entries, then thresholds. Thresholds
    // follow their own table and not the input: memMcpGb is written first below, yet tlsDays is
    // the one reported.
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"not an object", Json::array(), "invalid"},
      {"text for a boolean", parse(R"({"enabled":"yes"})"), "invalid"},
      {"null for a list", parse(R"({"targets":{"servers":null}})"), "invalid"},
      {"entry not an object", parse(R"({"targets":{"tls":["example.com"]}})"), "invalid"},
      {"number for a key", parse(R"({"targets":{"servers":[{"label":"a","host":"example.com","key":5}]}})"),
       "invalid"},
      {"negative threshold", parse(R"({"thresholds":{"diskPct":-5}})"), "invalid"},
      {"fractional threshold", parse(R"({"thresholds":{"diskPct":85.0}})"), "invalid"},
      {"exponent threshold", parse(R"({"thresholds":{"diskPct":1e2}})"), "invalid"},
      {"threshold past 32 bits", parse(R"({"thresholds":{"memAvailMb":4294967296}})"), "invalid"},
      {"threshold past 64 bits", parse(R"({"thresholds":{"memAvailMb":99999999999999999999}})"), "invalid"},
      {"unknown keys ignored", parse(R"({"extra":1,"thresholds":{"other":"x"},"alerts":{"items":{"x":1}}})"),
       nullptr},

      {"label of spaces", with_list("servers", Json::array({Json{{"label", "   "}, {"host", "example.com"}}})),
       "servers.0.label"},
      {"missing label", with_list("servers", Json::array({Json{{"host", "example.com"}}})), "servers.0.label"},
      {"user and private address", with_list("servers", Json::array({server("deploy@10.0.0.5")})), nullptr},
      {"private networks", with_list("servers", Json::array({server("172.16.0.1"), server("192.168.1.1"),
                                                             server("100.64.0.1")})),
       nullptr},
      {"loopback", with_list("servers", Json::array({server("127.0.0.1")})), "servers.0.host"},
      {"loopback with user", with_list("servers", Json::array({ok_server, server("root@127.0.0.1")})),
       "servers.1.host"},
      {"link-local", with_list("servers", Json::array({server("169.254.1.1")})), "servers.0.host"},
      {"multicast", with_list("servers", Json::array({server("224.0.0.1")})), "servers.0.host"},
      {"localhost", with_list("servers", Json::array({server("localhost")})), "servers.0.host"},
      {"local suffix", with_list("servers", Json::array({server("nas.local")})), "servers.0.host"},
      {"two dots", with_list("servers", Json::array({server("a..example.com")})), "servers.0.host"},
      {"ipv6 literal", with_list("servers", Json::array({server("2a01:4f8::1")})), "servers.0.host"},
      {"ipv6 in brackets", with_list("servers", Json::array({server("[2a01:4f8::1]")})), "servers.0.host"},
      {"user of 32 bytes", with_list("servers", Json::array({server(std::string(32, 'u') + "@example.com")})),
       nullptr},
      {"user of 33 bytes", with_list("servers", Json::array({server(std::string(33, 'u') + "@example.com")})),
       "servers.0.host"},
      {"user starting with a digit", with_list("servers", Json::array({server("1deploy@example.com")})),
       "servers.0.host"},
      {"empty user", with_list("servers", Json::array({server("@example.com")})), "servers.0.host"},

      {"key file", with_list("servers", Json::array({server("example.com", "id_ed25519")})), nullptr},
      {"key with a slash", with_list("servers", Json::array({server("example.com", "keys/id_rsa")})),
       "servers.0.key"},
      {"key starting with a dot", with_list("servers", Json::array({server("example.com", ".ssh")})),
       "servers.0.key"},
      {"key with two dots", with_list("servers", Json::array({server("example.com", "a..b")})), "servers.0.key"},
      {"key of 64 bytes", with_list("servers", Json::array({server("example.com", std::string(64, 'k'))})),
       nullptr},
      {"key of 65 bytes", with_list("servers", Json::array({server("example.com", std::string(65, 'k'))})),
       "servers.0.key"},

      {"lightsail name", with_list("lightsail", Json::array({Json{{"name", "web-1"}}, Json{{"name", "-x"}}})),
       "lightsail.1.name"},
      {"lightsail name of 64 bytes", with_list("lightsail", Json::array({Json{{"name", std::string(64, 'n')}}})),
       "lightsail.0.name"},
      {"supabase ref", with_list("supabase", Json::array({Json{{"label", "db"}, {"ref", "ab_c"}}})),
       "supabase.0.ref"},
      {"supabase label", with_list("supabase", Json::array({Json{{"label", ""}, {"ref", "abc"}}})),
       "supabase.0.label"},

      {"url", with_list("urls", Json::array({Json{{"label", "x"}, {"url", "https://example.com/a?b=c"}}})),
       nullptr},
      {"url of 300 bytes",
       with_list("urls", Json::array({Json{{"label", "x"}, {"url", "https://example.com/" + std::string(280, 'a')}}})),
       nullptr},
      {"url of 301 bytes",
       with_list("urls", Json::array({Json{{"label", "x"}, {"url", "https://example.com/" + std::string(281, 'a')}}})),
       "urls.0.url"},
      {"url with a space", with_list("urls", Json::array({Json{{"label", "x"}, {"url", "https://example.com/a b"}}})),
       "urls.0.url"},
      {"plain http", with_list("urls", Json::array({Json{{"label", "x"}, {"url", "http://example.com/"}}})),
       "urls.0.url"},
      {"private url", with_list("urls", Json::array({Json{{"label", "x"}, {"url", "https://10.0.0.1/"}}})),
       "urls.0.url"},
      {"url label", with_list("urls", Json::array({Json{{"url", "https://example.com/"}}})), "urls.0.label"},
      {"tls public", with_list("tls", Json::array({Json{{"host", "example.com"}}})), nullptr},
      {"tls private", with_list("tls", Json::array({Json{{"host", "example.com"}}, Json{{"host", "10.0.0.1"}}})),
       "tls.1.host"},
      {"tls localhost", with_list("tls", Json::array({Json{{"host", "localhost"}}})), "tls.0.host"},

      {"12 servers", with_list("servers", repeat(12, ok_server)), nullptr},
      {"12 urls", with_list("urls", repeat(12, Json{{"label", "x"}, {"url", "https://example.com/"}})), nullptr},
      {"13 lightsail", with_list("lightsail", repeat(13, Json{{"name", "a"}})), "targets.count"},
      {"counts before entries",
       Json{{"targets",
             {{"servers", Json::array({server("127.0.0.1")})}, {"tls", repeat(13, Json{{"host", "example.com"}})}}}},
       "targets.count"},

      {"memPressure 1", parse(R"({"thresholds":{"memPressure":1}})"), "thresholds.memPressure"},
      {"memPressure 4", parse(R"({"thresholds":{"memPressure":4}})"), nullptr},
      {"memAvailMb 16", parse(R"({"thresholds":{"memAvailMb":16}})"), nullptr},
      {"memAvailMb 15", parse(R"({"thresholds":{"memAvailMb":15}})"), "thresholds.memAvailMb"},
      {"responseMs 60000", parse(R"({"thresholds":{"responseMs":60000}})"), nullptr},
      {"responseMs 60001", parse(R"({"thresholds":{"responseMs":60001}})"), "thresholds.responseMs"},
      {"responseMs 49", parse(R"({"thresholds":{"responseMs":49}})"), "thresholds.responseMs"},
      {"diskPct 0", parse(R"({"thresholds":{"diskPct":0}})"), "thresholds.diskPct"},
      {"first threshold in table order", parse(R"({"thresholds":{"memMcpGb":0,"tlsDays":366}})"),
       "thresholds.tlsDays"},
      {"entries before thresholds",
       Json{{"thresholds", {{"diskPct", 0}}}, {"targets", {{"tls", Json::array({Json{{"host", "localhost"}}})}}}},
       "tls.0.host"},
  };
  for (const auto& c : cases) {
    auto got = monitor::parse_config(c.value);
    if (c.error) {
      // A fatal check, because the next line reads error(), which has a meaning only for a refused
      // value.
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      // The text after << is evaluated only when the check fails, so error() is not read for an
      // accepted value.
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error();
    }
  }
}

TEST(MonitorConfig, EmptyKeyIsStoredAsNullAndHostsKeptAsGiven) {
  // An empty key and an absent one both become nullopt. The host keeps its capitals and its user
  // part, because the text is checked but not rewritten.
  Json v = with_list("servers", Json::array({server("Deploy@Web-1.Example.com", ""),
                                             Json{{"label", "b"}, {"host", "example.com"}}}));
  auto got = monitor::parse_config(v);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->targets.servers[0].key, std::nullopt);
  EXPECT_EQ(got->targets.servers[0].host, "Deploy@Web-1.Example.com");
  // The absent key is written out as null, so stored entries have the same three fields whether or
  // not a key was given.
  EXPECT_EQ(monitor::config_json(*got)["targets"]["servers"][1].dump(), R"({"label":"b","host":"example.com","key":null})");
}

// Covers the rules beneath parse_config one at a time. A name is stricter than a hostname:
// "example.com" and "a." pass as hostnames but not as names, since a name takes no dot. Neither
// may start with a dash.
TEST(MonitorConfig, HostRules) {
  struct Case {
    const char* text;
    bool hostname, name;
  } cases[] = {
      {"example.com", true, false}, {"web-1", true, true},   {"-web", false, false}, {"a..b", false, false},
      {"a_b", false, false},        {"", false, false},      {"1abc", true, true},   {"a.", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor::valid_hostname(c.text), c.hostname) << c.text;
    EXPECT_EQ(monitor::valid_name(c.text), c.name) << c.text;
  }
  // 253 bytes is the longest hostname accepted.
  EXPECT_TRUE(monitor::valid_hostname(std::string(253, 'a')));
  EXPECT_FALSE(monitor::valid_hostname(std::string(254, 'a')));
  // The host is what follows the last @, so a user part that itself holds an @ cannot move the
  // start of the host.
  EXPECT_EQ(monitor::ssh_host_part("a@b@host"), "host");
  EXPECT_EQ(monitor::ssh_host_part("host"), "host");

  struct Ip {
    const char* ip;
    bool denied;
  } ips[] = {
      {"0.1.2.3", true},   {"127.0.0.2", true},       {"169.254.9.9", true}, {"224.0.0.1", true},
      {"255.255.255.255", true}, {"10.0.0.1", false}, {"8.8.8.8", false},   {"::", true},
      {"::1", true},       {"fe80::1", true},         {"febf::1", true},     {"ff02::1", true},
      {"fd00::1", false},  {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", false}, {"2a01:4f8::1", false},
  };
  for (const auto& c : ips) EXPECT_EQ(monitor::ssh_denied_ip(*monitor::parse_ip(c.ip)), c.denied) << c.ip;
  EXPECT_FALSE(monitor::ssh_host_literal_ok("localhost."));
  EXPECT_TRUE(monitor::ssh_host_literal_ok("10.1.2.3"));
  EXPECT_FALSE(monitor::ssh_host_literal_ok("127.1"));
}

// GoogleTest builds a new fixture object for each test, so each one gets an empty folder and
// cannot see files left by another.
class MonitorConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zk.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A configuration that differs from the defaults in many places, so a field lost on the way to the
// file and back would show up as a difference. One server has a key and the other has none, and
// one label has spaces to trim.
monitor::Config sample() {
  Json v = parse(R"({"enabled":true,"orphanCleanup":false,
    "targets":{"lightsail":[{"name":"web-1"}],
      "servers":[{"label":" 서버 ","host":"deploy@10.0.0.5","key":"id_ed25519"},{"label":"b","host":"example.com"}],
      "urls":[{"label":"site","url":"https://example.com/health"}],
      "supabase":[{"label":"db","ref":"abcdef"}],"tls":[{"host":"example.com"}]},
    "thresholds":{"diskPct":90,"memPressure":4},
    "alerts":{"enabled":true,"items":{"cost":false}}})");
  return *monitor::parse_config(v);
}

TEST_F(MonitorConfigFiles, WrittenFileReadsBackEqualWithStableBytes) {
  const auto c = sample();
  // The folders a and b do not exist yet; write_private has to create them.
  const auto path = dir_ / "a" / "b" / monitor::kConfigFile;
  ASSERT_TRUE(monitor::write_private(path, monitor::config_bytes(c)).ok());
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto bytes = fw::read_file(path);
  ASSERT_TRUE(bytes.ok());
  auto again = monitor::parse_config(Json::parse(*bytes));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(*again == c);
  // Writing what was read gives the same bytes again, so loading and saving an unchanged
  // configuration does not alter the file.
  EXPECT_EQ(monitor::config_bytes(*again), *bytes);
  EXPECT_EQ(bytes->find(' '), std::string::npos);  // compact, the trimmed label included
  EXPECT_NE(bytes->find(R"("host":"example.com","key":null})"), std::string::npos);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename());
  // The folder holds the configuration file alone, so no temporary file was left beside it.
  EXPECT_EQ(names, std::vector<std::string>{monitor::kConfigFile});
}

TEST_F(MonitorConfigFiles, WriteFailureIsStorage) {
  // A regular file stands where a folder is needed, so the parent of the target cannot be created.
  const auto blocker = dir_ / "file";
  ASSERT_TRUE(fw::atomic_write(blocker, "x").ok());
  auto under_file = monitor::write_private(blocker / monitor::kConfigFile, "{}");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "storage");
  // Here the target itself is an existing folder, which a file cannot replace. Both causes give
  // the same error word.
  auto onto_folder = monitor::write_private(dir_, "{}");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(), "storage");
}

// The start-up step and the panel may apply a configuration at the same
// moment: the file must always be one of the two, whole, and no temporary
// file may be left behind.
TEST_F(MonitorConfigFiles, ConcurrentWritersAlwaysLeaveOneWholeFile) {
  const auto path = dir_ / monitor::kConfigFile;
  const std::string first = monitor::config_bytes(sample());
  const std::string second = monitor::config_bytes(*monitor::parse_config(Json::object()));
  // The two texts must differ, or a mixture of them could not be told from a whole one.
  ASSERT_NE(first.size(), second.size());

  std::atomic<int> writers_left{2};
  std::atomic<bool> write_failed{false};
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 500; ++i)
      if (!monitor::write_private(path, bytes).ok()) write_failed = true;
    // Counted down after the last write, so the reading loop below goes on for as long as either
    // writer is active.
    --writers_left;
  };
  std::thread a(writer, first), b(writer, second);
  int torn = 0;
  while (writers_left > 0) {
    auto got = fw::read_file(path);
    // Only content that was read and equals neither text counts as torn. A failed read is not
    // counted, for instance one made before the first write has created the file.
    if (got.ok() && *got != first && *got != second) ++torn;
  }
  // Both threads are joined before write_failed and the final content are checked, so no write can
  // still change them.
  a.join();
  b.join();
  EXPECT_FALSE(write_failed);
  EXPECT_EQ(torn, 0);
  auto last = fw::read_file(path);
  ASSERT_TRUE(last.ok());
  EXPECT_TRUE(*last == first || *last == second);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{monitor::kConfigFile});
}

TEST(MonitorConfig, NowSecsFollowsTheSystemClock) {
  // The bounds come from the precise real-time clock: time() may read the
  // kernel's coarse clock, which lags it by up to a tick, so just after a
  // second turns time() can still give the second before.
  const auto realtime_secs = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec);
  };
  const auto before = realtime_secs();
  const auto now = fw::unix_seconds();
  // The tested clock is read between two readings of the reference, so the check holds even if a
  // second turns in the middle, and it needs no tolerance.
  EXPECT_GE(now, before);
  EXPECT_LE(now, realtime_secs());
}

TEST(MonitorConfig, DataDirIsTheApplicationFolder) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const char* old = getenv("XDG_DATA_HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // the pointer serves only to tell whether the variable was set.
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", tmpl, 1);
  auto dir = monitor::data_dir();
  // Restored before any check on the result, so a failing check cannot leave the changed variable
  // to later tests.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  fs::remove_all(tmpl);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, fs::path(tmpl) / fw::kIdentifier);
}

}  // namespace
