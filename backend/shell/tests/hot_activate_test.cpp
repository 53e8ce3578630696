// Activation: the pointer switch and its rollbacks, the commands over a
// headless app, the MCP script writer, and the daemon restart with its
// fallback to the daemon that ran before.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "control/mcp_script.h"
#include "platform/daemon_bin.h"
#include "setup/daemon_supervisor.h"
#include "shell/hot_update.h"
#include "shell/tests/hot_fixtures.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using hot_fixture::manifest;
using hot_fixture::slurp;
using zk_test::TempHome;
using zk_test::TestApp;

// Writes a file, creating its folders and replacing what was there. The mode is set afterwards
// with chmod, which the umask does not narrow, so tests can rely on the exact bits.
void put(const fsys::path& p, const std::string& text, unsigned mode = 0600) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Lays out a complete version folder below root without activating it. The page, the script and
// the daemon are put there whatever the component list says, so a test can tell whether the
// manifest or the mere presence of a file decides.
fsys::path make_version(const fsys::path& root, const std::string& version, const std::string& components,
                        const std::string& script = "print('hot')\n") {
  fsys::path dir = root / version;
  put(dir / "manifest.json", manifest(version, components));
  put(dir / "web/index.html", "page " + version);
  put(dir / "mcp/zeb_korvane_mcp.py", script);
  put(dir / "daemon/daemon-dist/korvane-daemon/korvane-daemon", "#!/bin/sh\nexec sleep 600\n", 0700);
  return dir;
}

class HotActivateFilesTest : public ::testing::Test {
 protected:
  TempHome home;
  fsys::path root = home.dir() / "hot";
  // The active version held in memory. It has to move together with the two pointer files, and the
  // tests check all three.
  std::optional<fsys::path> slot;
  // The writer is passed into activate_files, so a failure of the last step can be produced at
  // will without a real script path.
  hot_update::McpWriter ok_writer = [](std::string_view) { return fw::Status(); };
  hot_update::McpWriter failing_writer = [](std::string_view) { return fw::Status(fw::err("disk full")); };
};

TEST_F(HotActivateFilesTest, SwitchNamesTheOldVersionPreviousAndTheNewCurrent) {
  make_version(root, "1.0.1", R"(["web"])");
  make_version(root, "1.0.2", R"(["web"])");
  // nullopt means there is no script to write, so only the pointers and the slot are in play here.
  ASSERT_TRUE(hot_update::activate_files(root, root / "1.0.1", "1.0.1", slot, std::nullopt, ok_writer).ok());
  EXPECT_EQ(slurp(root / "current.json"), R"({"version":"1.0.1"})");
  EXPECT_FALSE(fsys::exists(root / "previous.json")) << "nothing was active before";
  ASSERT_TRUE(hot_update::activate_files(root, root / "1.0.2", "1.0.2", slot, std::nullopt, ok_writer).ok());
  EXPECT_EQ(slurp(root / "current.json"), R"({"version":"1.0.2"})");
  EXPECT_EQ(slurp(root / "previous.json"), R"({"version":"1.0.1"})");
  EXPECT_EQ(slot, root / "1.0.2");
  // The same version again leaves previous.json as it is.
  ASSERT_TRUE(hot_update::activate_files(root, root / "1.0.2", "1.0.2", slot, std::nullopt, ok_writer).ok());
  // If a repeated activation shifted the pointers again, previous.json would name 1.0.2 itself and
  // the way back to 1.0.1 would be lost.
  EXPECT_EQ(slurp(root / "previous.json"), R"({"version":"1.0.1"})");
}

TEST_F(HotActivateFilesTest, AFailedScriptWriteRollsBothPointersAndTheSlotBack) {
  make_version(root, "1.0.1", R"(["mcp"])");
  make_version(root, "1.0.2", R"(["mcp"])");
  ASSERT_TRUE(hot_update::activate_files(root, root / "1.0.1", "1.0.1", slot, std::nullopt, ok_writer).ok());
  // First with previous.json absent (restored by removal), then present.
  for (bool with_previous : {false, true}) {
    // No folder of this version exists; only the pointer's text matters for the rollback.
    if (with_previous) put(root / "previous.json", R"({"version":"0.9.9"})");
    const std::string current_before = slurp(root / "current.json");
    auto r = hot_update::activate_files(root, root / "1.0.2", "1.0.2", slot, std::string("script"), failing_writer);
    // error() is read only when the result failed, so an unexpected success shows up as a text
    // mismatch.
    EXPECT_EQ(r.ok() ? "" : r.error(), "disk full");
    EXPECT_EQ(slurp(root / "current.json"), current_before);
    if (with_previous) EXPECT_EQ(slurp(root / "previous.json"), R"({"version":"0.9.9"})");
    else EXPECT_FALSE(fsys::exists(root / "previous.json"));
    EXPECT_EQ(slot, root / "1.0.1");
  }
}

TEST_F(HotActivateFilesTest, ARollbackThatFailsSaysWhatWasLeft) {
  make_version(root, "1.0.1", R"(["mcp"])");
  make_version(root, "1.0.2", R"(["mcp"])");
  ASSERT_TRUE(hot_update::activate_files(root, root / "1.0.1", "1.0.1", slot, std::nullopt, ok_writer).ok());
  // The writer also takes the store's folder away, so that no pointer can
  // be restored.
  hot_update::McpWriter breaking = [&](std::string_view) {
    // The rename removes the store and a plain file takes its path, so anything written below root
    // fails because its parent is not a folder.
    fsys::rename(root, home.dir() / "moved");
    put(root, "now a file");
    return fw::Status(fw::err("disk full"));
  };
  auto r = hot_update::activate_files(root, root / "1.0.2", "1.0.2", slot, std::string("s"), breaking);
  ASSERT_FALSE(r.ok());
  // Only the beginning is compared, since the rest is the reason why restoring failed.
  EXPECT_EQ(r.error().rfind("disk full; hot pointer rollback failed (new version remains active): ", 0), 0u)
      << r.error();
  // The slot agrees with the message: when the files cannot go back, memory does not go back
  // alone.
  EXPECT_EQ(slot, root / "1.0.2");
}

TEST(HotDaemonCheck, OnlyARunningHealthyDaemonIsUsable) {
  // A default status is neither running nor carries an error, which gives the generic reason; a
  // recorded last error replaces it below.
  daemon_sv::DaemonStatus s;
  EXPECT_EQ(hot_update::ensure_daemon_running(s).error(), "hot daemon restart failed: not running");
  s.last_error = "exit-1";
  EXPECT_EQ(hot_update::ensure_daemon_running(s).error(), "hot daemon restart failed: exit-1");
  // last_error is still set here, so an old error alone does not make a running, healthy daemon
  // unusable.
  s.is_running = s.is_healthy = true;
  EXPECT_TRUE(hot_update::ensure_daemon_running(s).ok());
  // Running and healthy are not enough once authentication has failed.
  s.auth_failed = true;
  EXPECT_FALSE(hot_update::ensure_daemon_running(s).ok());
}

// Real daemons (shell scripts) under the real supervisor state.
class HotDaemonRestartTest : public ::testing::Test {
 protected:
  TempHome home;
  hot_update::HotUpdateState hot;
  std::shared_ptr<daemon_sv::DaemonState> daemon = std::make_shared<daemon_sv::DaemonState>();
  fsys::path dying = home.dir() / "dying/korvane-daemon";
  fsys::path good = home.dir() / "good/korvane-daemon";

  void SetUp() override {
    // Exits at once with status 1, which the supervisor reports as exit-1.
    put(dying, "#!/bin/sh\nexit 1\n", 0700);
    // exec turns the shell into the sleep, so the supervised pid is the long-running process
    // itself and stopping it leaves no child behind.
    put(good, "#!/bin/sh\nexec sleep 600\n", 0700);
  }
  void TearDown() override {
    // Taking the child out of the state leaves the slot empty and makes this fixture responsible
    // for ending the process, so no daemon outlives its test.
    if (auto child = daemon->take_child()) (void)child->terminate("test done");
  }
  // The locator as the application has it: the override first.
  hot_update::DaemonOps ops(fsys::path normal) {
    auto locate = [this, normal]() -> fw::Result<fsys::path> {
      // The override is read at each lookup and not when ops() is called, so a change made between
      // two restarts decides which daemon the second one starts. The value is copied, so the lock
      // is not held while the file is checked.
      if (auto o = *hot.daemon_override.lock_ignore_poison(); o && hot_update::executable(*o)) return *o;
      if (hot_update::executable(normal)) return normal;
      // This text does not come through in the answers: the tests see a failed lookup as
      // sidecar-not-bundled.
      return fw::err("daemon not bundled at " + normal.string());
    };
    hot_update::DaemonOps o;
    // locate is captured by value because the returned operations outlive this function. They
    // still point at the fixture and must not outlive that.
    o.restart = [this, locate] { return daemon_sv::restart_daemon(daemon, locate); };
    o.snapshot = [this] { return daemon->snapshot(); };
    // Instead of a fixed pause: wait until the new daemon has died or a
    // healthy one has been up for a moment (generous limit).
    o.settle = [this] {
      // The limit only bounds a hang. When it runs out the function simply returns, and the
      // snapshot taken afterwards decides.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < until) {
        auto s = daemon->snapshot();
        if (!s.is_running) return;
        // An uptime of 300 ms is enough to tell the two scripts apart, since the dying one exits
        // straight away.
        if (s.uptime_ms >= 300) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    return o;
  }
};

TEST_F(HotDaemonRestartTest, ADaemonThatDiesFallsBackToThePreviousOneAndStillFails) {
  *hot.previous_daemon.lock_ignore_poison() = good;
  // The fallback brings the good daemon up, yet the call reports the first failure, because the
  // daemon that was asked for did not start.
  auto r = hot_update::restart_daemon_with_fallback(hot, ops(dying));
  EXPECT_EQ(r.ok() ? "" : r.error(), "hot daemon restart failed: exit-1");
  EXPECT_EQ(*hot.daemon_override.lock_ignore_poison(), good) << "the previous daemon stays in place";
  auto s = daemon->snapshot();
  EXPECT_TRUE(s.is_running);
  // The error of the dying daemon must not stick to the one that replaced it.
  EXPECT_FALSE(s.last_error.has_value());
}

TEST_F(HotDaemonRestartTest, WithoutAPreviousDaemonTheFirstFailureIsTheAnswer) {
  auto r = hot_update::restart_daemon_with_fallback(hot, ops(dying));
  EXPECT_EQ(r.ok() ? "" : r.error(), "hot daemon restart failed: exit-1");
  // There was nothing to fall back to, so the daemon stays down.
  EXPECT_FALSE(daemon->snapshot().is_running);
}

TEST_F(HotDaemonRestartTest, ATwiceFailedRestartNamesBothFailures) {
  *hot.previous_daemon.lock_ignore_poison() = home.dir() / "missing";
  *hot.daemon_override.lock_ignore_poison() = good;  // cleared at the start
  // The good override would let this restart succeed if it were still in force. Once it is
  // cleared, the first lookup finds no file; the second tries the previous daemon, which is
  // missing as well, and then the same normal path again.
  auto r = hot_update::restart_daemon_with_fallback(hot, ops(home.dir() / "missing-too"));
  // The second failure is embedded with its complete text, which is why the prefix appears twice.
  EXPECT_EQ(r.ok() ? "" : r.error(),
            "hot daemon restart failed: sidecar-not-bundled; previous daemon restart failed: hot daemon restart "
            "failed: sidecar-not-bundled");
}

TEST_F(HotDaemonRestartTest, AHealthyDaemonIsReportedRunning) {
  auto r = hot_update::restart_daemon_with_fallback(hot, ops(good));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_running);
  EXPECT_TRUE(r->pid.has_value());
  // Pins the names and the order of the leading fields; what follows varies from run to run.
  EXPECT_EQ(daemon_sv::to_json(*r).dump().rfind(R"({"is_running":true,"is_healthy":true,"crashes":0,)", 0), 0u);
}

TEST(HotDaemonLocator, OverrideThenActiveBundleThenResources) {
  TempHome home;
  hot_update::HotUpdateState hot;
  fsys::path res = home.dir() / "res";
  // Written without the execute bit on purpose, in contrast to the hot daemon and the override,
  // which are passed over without it.
  put(res / daemon_bin::kBundledDaemon, "#!/bin/sh\n", 0600);
  daemon_bin::LocatorInputs in;
  in.hot = &hot;
  in.shell_version = "1.0.0";
  in.resources = res;
  EXPECT_EQ(daemon_bin::daemon_path_from(in).value(), res / daemon_bin::kBundledDaemon)
      << "the bundled file needs no execute bit";
  fsys::path dir = make_version(home.dir() / "hot", "1.0.1", R"(["daemon"])");
  // Sets the active version in memory only; no pointer file is written for it.
  hot.active->set(dir);
  // The locator gives the resolved path, so the expectation is resolved too; a temporary folder
  // reached through a link would otherwise compare unequal.
  EXPECT_EQ(daemon_bin::daemon_path_from(in).value(), fsys::canonical(dir / hot_update::kDaemonExe));
  ::chmod((dir / hot_update::kDaemonExe).c_str(), 0600);
  EXPECT_EQ(daemon_bin::daemon_path_from(in).value(), res / daemon_bin::kBundledDaemon)
      << "a hot daemon that is not executable is passed over";
  fsys::path other = home.dir() / "other-daemon";
  put(other, "#!/bin/sh\n", 0700);
  *hot.daemon_override.lock_ignore_poison() = other;
  EXPECT_EQ(daemon_bin::daemon_path_from(in).value(), other);
  fsys::remove(res / daemon_bin::kBundledDaemon);
  ::chmod(other.c_str(), 0600);
  // The override and the hot copy have both lost the execute bit and the bundled file is gone, so
  // the error names the last place that was tried.
  EXPECT_EQ(daemon_bin::daemon_path_from(in).error(), "daemon not bundled at " + (res / daemon_bin::kBundledDaemon).string());
  in.resources = fw::err("no exe");
  // An unknown resource folder has an error of its own, reached here because the two earlier
  // candidates were unusable.
  EXPECT_EQ(daemon_bin::daemon_path_from(in).error(), "resource dir unavailable: no exe");
}

TEST(McpScript, WritesTheEmbeddedScriptPrivatelyAndLinksItOnce) {
  TempHome home;
  ASSERT_TRUE(control::write_mcp_script_content(control::embedded_mcp_script()).ok());
  auto path = *control::mcp_script_path();
  EXPECT_EQ(slurp(path), std::string(control::embedded_mcp_script()));
  // The link in the user's bin folder makes the script a command, so it has to begin with an
  // interpreter line.
  EXPECT_EQ(std::string(control::embedded_mcp_script()).rfind("#!/usr/bin/env python3\n", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits. The script is
  // executable and readable for its owner alone, and the same is required of its folder below.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fsys::path link = home.dir() / ".local/bin/da-vuruz";
  EXPECT_EQ(fsys::read_symlink(link), path);
  // A file the user put there stays.
  fsys::remove(link);
  // A regular file now takes the link's place. The next write must replace the script and still
  // leave this file alone.
  put(link, "mine");
  ASSERT_TRUE(control::write_mcp_script_content("new").ok());
  EXPECT_EQ(slurp(link), "mine");
  EXPECT_EQ(slurp(path), "new");
}

class HotCommandsTest : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<TestApp> app = TestApp::make<hot_update::HotUpdateState, daemon_sv::DaemonState>();
  // The store lies in the application's data folder here, because the commands find it by
  // themselves instead of being given a root.
  fsys::path root = home.data_dir() / "hot";
  // Gives the same state object the commands work on, so a test can check what they did or set an
  // active version directly.
  hot_update::HotUpdateState& hot() { return app->app().state<hot_update::HotUpdateState>(); }
};

TEST_F(HotCommandsTest, StatusWithNothingActiveNamesTheShellTwice) {
  auto a = app->call("hot_status", fw::Json::object());
  ASSERT_TRUE(a.ok) << a.error();
  const std::string shell(config::kVersion);
  // With nothing active the content version falls back to the shell's own, and the active flag is
  // what tells the two situations apart. Comparing the dumped text also pins the field order.
  EXPECT_EQ(a.value.dump(), R"({"shell":")" + shell + R"(","content":")" + shell + R"(","active":false})");
  EXPECT_FALSE(app->call("hot_status", fw::Json::object(), "https://evil.example/").ok);
}

TEST_F(HotCommandsTest, ActivatingAnMcpBundleWritesItsScriptWithoutReloading) {
  make_version(root, "9.0.1", R"(["mcp"])", "print('hot script')\n");
  auto a = app->call("hot_activate", fw::Json{{"version", "9.0.1"}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value.dump(), R"({"committed":true,"reloaded":true})");
  EXPECT_EQ(slurp(*control::mcp_script_path()), "print('hot script')\n");
  EXPECT_EQ(slurp(root / "current.json"), R"({"version":"9.0.1"})");
  EXPECT_EQ(hot().active->get(), root / "9.0.1");
  auto s = app->call("hot_status", fw::Json::object());
  EXPECT_EQ(s.value["content"], "9.0.1");
  EXPECT_EQ(s.value["active"], true);

  auto missing = app->call("hot_activate", fw::Json{{"version", "9.0.3"}});
  // The version has no folder, and the system's own error text is passed on as the answer.
  EXPECT_EQ(missing.error(), "No such file or directory");
  // The folder exists and is complete, so only the comparison with the active 9.0.1 can refuse it.
  make_version(root, "9.0.0", R"(["mcp"])");
  EXPECT_EQ(app->call("hot_activate", fw::Json{{"version", "9.0.0"}}).error(),
            "hot version is older than active content");
}

TEST_F(HotCommandsTest, AFailedScriptWriteLeavesThePointersAndTheScript) {
  make_version(root, "9.0.1", R"(["mcp"])", "one\n");
  make_version(root, "9.0.2", R"(["mcp"])", "two\n");
  ASSERT_TRUE(app->call("hot_activate", fw::Json{{"version", "9.0.1"}}).ok);
  // The script's place becomes a folder, so the rename over it fails.
  fsys::path script = *control::mcp_script_path();
  fsys::remove(script);
  fsys::create_directories(script / "x");
  auto a = app->call("hot_activate", fw::Json{{"version", "9.0.2"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error().rfind("failed to persist temporary file: ", 0), 0u) << a.error();
  EXPECT_EQ(slurp(root / "current.json"), R"({"version":"9.0.1"})");
  // Nothing was active before 9.0.1, so there was no previous.json, and the rollback must leave
  // none behind.
  EXPECT_FALSE(fsys::exists(root / "previous.json"));
  EXPECT_EQ(hot().active->get(), root / "9.0.1");
}

TEST_F(HotCommandsTest, AWebBundleNeedsTheMainWindow) {
  make_version(root, "9.0.1", R"(["web"])");
  auto a = app->call("hot_activate", fw::Json{{"version", "9.0.1"}});
  // The answer depends on the host, so on one that has a main window the rest does not apply.
  if (app->app().host().webview("main")) GTEST_SKIP() << "this host has a main window";
  EXPECT_EQ(a.error(), "main webview missing");
  // The missing window stopped the activation without leaving a pointer to a version that no page
  // had loaded.
  EXPECT_FALSE(fsys::exists(root / "current.json"));
}

TEST_F(HotCommandsTest, ScriptWriterKeepsTheDiskCopyWhenTheHotCopyIsUnreadable) {
  fsys::path dir = make_version(root, "9.0.1", R"(["mcp"])", "hot\n");
  // Setting the slot directly leaves hot_activate out, so the script on disk can come only from
  // the writer under test.
  hot().active->set(dir);
  const std::string shell(config::kVersion);
  control::write_mcp_script_with(&hot(), shell);
  EXPECT_EQ(slurp(*control::mcp_script_path()), "hot\n");
  fsys::remove(dir / "mcp/zeb_korvane_mcp.py");
  // The bundle is still active but its script is gone. The last good copy on disk is the better
  // match for that bundle than the embedded one, so it stays.
  control::write_mcp_script_with(&hot(), shell);
  EXPECT_EQ(slurp(*control::mcp_script_path()), "hot\n") << "kept, not replaced by the embedded copy";
  hot().active->set(std::nullopt);
  // This variant is given only the application and finds the update state through it; with nothing
  // active it writes the embedded script.
  control::write_mcp_script(app->app());
  EXPECT_EQ(slurp(*control::mcp_script_path()), std::string(control::embedded_mcp_script()));
  // A bundle whose manifest does not list the script gets the embedded copy.
  hot().active->set(make_version(root, "9.0.2", R"(["web"])", "unused\n"));
  control::write_mcp_script_with(&hot(), shell);
  EXPECT_EQ(slurp(*control::mcp_script_path()), std::string(control::embedded_mcp_script()));
}

// The package beside the entry: one folder per version named by its content,
// the pointer naming the current one, the one named before kept for a
// process still starting, older ones removed.
TEST(McpScript, EachPackageVersionGetsAFolderOfItsOwnAndThePointerNamesIt) {
  TempHome home;
  const control::McpPackage& embedded = control::embedded_mcp_package();
  // Asserted first because the two variants below change element 0.
  ASSERT_FALSE(embedded.empty());
  // The variants differ from the embedded package only in the text of one module, which must be
  // enough to give them other folder names.
  control::McpPackage v2 = embedded, v3 = embedded;
  v2[0].text += "\n# two\n";
  v3[0].text += "\n# three\n";
  fsys::path dir = control::mcp_script_path()->parent_path();
  auto pointer = [&] { return slurp(dir / control::kMcpPackagePointer); };
  // Lists only folders, so the entry script and the pointer file beside them are left out.
  // Directory order is unspecified, hence the sort.
  auto versions = [&] {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir))
      if (e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string one = control::mcp_package_folder(embedded), two = control::mcp_package_folder(v2),
                    three = control::mcp_package_folder(v3);
  EXPECT_EQ(one.rfind("zkmcp-", 0), 0u);
  // The prefix has 6 characters and 16 more follow it, 22 in total.
  EXPECT_EQ(one.size(), 6u + 16u);
  EXPECT_NE(one, two);
  EXPECT_EQ(one, control::mcp_package_folder(embedded)) << "the same content, the same folder";

  ASSERT_TRUE(control::write_mcp_script_content(control::embedded_mcp_script(), embedded).ok());
  EXPECT_EQ(pointer(), one + "\n");
  for (const auto& m : embedded) EXPECT_EQ(slurp(dir / one / m.name), m.text) << m.name;
  struct stat st {};
  ASSERT_EQ(::stat((dir / one).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder in place is never rewritten: what a running process loads stays.
  put(dir / one / "marker", "kept");
  ASSERT_TRUE(control::write_mcp_script_content(control::embedded_mcp_script(), embedded).ok());
  // Replacing the folder, even with identical modules, would have removed this extra file.
  EXPECT_EQ(slurp(dir / one / "marker"), "kept");

  ASSERT_TRUE(control::write_mcp_script_content(control::embedded_mcp_script(), v2).ok());
  EXPECT_EQ(pointer(), two + "\n");
  // The names depend on content, so which of the two sorts first is not known in advance; min and
  // max give the sorted order.
  EXPECT_EQ(versions(), (std::vector<std::string>{std::min(one, two), std::max(one, two)}));
  ASSERT_TRUE(control::write_mcp_script_content(control::embedded_mcp_script(), v3).ok());
  EXPECT_EQ(pointer(), three + "\n");
  // After the third write the first folder is gone: {one, two} has become {two, three}, with the
  // pointer on three.
  std::vector<std::string> kept{two, three};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(versions(), kept) << "the version before the current one stays, older ones go";

  // A script of one file (an old hot bundle) leaves the package as it is.
  ASSERT_TRUE(control::write_mcp_script_content("print('one file')\n").ok());
  // A write without a package replaces only the entry script; the pointer still names the third
  // version.
  EXPECT_EQ(pointer(), three + "\n");
  EXPECT_EQ(slurp(*control::mcp_script_path()), "print('one file')\n");
}

TEST_F(HotCommandsTest, AnMcpBundleCarriesItsPackageAndABrokenOneKeepsTheDiskCopy) {
  fsys::path dir = make_version(root, "9.0.1", R"(["mcp"])", "hot entry\n");
  put(dir / "mcp/zkmcp/__init__.py", "from . import a\n");
  put(dir / "mcp/zkmcp/a.py", "X = 1\n");
  // Lies beside the modules but is none itself, so it must be left out of the installed folder.
  put(dir / "mcp/zkmcp/notes.txt", "not a module\n");
  auto a = app->call("hot_activate", fw::Json{{"version", "9.0.1"}});
  ASSERT_TRUE(a.ok) << a.error();
  fsys::path mcp = control::mcp_script_path()->parent_path();
  // The folder name is computed from this list, so the pointer matches only if exactly these two
  // modules were collected from the bundle.
  control::McpPackage expected{{"__init__.py", "from . import a\n"}, {"a.py", "X = 1\n"}};
  const std::string folder = control::mcp_package_folder(expected);
  EXPECT_EQ(slurp(mcp / control::kMcpPackagePointer), folder + "\n");
  EXPECT_EQ(slurp(mcp / folder / "a.py"), "X = 1\n");
  EXPECT_FALSE(fsys::exists(mcp / folder / "notes.txt"));
  EXPECT_EQ(slurp(*control::mcp_script_path()), "hot entry\n");

  // A module that is a link, or a package without __init__.py, is refused
  // and what is on disk stays.
  fsys::path broken = make_version(root, "9.0.2", R"(["mcp"])", "broken entry\n");
  put(broken / "mcp/zkmcp/__init__.py", "");
  // The target is an existing file, so the refusal is due to the module being a link and not to a
  // read that failed.
  fsys::create_symlink("/etc/passwd", broken / "mcp/zkmcp/b.py");
  EXPECT_EQ(app->call("hot_activate", fw::Json{{"version", "9.0.2"}}).error(),
            "hot MCP module is not a plain file: b.py");
  // Reading the package directly gives the same text, so the activation passed the reader's error
  // on unchanged.
  EXPECT_EQ(control::read_mcp_package(broken).error(), "hot MCP module is not a plain file: b.py");
  fsys::remove(broken / "mcp/zkmcp/b.py");
  fsys::remove(broken / "mcp/zkmcp/__init__.py");
  put(broken / "mcp/zkmcp/c.py", "");
  // The package folder still holds a module, so this is not taken for a bundle without a package.
  EXPECT_EQ(control::read_mcp_package(broken).error(), "hot MCP package has no __init__.py");
  // Makes the damaged bundle active without going through the activation that refused it.
  hot().active->set(broken);
  control::write_mcp_script_with(&hot(), std::string(config::kVersion));
  // The entry script of 9.0.2 is itself readable but is not installed: entry and package are
  // replaced together or not at all, so both still belong to 9.0.1.
  EXPECT_EQ(slurp(*control::mcp_script_path()), "hot entry\n");
  EXPECT_EQ(slurp(mcp / control::kMcpPackagePointer), folder + "\n");
}

}  // namespace
