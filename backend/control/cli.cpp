#include "control/cli.h"

#include <atomic>
#include <cstdlib>

#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"

namespace control {
namespace {

// Registering and querying answer within a second or two offline; the
// runner's one-shot deadline only ends a CLI that waits for something that
// never comes (a prompt, a lock held by another process).
long long initial_deadline_ms() {
#ifdef ZK_TEST_BUILD
  if (const char* v = std::getenv("ZK_TEST_MCP_CLI_DEADLINE_MS"); v && *v) return std::atoll(v);
#endif
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::RunOptions{}.deadline).count();
}

std::atomic<long long>& deadline_ms() {
  static std::atomic<long long> ms{initial_deadline_ms()};
  return ms;
}

}  // namespace

CliOutput cli(const std::string& program, const std::vector<std::string>& args) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {false, "HOME 없음"};
  std::string path = env_path::user_path();
  platform::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.env = platform::Environment::only({{"HOME", home}, {"PATH", path}});
  cmd.search_path = path;
  cmd.cwd = home;
  platform::RunOptions opts;
  opts.deadline = std::chrono::milliseconds(deadline_ms().load());
  opts.kind = program + " (MCP registration)";
  auto r = platform::run(cmd, opts);
  if (!r) return {false, r.error()};
  CliOutput out{r->success(), text::lossy_utf8(r->out) + text::lossy_utf8(r->err)};
  if (r->timed_out) {
    // Without this the caller would show an empty failure.
    if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
    long long secs = (opts.deadline.count() + 999) / 1000;
    out.text += program + ": " + std::to_string(secs) + "초 안에 끝나지 않아 중단했습니다";
  }
  return out;
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_cli_deadline(std::chrono::milliseconds d) { deadline_ms() = d.count(); }
}  // namespace testing
#endif

}  // namespace control
