// Child processes for the whole back end (Linux).
//
// Two forms:
//  - `run`: a one-shot child (probe, tool, maintenance run) with a deadline.
//    Its output is drained on reader threads while it runs, each stream up to
//    a byte cap; on time-out its process group gets SIGTERM, a grace period,
//    then SIGKILL, with a warn line for each signal sent.
//  - `spawn`: a long-lived child (daemon, keep-awake, sign-in, hub) handed
//    back to the caller with its pid and pipes; no deadline applies.
//
// Every child leads its own process group (or its own session), so a kill
// reaches everything it started that stayed in the group. Every descriptor
// created here is close-on-exec, so one child never inherits another's pipes.
//
// Children are reaped with waitpid on their own pid; the process must not set
// SIGCHLD to SIG_IGN or reap with waitpid(-1).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/fd.h"
#include "framework/result.h"

namespace platform {

// The child's environment: start from this process's environment (inherit)
// or from nothing, then drop `remove` and whatever `remove_if` names, then
// apply `set`. With inherit = false, the names in `keep` are copied from this
// process's environment when they are set there.
struct Environment {
  bool inherit = true;
  std::vector<std::string> keep;
  std::vector<std::string> remove;
  std::function<bool(std::string_view name)> remove_if;
  std::map<std::string, std::string> set;
  // After all of the above, make the child's locale a UTF-8 one
  // (ensure_utf8_locale): for children that read or type text beyond ASCII.
  bool utf8_locale = false;

  // Exactly these variables and nothing else.
  static Environment only(std::map<std::string, std::string> vars);
  // This process's environment with `overrides` applied.
  static Environment inherited(std::map<std::string, std::string> overrides = {});
};

struct Command {
  // An absolute path, a path with a "/" (relative to `cwd`), or a bare name
  // looked up on `search_path`.
  std::string program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is `program` as given
  Environment env;
  // The PATH a bare program name is looked up on; default: the child's PATH,
  // else "/usr/local/bin:/usr/bin:/bin".
  std::optional<std::string> search_path;
  std::filesystem::path cwd;  // empty: this process's working folder
  // setsid instead of setpgid: the child also loses the controlling terminal,
  // so an interactive shell cannot stop itself on terminal job control.
  bool new_session = false;
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code && *code == 0; }
  // "exit code 3", "signal 9".
  std::string describe() const;
};

// ---------------------------------------------------------------- one-shot

struct OutputSpec {
  bool capture = true;              // false: the stream goes to the null device
  size_t cap = 1 << 20;             // bytes kept; the rest is read and dropped
  bool keep_tail = false;           // keep the last `cap` bytes instead of the first
};

struct RunOptions {
  std::optional<std::string> stdin_bytes;  // nullopt: the null device
  OutputSpec out;
  OutputSpec err;
  // Every kind of one-shot child picks its own deadline; this default only
  // guards callers that forgot.
  std::chrono::milliseconds deadline{60'000};
  std::chrono::milliseconds grace{2'000};  // between SIGTERM and SIGKILL
  std::string kind;                        // names the child in log lines; default: the program
};

struct RunResult {
  ExitStatus status;
  // The child had not ended at the deadline and was killed.
  bool timed_out = false;
  std::string out;
  std::string err;
  // More output arrived than the cap allowed, or the stream was cut off
  // because something kept it open past the deadline.
  bool out_truncated = false;
  bool err_truncated = false;
  // Non-empty when the child's status could not be collected (it was killed).
  std::string wait_error;

  bool success() const { return !timed_out && wait_error.empty() && status.success(); }
};

// Runs the command to its end (or its deadline). Fails only when the child
// cannot be started; the error is the system's description ("No such file or
// directory") or names the bad argument.
fw::Result<RunResult> run(const Command& cmd, const RunOptions& opts);

// ---------------------------------------------------------------- long-lived

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  std::string kind;  // names the child in log lines; default: the program
};

// A started child. Waiting and signalling may happen from different threads:
// the group is never signalled after the child has been reaped, so a reused
// pid is never hit. Destroying the handle closes the pipes but leaves the
// child running; it is reaped in the background when it ends.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;
  // The parent's ends of the pipes asked for (invalid otherwise); move them
  // out to hand them to readers.
  fw::Fd& in();
  fw::Fd& out();
  fw::Fd& err();

  // The status once the child has ended, without blocking.
  fw::Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child ends.
  fw::Result<ExitStatus> wait();
  // Blocks up to `timeout`; nothing when the child is still running.
  fw::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Sends `sig` to the child's process group; does nothing once reaped.
  fw::Status signal_group(int sig);
  // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL;
  // reaps the child and logs each signal sent with `why`.
  fw::Result<ExitStatus> terminate(std::string_view why,
                                   std::chrono::milliseconds grace = std::chrono::milliseconds(2'000));

  struct State;

 private:
  friend fw::Result<Child> spawn(const Command&, const SpawnOptions&);
  Child() = default;
  void abandon();
  std::shared_ptr<State> state_;
  fw::Fd in_, out_, err_;
};

fw::Result<Child> spawn(const Command& cmd, const SpawnOptions& opts = {});

// Looks a bare program name up on a ":"-separated PATH (empty entries are
// skipped: they would mean the working folder); a name with a "/" is returned
// as it is when it names an executable file.
std::optional<std::filesystem::path> find_program(std::string_view program, std::string_view path);

}  // namespace platform
