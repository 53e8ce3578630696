/*
 * Checks the path from a remote server's text output to the widgets shown for it.
 * parse_probe_output turns marked sections into a RemoteRaw or an error code,
 * collect_one_server_via obtains that text by running ssh, and servers_widget and
 * containers_widget turn the results into items with levels. The connection tests put a shell
 * script in place of ssh, which records its arguments, so they need no network. Tests that depend
 * on HOME point it at a temporary directory and restore it afterwards. Restart counts are the one
 * state carried from one widget call to the next, in a map owned by the caller.
 */
#include "monitor/servers.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using monitor::ContainerRaw;
using monitor::Level;
using monitor::ProbeResult;
using monitor::RemoteRaw;
using monitor::ServerTarget;

// Sizes are in bytes. The last Mem column, 6291456000, divided by 1048576 gives the 6000 MB that
// several tests expect.
const std::string kFreeNow =
    "               total        used        free      shared  buff/cache   available\n"
    "Mem:     8231776256  2147483648  1048576000    10485760  5035294720  6291456000\n"
    "Swap:    2147483648   536870912  1610612736\n";
// 30000000000 used bytes of 100000000000 give the 30 percent expected below.
const std::string kDf =
    "Filesystem       1-blocks        Used   Available Capacity Mounted on\n"
    "/dev/sda1    100000000000 30000000000 70000000000      30% /\n";

// Puts the sections in order after a line of login noise, which the parser has to skip. The docker
// argument brings its own section markers, so an empty string leaves those sections out
// altogether.
std::string probe(const std::string& free, const std::string& df, const std::string& docker) {
  return "motd noise\n##free\n" + free + "##df\n" + df + docker + "##reboot\nno\n";
}

// Unwraps a successful probe. On failure it shows the error code in the test output and returns a
// default RemoteRaw, so the test can go on.
RemoteRaw raw_of(const ProbeResult& r) {
  EXPECT_TRUE(std::holds_alternative<RemoteRaw>(r)) << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "");
  return std::holds_alternative<RemoteRaw>(r) ? std::get<RemoteRaw>(r) : RemoteRaw{};
}

// Finds a fact by key. The pointer leads into the item's own list, so the item must outlive it;
// the result is nullptr when no fact has that key.
const monitor::Fact* fact(const monitor::Item& item, const std::string& key) {
  for (const auto& f : item.facts)
    if (f.key == key) return &f;
  return nullptr;
}

TEST(ServerProbe, MemoryLayoutsAndSwap) {
  // Which number means available memory depends on how many the Mem line holds. With six it is the
  // last: 524288000 bytes are 500 MB. With five it is the third plus the fifth: 100 MB and 200 MB
  // make 300. With three it is the third, counted after skipping the "x", so 104857600 gives 100.
  // Totals and available memory are in MB, but swap stays in bytes.
  struct Case {
    const char* what;
    std::string free;
    double total_mb, avail_mb, swap_total, swap_used;
  } cases[] = {
      {"current layout", kFreeNow, 8231776256 / 1048576.0, 6000, 2147483648, 536870912},
      {"six numbers: the sixth",
       "Mem: 1048576000 1 2 3 4 524288000\n", 1000, 500, 0, 0},
      {"five numbers: free plus the fifth",
       "Mem: 1048576000 1 104857600 3 209715200\n", 1000, 300, 0, 0},
      {"three numbers: the third", "Mem: 1048576000 x 1 104857600\n", 1000, 100, 0, 0},
      {"later Mem line wins, swap zeros", "Mem: 1 2 3\nMem: 2097152 0 1048576\nSwap: 0 0 0\n", 2, 1, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = raw_of(monitor::parse_probe_output(probe(c.free, kDf, "##nodocker\n")));
    EXPECT_DOUBLE_EQ(r.memTotalMb, c.total_mb) << c.what;
    EXPECT_DOUBLE_EQ(r.memAvailMb, c.avail_mb) << c.what;
    // The rows without a Swap line expect 0 for both swap fields, so a missing line is not an
    // error.
    EXPECT_EQ(r.swapTotal, c.swap_total) << c.what;
    EXPECT_EQ(r.swapUsed, c.swap_used) << c.what;
    EXPECT_DOUBLE_EQ(r.diskPct, 30) << c.what;
    EXPECT_FALSE(r.docker) << c.what;
    EXPECT_FALSE(r.reboot) << c.what;
  }
}

TEST(ServerProbe, UnreadableOutputIsParse) {
  // Memory and disk figures are both required, and any doubt about them rejects the whole output
  // with the one code "parse". That covers a missing section, a Mem line with a single number, a
  // word among the Swap numbers, a df header without a data row, and a file system of size zero,
  // which has no percentage.
  const std::pair<const char*, std::string> cases[] = {
      {"no sections", "Mem: 1 2 3 4\n"},
      {"no free", "##df\n" + kDf},
      {"no Mem line", probe("Swap: 0 0 0\n", kDf, "")},
      {"Mem with too few numbers", probe("Mem: 1 x y\n", kDf, "")},
      {"Swap not a number", probe("Mem: 1 2 3\nSwap: 10 lots 0\n", kDf, "")},
      {"no df", "##free\nMem: 1 2 3\n"},
      {"df header only", probe("Mem: 1 2 3\n", "Filesystem 1-blocks Used Available Capacity Mounted on\n", "")},
      {"df zero", probe("Mem: 1 2 3\n", "/dev/x 0 0 0 0% /\n", "")},
  };
  for (const auto& [what, out] : cases) {
    auto r = monitor::parse_probe_output(out);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << what;
    EXPECT_EQ(std::get<std::string>(r), "parse") << what;
  }
}

TEST(ServerProbe, Containers) {
  // Three sections describe the same containers and are joined by name. The ps section decides
  // which exist; stats and restarts only add figures. Broken lines are mixed in to show that one
  // of them does not spoil the rest.
  const std::string docker =
      "##stats\n"
      "{\"Name\":\"web\",\"MemUsage\":\"12.5MiB / 1.944GiB\",\"CPUPerc\":\"0.37%\"}\n"
      "{\"Name\":\"db\",\"MemUsage\":\"512KiB / 2GiB\",\"CPUPerc\":\"n/a\"}\n"
      "{\"Name\":\"cache\",\"MemUsage\":\"1.2GB / 2GB\",\"CPUPerc\":\"12%%\"}\n"
      "{\"Name\":\"ghost\",\"MemUsage\":\"1MiB / 2GiB\"}\n"
      "##ps\n"
      "{\"Names\":\"web,alias\",\"Labels\":\"com.docker.compose.project=shop, com.docker.compose.service = front\","
      "\"Image\":\"registry.example.com/team/web:1.2@sha256:abcd\",\"State\":\"Running\",\"Status\":\"Up 2 hours\"}\n"
      "not json\n"
      "{\"Names\":\"db\",\"Image\":\"localhost:5000/pg:16\",\"State\":\"exited\",\"Status\":\"Exited (0) 3 hours ago\"}\n"
      "{\"Names\":\"cache\",\"Image\":\"redis\",\"State\":\"running\",\"Status\":\"Up\"}\n"
      "{\"Names\":\"!!!\",\"Image\":\"x\"}\n"
      "##restarts\n/web 3\n/db many\ncache +4\nlonely\n";
  auto r = raw_of(monitor::parse_probe_output(probe(kFreeNow, kDf, docker)));
  EXPECT_TRUE(r.docker);
  // Of the five ps lines only web, db and cache remain: "not json" cannot be parsed and "!!!" is
  // not accepted as a name. "ghost" and "lonely" occur only in the other sections and create no
  // container.
  ASSERT_EQ(r.containers.size(), 3u);
  const auto& web = r.containers[0];
  // Names may list aliases after a comma; the first one is kept.
  EXPECT_EQ(web.name, "web");
  EXPECT_EQ(web.project, "shop");
  // The label is written with spaces around the comma and the equals sign, which must be trimmed
  // off.
  EXPECT_EQ(web.service, "front");
  // Both the tag and the digest are cut from the image name.
  EXPECT_EQ(web.image, "registry.example.com/team/web");
  // The input says "Running", so the state is lower-cased before it is compared with known states.
  EXPECT_EQ(web.state, "running");
  EXPECT_EQ(web.status, "Up 2 hours");
  EXPECT_DOUBLE_EQ(*web.mem, 12.5);
  EXPECT_DOUBLE_EQ(*web.cpu, 0.37);
  // The restart line names the container "/web"; the leading slash has to go before the names can
  // match.
  EXPECT_EQ(web.restarts, 3u);
  const auto& db = r.containers[1];
  // The first colon belongs to the registry port, so only a colon after the last slash starts a
  // tag.
  EXPECT_EQ(db.image, "localhost:5000/pg");
  EXPECT_DOUBLE_EQ(*db.mem, 0.5);
  // "n/a" and "many" are not numbers. Each leaves its field empty instead of zero, and the
  // container is kept.
  EXPECT_FALSE(db.cpu);
  EXPECT_FALSE(db.restarts);
  const auto& cache = r.containers[2];
  EXPECT_EQ(cache.image, "redis");
  // GB is decimal here while the result is binary: 1.2e9 / 1048576 is about 1144.4.
  EXPECT_NEAR(*cache.mem, 1144.4, 0.05);
  // The doubled percent sign in "12%%" is accepted.
  EXPECT_DOUBLE_EQ(*cache.cpu, 12);
  // Neither the missing slash nor the plus sign in "cache +4" prevents the match.
  EXPECT_EQ(cache.restarts, 4u);

  // Docker present with no containers.
  auto empty = raw_of(monitor::parse_probe_output(probe(kFreeNow, kDf, "##stats\n##ps\n##restarts\n")));
  EXPECT_TRUE(empty.docker);
  EXPECT_TRUE(empty.containers.empty());
  // The nodocker marker wins over any listing.
  auto none = raw_of(monitor::parse_probe_output(probe(kFreeNow, kDf, "##ps\n##nodocker\n")));
  EXPECT_FALSE(none.docker);
  // A reboot flag.
  auto reboot = raw_of(monitor::parse_probe_output("##free\nMem: 1 2 3\n##df\n" + kDf + "##reboot\r\n yes \r\n"));
  EXPECT_TRUE(reboot.reboot);
}

TEST(ServerProbe, MemUsageUnits) {
  // Only the part before the slash counts, and the result is in units of 1048576 bytes: 2GiB gives
  // 2048, and 2000kB is 2000000 bytes, about 1.9. Units are matched exactly, so a space before the
  // unit, lower-case "mib" or no unit at all gives nullopt.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12.5MiB / 1.944GiB", 12.5}, {"512KiB / 2GiB", 0.5},     {"2GiB / 4GiB", 2048},
      {"1TiB / 2TiB", 1048576},     {"1048576B / 1GiB", 1.0},   {"2000kB / 1GB", 2000e3 / 1048576},
      {"12.5 MiB / 1GiB", std::nullopt}, {"12.5mib / 1GiB", std::nullopt}, {"-- / --", std::nullopt},
      {"5 / 1GiB", std::nullopt},
  };
  for (const auto& [text, mb] : cases) {
    auto got = monitor::parse_mem_usage(text);
    ASSERT_EQ(got.has_value(), mb.has_value()) << text;
    if (mb) EXPECT_DOUBLE_EQ(*got, *mb) << text;
  }
}

TEST(ServerProbe, SshCommandLine) {
  using V = std::vector<std::string>;
  // BatchMode stops ssh from asking for a password, which nobody could answer here. The "--" ends
  // the options, so a target cannot be read as one.
  EXPECT_EQ(monitor::ssh_args("deploy@web.example", std::nullopt),
            (V{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-o", "LogLevel=ERROR", "--", "deploy@web.example",
               monitor::kProbeScript}));
  // With a key given, IdentitiesOnly keeps ssh from also offering the keys held by an agent.
  EXPECT_EQ(monitor::ssh_args("web.example", std::string("/h/.ssh/id_ed25519")),
            (V{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-o", "LogLevel=ERROR", "-o", "IdentitiesOnly=yes",
               "-i", "/h/.ssh/id_ed25519", "--", "web.example", monitor::kProbeScript}));
}

TEST(ServerProbe, SymlinkedKeyIsMissingWithoutRunningSsh) {
  const char* saved = getenv("HOME");
  // Copied because the text behind the getenv pointer may change once setenv runs below.
  std::string saved_home = saved ? saved : "";
  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::filesystem::create_directories(std::string(tmpl) + "/.ssh");
  std::ofstream(std::string(tmpl) + "/real") << "key";
  // The link leads to a readable file, so only the fact that it is a link can cause the refusal.
  // The second key name in the loop does not exist at all.
  std::filesystem::create_symlink(std::string(tmpl) + "/real", std::string(tmpl) + "/.ssh/id_ed25519");
  setenv("HOME", tmpl, 1);
  // 192.0.2.1 would never answer; the key check comes first.
  for (const char* key : {"id_ed25519", "absent"}) {
    auto r = monitor::collect_one_server({"web", "root@192.0.2.1", std::string(key)});
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << key;
    EXPECT_EQ(std::get<std::string>(r), "key_missing") << key;
  }
  if (saved) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
  std::filesystem::remove_all(tmpl);
}

// Gives each test its own HOME with a plain key file under .ssh, and a directory for the script
// that acts as ssh. The files "ssh", "argv" and "out" share that directory, so a later call
// replaces what an earlier one left.
class FakeSsh : public ::testing::Test {
 protected:
  std::string dir_, saved_home_;
  // Tells an unset HOME from an empty one, so TearDown restores the right case.
  bool had_home_ = false;
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    if (const char* h = getenv("HOME")) {
      had_home_ = true;
      saved_home_ = h;
    }
    setenv("HOME", dir_.c_str(), 1);
    std::filesystem::create_directories(dir_ + "/.ssh");
    std::ofstream(dir_ + "/.ssh/id_ed25519") << "key";
  }
  void TearDown() override {
    if (had_home_) setenv("HOME", saved_home_.c_str(), 1);
    else unsetenv("HOME");
    std::filesystem::remove_all(dir_);
  }
  // A stand-in ssh that records its arguments, one per line, then runs `body`.
  std::string fake(const std::string& body) {
    // The path is the same on each call, so a new fake replaces the previous one. Arguments are
    // recorded before the body runs and are there even when the body fails or hangs.
    const std::string path = dir_ + "/ssh";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir_ +
                               "/argv\n" + body + "\n";
    // A freshly written file is not executable, and without this the run would fail to start.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // Returns the arguments of the latest run only, since the script's redirect empties the file
  // each time. Arguments are split at line feeds.
  std::vector<std::string> argv() {
    std::ifstream in(dir_ + "/argv");
    std::vector<std::string> out;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The probe script is one argument holding no line feed.
    size_t start = 0;
    while (start < all.size()) {
      size_t nl = all.find('\n', start);
      out.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
};

TEST_F(FakeSsh, RunsTheCommandLineAndReadsItsOutput) {
  const std::string out = probe(kFreeNow, kDf, "##nodocker\n");
  std::ofstream(dir_ + "/out") << out;
  // Exit status 3 comes from the remote side, not from ssh, so output that parses is still
  // accepted.
  auto ssh = fake("cat " + dir_ + "/out; exit 3");
  auto r = raw_of(monitor::collect_one_server_via({"web", "deploy@203.0.113.9", std::string("id_ed25519")}, ssh, 30));
  EXPECT_DOUBLE_EQ(r.memAvailMb, 6000);
  // The target names the key only as "id_ed25519"; the command line must hold its full path under
  // HOME.
  EXPECT_EQ(argv(), (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-o", "LogLevel=ERROR",
                                              "-o", "IdentitiesOnly=yes", "-i", dir_ + "/.ssh/id_ed25519", "--",
                                              "deploy@203.0.113.9", monitor::kProbeScript}));
  auto no_key = monitor::collect_one_server_via({"web", "203.0.113.9", std::nullopt}, ssh, 30);
  EXPECT_TRUE(std::holds_alternative<RemoteRaw>(no_key));
  // Nine arguments are six for the three fixed options, then "--", the target and the script, with
  // nothing about a key.
  EXPECT_EQ(argv().size(), 9u);
}

// Answers each lookup with a fixed address list and notes what was asked, so a test can show that
// a lookup happened once or not at all.
class NameLookup : public monitor::Lookup {
 public:
  explicit NameLookup(std::vector<monitor::IpAddr> addrs) : addrs_(std::move(addrs)) {}
  fw::Result<std::vector<monitor::IpAddr>> lookup(const std::string& host, uint16_t port) const override {
    asked.push_back(host + ":" + std::to_string(port));
    // An empty list plays the part of a name that does not resolve.
    if (addrs_.empty()) return fw::err(fw::ErrorKind::NotFound, "no such name");
    return addrs_;
  }
  // Mutable because lookup is const in the interface, yet has to record its calls.
  mutable std::vector<std::string> asked;

 private:
  std::vector<monitor::IpAddr> addrs_;
};

// A host given by name is resolved once; ssh is sent to the address that was
// checked, never left to resolve the name again, and files the host key
// under the name.
TEST_F(FakeSsh, ANameIsProbedAtTheAddressThatWasChecked) {
  std::ofstream(dir_ + "/out") << probe(kFreeNow, kDf, "##nodocker\n");
  auto ssh = fake("cat " + dir_ + "/out");
  NameLookup two({monitor::Ipv4{203, 0, 113, 7}, monitor::Ipv4{198, 51, 100, 2}});
  auto r = monitor::collect_one_server_via({"web", "deploy@web.example", std::nullopt}, ssh, 30, two);
  EXPECT_TRUE(std::holds_alternative<RemoteRaw>(r));
  // One entry proves a single lookup. The user part is gone from the host, and the port is 22.
  EXPECT_EQ(two.asked, std::vector<std::string>{"web.example:22"});
  // The first of the two addresses is the one used, while the destination at the end keeps its
  // name.
  EXPECT_EQ(argv(), (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-o", "LogLevel=ERROR",
                                              "-o", "HostName=203.0.113.7", "-o", "HostKeyAlias=web.example", "--",
                                              "deploy@web.example", monitor::kProbeScript}));
  NameLookup v6({monitor::Ipv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}});
  ASSERT_TRUE(std::holds_alternative<RemoteRaw>(monitor::collect_one_server_via({"web", "web.example", std::nullopt}, ssh, 30, v6)));
  // The six fixed option arguments take indexes 0 to 5 and an "-o" takes 6, so the address is at
  // 7. It is written in short form, with the run of zeros folded into "::".
  EXPECT_EQ(argv()[7], "HostName=2001:db8::9");

  // Refused or unresolvable names never reach ssh.
  std::filesystem::remove(dir_ + "/argv");
  // The first address would be accepted alone, so this shows that one loopback address anywhere in
  // the list refuses the name.
  NameLookup loopback({monitor::Ipv4{203, 0, 113, 7}, monitor::Ipv4{127, 0, 0, 1}});
  NameLookup none({});
  for (const auto* lookup : {&loopback, &none}) {
    auto refused = monitor::collect_one_server_via({"web", "web.example", std::nullopt}, ssh, 30, *lookup);
    EXPECT_EQ(std::get<std::string>(refused), "ssh_failed");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/argv"));
  // An address literal is not looked up.
  NameLookup unused({});
  ASSERT_TRUE(std::holds_alternative<RemoteRaw>(monitor::collect_one_server_via({"web", "203.0.113.9", std::nullopt}, ssh, 30, unused)));
  EXPECT_TRUE(unused.asked.empty());
  EXPECT_EQ(argv().size(), 9u);
}

TEST_F(FakeSsh, FailuresOfTheConnection) {
  const ServerTarget target{"web", "203.0.113.9", std::nullopt};
  // ssh itself exits with 255 when the connection fails, which sets this apart from the exit
  // status 3 accepted above.
  auto refused = monitor::collect_one_server_via(target, fake("exit 255"), 30);
  EXPECT_EQ(std::get<std::string>(refused), "ssh_failed");
  // The limit of 1 second ends the script long before its 60-second sleep is over.
  auto hung = monitor::collect_one_server_via(target, fake("exec sleep 60"), 1);
  EXPECT_EQ(std::get<std::string>(hung), "timeout");
  auto missing = monitor::collect_one_server_via(target, dir_ + "/nonexistent", 30);
  EXPECT_EQ(std::get<std::string>(missing), "no_tool");
  // The script exits normally, but its text has no sections, so the failure comes from the parser
  // and not from the connection.
  auto garbage = monitor::collect_one_server_via(target, fake("echo hello"), 30);
  EXPECT_EQ(std::get<std::string>(garbage), "parse");
}

TEST(ServerWidgets, ServiceNamesAndStates) {
  auto named = [](std::string name, std::string project, std::string service = "") {
    ContainerRaw c;
    c.name = std::move(name);
    c.project = std::move(project);
    c.service = std::move(service);
    return monitor::service_name(c);
  };
  // The project prefix and the trailing instance number are both removed, with either "-" or "_"
  // as separator.
  EXPECT_EQ(named("shop-web-1", "shop"), "web");
  EXPECT_EQ(named("shop_web_2", "shop"), "web");
  EXPECT_EQ(named("web", "shop"), "web");
  // Without the prefix only "1" remains. No separator stands before it, so it is kept as the name.
  EXPECT_EQ(named("shop-1", "shop"), "1");
  // A service label wins over anything derived from the name.
  EXPECT_EQ(named("shop-web-1", "shop", "front"), "front");
  // Without a project there is no prefix to remove, and the instance number stays as well.
  EXPECT_EQ(named("shop-web-1", ""), "shop-web-1");
  // Removing the prefix would leave nothing, so the full name is used.
  EXPECT_EQ(named("shop-", "shop"), "shop-");

  // For "exited" the number in parentheses decides: zero, even written as "-0", is a warning, and
  // anything else is danger. 99999999999 does not fit in 32 bits and "abc" is no number; both must
  // count as danger rather than as zero. A state that is not recognised gives unknown.
  const std::tuple<const char*, const char*, Level> states[] = {
      {"running", "Up", Level::normal},
      {"created", "", Level::warn},
      {"paused", "", Level::warn},
      {"removing", "", Level::warn},
      {"restarting", "", Level::danger},
      {"exited", "Exited (0) 3 hours ago", Level::warn},
      {"exited", "Exited (137) 2 minutes ago", Level::danger},
      {"exited", "Exited (-0)", Level::warn},
      {"exited", "Exited (99999999999) x", Level::danger},
      {"exited", "Exited (abc)", Level::danger},
      {"dead", "Dead", Level::danger},
      {"weird", "", Level::unknown},
  };
  for (const auto& [state, status, level] : states)
    EXPECT_EQ(monitor::container_state_level(state, status), level) << state << " " << status;
}

TEST(ServerWidgets, ServerFactsAndLevels) {
  monitor::Thresholds th;  // memAvailMb 200, diskPct 85, swapPct 50
  auto server = [](double avail, double disk, double swap_total, double swap_used, bool reboot) {
    RemoteRaw r;
    // Not a whole number on purpose: the memTotal check below expects it rounded to 2000.
    r.memTotalMb = 1999.5;
    r.memAvailMb = avail;
    r.diskPct = disk;
    r.swapTotal = swap_total;
    r.swapUsed = swap_used;
    r.reboot = reboot;
    return r;
  };
  // The figures sit on the edges of the warning bands. Memory of 249.99 still warns and 250 does
  // not, which is 1.25 times the limit of 200. Disk warns from 76.5, which is 0.9 times 85, but
  // not at 76.49. Servers d and e failed, and keep their places in the list.
  std::vector<std::pair<ServerTarget, ProbeResult>> results{
      {{"a", "a.example", std::nullopt}, server(200, 76.5, 0, 0, false)},
      {{"b", "b.example", std::nullopt}, server(249.99, 85, 100, 40, true)},
      {{"c", "c.example", std::nullopt}, server(250, 76.49, 100, 50, false)},
      {{"d", "d.example", std::nullopt}, std::string("key_missing")},
      {{"e", "e.example", std::nullopt}, std::string("timeout")},
  };
  auto w = monitor::servers_widget(results, th, 11);
  ASSERT_EQ(w.items.size(), 5u);
  const auto& a = w.items[0];
  EXPECT_EQ(a.id, "s:a");
  std::vector<std::string> keys;
  for (const auto& f : a.facts) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"memAvail", "memTotal", "disk", "swap", "reboot"}));
  EXPECT_EQ(fact(a, "memAvail")->level, Level::warn);  // exactly at the threshold
  EXPECT_EQ(*fact(a, "memTotal")->value, 2000);
  EXPECT_EQ(fact(a, "disk")->level, Level::warn);
  // A server without swap reports 0 percent and normal; dividing by its total of 0 would give no
  // usable number.
  EXPECT_EQ(*fact(a, "swap")->value, 0);
  EXPECT_EQ(fact(a, "swap")->level, Level::normal);
  EXPECT_EQ(*fact(a, "reboot")->text, "none");
  const auto& b = w.items[1];
  EXPECT_EQ(fact(b, "memAvail")->level, Level::warn);
  // The level comes from the exact 249.99 and only the shown value is rounded. Judged after
  // rounding, 250 would have been normal.
  EXPECT_EQ(*fact(b, "memAvail")->value, 250);
  // Exactly 85 is already danger, so the disk limit is inclusive.
  EXPECT_EQ(fact(b, "disk")->level, Level::danger);
  EXPECT_EQ(fact(b, "swap")->level, Level::warn);
  EXPECT_EQ(*fact(b, "reboot")->text, "required");
  EXPECT_EQ(fact(b, "reboot")->level, Level::warn);
  const auto& c = w.items[2];
  EXPECT_EQ(fact(c, "memAvail")->level, Level::normal);
  EXPECT_EQ(fact(c, "disk")->level, Level::normal);
  // Rounded for display to 76.5, the value at which server a warns, yet normal because 76.49 was
  // judged.
  EXPECT_EQ(*fact(c, "disk")->value, 76.5);
  // 50 used of 100 reaches the limit of 50 percent exactly, and that counts as danger.
  EXPECT_EQ(fact(c, "swap")->level, Level::danger);
  // A missing key is an error that warns, while a timeout only leaves the server's state unknown.
  EXPECT_EQ(w.items[3].state, "error");
  EXPECT_EQ(w.items[3].level, Level::warn);
  EXPECT_EQ(w.items[4].state, "unknown");
  EXPECT_EQ(w.items[4].code, "timeout");

  // Every server failing the same way collapses both widgets.
  std::vector<std::pair<ServerTarget, ProbeResult>> all_failed{{{"a", "a", std::nullopt}, std::string("no_tool")},
                                                               {{"b", "b", std::nullopt}, std::string("no_tool")}};
  std::map<std::string, uint64_t> restarts;
  for (const auto& failed : {monitor::servers_widget(all_failed, th, 1),
                             monitor::containers_widget(all_failed, th, restarts, 1)}) {
    EXPECT_EQ(failed.state, "unknown");
    EXPECT_EQ(failed.code, "no_tool");
    EXPECT_TRUE(failed.items.empty());
  }
}

TEST(ServerWidgets, ContainersAndRestartDeltas) {
  monitor::Thresholds th;  // restartIncrease 1
  // Builds one round of results: "prod" with a single crashed container and "old" without Docker.
  // The map is passed by reference, so each round sees the counts stored by the one before, and
  // the order of the calls below matters.
  auto run = [&](std::optional<uint64_t> count, std::map<std::string, uint64_t>& restarts) {
    RemoteRaw r;
    r.docker = true;
    ContainerRaw c;
    c.name = "shop-web-1";
    c.project = "shop";
    c.state = "exited";
    c.status = "Exited (137) 2 minutes ago";
    c.mem = 12.5;
    c.cpu = 0.37;
    c.restarts = count;
    r.containers.push_back(c);
    RemoteRaw no_docker;
    std::vector<std::pair<ServerTarget, ProbeResult>> results{{{"prod", "p", std::nullopt}, r},
                                                              {{"old", "o", std::nullopt}, no_docker}};
    return monitor::containers_widget(results, th, restarts, 3);
  };
  std::map<std::string, uint64_t> restarts;
  auto first = run(3, restarts);
  // One item for the container on "prod", and one for "old" to say that it has no Docker.
  ASSERT_EQ(first.items.size(), 2u);
  const auto& item = first.items[0];
  // The id joins server and container name, so equal names on two servers stay apart. Without the
  // "c:" it is also the key in the restarts map.
  EXPECT_EQ(item.id, "c:prod|shop-web-1");
  EXPECT_EQ(item.label, "web");
  std::vector<std::string> keys;
  for (const auto& f : item.facts) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "mem", "cpu", "restarts", "restartsDelta", "server", "project",
                                            "service", "name"}));
  EXPECT_EQ(fact(item, "state")->level, Level::danger);
  // Memory is rounded to a whole number, 12.5 to 13, and the processor share to one decimal, 0.37
  // to 0.4.
  EXPECT_EQ(*fact(item, "mem")->value, 13);
  EXPECT_EQ(*fact(item, "cpu")->value, 0.4);
  // On first sight there is no earlier count to compare with, so the 3 restarts so far are not
  // taken as an increase.
  EXPECT_EQ(*fact(item, "restartsDelta")->value, 0);
  EXPECT_EQ(first.items[1].id, "c:old");
  EXPECT_EQ(first.items[1].code, "no_docker");

  auto second = run(5, restarts);
  // 5 minus the stored 3 is 2, which reaches the restartIncrease limit of 1 and so is danger.
  EXPECT_EQ(*fact(second.items[0], "restartsDelta")->value, 2);
  EXPECT_EQ(fact(second.items[0], "restartsDelta")->level, Level::danger);
  auto third = run(5, restarts);
  // The previous round stored 5, so the same count again is no increase and the alarm clears.
  EXPECT_EQ(*fact(third.items[0], "restartsDelta")->value, 0);
  EXPECT_EQ(fact(third.items[0], "restartsDelta")->level, Level::normal);
  // A count that went down (a recreated container) is no increase.
  auto lower = run(1, restarts);
  EXPECT_EQ(*fact(lower.items[0], "restartsDelta")->value, 0);
  // The lower count is stored, so the next rise is measured from 1 and not from the old 5.
  EXPECT_EQ(restarts["prod|shop-web-1"], 1u);
  // An unknown count neither reads nor stores.
  auto unknown = run(std::nullopt, restarts);
  // Both facts are still present but have no value, which keeps an unknown count apart from a
  // count of zero.
  EXPECT_FALSE(fact(unknown.items[0], "restartsDelta")->value);
  EXPECT_FALSE(fact(unknown.items[0], "restarts")->value);
  EXPECT_EQ(restarts["prod|shop-web-1"], 1u);
}

}  // namespace
