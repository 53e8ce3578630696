// The one way setup starts a child process (probes, the Node download,
// installer scripts, npm, CLI sign-ins, the terminal window of a sign-in):
// a scrubbed environment with the login PATH, no standard input, a process
// group of its own, a deadline, and only the tail of each output stream.
// Every running child is recorded in setup::LOGIN_PIDS so that a sign-in can
// be cancelled and everything still running is ended at exit.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"
#include "platform/process.h"

namespace setup {

// Bytes kept from the end of each captured stream.
inline constexpr size_t kTailBytes = 16'384;

// The coded error text the web view reads: "<code>|<message>".
std::string err(std::string_view code, std::string_view message);

// $HOME (an empty value is accepted); E_FAILED when it is not set.
fw::Result<std::filesystem::path> home();

// The first <dir>/<name> of the ":"-separated list that is a regular file
// (links followed) with an execute bit set; empty entries are skipped.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_list);

// `name` is on the login PATH as it is now (asked anew on every call).
bool present(std::string_view name);

// A child description: scrubbed environment, login PATH, null standard input,
// leader of its own process group. The caller adds the arguments.
platform::Command setup_command(std::string program);

struct RunOutput {
  std::string text;  // stdout tail, "\n", stderr tail, "\n"
  bool success = false;
  bool timed_out = false;
};

// Runs the child to its end or to `deadline_secs` (whole seconds), recording
// it in LOGIN_PIDS under `key` (default "#<pid>") while it runs. Fails with a
// coded text when the child cannot be started or its state cannot be read.
fw::Result<RunOutput> run_with_deadline(const platform::Command& cmd, int deadline_secs,
                                        std::optional<std::string> key = std::nullopt);

// SIGTERM to the child's group, up to 2 s for it to end, SIGKILL to the
// group (grandchildren too), then reaps the child.
void terminate_tree(platform::Child& child);

// Records `pgid` under `key`. A different group already there under an agent
// name stays recorded under "#<its pid>", so cancel reaches the newer run and
// the exit sweep still ends both.
void register_pid(const std::string& key, pid_t pgid);
// Removes `key` whatever it holds.
void unregister_pid(const std::string& key);
// Removes the entry of `pgid`: under `key` while it still holds that group,
// else under "#<pgid>" where a newer run moved it.
void unregister_own(const std::string& key, pid_t pgid);
// The group recorded under `key`, if any.
std::optional<pid_t> registered(const std::string& key);

// The last `count` non-empty trimmed lines, at most 600 characters.
std::string tail_lines(std::string_view text, size_t count);

// The last four lines of a failed download and a hint about proxies.
std::string download_failure_detail(std::string_view output);

// Git counts as ready when a `git` is on the login PATH (/usr/bin included).
bool git_ready();

}  // namespace setup
