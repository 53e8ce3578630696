/*
 * Writes the definition of a per-user background job and drives it through launchctl, `systemctl
 * --user` or a shell script generated here. render and definition_path are told the form, while
 * loaded, bootstrap, bootout, kickstart and list ask form() on each call and branch on it. The
 * definition must be on disk before bootstrap, since nothing here writes it. The script from
 * render_keeper and the keeper functions meet only through signals and files that share the label
 * as base name, so both sides must change together.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace service_manager {
namespace {

// Read by render_unit and render_keeper; render_plist spells out its own 10, so a change here has
// to be made there too. RestartSec counts from the end of the job, the keeper script from its
// start.
constexpr int kThrottleSeconds = 10;

// -1 means nothing is forced; otherwise a Form as an integer, which form() returns before any
// detection.
std::atomic<int> g_forced_form{-1};

// True only when the program ran and succeeded. `out` is also filled when it ran and failed, but
// left alone when platform::run reports an error, so callers start from an empty string.
bool run_quiet(const std::string& program, std::vector<std::string> args, std::string* out = nullptr,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(10'000)) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  // systemctl --user finds the user manager through these.
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  cmd.env = platform::Environment::only(std::move(env));
  platform::RunOptions opts;
  opts.deadline = deadline;
  opts.kind = "service-manager";
  auto r = platform::run(cmd, opts);
  if (!r.ok()) return false;
  if (out) *out = r.value().out;
  return r.value().success();
}

bool systemctl(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "--user");
  return run_quiet("/usr/bin/systemctl", std::move(args), out);
}

bool launchctl(std::vector<std::string> args, std::string* out = nullptr) {
  return run_quiet("/bin/launchctl", std::move(args), out);
}

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// A newline at the very end adds no empty line, but empty lines in between stay: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string target(const std::string& label) { return domain() + "/" + label; }

// Single quotes for the shell: ' becomes '\''.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// "%" starts a specifier everywhere in a unit file; "%%" is a plain "%".
std::string unit_percent(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// One quoted word of a command line or an assignment list: backslash
// escapes inside double quotes, "%" doubled, and "$" doubled where the
// command line would expand it as a variable.
std::string unit_quote(std::string_view s, bool command) {
  // As a command word, a"$5% becomes "a\"$$5%%"; in an assignment the dollar sign stays single.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%' || (command && c == '$')) out += c;
    out += c;
  }
  return out + "\"";
}

// Why a value cannot stand in a unit file, if it cannot: systemd reads a
// line at a time, strips white space around a value and wants UTF-8.
std::optional<std::string> unit_refusal(std::string_view what, std::string_view value) {
  if (!text::is_utf8(value)) return std::string(what) + " is not UTF-8 text";
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return std::string(what) + " holds a control character";
  if (!value.empty() && (value.back() == ' ' || value.back() == '\\')) return std::string(what) + " ends in a blank or a backslash";
  return std::nullopt;
}

fs::path keeper_dir(const std::string& home) { return fw::dot_dir(home) / "services"; }
// Label "web" gives web.lock, web.pid and so on; render_keeper builds the same names from `$base`.
fs::path keeper_file(const std::string& home, const std::string& label, const char* ext) {
  return keeper_dir(home) / (label + ext);
}

std::optional<pid_t> read_pid(const fs::path& path) {
  auto text = fw::read_file(path, 64);
  if (!text.ok()) return std::nullopt;
  try {
    long v = std::stol(text.value());
    // kill() would take 0 or a negative number as a group of processes, and 1 is init. Text
    // without a number, such as a file just emptied for rewriting, throws in stol and also gives
    // nullopt.
    if (v > 1) return static_cast<pid_t>(v);
  } catch (...) {
  }
  return std::nullopt;
}

// Signal 0 only probes; EPERM still means the process exists, just under another user.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The keeper holds the lock for as long as it lives; a lock we can take
// ourselves means no keeper.
bool keeper_loaded(const std::string& home, const std::string& label) {
  int fd = ::open(keeper_file(home, label, ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Only EWOULDBLOCK counts as held; any other flock failure reads as not loaded. If the lock was
  // free, this call has just taken it, and closing the descriptor gives it back.
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool keeper_bootstrap(const std::string& home, const std::string& label, const fs::path& definition) {
  // A second start is refused rather than ignored: the old keeper has to be booted out first.
  if (keeper_loaded(home, label)) return false;
  if (!fw::ensure_private_dir(keeper_dir(home)).ok()) return false;
  // Twice detached: the outer shell ends at once, so the keeper is nobody's
  // child here and lives on after the application quits.
  std::string line = "setsid /bin/sh " + sh_quote(definition.string()) + " </dev/null >/dev/null 2>&1 &";
  if (!run_quiet("/bin/sh", {"-c", line})) return false;
  // Loaded once the keeper holds its lock, a few milliseconds as a rule; on a
  // machine busy with other work that took over five seconds, and a keeper
  // still starting must not be reported as one that failed.
  for (int i = 0; i < 400; ++i) {
    // 400 tries with 50 ms between them allow about 20 s; the check after the loop covers the last
    // sleep.
    if (keeper_loaded(home, label)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return keeper_loaded(home, label);
}

// Already stopped counts as success. Otherwise the keeper's TERM trap ends the job and removes the
// pid files. The effect of the signal is not awaited, so the lock can be held a moment longer, and
// a keeper_bootstrap in that moment returns false.
bool keeper_bootout(const std::string& home, const std::string& label) {
  if (!keeper_loaded(home, label)) return true;
  auto pid = read_pid(keeper_file(home, label, ".pid"));
  if (!pid) return false;
  return ::kill(*pid, SIGTERM) == 0;
}

bool keeper_kickstart(const std::string& home, const std::string& label) {
  if (!keeper_loaded(home, label)) return false;
  // The keeper starts the job again without its pause when it finds this.
  if (!fw::atomic_write(keeper_file(home, label, ".kick"), "").ok()) return false;
  // The kick file has to exist before the job is signalled: the keeper looks for it as soon as its
  // wait on the job returns.
  auto child = read_pid(keeper_file(home, label, ".child"));
  if (!child || !alive(*child)) return true;
  // A hung or stopped job must not keep the restart waiting: SIGCONT lets a
  // stopped one see the SIGTERM, and SIGKILL follows after the grace period.
  ::kill(*child, SIGTERM);
  ::kill(*child, SIGCONT);
  // Up to 50 waits of 100 ms, so 5 s of grace. An ended job stops counting as alive once the
  // keeper's `wait` has collected it.
  for (int i = 0; i < 50 && alive(*child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (alive(*child)) ::kill(*child, SIGKILL);
  return true;
}

std::string keeper_list(const std::string& home) {
  std::string out = "PID\tStatus\tLabel\n";
  std::error_code ec;
  std::vector<std::string> labels;
  for (auto& e : fs::directory_iterator(keeper_dir(home), ec)) {
    auto name = e.path().filename().string();
    // Scripts stay after a bootout, so these are only candidates; the lock test below drops those
    // without a keeper.
    if (name.size() > 3 && name.ends_with(".sh")) labels.push_back(name.substr(0, name.size() - 3));
  }
  std::sort(labels.begin(), labels.end());
  for (auto& label : labels) {
    if (!keeper_loaded(home, label)) continue;
    auto child = read_pid(keeper_file(home, label, ".child"));
    // Between two runs the child file still names the ended job, so the pid is shown only while it
    // is alive.
    std::string pid = child && alive(*child) ? std::to_string(*child) : "-";
    // Missing until the job has ended once, hence the 0. The shell writes 128 plus the signal
    // number for a killed job, so SIGTERM shows as 143.
    auto status = fw::read_file(keeper_file(home, label, ".exit"), 32);
    std::string st = status.ok() ? trim(status.value()) : "0";
    out += pid + "\t" + (st.empty() ? "0" : st) + "\t" + label + "\n";
  }
  return out;
}

std::string systemd_list() {
  std::string units;
  std::string out = "PID\tStatus\tLabel\n";
  if (!systemctl({"list-units", "--type=service", "--all", "--plain", "--no-legend"}, &units)) return out;
  for (auto& line : split_lines(units)) {
    auto name = line.substr(0, line.find(' '));
    if (!name.ends_with(".service")) continue;
    std::string props;
    if (!systemctl({"show", "-p", "MainPID", "-p", "ExecMainStatus", name}, &props)) continue;
    std::string pid = "-", status = "0";
    for (auto& p : split_lines(props)) {
      // systemd reports MainPID=0 for a unit without a running main process; the column then stays
      // "-". The offsets 8 and 15 are the lengths of the two prefixes.
      if (p.starts_with("MainPID=") && p != "MainPID=0") pid = p.substr(8);
      if (p.starts_with("ExecMainStatus=")) status = p.substr(15);
    }
    out += pid + "\t" + status + "\t" + name.substr(0, name.size() - 8) + "\n";
  }
  return out;
}

std::string render_plist(const Job& job) {
  auto esc = [](const std::string& s) { return xml_escape(text::lossy_utf8(s)); };
  std::string args;
  for (auto& a : job.program) args += "<string>" + esc(a) + "</string>";
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n<dict>\n";
  out += "  <key>Label</key><string>" + job.label + "</string>\n";
  out += "  <key>ProgramArguments</key>\n";
  out += "  <array>" + args + "</array>\n";
  out += "  <key>EnvironmentVariables</key>\n";
  out += "  <dict><key>HOME</key><string>" + esc(job.home) + "</string><key>PATH</key><string>" + esc(job.path) +
         "</string></dict>\n";
  out += "  <key>WorkingDirectory</key><string>" + esc(job.home) + "</string>\n";
  out += "  <key>RunAtLoad</key><true/>\n";
  out += "  <key>KeepAlive</key><true/>\n";
  out += "  <key>ThrottleInterval</key><integer>10</integer>\n";
  out += "  <key>StandardOutPath</key><string>" + esc(job.log) + "</string>\n";
  out += "  <key>StandardErrorPath</key><string>" + esc(job.log) + "</string>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

fw::Result<std::string> render_unit(const Job& job) {
  const std::pair<const char*, const std::string*> values[] = {
      {"the label", &job.label}, {"the home folder", &job.home}, {"the PATH value", &job.path}, {"the log path", &job.log}};
  for (auto& [what, value] : values)
    if (auto why = unit_refusal(what, *value)) return fw::err("서비스 단위를 쓸 수 없습니다: " + *why + " (" + *value + ")");
  for (auto& a : job.program)
    if (auto why = unit_refusal("a program argument", a)) return fw::err("서비스 단위를 쓸 수 없습니다: " + *why + " (" + a + ")");
  std::string exec;
  for (auto& a : job.program) exec += (exec.empty() ? "" : " ") + unit_quote(a, true);
  // WorkingDirectory= and the output paths take the rest of the line as the
  // path, quotes included: they are written bare.
  std::string log = unit_percent(job.log);
  std::string out;
  out += "[Unit]\nDescription=" + unit_percent(job.label) + "\n\n[Service]\n";
  out += "Environment=" + unit_quote("HOME=" + job.home, false) + " " + unit_quote("PATH=" + job.path, false) + "\n";
  out += "WorkingDirectory=" + unit_percent(job.home) + "\n";
  out += "ExecStart=" + exec + "\n";
  out += "Restart=always\nRestartSec=" + std::to_string(kThrottleSeconds) + "\n";
  out += "StandardOutput=append:" + log + "\nStandardError=append:" + log + "\n\n";
  // `systemctl enable` in bootstrap links the unit under this target, so the job starts again with
  // the user manager.
  out += "[Install]\nWantedBy=default.target\n";
  return out;
}

// The script is one loop: start the job in the background, wait for it, record its status, pause
// if needed. Paths and arguments go in through sh_quote; `$base`, `$child` and `$left` are left
// for the shell to expand.
std::string render_keeper(const Job& job) {
  std::string argv;
  for (auto& a : job.program) argv += " " + sh_quote(a);
  fs::path dir = keeper_dir(job.home);
  std::string out;
  out += "#!/bin/sh\n";
  out += "# Keeps " + job.label + " running: restarts it when it ends, at least " +
         std::to_string(kThrottleSeconds) + " s apart.\n";
  out += "base=" + sh_quote((dir / job.label).string()) + "\n";
  // Descriptor 9 stays open for the life of the script, and with it the lock that keeper_loaded
  // tests. A second keeper for the same label fails on `flock -n` and ends before it can overwrite
  // the pid file.
  out += "exec 9>>\"$base.lock\"\n";
  out += "flock -n 9 || exit 0\n";
  out += "echo $$ >\"$base.pid\"\n";
  out += "child=\n";
  // `child` holds the pid of the job or, during a pause, of the sleep, so the trap ends whichever
  // is running.
  out += "trap '[ -n \"$child\" ] && kill \"$child\" 2>/dev/null; rm -f \"$base.pid\" \"$base.child\"; exit 0' TERM INT HUP\n";
  out += "mkdir -p " + sh_quote(fs::path(job.log).parent_path().string()) + " 2>/dev/null\n";
  out += "while :; do\n";
  out += "  started=$(date +%s)\n";
  out += "  rm -f \"$base.kick\"\n";
  // exec keeps the subshell's pid for the job, so `$!` is the pid that keeper_kickstart signals.
  // `env -i` leaves the job only HOME and PATH. `9>&-` closes the lock descriptor in the job;
  // otherwise a job outliving its keeper would hold the lock and the keeper would still look
  // loaded.
  out += "  (cd " + sh_quote(job.home) + " 2>/dev/null || cd /; exec env -i HOME=" + sh_quote(job.home) +
         " PATH=" + sh_quote(job.path) + argv + ") </dev/null >>" + sh_quote(job.log) + " 2>&1 9>&- &\n";
  out += "  child=$!\n";
  out += "  echo \"$child\" >\"$base.child\"\n";
  // The shell runs a trap only after a foreground command ends but breaks off `wait` at once, so
  // both the job and the pause run in the background.
  out += "  wait \"$child\"\n";
  out += "  echo $? >\"$base.exit\"\n";
  out += "  child=\n";
  out += "  [ -e \"$base.kick\" ] && continue\n";
  // Counted from the start of the run: started at 100 and ended at 103 leaves a pause of 7 s;
  // ended at 115 gives -5 and no pause.
  out += "  left=$((started + " + std::to_string(kThrottleSeconds) + " - $(date +%s)))\n";
  out += "  if [ \"$left\" -gt 0 ]; then sleep \"$left\" & child=$!; wait \"$child\"; child=; fi\n";
  out += "done\n";
  return out;
}

}  // namespace

std::string xml_escape(std::string_view t) { return text::xml_escape(t); }

Form form() {
  int forced = g_forced_form.load();
  if (forced >= 0) return static_cast<Form>(forced);
#ifdef __APPLE__
  return Form::Launchd;
#else
  // Worked out on the first call and kept. An installed systemctl is not enough, as it fails where
  // no user manager runs, so a query has to succeed within 3 s.
  static const Form detected = [] {
    std::string out;
    bool answers = ::access("/usr/bin/systemctl", X_OK) == 0 &&
                   run_quiet("/usr/bin/systemctl", {"--user", "show-environment"}, &out,
                             std::chrono::milliseconds(3'000));
    return answers ? Form::Systemd : Form::Keeper;
  }();
  return detected;
#endif
}

fw::Result<std::string> render(Form f, const Job& job) {
  switch (f) {
    case Form::Launchd: return render_plist(job);
    case Form::Systemd: return render_unit(job);
    case Form::Keeper: return render_keeper(job);
  }
  return std::string();
}

fs::path definition_path(Form f, const std::string& home, const std::string& label) {
  switch (f) {
    case Form::Launchd: return fs::path(home) / "Library" / "LaunchAgents" / (label + ".plist");
    case Form::Systemd: return fs::path(home) / ".config" / "systemd" / "user" / (label + ".service");
    case Form::Keeper: return keeper_file(home, label, ".sh");
  }
  return {};
}

std::string domain() { return "gui/" + std::to_string(::getuid()); }

bool loaded(const std::string& home, const std::string& label) {
  switch (form()) {
    case Form::Launchd: return launchctl({"print", target(label)});
    case Form::Systemd: {
      std::string out;
      // The exit status is ignored and the printed state decides; no output means false.
      // "activating" counts because a unit waiting out RestartSec reports that state.
      systemctl({"show", "-p", "ActiveState", "--value", label + ".service"}, &out);
      out = trim(out);
      return out == "active" || out == "activating" || out == "reloading";
    }
    case Form::Keeper: return keeper_loaded(home, label);
  }
  return false;
}

bool bootstrap(const std::string& home, const std::string& label, const fs::path& definition) {
  switch (form()) {
    case Form::Launchd: return launchctl({"bootstrap", domain(), text::lossy_utf8(definition.string())});
    case Form::Systemd:
      // The reload makes the manager read a unit file just written. `definition` is not passed on:
      // the unit is found by name, so it has to lie where definition_path puts it.
      return systemctl({"daemon-reload"}) && systemctl({"enable", "--now", label + ".service"});
    case Form::Keeper: return keeper_bootstrap(home, label, definition);
  }
  return false;
}

bool bootout(const std::string& home, const std::string& label) {
  switch (form()) {
    case Form::Launchd: return launchctl({"bootout", target(label)});
    case Form::Systemd: return systemctl({"disable", "--now", label + ".service"});
    case Form::Keeper: return keeper_bootout(home, label);
  }
  return false;
}

bool kickstart(const std::string& home, const std::string& label) {
  switch (form()) {
    // -k ends a running instance first; without it a running job would be left as it is.
    case Form::Launchd: return launchctl({"kickstart", "-k", target(label)});
    case Form::Systemd: return systemctl({"restart", label + ".service"});
    case Form::Keeper: return keeper_kickstart(home, label);
  }
  return false;
}

std::string list(const std::string& home) {
  switch (form()) {
    case Form::Launchd: {
      std::string out;
      launchctl({"list"}, &out);
      return out;
    }
    case Form::Systemd: return systemd_list();
    case Form::Keeper: return keeper_list(home);
  }
  return {};
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_form(Form f) { g_forced_form = static_cast<int>(f); }
}  // namespace testing
#endif

}  // namespace service_manager
