// The one way the monitor runs an outside program (ssh, aws, openssl, the
// system's memory tools): exactly the environment given, output capped, and a
// deadline after which the child is killed, so no probe can hang a snapshot,
// flood memory or see the user's whole environment.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace monitor {

using EnvList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kProbePath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr size_t kStderrCap = 8192;

struct RunOutput {
  std::string out;  // at most the caller's cap
  std::string err;  // at most kStderrCap
  int32_t code = 0;  // -1 when a signal ended the child; non-zero is still a run
};

struct RunFailure {
  // False: the program could not be started or waited for.
  bool timed_out = false;
};

using RunOutcome = std::variant<RunOutput, RunFailure>;

RunOutcome run_limited(const std::string& program, const std::vector<std::string>& args, const EnvList& env,
                       const std::optional<std::string>& input, unsigned deadline_secs, size_t out_cap);

// A fixed PATH, LANG, AWS_PAGER, HOME and the AWS settings of this process;
// SSH_AUTH_SOCK only when `ssh_agent`. Unacceptable values are left out.
EnvList child_env(bool ssh_agent);

// HOME when it is an absolute, valid UTF-8 path.
std::optional<std::string> home_dir();

// One thread per target, results in target order; a target whose work throws
// gets `fallback`'s result.
template <class T, class F, class G>
auto par_map(const std::vector<T>& targets, F work, G fallback) {
  using R = decltype(work(targets.front()));
  std::vector<std::future<R>> running;
  running.reserve(targets.size());
  for (const auto& t : targets) running.push_back(std::async(std::launch::async, [&work, &t] { return work(t); }));
  std::vector<R> results;
  results.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    try {
      results.push_back(running[i].get());
    } catch (...) {
      results.push_back(fallback(targets[i]));
    }
  }
  return results;
}

}  // namespace monitor
