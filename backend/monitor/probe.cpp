/*
 * Runs external programs under a deadline and output limits, and builds the small environment they
 * get. child_env picks the variables and run_limited passes on exactly the list it is given, so
 * nothing else of the daemon's own environment reaches the child.
 */
#include "monitor/probe.h"

#include <cstdlib>
#include <map>

#include "framework/text.h"
#include "platform/process.h"

namespace monitor {

namespace {

// Refuses unset, empty, overlong or non-UTF-8 values and those with control characters:
// "eu-west-1" passes, the same text with a trailing newline (10) does not.
bool acceptable(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  if (v.empty() || v.size() > 1024 || !text::is_utf8(v)) return false;
  for (char32_t c : text::decode_lossy(v))
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  return true;
}

}  // namespace

// RunFailure holds true for a timeout and false for other failures. A program that ran and exited
// with an error code is still a RunOutput, so callers must look at the code.
RunOutcome run_limited(const std::string& program, const std::vector<std::string>& args, const EnvList& env,
                       const std::optional<std::string>& input, unsigned deadline_secs, size_t out_cap) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = args;
  std::map<std::string, std::string> vars(env.begin(), env.end());
  cmd.env = platform::Environment::only(std::move(vars));
  platform::RunOptions opts;
  opts.stdin_bytes = input;
  opts.out.cap = out_cap;
  opts.err.cap = kStderrCap;
  opts.deadline = std::chrono::seconds(deadline_secs);
  // Past its deadline a probe is killed outright; nothing it says then is used.
  opts.grace = std::chrono::milliseconds(0);
  auto ran = platform::run(cmd, opts);
  if (!ran.ok()) return RunFailure{false};
  if (ran->timed_out) return RunFailure{true};
  if (!ran->wait_error.empty()) return RunFailure{false};
  // The code stays -1 when the process ended without an exit code.
  RunOutput got{std::move(ran->out), std::move(ran->err), -1};
  if (ran->status.code) got.code = *ran->status.code;
  return got;
}

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/' || !text::is_utf8(home)) return std::nullopt;
  return std::string(home);
}

EnvList child_env(bool ssh_agent) {
  EnvList env{{"PATH", kProbePath}, {"LANG", "en_US.UTF-8"}, {"AWS_PAGER", ""}};
  if (auto home = home_dir()) env.emplace_back("HOME", *home);
  for (const char* name : {"AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_CONFIG_FILE",
                           "AWS_SHARED_CREDENTIALS_FILE"}) {
    const char* value = std::getenv(name);
    // A refused value is left out altogether, so the child sees the variable as unset.
    if (acceptable(value)) env.emplace_back(name, value);
  }
  if (ssh_agent) {
    const char* sock = std::getenv("SSH_AUTH_SOCK");
    if (acceptable(sock)) env.emplace_back("SSH_AUTH_SOCK", sock);
  }
  return env;
}

}  // namespace monitor
