// The desktop self-update: the manifest, the install layout and its version
// pointer, and the updater commands through the harness against a loopback
// update host with the test signing keys.
#include "shell/self_update.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "shell/tests/hot_fixtures.h"
#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using hot_fixture::gzip;
using hot_fixture::HttpsServer;
using hot_fixture::Tar;
using zk_test::IpcClient;
using zk_test::Json;
using zk_test::TempHome;

// Dereferences the parse result unchecked, so pass only literals that are valid versions.
semver::Version ver(const char* v) { return *semver::parse(v); }

// Packs a minimal build: an executable script that echoes the marker, so a test can tell which
// build landed, and an empty lib directory. The filler enlarges the unpacked tree by that many
// bytes, however well it compresses.
std::string build_archive(const std::string& marker, size_t filler = 0) {
  Tar t;
  t.dir("bin").file("bin/zeb-korvane", "#!/bin/sh\necho " + marker + "\n", 0755).dir("lib");
  if (filler) t.file("lib/filler", std::string(filler, 'x'));
  return gzip(t.finish());
}

// Gives the link's raw target without resolving it, so a relative pointer reads as "1.0.330". A
// missing path or one that is no symlink gives "".
std::string link_of(const fsys::path& p) {
  std::error_code ec;
  auto t = fsys::read_symlink(p, ec);
  return ec ? "" : t.string();
}

// Directory order is unspecified, hence the sort. Dot files are listed too, so a leftover download
// or staging entry makes an exact comparison fail, and a missing directory gives an empty list.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fsys::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The version is judged before the platform: 1.0.100 with no platforms at all is simply nothing
// newer, while 1.0.330 without a linux-x86_64 build is an error. A leading v is dropped from the
// offered version, and the pre-release 1.0.330-rc.1 still counts as newer than 1.0.329.
TEST(SelfUpdateManifest, OffersOnlyANewerBuildForThisPlatform) {
  const auto current = ver("1.0.329");
  const std::string build = R"({"url": "https://app.zebkorvane.com/b.tar.gz", "signature": "c2ln"})";
  struct Case {
    std::string text;
    std::string want;  // "" none, "!…" an error starting so, else the offered version
  } cases[] = {
      {R"({"version": "1.0.330", "notes": "n", "pub_date": "d", "platforms": {"linux-x86_64": )" + build + "}}",
       "1.0.330"},
      {R"({"version": "v2.0.0", "platforms": {"linux-x86_64": )" + build + "}}", "2.0.0"},
      {R"({"version": "1.0.329", "platforms": {"linux-x86_64": )" + build + "}}", ""},
      {R"({"version": "1.0.100", "platforms": {}})", ""},
      {R"({"version": "1.0.330-rc.1", "platforms": {"linux-x86_64": )" + build + "}}", "1.0.330-rc.1"},
      {R"({"version": "1.0.330", "platforms": {"darwin-aarch64": )" + build + "}}",
       "!the update manifest has no build for linux-x86_64"},
      {R"({"version": "1.0.330", "platforms": {"linux-x86_64": {"url": "https://x/b"}}})",
       "!the update manifest's linux-x86_64 build has no url or signature"},
      {R"({"version": "1.0.330/../../x", "platforms": {}})", "!the update manifest's version is not a version"},
      {R"({"platforms": {}})", "!the update manifest has no version"},
      {"<html>", "!the update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = self_update::parse_manifest(c.text, current);
    SCOPED_TRACE(c.text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The error text is compared the same way, after cutting off the marker.
    if (c.want.rfind("!", 0) == 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.want.substr(1), 0), 0u) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->has_value() ? (*r)->version : "", c.want);
    }
  }
  // Parses the first case again for the fields the loop leaves out. The url and signature come
  // from the linux-x86_64 entry, and the signature is handed on as the text it was.
  auto full = self_update::parse_manifest(cases[0].text, current);
  EXPECT_EQ((*full)->notes, "n");
  EXPECT_EQ((*full)->date, "d");
  EXPECT_EQ((*full)->url, "https://app.zebkorvane.com/b.tar.gz");
  EXPECT_EQ((*full)->signature, "c2ln");
}

TEST(SelfUpdateLayout, RootPointerAndRollback) {
  // The same root must come out whether the running executable is the installed one or a build
  // under versions; otherwise an updated app would nest its next update inside its own version
  // directory.
  EXPECT_EQ(self_update::install_root("/opt/zk/bin/zeb-korvane"), "/opt/zk");
  EXPECT_EQ(self_update::install_root("/opt/zk/versions/1.0.330/bin/zeb-korvane"), "/opt/zk");

  TempHome home;
  const fsys::path root = home.dir() / "install";
  const fsys::path installed = root / "bin" / "zeb-korvane";
  fsys::create_directories(installed.parent_path());
  std::ofstream(installed) << "installed";
  // The arguments are the root, the running version and the running executable. No value means the
  // running build should carry on; a path names the build to run instead.
  EXPECT_EQ(self_update::pointed_build(root, ver("1.0.329"), installed), std::nullopt) << "no pointer yet";

  ASSERT_TRUE(self_update::stage_and_switch(root, "1.0.330", build_archive("a")).ok());
  const fsys::path v330 = root / "versions" / "1.0.330" / "bin" / "zeb-korvane";
  // The pointer holds the bare version name, relative to the versions directory, not an absolute
  // path.
  EXPECT_EQ(link_of(root / "versions" / "current"), "1.0.330");
  EXPECT_EQ(self_update::pointed_build(root, ver("1.0.329"), installed), v330);
  // The pointed build itself, or a build at least as new, runs where it is.
  EXPECT_EQ(self_update::pointed_build(root, ver("1.0.329"), v330), std::nullopt);
  EXPECT_EQ(self_update::pointed_build(root, ver("1.0.330"), installed), std::nullopt);
  EXPECT_EQ(fsys::status(v330).permissions() & fsys::perms::owner_exec, fsys::perms::owner_exec);

  // After 1.0.331 the pointers are current 1.0.331 and previous 1.0.330. Switching to 1.0.332
  // moves 1.0.331 to previous, and 1.0.330, which neither pointer names any more, is removed.
  ASSERT_TRUE(self_update::stage_and_switch(root, "1.0.331", build_archive("b")).ok());
  ASSERT_TRUE(self_update::stage_and_switch(root, "1.0.332", build_archive("c")).ok());
  EXPECT_EQ(link_of(root / "versions" / "current"), "1.0.332");
  EXPECT_EQ(link_of(root / "versions" / "previous"), "1.0.331");
  // Only the current and the previous build are kept, and nothing half made.
  EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0.331", "1.0.332", "current", "previous"}));
  EXPECT_EQ(hot_fixture::slurp(installed), "installed") << "the installed build is never touched";

  // A damaged build of the pointer is skipped: the installed one runs.
  fsys::remove(root / "versions" / "1.0.332" / "bin" / "zeb-korvane");
  // The pointer still names 1.0.332 and the previous build 1.0.331 is intact, yet no path is
  // offered: the lookup does not fall back to the previous build.
  EXPECT_EQ(self_update::pointed_build(root, ver("1.0.329"), installed), std::nullopt);
}

// The cases share one root and are not reset between rounds, because each failure has to leave
// exactly the state the next one starts from: one build and its pointer, with no previous link and
// no partial directory.
TEST(SelfUpdateLayout, AFailedStageLeavesThePointerAndTheBuilds) {
  TempHome home;
  const fsys::path root = home.dir() / "install";
  ASSERT_TRUE(self_update::stage_and_switch(root, "1.0.330", build_archive("a")).ok());
  struct Case {
    const char* name;
    std::string archive;
    const char* error;
  } cases[] = {
      {"no executable", gzip(Tar().dir("bin").file("bin/other", "x", 0755).finish()),
       "install failed: the build has no bin/zeb-korvane"},
      {"a link", gzip(Tar().entry("bin/zeb-korvane", "", '2', 0777, "/bin/sh").finish()),
       "install failed: hot archive links and special files are forbidden"},
      {"a path outside", gzip(Tar().file("../escape", "x").finish()), "install failed: "},
      {"not an archive", "garbage", "install failed: "},
  };
  for (const auto& c : cases) {
    auto s = self_update::stage_and_switch(root, "1.0.331", c.archive);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << c.name << ": " << s.error();
    EXPECT_EQ(link_of(root / "versions" / "current"), "1.0.330") << c.name;
    EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0.330", "current"})) << c.name;
  }
  // The entry "../escape" taken relative to the install root would land here. Taken relative to a
  // directory inside versions, it would show up in the name lists checked above.
  EXPECT_FALSE(fsys::exists(home.dir() / "escape"));
}

TEST(SelfUpdateLayout, AFullDiskLeavesThePointerAndTheBuilds) {
  TempHome home;
  const fsys::path root = home.dir() / "small";
  fsys::create_directories(root);
  // Mounting needs root, so the user check comes first and the mount is tried only when it passes.
  // The 256k limit applies to this tmpfs alone, which lets the test fill a disk without touching
  // the real one.
  if (::geteuid() != 0 || ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  ASSERT_TRUE(self_update::stage_and_switch(root, "1.0.330", build_archive("a")).ok());
  // The filler is 1 MiB, four times the size of the file system, so the unpacked build cannot fit
  // even if its archive is tiny.
  auto s = self_update::stage_and_switch(root, "1.0.331", build_archive("b", 1 << 20));
  EXPECT_FALSE(s.ok());
  if (!s.ok()) {
    EXPECT_EQ(s.error().rfind("install failed: ", 0), 0u) << s.error();
  }
  EXPECT_EQ(link_of(root / "versions" / "current"), "1.0.330");
  // The partly written build has to be gone as well, or it would go on holding the space that a
  // later attempt needs.
  EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0.330", "current"}));
  ::umount2(root.c_str(), MNT_DETACH);
}

// The updater commands of the application, through the harness.
class SelfUpdateCommands : public ::testing::Test {
 protected:
  // Has to come before server and root, whose initializers use its path; it is also destroyed
  // after them.
  TempHome home;
  HttpsServer server{home.dir() / "srv"};
  fsys::path root = home.dir() / "install";

  // Serves the archive and a manifest that describes it. The path goes only into the manifest's
  // url, while the archive is always stored as build.tar.gz, so a test can keep a valid manifest
  // and still send the download to a route that misbehaves. The key chooses who signs, which need
  // not be the key the app trusts.
  void publish(const std::string& version, const std::string& path, const std::string& archive,
               const std::string& key = "test") {
    server.serve("build.tar.gz", archive);
    const std::string sig = hot_fixture::sign(archive, home.dir() / "sig", key);
    Json m = {{"version", version},
              {"notes", "line one\nline two"},
              {"platforms", {{"linux-x86_64", {{"url", "https://app.zebkorvane.com" + path}, {"signature", sig}}}}}};
    server.serve("latest.json", m.dump());
  }

  // Points the app under test at this fixture through its environment: a private install root, the
  // key it trusts, the CA of the test server and a connection pin. With the pin the urls keep
  // their real host name while the connection goes to the loopback server.
  IpcClient::Options options(const std::string& pubkey = hot_fixture::pubkey()) {
    IpcClient::Options o;
    auto client = server.client();
    o.set_env = {{"HOME", home.dir().string()},
                 {"ZK_TEST_SELF_UPDATE_ROOT", root.string()},
                 {"ZK_TEST_UPDATER_PUBKEY", pubkey},
                 {"ZK_TEST_UPDATER_CA", client.ca_file},
                 {"ZK_TEST_UPDATER_CONNECT_TO", client.connect_to[0]}};
    return o;
  }

  // An answer without an error gives "", so comparing it with an expected message fails instead of
  // throwing on a missing key.
  static std::string error_of(const Json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : ""; }
};

// Follows the whole path in order: check finds the update and leaves it pending, and only then can
// download_and_install fetch, verify, unpack and switch the pointer.
TEST_F(SelfUpdateCommands, ANewerSignedBuildDownloadsWithProgressAndSwitchesThePointer) {
  const std::string archive = build_archive("new", 300'000);
  publish("1.0.330", "/files/build.tar.gz", archive);
  IpcClient ipc(options());
  auto found = ipc.call("plugin:updater|check");
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["version"], "1.0.330");
  EXPECT_EQ(found["ok"]["body"], "line one\nline two");
  EXPECT_FALSE(fsys::exists(root / "versions" / "current")) << "a check installs nothing";

  // The number after the channel marker is where progress is reported; the loop below picks out
  // the frames of channel 7.
  auto done = ipc.call("plugin:updater|download_and_install", {{"version", "1.0.330"}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(link_of(root / "versions" / "current"), "1.0.330");
  EXPECT_EQ(hot_fixture::slurp(root / "versions" / "1.0.330" / "bin" / "zeb-korvane"), "#!/bin/sh\necho new\n");
  EXPECT_FALSE(fsys::exists(root / "versions" / ".download-1.0.330.tar.gz"));

  // Progress: Started with the length, chunks adding up to it, Finished.
  ASSERT_TRUE(ipc.wait_until([](const std::vector<Json>& lines) {
    // Progress arrives as lines separate from the command's answer, so the test waits for Finished
    // before it adds up the chunks.
    for (const auto& l : lines)
      if (l.contains("channel") && l["frame"].contains("message") && l["frame"]["message"]["event"] == "Finished")
        return true;
    return false;
  }));
  uint64_t total = 0, chunks = 0;
  bool started = false;
  for (const auto& l : ipc.events()) {
    // Skips lines of other kinds, other channels and frames that carry no message, so that only
    // progress of this download is counted.
    if (!l.contains("channel") || l["channel"] != 7 || !l["frame"].contains("message")) continue;
    const auto& m = l["frame"]["message"];
    if (m["event"] == "Started") {
      started = true;
      total = m["data"]["contentLength"].get<uint64_t>();
    } else if (m["event"] == "Progress") {
      chunks += m["data"]["chunkLength"].get<uint64_t>();
    }
  }
  EXPECT_TRUE(started);
  EXPECT_EQ(total, archive.size());
  EXPECT_EQ(chunks, archive.size());
}

TEST_F(SelfUpdateCommands, NothingNewerAndNoPendingUpdate) {
  // Equal is not newer. This relies on the app under test having version 1.0.329 or later, while
  // the tests that offer 1.0.330 need it to be older than that.
  publish("1.0.329", "/files/build.tar.gz", build_archive("same"));
  IpcClient ipc(options());
  auto found = ipc.call("plugin:updater|check");
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  // Finding nothing is a success with a null value, not an error, and it leaves no update pending,
  // so the three commands below refuse.
  EXPECT_TRUE(found["ok"].is_null());
  for (const char* cmd : {"plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install"})
    EXPECT_EQ(error_of(ipc.call(cmd, {{"version", "1.0.330"}})), "no pending update — call checkDesktopUpdate first")
        << cmd;
}

// The manifest itself is good in each case, so the check succeeds and the failure falls in the
// download or the signature step. The first two cases mismatch the keys from opposite sides: one
// changes the signer, the other the key the app trusts.
TEST_F(SelfUpdateCommands, EveryFailedStepLeavesTheInstalledBuild) {
  const std::string good = build_archive("good");
  struct Case {
    const char* name;
    std::string path;
    std::string key;     // signing key of the published build
    std::string pubkey;  // key the app trusts
    std::string error;   // the answer starts so
  } cases[] = {
      {"bad signature", "/files/build.tar.gz", "other", hot_fixture::pubkey(), "signature verification failed: "},
      {"wrong key", "/files/build.tar.gz", "test", hot_fixture::pubkey("other"), "signature verification failed: "},
      {"oversized", "/bytes/600000000", "test", hot_fixture::pubkey(),
       "download failed: the build is larger than allowed"},
      {"redirect off the update hosts", "/away/build.tar.gz", "test", hot_fixture::pubkey(),
       "download failed: redirected to a host that is not an update host"},
      {"interrupted", "/cut/build.tar.gz", "test", hot_fixture::pubkey(), "download failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh root holding just 1.0.330, so what one case leaves behind
    // cannot hide or cause a failure in the next.
    fsys::remove_all(root);
    ASSERT_TRUE(self_update::stage_and_switch(root, "1.0.330", build_archive("running")).ok());
    publish("1.0.331", c.path, good, c.key);
    // The trusted key reaches the app through its environment, so each case needs a client of its
    // own.
    IpcClient ipc(options(c.pubkey));
    auto found = ipc.call("plugin:updater|check");
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    auto done = ipc.call("plugin:updater|download_and_install", {{"version", "1.0.331"}});
    EXPECT_EQ(error_of(done).rfind(c.error, 0), 0u) << done.dump();
    EXPECT_EQ(link_of(root / "versions" / "current"), "1.0.330");
    // The list is exact, so it also shows that neither the downloaded archive nor a partly
    // unpacked 1.0.331 stays behind.
    EXPECT_EQ(names_in(root / "versions"), (std::vector<std::string>{"1.0.330", "current"}));
  }
}

// A loopback port that nothing listens on: binds one, then lets it go.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at 0, which makes the kernel choose a free one, and getsockname reads back
  // which it was. A failure gives -1, which the caller rejects before using the port.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// A check that reaches no update host has learned nothing: it fails, with
// the transfer's reason, instead of answering that nothing newer exists.
TEST_F(SelfUpdateCommands, AnUnreachableUpdateHostFailsTheCheck) {
  const int port = closed_port();
  ASSERT_GT(port, 0);
  publish("1.0.330", "/files/build.tar.gz", build_archive("x"));
  IpcClient::Options o = options();
  // Replaces the pin to the test server with one to the closed port. A good, newer manifest is
  // still being served, so finding an update would mean the pin was ignored.
  o.set_env["ZK_TEST_UPDATER_CONNECT_TO"] = "app.zebkorvane.com:443:127.0.0.1:" + std::to_string(port);
  IpcClient ipc(o);
  auto found = ipc.call("plugin:updater|check");
  ASSERT_FALSE(found.contains("ok")) << found.dump();
  EXPECT_EQ(error_of(found).rfind("update check failed: app.zebkorvane.com: download failed: ", 0), 0u) << found.dump();
  // A failed check leaves nothing pending, so an install cannot go ahead on the strength of it.
  EXPECT_EQ(error_of(ipc.call("plugin:updater|download_and_install", {{"version", "1.0.330"}})),
            "no pending update — call checkDesktopUpdate first");
}


// A loopback listener that takes connections (the kernel completes them)
// and never says a word: an update host gone silent.
class SilentHost {
 public:
  // Listens but never calls accept. The kernel still completes the handshake, so a client
  // connects, sends its request and waits, which ends in a time-out and not in a refused
  // connection.
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no silent listener");
    port_ = ntohs(a.sin_port);
  }
  ~SilentHost() { ::close(fd_); }
  // Builds the rule that sends port 443 of the given host to this listener, in the same form as
  // the closed-port pin above.
  std::string pin(const std::string& host) const { return host + ":443:127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Guards g_warnings, which is global because the sink that fills it is a free function with no
// object to keep it in.
std::mutex g_log_mu;
std::vector<std::string> g_warnings;
void capture_warning(zlog::Level level, std::string_view, std::string_view message) {
  if (level != zlog::Level::Warn) return;
  std::lock_guard lk(g_log_mu);
  // Copies the message into a string, so the entry stays valid after the caller's buffer is gone.
  g_warnings.emplace_back(message);
}

// The manifest check gives each host the manifest time-out, not the build
// download's: a silent host is left for the next one, and when every host
// fails the one warning names each host with its own failure.
TEST_F(SelfUpdateCommands, ASilentHostIsLeftForTheNextAndEveryFailureIsNamed) {
  SilentHost silent;
  publish("1.0.330", "/files/build.tar.gz", build_archive("x"));
  const std::string app = "https://app.zebkorvane.com/updates/desktop/stable/manifest/latest.json";
  const std::string media = "https://media.zebkorvane.com/desktop/stable/manifest/latest.json";
  const std::string bucket = "https://zbkvprojstore.supabase.co/storage/v1/object/public/korvane-updates/latest.json";
  // Endpoints are tried in the order given, and the pins decide which of them are silent and which
  // reach the test server.
  auto config = [&](std::vector<std::string> endpoints, std::vector<std::string> pins) {
    hot_update::UpdaterConfig c;
    c.endpoints = std::move(endpoints);
    c.client = server.client();
    c.client.connect_to = std::move(pins);
    // Were the download's time-out used for a manifest, these cases would
    // each wait ten minutes per silent host.
    c.client.timeout_seconds = 600;
    // Short enough to keep the test quick, and far from the 600 seconds above, so the elapsed time
    // and the "700 ms" in the error both show which limit was used.
    c.client.manifest_timeout = std::chrono::milliseconds(700);
    return c;
  };

  zlog::Settings settings;
  settings.to_stdout = false;
  zlog::install(settings);
  zlog::set_test_sink(&capture_warning);
  // Undoes the global log setup in a destructor, because a failing ASSERT returns from the test
  // early and would otherwise leave the sink in place for later tests.
  struct Restore {
    ~Restore() {
      zlog::set_test_sink(nullptr);
      zlog::uninstall();
    }
  } restore;

  {
    SCOPED_TRACE("a silent first host, an answering second");
    // The silent media host comes first and uses up its 700 ms; the app host then answers, and its
    // manifest is the result. One host's failure does not fail the check.
    auto found = self_update::check_endpoints(config({media, app}, {silent.pin("media.zebkorvane.com"),
                                                                     server.client().connect_to[0]}),
                                              ver("1.0.329"));
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.0.330");
  }
  {
    SCOPED_TRACE("every host silent");
    {
      // The lock lives in its own block so that it is released before the check runs:
      // capture_warning takes the same mutex, and holding it here would deadlock on the warning.
      // Clearing drops whatever the case before has logged.
      std::lock_guard lk(g_log_mu);
      g_warnings.clear();
    }
    auto found = self_update::check_endpoints(
        config({app, media, bucket}, {silent.pin("app.zebkorvane.com"), silent.pin("media.zebkorvane.com"),
                                      silent.pin("zbkvprojstore.supabase.co")}),
        ver("1.0.329"));
    ASSERT_FALSE(found.ok());
    const std::string& e = found.error();
    EXPECT_EQ(e.rfind("update check failed: app.zebkorvane.com: download failed: ", 0), 0u) << e;
    // Each search starts just past the previous match, so the hosts must appear in endpoint order
    // and not merely somewhere in the text. The first has no "; " before it, since that only
    // separates entries.
    size_t at = 0;
    for (const char* host : {"app.zebkorvane.com: ", "; media.zebkorvane.com: ", "; zbkvprojstore.supabase.co: "}) {
      const size_t next = e.find(host, at);
      ASSERT_NE(next, std::string::npos) << host << " in " << e;
      at = next + 1;
    }
    // Each host's own reason: three time-outs.
    size_t timeouts = 0;
    const std::string timed_out = "download failed: timed out after 700 ms";
    // Counts the occurrences by restarting one character after each match. Three means that each
    // host ran into the manifest limit itself, and not that one reason was repeated for a single
    // host.
    for (size_t p = e.find(timed_out); p != std::string::npos; p = e.find(timed_out, p + 1)) ++timeouts;
    EXPECT_EQ(timeouts, 3u) << e;
    std::lock_guard lk(g_log_mu);
    // One warning for the whole check, not one per host, and its text is the very error that the
    // caller gets.
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], e);
  }
  {
    SCOPED_TRACE("a host that answers with something else is named with its own reason");
    {
      std::lock_guard lk(g_log_mu);
      g_warnings.clear();
    }
    // Replaces the published manifest, so the second host now answers promptly but with something
    // unusable. Its part of the error must give the parser's reason, next to the time-out of the
    // silent host before it.
    server.serve("latest.json", "not json");
    auto found = self_update::check_endpoints(
        config({media, app}, {silent.pin("media.zebkorvane.com"), server.client().connect_to[0]}), ver("1.0.329"));
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().find("; app.zebkorvane.com: the update manifest is not a JSON object"), std::string::npos)
        << found.error();
  }
}

TEST_F(SelfUpdateCommands, AManifestFromAnotherHostIsNotRead) {
  // The usual pin to the test server stays; what changes is the CA file, replaced by one that does
  // not vouch for the server's certificate. The transfer therefore fails before the newer manifest
  // published below can be read.
  IpcClient::Options o = options();
  // The pin sends the update host elsewhere, where the test certificate does
  // not hold: the check fails and says so, and nothing is offered.
  o.set_env["ZK_TEST_UPDATER_CA"] = (hot_fixture::data_dir() / "test.pub").string();
  publish("1.0.330", "/files/build.tar.gz", build_archive("x"));
  IpcClient ipc(o);
  auto found = ipc.call("plugin:updater|check");
  EXPECT_EQ(error_of(found).rfind("update check failed: app.zebkorvane.com: download failed: ", 0), 0u) << found.dump();
  // The manifest on offer was newer, but since it was never accepted there is nothing for install
  // to act on.
  EXPECT_EQ(error_of(ipc.call("plugin:updater|install", {{"version", "1.0.330"}})),
            "no pending update — call checkDesktopUpdate first");
}

}  // namespace
