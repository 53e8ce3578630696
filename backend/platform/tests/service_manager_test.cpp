/*
 * Exercises the service manager at three depths: the text that render produces, that text as
 * systemd's own tools and the unit reader understand it, and live jobs that are started, listed
 * and stopped. The text tests touch no files. The others make a throwaway home under /tmp, write
 * the rendered definition to the place definition_path gives, and only then read or start it. Live
 * state changes are polled with wait_for, because a call that returns does not mean the job has
 * already run or gone. Tests that need a systemd program skip themselves where it is not
 * installed.
 */
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "framework/fs.h"
#include "platform/process.h"
#include "platform/user_units.h"

namespace fs = std::filesystem;
namespace sm = service_manager;

namespace {

// Polls every 50 ms on the steady clock, so a change of the wall clock cannot shorten or stretch
// the wait. The last call after the deadline catches a condition that came true during the final
// sleep. The limit bounds the polling, not the time done() itself takes.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A file that does not exist reads as an empty string, so a poll may start before the job has made
// its log.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The home flows into the script argument, the HOME and the log path, so one odd home tests
// several fields at once. The script name adds "&", "<" and ">" whatever the home is.
sm::Job job_in(const std::string& home) {
  return sm::Job{"com.zebkorvane.test", {"/usr/bin/env", "python3", home + "/a&b<c>.py"}, home,
                 "/usr/bin:/bin", home + "/logs/job.log"};
}

}  // namespace

TEST(ServiceManagerText, PropertyListIsTheSeventeenLineForm) {
  sm::Job job = job_in("/Users/a \"q\" & 'b'");
  std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key><string>com.zebkorvane.test</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array><string>/usr/bin/env</string><string>python3</string><string>/Users/a &quot;q&quot; &amp; "
      "'b'/a&amp;b&lt;c&gt;.py</string></array>\n"
      "  <key>EnvironmentVariables</key>\n"
      "  <dict><key>HOME</key><string>/Users/a &quot;q&quot; &amp; 'b'</string><key>PATH</key><string>/usr/bin:/bin"
      "</string></dict>\n"
      "  <key>WorkingDirectory</key><string>/Users/a &quot;q&quot; &amp; 'b'</string>\n"
      "  <key>RunAtLoad</key><true/>\n"
      "  <key>KeepAlive</key><true/>\n"
      "  <key>ThrottleInterval</key><integer>10</integer>\n"
      "  <key>StandardOutPath</key><string>/Users/a &quot;q&quot; &amp; 'b'/logs/job.log</string>\n"
      "  <key>StandardErrorPath</key><string>/Users/a &quot;q&quot; &amp; 'b'/logs/job.log</string>\n"
      "</dict>\n"
      "</plist>\n";
  // Comparing the whole text pins the order of the keys and the blanks as well as the values.
  EXPECT_EQ(sm::render(sm::Form::Launchd, job).value(), want);
  // Text that already looks escaped is escaped again: the "&" of "&lt;" becomes "&amp;", giving
  // "&amp;lt;". A single quote passes through unchanged.
  EXPECT_EQ(sm::xml_escape("&lt;\"'"), "&amp;lt;&quot;'");
  // Bytes that are not UTF-8 become U+FFFD.
  job.home = "/h\xff";
  // The closing tag ties the match to a value that ends with the home; in the script argument a
  // "/" follows it instead.
  EXPECT_NE(sm::render(sm::Form::Launchd, job).value().find("/h\xef\xbf\xbd</string>"), std::string::npos);
}

TEST(ServiceManagerText, UnitRestartsAlwaysAndAppendsToTheLog) {
  // In a unit "%" starts a specifier, "$" starts a variable on the command line, and a blank
  // splits words outside quotes. So "a%b c$d" must come out as "a%%b c$d" in WorkingDirectory but
  // as "a%%b c$$d" in ExecStart.
  auto unit = sm::render(sm::Form::Systemd, job_in("/home/a%b c$d"));
  ASSERT_TRUE(unit.ok()) << unit.error();
  // Paths the service manager takes whole are bare; every "%" is doubled;
  // the command line doubles "$" as well.
  for (const char* line : {"Restart=always\n", "RestartSec=10\n", "StandardOutput=append:/home/a%%b c$d/logs/job.log\n",
                           "StandardError=append:/home/a%%b c$d/logs/job.log\n", "WorkingDirectory=/home/a%%b c$d\n",
                           "Environment=\"HOME=/home/a%%b c$d\" \"PATH=/usr/bin:/bin\"\n",
                           "ExecStart=\"/usr/bin/env\" \"python3\" \"/home/a%%b c$$d/a&b<c>.py\"\n"})
    EXPECT_NE(unit->find(line), std::string::npos) << line << *unit;
  EXPECT_EQ(sm::definition_path(sm::Form::Systemd, "/h", "x"), fs::path("/h/.config/systemd/user/x.service"));
  EXPECT_EQ(sm::definition_path(sm::Form::Launchd, "/h", "x"), fs::path("/h/Library/LaunchAgents/x.plist"));
}

TEST(ServiceManagerText, AUnitRefusesWhatSystemdCannotReadBack) {
  // Each home would be read back as something else: a line break makes the rest of the path a
  // directive of its own, a blank at the end of a line is dropped, and a backslash there joins the
  // next line. The byte 0xff is refused here, while the property list replaces it.
  const struct {
    std::string home;
    const char* why;
  } cases[] = {
      {"/home/a\nExecStartPre=/bin/evil", "control character"},
      {"/home/tab\there", "control character"},
      {"/home/trailing ", "ends in a blank or a backslash"},
      {"/home/slash\\", "ends in a blank or a backslash"},
      {"/home/\xff", "not UTF-8"},
  };
  for (const auto& c : cases) {
    auto unit = sm::render(sm::Form::Systemd, job_in(c.home));
    ASSERT_FALSE(unit.ok()) << c.home;
    EXPECT_NE(unit.error().find(c.why), std::string::npos) << unit.error();
  }
}

namespace {

// A HOME whose name holds a blank, a "%", a "$", quotes and letters outside
// ASCII, with the folders a unit names.
struct OddHome {
  // The odd name is one folder below root, so removing root clears the home and whatever else a
  // test puts beside it, such as a runtime folder.
  fs::path root, home;
  explicit OddHome(const std::string& name) {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/zk.XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / name;
    fs::create_directories(home / "logs");
  }
  ~OddHome() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The log name carries a blank and a literal "%h", which systemd would expand to the user's home
  // if the "%" were not doubled.
  sm::Job job(std::vector<std::string> program) const {
    return sm::Job{"com.zebkorvane.unittest", std::move(program), home.string(), "/usr/bin:/bin", (home / "logs/job %h.log").string()};
  }
  // Uses EXPECT because the ASSERT macros cannot return from a function that has a result. If
  // render fails, the failure is recorded and an empty unit is written.
  fs::path write(const sm::Job& job) const {
    fs::path def = sm::definition_path(sm::Form::Systemd, home.string(), job.label);
    fs::create_directories(def.parent_path());
    auto text = sm::render(sm::Form::Systemd, job);
    EXPECT_TRUE(text.ok()) << text.error();
    EXPECT_TRUE(fw::atomic_write(def, text.ok() ? text.value() : std::string(), 0600).ok());
    return def;
  }
};

// "$HOME" and "%h" in the last name must survive as plain letters. The test with a real user
// manager picks entry 1 by index, so a new order changes which home it runs in.
const char* const kOddNames[] = {"home dir", "100% sure", "한국어 ünïcødé", "a \"quoted\" 'name' $HOME %h"};

}  // namespace

TEST(ServiceManagerUnit, SystemdAnalyzeAcceptsEveryUnitWritten) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  for (const char* name : kOddNames) {
    OddHome h(name);
    // The script is never created: the program the unit starts is /usr/bin/env, and the script is
    // just an argument to it.
    fs::path def = h.write(h.job({"/usr/bin/env", "python3", (h.home / ".zeb-korvane/mcp/mcp_hub.py").string()}));
    platform::Command cmd;
    cmd.program = "/usr/bin/systemd-analyze";
    cmd.args = {"verify", def.string()};
    platform::RunOptions opts;
    opts.deadline = std::chrono::seconds(120);
    auto r = platform::run(cmd, opts);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->success()) << name << "\n" << r->out << r->err << slurp(def);
  }
}

TEST(ServiceManagerUnit, TheUnitReadsBackAsWritten) {
  // The automation report reads units the way the service manager does.
  for (const char* name : kOddNames) {
    OddHome h(name);
    // The shell text mixes double quotes, "$", "%" and a backslash, so the reader has to undo each
    // kind of quoting that render applied to get the same arguments back.
    sm::Job job = h.job({"/bin/sh", "-c", "echo \"$HOME\" 100% \\done", (h.home / "x.sh").string()});
    h.write(job);
    auto units = user_units::read_dir(h.home / ".config/systemd/user");
    ASSERT_EQ(units.size(), 1u) << name;
    // The reader reports a unit under the key names of a property list, so Restart=always comes
    // back as KeepAlive being true.
    EXPECT_EQ(units[0]["ProgramArguments"], fw::Json(job.program)) << name;
    EXPECT_EQ(units[0]["StandardOutPath"], job.log) << name;
    EXPECT_EQ(units[0]["KeepAlive"], true);
  }
}

// The unit run by a real user service manager, where this machine can start
// one: the job runs in the HOME it names and appends to the log it names.
TEST(ServiceManagerUnit, ARealUserManagerRunsTheUnit) {
  const char* systemd = "/lib/systemd/systemd";
  if (::access(systemd, X_OK) != 0 || ::access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "systemd is not installed";
  OddHome h(kOddNames[1]);
  fs::path runtime = h.root / "run";
  fs::create_directories(runtime);
  // The runtime folder belongs to one user alone, as the XDG base directory rules ask of
  // XDG_RUNTIME_DIR.
  fs::permissions(runtime, fs::perms::owner_all);
  platform::Command manager;
  manager.program = systemd;
  manager.args = {"--user"};
  // The manager inherits nothing from the test's environment. HOME leads it to the units under the
  // temporary home, and XDG_RUNTIME_DIR decides where its socket appears.
  manager.env = platform::Environment::only({{"HOME", h.home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"PATH", "/usr/bin:/bin"}});
  platform::SpawnOptions quiet;
  quiet.out = platform::Stdio::Null;
  quiet.err = platform::Stdio::Null;
  auto child = platform::spawn(manager, quiet);
  ASSERT_TRUE(child.ok()) << child.error();
  // An error from try_wait counts as ended too, so the wait below stops early instead of using up
  // its 60 seconds.
  auto ended = [&] {
    auto st = child->try_wait();
    return !st.ok() || st.value().has_value();
  };
  // The socket systemd/private is what systemctl --user connects to. The result is ignored because
  // the next line looks for the socket itself, which tells readiness from an early exit.
  wait_for([&] { return fs::exists(runtime / "systemd/private") || ended(); });
  if (!fs::exists(runtime / "systemd/private")) {
    (void)child->terminate("the user manager did not come up");
    GTEST_SKIP() << "a user service manager cannot run on this machine (systemd --user ended before it listened; it "
                    "needs a delegated control group and a session)";
  }
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied now because a later setenv may change the storage that getenv pointed to.
  // After that, old_runtime serves only to tell whether the variable was set.
  std::string saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("HOME", h.home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // bootstrap, loaded and bootout take no form argument, so the form has to be set before the
  // first of them.
  sm::testing::set_form(sm::Form::Systemd);
  // exec puts sleep in the place of the shell, so the job stays a single process that lives until
  // it is stopped.
  sm::Job job = h.job({"/bin/sh", "-c", "echo started in \"$(pwd)\"; exec sleep 600"});
  fs::path def = h.write(job);
  // The checks from here on are EXPECT, not ASSERT: an early return would skip restoring the
  // environment and terminating the manager.
  EXPECT_TRUE(sm::bootstrap(h.home.string(), job.label, def));
  // The line can only show up if the log path with its "%h" and the working directory "100% sure"
  // both came through the unit unchanged.
  EXPECT_TRUE(wait_for([&] { return slurp(job.log).find("started in " + h.home.string()) != std::string::npos; }))
      << slurp(job.log);
  EXPECT_TRUE(wait_for([&] { return sm::loaded(h.home.string(), job.label); }));
  // Has to run before HOME and XDG_RUNTIME_DIR are restored, while they still lead to the
  // temporary manager.
  EXPECT_TRUE(sm::bootout(h.home.string(), job.label));
  ::setenv("HOME", old_home.c_str(), 1);
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  (void)child->terminate("test over");
}

// Fixture for the Keeper form. Each start of the job adds one line to the pids file, so the size
// of pids() counts the starts and its last entry is the newest process.
class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    home_ = ::mkdtemp(tmpl);
    sm::testing::set_form(sm::Form::Keeper);
    // A job that notes its pid and waits to be stopped.
    std::ofstream(home_ + "/job.sh") << "echo $$ >>" << home_ << "/pids\nexec sleep 600\n";
    job_ = {"com.zebkorvane.keepertest", {"/bin/sh", home_ + "/job.sh"}, home_, "/usr/bin:/bin",
            home_ + "/logs/job.log"};
    def_ = sm::definition_path(sm::Form::Keeper, home_, job_.label);
    fs::create_directories(def_.parent_path());
    // The definition gets the owner's execute bit, unlike the 0600 of the systemd units above.
    ASSERT_TRUE(fw::atomic_write(def_, sm::render(sm::Form::Keeper, job_).value(), 0700).ok());
  }
  void TearDown() override {
    // The order matters: a job killed while its keeper still runs would be started again, and
    // pids() needs the folder that is removed last. The result is ignored because the test may
    // have booted the job out already.
    sm::bootout(home_, job_.label);
    wait_for([&] { return !sm::loaded(home_, job_.label); });
    for (auto& pid : pids()) ::kill(pid, SIGKILL);
    fs::remove_all(home_);
  }
  // The shell notes its own pid and then execs sleep, which keeps that pid, so an entry names the
  // job itself. Before the first start the file is missing and the result is empty.
  std::vector<pid_t> pids() {
    std::vector<pid_t> out;
    std::ifstream f(home_ + "/pids");
    long p;
    while (f >> p) out.push_back(static_cast<pid_t>(p));
    return out;
  }
  std::string home_;
  sm::Job job_;
  fs::path def_;
};

TEST_F(KeeperTest, BootstrapKickstartListBootout) {
  EXPECT_FALSE(sm::loaded(home_, job_.label));
  // A kickstart needs a loaded job; it does not load one.
  EXPECT_FALSE(sm::kickstart(home_, job_.label));
  ASSERT_TRUE(sm::bootstrap(home_, job_.label, def_));
  EXPECT_TRUE(sm::loaded(home_, job_.label));
  EXPECT_FALSE(sm::bootstrap(home_, job_.label, def_)) << "a second keeper must not start";
  // bootstrap may return before the shell has written its pid, and pids()[0] below needs that
  // entry.
  ASSERT_TRUE(wait_for([&] { return pids().size() == 1; }));
  pid_t first = pids()[0];
  EXPECT_TRUE(wait_for([&] {
    return sm::list(home_).find(std::to_string(first) + "\t0\t" + job_.label + "\n") != std::string::npos;
  })) << sm::list(home_);
  // rfind from position 0 can match only at the start, so this tests that the list begins with its
  // header.
  EXPECT_EQ(sm::list(home_).rfind("PID\tStatus\tLabel\n", 0), 0u);

  // A kickstart restarts at once, without the pause between restarts.
  ASSERT_TRUE(sm::kickstart(home_, job_.label));
  // The 8 second limit is the real check: it is shorter than the 10 seconds the other two forms
  // put between restarts.
  ASSERT_TRUE(wait_for([&] { return pids().size() == 2; }, std::chrono::seconds(8)));
  // Signal 0 sends nothing and only asks whether the process exists, so a nonzero result means the
  // old job is gone.
  EXPECT_NE(::kill(first, 0), 0);

  // A job that ends by itself comes back after the pause.
  ::kill(pids()[1], SIGKILL);
  // The default limit leaves room for the pause. Only the return of the job is checked, not the
  // length of the pause.
  ASSERT_TRUE(wait_for([&] { return pids().size() == 3; }));

  ASSERT_TRUE(sm::bootout(home_, job_.label));
  ASSERT_TRUE(wait_for([&] { return !sm::loaded(home_, job_.label); }));
  pid_t last = pids()[2];
  EXPECT_TRUE(wait_for([&] { return ::kill(last, 0) != 0; }));
  EXPECT_EQ(sm::list(home_), "PID\tStatus\tLabel\n");
  // SetUp names this folder only as the parent of the job's log and does not create it there.
  EXPECT_TRUE(fs::exists(home_ + "/logs"));
}
