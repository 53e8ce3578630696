#include "shell/keep_awake.h"

#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "framework/log.h"
#include "shell/dispatch.h"
#include "shell/origin_guard.h"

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

platform::Command inhibitor_command() {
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
  auto cat = platform::find_program("cat", kSystemPath);
  std::string cat_path = cat ? cat->string() : "/bin/cat";
  if (auto inhibit = platform::find_program("systemd-inhibit", kSystemPath); inhibit && logind_answers(inhibit->string())) {
    // `cat` holds the lock for systemd-inhibit and ends at end of input.
    return command(inhibit->string(),
                   {"--what=idle:sleep", "--who=Zeb Korvane", "--why=AI agents are working", "--mode=block", cat_path},
                   {"DBUS_SYSTEM_BUS_ADDRESS"});
  }
  zlog::warn(kTarget, "keep-awake: no login manager answers; the stand-in child holds no inhibitor lock");
  return command(cat_path, {});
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
  auto child = platform::spawn(inhibitor_command(), opts);
  if (!child) return fw::err(child.error());
  slot = std::move(*child);
  return {};
}

void register_commands() {
  run::register_body("keep_awake_set", [](run::Call& c) -> fw::Result<fw::Json> {
    bool on = c.boolean("on");
    ZK_TRY(terminal::assert_local(*c.webview));
    auto slot = SLOT.lock("keep_awake lock poisoned");
    if (!slot) return fw::err(slot.error());
    if (auto s = apply(**slot, on); !s) return fw::err("keep awake failed: " + s.error());
    return fw::Json();
  });
}

}  // namespace keep_awake
