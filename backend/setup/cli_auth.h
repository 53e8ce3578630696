// Whether the daemon may start and whether the person needs onboarding: the
// daemon's "auth-check" mode reports the daemon token's state and which agent
// CLIs are installed and signed in. The check runs with a time limit and one
// retry, its answer is kept for 3 s, and the detection never fails: a check
// that cannot run or answer yields a status carrying a failure code.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"

namespace auth {

struct Profile {
  std::optional<std::string> account, model, plan;
};

struct AgentAuth {
  bool installed = false;
  bool authenticated = false;
  std::optional<Profile> profile;
};

struct CliAuthStatus {
  bool token_present = false;
  bool token_expired = false;
  bool any_agent_ready = false;
  bool ready = false;  // the daemon may be launched
  AgentAuth claude, codex, agy, gemini;
  std::optional<std::string> error;

  // Everything false, no profiles, `error` = code.
  static CliAuthStatus failed(std::string code);
};

// Failure codes of the detection itself.
inline constexpr const char* kNotBundled = "sidecar-not-bundled";
inline constexpr const char* kSpawnFailed = "detector-spawn-failed";
inline constexpr const char* kTimeout = "detector-timeout";
inline constexpr const char* kUnparseable = "detector output unparseable";

// Members in the order the front end reads them; empty optionals left out.
fw::Json to_json(const CliAuthStatus& s);

// The status from the check's standard output: the last line that is one
// complete answer object naming `agy` or `gemini`; failed("detector output
// unparseable") when there is none.
CliAuthStatus parse_detect(std::string_view text);

using Locator = std::function<fw::Result<std::filesystem::path>()>;

struct DetectLimits {
  std::chrono::milliseconds first{12'000};
  std::chrono::milliseconds retry{20'000};
};
// The limits in force (test builds may shorten them with
// ZK_TEST_AUTH_CHECK_MS="first,retry").
DetectLimits limits();

// One detection without the cache. A check still running at its limit is
// stopped with its process group and reaped before the retry starts.
CliAuthStatus detect_uncached(const Locator& locate, const DetectLimits& lim);
CliAuthStatus detect_uncached(fw::App& app);

// The detection behind the process-wide guard: one check at a time, and a
// result (failures included) younger than 3 s is handed out again.
CliAuthStatus detect(const Locator& locate, const DetectLimits& lim);
CliAuthStatus detect(fw::App& app);

// Forgets the kept result (tests: the next detection runs the check).
void forget_cached_result();

// Registers check_cli_auth (and, in test builds, the cache reset).
void register_commands();

}  // namespace auth
