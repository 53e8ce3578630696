#include "shell/keep_awake.h"

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "framework/log.h"
#include "framework/pool.h"
#include "framework/command.h"

namespace keep_awake {

fw::Mutex<std::optional<platform::Child>> SLOT;

namespace {

constexpr const char* kSystemPath = "/usr/bin:/bin";

// A command with exactly PATH in its environment, plus `keep` when set here.
platform::Command command(std::string program, std::vector<std::string> args, std::vector<std::string> keep = {}) {
  platform::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.env = platform::Environment::only({{"PATH", kSystemPath}});
  c.env.keep = std::move(keep);
  return c;
}

std::mutex g_command_mu;
bool probe_logind(const std::string& inhibit);
std::optional<std::vector<std::string>> g_test_command;

// logind answers on the system bus: `systemd-inhibit --list` succeeds. Asked
// once per run: the command that asks holds the slot and runs on the thread
// that delivers calls.
bool logind_answers(const std::string& inhibit) {
  static std::once_flag once;
  static bool answers = false;
  std::call_once(once, [&] { answers = probe_logind(inhibit); });
  return answers;
}

bool probe_logind(const std::string& inhibit) {
  auto cmd = command(inhibit, {"--list", "--no-pager", "--no-legend"}, {"DBUS_SYSTEM_BUS_ADDRESS"});
  platform::RunOptions opts;
  opts.deadline = std::chrono::milliseconds(3000);
  opts.grace = std::chrono::milliseconds(200);
  opts.kind = "systemd-inhibit --list";
  auto r = platform::run(cmd, opts);
  return r && r->success();
}

fw::Result<platform::Command> inhibitor_command() {
  {
    std::lock_guard lk(g_command_mu);
    if (g_test_command && !g_test_command->empty()) {
      return command((*g_test_command)[0], {g_test_command->begin() + 1, g_test_command->end()});
    }
  }
#ifdef ZK_TEST_BUILD
  // End-to-end tests run the real application with a command of their own.
  if (const char* t = std::getenv("ZK_TEST_KEEP_AWAKE_COMMAND"); t && *t) {
    return command(t, {});
  }
#endif
  auto inhibit = platform::find_program("systemd-inhibit", kSystemPath);
  if (!inhibit || !logind_answers(inhibit->string())) {
    // A child holding nothing would report success while the computer
    // still sleeps; the page shows this instead.
    zlog::warn(kTarget, "keep-awake: {}", kNoLoginManager);
    return fw::err(kNoLoginManager);
  }
  auto cat = platform::find_program("cat", kSystemPath);
  std::string cat_path = cat ? cat->string() : "/bin/cat";
  // `cat` holds the lock for systemd-inhibit and ends at end of input.
  return command(inhibit->string(),
                 {"--what=idle:sleep", "--who=Zeb Korvane", "--why=AI agents are working", "--mode=block", cat_path},
                 {"DBUS_SYSTEM_BUS_ADDRESS"});
}

// The parent-death signal is sent when the *thread* that started the child
// ends, not the process: children are started from one thread that lives as
// long as the process, never from a pool thread that may retire.
class Launcher {
 public:
  fw::Result<platform::Child> spawn(const platform::Command& cmd, const platform::SpawnOptions& opts) {
    auto job = std::make_shared<std::packaged_task<fw::Result<platform::Child>()>>(
        [&cmd, &opts] { return platform::spawn(cmd, opts); });
    auto done = job->get_future();
    {
      std::lock_guard lk(mu_);
      if (!started_) {
        fw::spawn_thread("keep-awake-launcher", [this] { serve(); }).detach();
        started_ = true;
      }
      jobs_.push_back(job);
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::shared_ptr<std::packaged_task<fw::Result<platform::Child>()>> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      (*job)();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<std::packaged_task<fw::Result<platform::Child>()>>> jobs_;
  bool started_ = false;
};

// The inhibitor under `setpriv --pdeathsig KILL`, so that it ends with this
// process however the process ends, whether or not it reads its input.
// setpriv starts even when the inhibitor cannot be run, so the program is
// resolved here first and a missing one fails the start as it would unwrapped.
fw::Result<platform::Command> with_parent_death_signal(platform::Command c) {
  auto program = platform::find_program(c.program, kSystemPath);
  if (!program) {
    std::error_code ec;
    bool exists = c.program.find('/') != std::string::npos && std::filesystem::exists(c.program, ec);
    return fw::err(std::strerror(exists ? EACCES : ENOENT));
  }
  c.program = program->string();
  auto setpriv = platform::find_program("setpriv", kSystemPath);
  if (!setpriv) return c;
  std::vector<std::string> args = {"--pdeathsig", "KILL", "--", c.program};
  args.insert(args.end(), c.args.begin(), c.args.end());
  c.program = setpriv->string();
  c.args = std::move(args);
  return c;
}

}  // namespace

void set_command_for_tests(std::optional<std::vector<std::string>> argv) {
  std::lock_guard lk(g_command_mu);
  g_test_command = std::move(argv);
}

fw::Status apply(std::optional<platform::Child>& slot, bool on) {
  if (slot) {
    auto st = slot->try_wait();
    if (st && st->has_value()) slot.reset();
  }
  if (!on) {
    if (slot) {
      std::optional<platform::Child> child = std::move(slot);
      slot.reset();
      (void)child->signal_group(SIGKILL);
      (void)child->wait();
    }
    return {};
  }
  if (slot) return {};
  platform::SpawnOptions opts;
  opts.in = platform::Stdio::Pipe;  // the end of the app closes it
  opts.out = platform::Stdio::Null;
  opts.err = platform::Stdio::Null;
  opts.kind = "keep-awake";
  // Never destroyed: its thread waits for work until the process ends.
  static Launcher& launcher = *new Launcher;
  auto inhibitor = inhibitor_command();
  if (!inhibitor) return fw::err(inhibitor.error());
  auto cmd = with_parent_death_signal(std::move(*inhibitor));
  if (!cmd) return fw::err(cmd.error());
  auto child = launcher.spawn(*cmd, opts);
  if (!child) return fw::err(child.error());
  slot = std::move(*child);
  return {};
}

void register_commands() {
  using namespace run::rows;
  run::define({"keep_awake_set", Sync, {req("on", T::Bool)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    bool on = c.boolean("on");
    auto slot = SLOT.lock("keep_awake lock poisoned");
    if (!slot) return fw::err(slot.error());
    if (auto s = apply(**slot, on); !s) return fw::err("keep awake failed: " + s.error());
    return fw::Json();
  });
}

}  // namespace keep_awake
