// The sign-in check: reading its answer, the 3 s cache, the time limits with
// one retry, and the failures that are never retried.
#include "setup/cli_auth.h"

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

using auth::parse_detect;

// Members without the outer braces, to be joined with the flags by answer(). The null model and
// null profile are deliberate input: both must be absent from the resulting status, not repeated
// as null.
constexpr const char* kAgents4 =
    R"("agents":{"claude":{"installed":true,"authenticated":true,"profile":{"account":"a@b","model":null,"plan":"max"}},)"
    R"("codex":{"installed":true,"authenticated":false},"agy":{"installed":false,"authenticated":false},)"
    R"("gemini":{"installed":true,"authenticated":true,"profile":null}})";

std::string answer(const std::string& flags, const std::string& agents = kAgents4) {
  return "{" + flags + "," + agents + "}";
}

// The output is searched for lines that are a complete answer, and the last such line counts.
// Progress text, broken JSON and objects of another shape are passed over, and when no line
// qualifies the result is the all-false status with its own error.
TEST(DetectAnswer, LinesThatCountAndLinesThatDoNot) {
  const std::string ready = R"("token_present":true,"token_expired":false,"any_agent_ready":true,"ready":true)";
  // token_expired is left out here; a missing one reads as false, while the line still counts as
  // an answer.
  const std::string not_ready = R"("token_present":true,"any_agent_ready":false,"ready":false)";
  // Claude and codex alone are not enough. The next two sets add either agy or gemini, and one of
  // those suffices; the agent left out is then reported as neither installed nor authenticated.
  const std::string two_agents =
      R"("agents":{"claude":{"installed":true,"authenticated":true},"codex":{"installed":false,"authenticated":false}})";
  const std::string agy_only =
      R"("agents":{"claude":{"installed":true,"authenticated":true},"codex":{"installed":false,"authenticated":false},)"
      R"("agy":{"installed":true,"authenticated":true}})";
  const std::string plan_only =
      R"("agents":{"claude":{"installed":true,"authenticated":true,"profile":{"plan":"pro"}},)"
      R"("codex":{"installed":false,"authenticated":false},"gemini":{"installed":false,"authenticated":false}})";
  struct Case {
    const char* name;
    std::string out;
    // Compared as text, so the order of the members and the absence of empty ones are checked as
    // well as the values.
    std::string want;  // dumped status
  };
  const std::string kReadyJson =
      R"({"token_present":true,"token_expired":false,"any_agent_ready":true,"ready":true,)"
      R"("claude":{"installed":true,"authenticated":true,"profile":{"account":"a@b","plan":"max"}},)"
      R"("codex":{"installed":true,"authenticated":false},"agy":{"installed":false,"authenticated":false},)"
      R"("gemini":{"installed":true,"authenticated":true}})";
  const std::string kUnparseable =
      R"({"token_present":false,"token_expired":false,"any_agent_ready":false,"ready":false,)"
      R"("claude":{"installed":false,"authenticated":false},"codex":{"installed":false,"authenticated":false},)"
      R"("agy":{"installed":false,"authenticated":false},"gemini":{"installed":false,"authenticated":false},)"
      R"("error":"detector output unparseable"})";
  // A line may end in a carriage return or lack its newline, but text after the closing brace
  // disqualifies it. A repeated member does too, even though many JSON parsers would quietly keep
  // one of the two values.
  const Case cases[] = {
      {"progress then the answer", "checking claude...\nchecking codex...\n" + answer(ready) + "\n", kReadyJson},
      {"the later of two answers wins", answer(not_ready) + "\n" + answer(ready) + "\r\n", kReadyJson},
      {"a later non-answer is passed over", answer(ready) + "\n{\"other\":1}\n{broken\ndone\n\n", kReadyJson},
      {"only claude and codex", answer(ready, two_agents) + "\n", kUnparseable},
      {"text after the brace", answer(ready) + " trailing\n", kUnparseable},
      {"a member of the wrong type", R"({"token_present":"yes","any_agent_ready":true,"ready":true,)" +
                                         std::string(kAgents4) + "}\n",
       kUnparseable},
      {"a repeated member", "{" + ready + R"(,"ready":false,)" + kAgents4 + "}\n", kUnparseable},
      {"nothing at all", "", kUnparseable},
      {"agy without gemini, token_expired missing", answer(not_ready, agy_only),
       R"({"token_present":true,"token_expired":false,"any_agent_ready":false,"ready":false,)"
       R"("claude":{"installed":true,"authenticated":true},"codex":{"installed":false,"authenticated":false},)"
       R"("agy":{"installed":true,"authenticated":true},"gemini":{"installed":false,"authenticated":false}})"},
      {"a profile with only a plan, and the check's own error",
       "{" + not_ready + R"(,"error":"keychain locked",)" + plan_only + "}",
       R"({"token_present":true,"token_expired":false,"any_agent_ready":false,"ready":false,)"
       R"("claude":{"installed":true,"authenticated":true,"profile":{"plan":"pro"}},)"
       R"("codex":{"installed":false,"authenticated":false},"agy":{"installed":false,"authenticated":false},)"
       R"("gemini":{"installed":false,"authenticated":false},"error":"keychain locked"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::to_json(parse_detect(c.out)).dump(), c.want) << c.name;
}

// Runs the check against a fake daemon that is steered by files in the plan folder. The cached
// result and the log recorder outlive a single test, so both are reset around each one.
class Detect : public DaemonHome {
 protected:
  void SetUp() override {
    DaemonHome::SetUp();
    Recorder::get().install_logger();
    Recorder::get().clear();
    // Without this, a test starting within three seconds of the previous one would be handed that
    // test's result and never run its own check.
    auth::forget_cached_result();
  }
  void TearDown() override {
    // The log sink and the cache are released before the base class takes its home folder down.
    zlog::set_test_sink(nullptr);
    auth::forget_cached_result();
    DaemonHome::TearDown();
  }
  // The returned function reads missing_ each time it is called, so a test can make the daemon
  // appear between two calls. It also counts its calls, which shows the number of attempts even
  // when no process got started. It captures this, so it must not outlive the fixture.
  auth::Locator locate() {
    return [this]() -> fw::Result<fs::path> {
      ++located_;
      if (missing_) return fw::err("daemon not bundled at " + daemon_exe().string());
      return daemon_exe();
    };
  }
  // Counts starts that the fake itself recorded; an attempt that ended before the fake could write
  // its line is not included.
  size_t runs() const { return line_count(plan_ / "auth-runs"); }
  bool missing_ = false;
  int located_ = 0;
  // The first attempt gets 400 ms and the retry 600 ms, so a check that hangs costs a test about
  // one second.
  auth::DetectLimits quick_{std::chrono::milliseconds(400), std::chrono::milliseconds(600)};
};

TEST_F(Detect, TwoCallsWithinThreeSecondsRunTheCheckOnce) {
  install_daemon();
  write_file(plan_ / "auth-check.out",
             answer(R"("token_present":true,"any_agent_ready":true,"ready":true)") + "\n");
  // The default limits are used here, since a short one could end the check on a slow machine and
  // put a timeout in the cache instead of an answer.
  auto a = auth::detect(locate(), auth::DetectLimits{});
  auto b = auth::detect(locate(), auth::DetectLimits{});
  EXPECT_TRUE(a.ready);
  EXPECT_EQ(auth::to_json(a), auth::to_json(b));
  EXPECT_EQ(runs(), 1u);
  EXPECT_TRUE(Recorder::get().has_log("auth detect: reusing result from "));
}

TEST_F(Detect, AFailureIsKeptLikeAnyOtherResult) {
  missing_ = true;
  EXPECT_EQ(auth::detect(locate(), quick_).error, "sidecar-not-bundled");
  install_daemon();
  missing_ = false;
  // The daemon is there by now, but the failure is still within its three seconds, so it is
  // returned again and the check is not started at all.
  EXPECT_EQ(auth::detect(locate(), quick_).error, "sidecar-not-bundled");
  EXPECT_EQ(runs(), 0u);
}

TEST_F(Detect, NoExecutableFailsAtOnceWithoutARetry) {
  missing_ = true;
  auto s = auth::detect_uncached(locate(), quick_);
  EXPECT_EQ(s.error, "sidecar-not-bundled");
  EXPECT_FALSE(s.ready);
  // One look-up means one attempt: time would not make a missing executable appear, so only a
  // timeout earns a retry.
  EXPECT_EQ(located_, 1);
  EXPECT_TRUE(Recorder::get().has_log("auth detector unavailable — daemon not bundled: daemon not bundled at "));
}

TEST_F(Detect, ACheckThatCannotStart) {
  // The file exists and the locator succeeds, but without an execute bit it cannot be started.
  // This separates a failed start from a missing daemon, which has a different error.
  auto exe = install_daemon();
  ::chmod(exe.c_str(), 0644);
  EXPECT_EQ(auth::detect_uncached(locate(), quick_).error, "detector-spawn-failed");
  EXPECT_TRUE(Recorder::get().has_log("sidecar auth-check failed to run: "));
}

TEST_F(Detect, AHangingCheckTimesOutAfterTheRetryAndLeavesNoProcess) {
  install_daemon();
  write_file(plan_ / "auth-check.hang", "");
  const auto t0 = std::chrono::steady_clock::now();
  auto s = auth::detect_uncached(locate(), quick_);
  // Both limits must have been used up in full: 400 ms + 600 ms = 1 s at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, quick_.first + quick_.retry);
  EXPECT_EQ(s.error, "detector-timeout");
  // Two attempts, each with its own executable look-up. The fake notes its
  // start only once it runs, which a busy machine may not get to before the
  // short limit ends the attempt, so its count is an upper bound here.
  EXPECT_EQ(located_, 2);
  EXPECT_LE(runs(), 2u);
  // Each abandoned check went with its process group before the next step.
  EXPECT_TRUE(processes_with(daemon_exe().string()).empty());
  // The recorded pids are checked one by one as well, in addition to the search by executable path
  // above.
  for (pid_t p : pids_in(plan_ / "auth-runs")) EXPECT_FALSE(running(p)) << p;
  // The limit is logged in whole seconds, so 600 ms appears as 0s.
  EXPECT_TRUE(Recorder::get().has_log("sidecar auth-check exceeded 0s on retry; gating daemon launch"));
}

TEST_F(Detect, ARetryThatAnswers) {
  install_daemon();
  write_file(plan_ / "auth-check.hang-once", "");
  write_file(plan_ / "auth-check.out", answer(R"("token_present":true,"any_agent_ready":true,"ready":true)") + "\n");
  // The fake hangs on its first start only, so the first attempt must live
  // long enough for it to start even on a busy machine; the retry gets all
  // the time such a machine may need to start it again and hear its answer.
  auto s = auth::detect_uncached(locate(), auth::DetectLimits{std::chrono::seconds(5), std::chrono::seconds(60)});
  EXPECT_TRUE(s.ready);
  // The timeout of the first attempt must leave no trace in the result; only the log tells that a
  // retry was needed.
  EXPECT_FALSE(s.error);
  EXPECT_EQ(runs(), 2u);
  EXPECT_TRUE(Recorder::get().has_log("sidecar auth-check succeeded on retry"));
}

}  // namespace
}  // namespace daemon_test
