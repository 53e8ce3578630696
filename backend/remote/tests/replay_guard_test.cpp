// The replay guard across restarts: the seen-nonce log as each kind of file
// leaves it, a wall clock that goes back between runs or within one, and a
// harness killed with SIGKILL while it accepts envelopes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "framework/fs.h"
#include "remote/seen_nonces.h"
#include "remote/tests/phone.h"
#include "remote/tests/remote_fixture.h"
#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using remote::SeenNonces;
using remote_test::Json;
using remote_test::Phone;
using zk_test::IpcClient;

constexpr int64_t kNow = 1'800'000'000'000;  // a fixed clock for the log tests

remote::Nonce nonce(uint8_t fill) {
  remote::Nonce n;
  n.fill(fill);
  return n;
}

std::string record(uint8_t fill, int64_t ts) {
  return R"({"n":")" + remote::encode_base64(nonce(fill).data(), 24) + R"(","ts":)" + std::to_string(ts) + "}\n";
}

std::string read_text(const fs::path& p) { return fs::exists(p) ? zk_test::slurp(p) : std::string(); }

void write_text(const fs::path& p, const std::string& text) { ASSERT_TRUE(fw::atomic_write(p, text)); }

// Which of the nonces 1 to 9 the guard knows.
std::set<int> known(const SeenNonces& s) {
  std::set<int> out;
  for (uint8_t i = 1; i <= 9; ++i)
    if (s.contains(nonce(i))) out.insert(i);
  return out;
}

// Every line of the log is a whole JSON object and the last ends with a
// line feed: nothing torn or unreadable is left for later records to follow.
::testing::AssertionResult whole_log(const fs::path& p) {
  const std::string text = read_text(p);
  if (!text.empty() && text.back() != '\n') return ::testing::AssertionFailure() << "torn end: " << text;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    Json line = Json::parse(text.substr(at, end - at), nullptr, false);
    if (!line.is_object()) return ::testing::AssertionFailure() << "bad line: " << text.substr(at, end - at);
  }
  return ::testing::AssertionSuccess();
}

class SeenLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    dir_ = home_.dir() / "remote";
    fs::create_directories(dir_);
  }
  fs::path log() const { return dir_ / remote::kSeenLogFile; }
  fs::path old_file() const { return dir_ / remote::kOldSeenFile; }
  zk_test::TempHome home_;
  fs::path dir_;
};

// What a load makes of each file it may find, and that the next record
// appended after it is read back whole by the load after that.
TEST_F(SeenLog, EachFileAsALoadFindsIt) {
  const std::string torn = record(3, kNow).substr(0, 30);
  const std::string old_list =
      Json{{"nonces", Json::array({{{"n", remote::encode_base64(nonce(1).data(), 24)}, {"ts", kNow + 60'000}}})}}
          .dump();
  constexpr int64_t kWindowEnd = kNow + remote::kFreshnessMs;
  struct Row {
    std::string what;
    std::optional<std::string> log, old;
    bool fresh;  // the identity was made by this load
    std::set<int> want;
    std::optional<int64_t> refused_up_to;  // every time up to this is refused
  };
  const Row rows[] = {
      {"whole records", record(1, kNow) + record(2, kNow - 5'000), std::nullopt, false, {1, 2}, std::nullopt},
      {"a torn last record", record(1, kNow) + record(2, kNow) + torn, std::nullopt, false, {1, 2}, std::nullopt},
      {"a last record cut before its brace", record(1, kNow) + record(2, kNow).substr(0, record(2, kNow).size() - 2),
       std::nullopt, false, {1}, std::nullopt},
      {"records written by a JSON writer", R"({ "ts": )" + std::to_string(kNow) + R"(, "n": ")" +
           remote::encode_base64(nonce(1).data(), 24) + "\" }\n",
       std::nullopt, false, {1}, std::nullopt},
      // A lost record may be dated anywhere in the window: it is refused
      // whole, and the records inside it are refused with it.
      {"an unreadable line between records", record(1, kNow) + "{\"n\": garbage\n" + record(2, kNow),
       std::nullopt, false, {}, kWindowEnd},
      {"a span with its ends swapped", R"({"span":[5,4]})" "\n" + record(1, kNow), std::nullopt, false, {},
       kWindowEnd},
      {"an empty log", std::string(), std::nullopt, false, {}, std::nullopt},
      {"only the list an earlier version wrote", std::nullopt, old_list, false, {1}, kNow - 1},
      {"both files", record(2, kNow), old_list, false, {1, 2}, std::nullopt},
      {"an earlier version's list that does not parse", std::nullopt, std::string("not json"), false, {},
       kWindowEnd},
      {"no log beside an identity made earlier", std::nullopt, std::nullopt, false, {}, kNow - 1},
      {"no log in a new folder", std::nullopt, std::nullopt, true, {}, std::nullopt},
  };
  // Dated past every refusal above, so that it is kept by every load.
  constexpr int64_t kLater = kWindowEnd + 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(log());
    fs::remove(old_file());
    if (row.log) write_text(log(), *row.log);
    if (row.old) write_text(old_file(), *row.old);

    SeenNonces s = SeenNonces::load(dir_, kNow, row.fresh);
    EXPECT_EQ(known(s), row.want);
    if (row.refused_up_to) {
      EXPECT_TRUE(s.forgotten(*row.refused_up_to));
      EXPECT_FALSE(s.forgotten(*row.refused_up_to + 1));
    } else {
      EXPECT_FALSE(s.forgotten(kNow - 1)) << "nothing is refused for its time";
    }
    EXPECT_FALSE(fs::exists(old_file())) << "the earlier list is folded into the log";

    ASSERT_TRUE(s.persist(nonce(9), kLater));
    s.remember(nonce(9), kLater);
    EXPECT_TRUE(whole_log(log()));
    std::set<int> after = row.want;
    after.insert(9);
    SeenNonces next = SeenNonces::load(dir_, kNow, false);
    EXPECT_EQ(known(next), after) << read_text(log());
    if (row.refused_up_to && *row.refused_up_to > kNow) {
      EXPECT_TRUE(next.forgotten(*row.refused_up_to)) << "the refusal is on disk too";
    }
    EXPECT_EQ(read_text(log()).find("garbage"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A load forgets the records dated before its window, each time stamp into
// a span that stays refused on disk, and writes the log again when most of
// it was forgotten: what is left is what can still matter.
TEST_F(SeenLog, ALoadForgetsWhatCanNoLongerBeAccepted) {
  constexpr int64_t kW = remote::kFreshnessMs;
  std::string text;
  // Two sessions an hour apart, long past, and three records in the window.
  for (int i = 0; i < 200; ++i) text += record(static_cast<uint8_t>(10 + i), kNow - 7'200'000 + i * 1'000);
  for (int i = 0; i < 200; ++i) text += record(static_cast<uint8_t>(10 + i), kNow - 3'600'000 + i * 1'000);
  text += record(1, kNow - kW) + record(2, kNow) + record(3, kNow + kW + 50'000);
  write_text(log(), text);

  SeenNonces s = SeenNonces::load(dir_, kNow, false);
  EXPECT_EQ(known(s), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(s.spans(), (std::vector<remote::Span>{{kNow - 7'200'000, kNow - 7'200'000 + 199'000},
                                                   {kNow - 3'600'000, kNow - 3'600'000 + 199'000}}));
  const std::string rewritten = read_text(log());
  EXPECT_LT(rewritten.size(), 5 * record(1, kNow).size()) << rewritten;
  SeenNonces next = SeenNonces::load(dir_, kNow - 7'200'000, false);
  for (int64_t ts : {kNow - 7'200'000, kNow - 7'100'000, kNow - 3'500'000})
    EXPECT_TRUE(next.forgotten(ts)) << "refused when the clock is set back to " << ts;
  for (int64_t ts : {kNow - 7'200'001, kNow - 5'000'000, kNow - 3'600'000 - 1})
    EXPECT_FALSE(next.forgotten(ts)) << "never accepted, so never refused: " << ts;
  EXPECT_EQ(known(next), (std::set<int>{1, 2, 3}));

  // Mostly records in the window: nothing to win by a rewrite.
  write_text(log(), record(1, kNow - kW - 1) + record(2, kNow) + record(3, kNow));
  SeenNonces::load(dir_, kNow, false);
  EXPECT_EQ(read_text(log()), record(1, kNow - kW - 1) + record(2, kNow) + record(3, kNow));
}

// A log larger than the read cap is read from its end; whatever its head
// held that the window of this start could accept is refused, on disk too.
TEST_F(SeenLog, ALogPastTheReadCapRefusesWhatItDidNotRead) {
  constexpr size_t kCap = 4096;
  std::string padding;
  while (padding.size() < 2 * kCap) padding += record(0x77, kNow - 3'600'000);
  for (bool ahead_first : {true, false}) {
    SCOPED_TRACE(ahead_first ? "the envelopes dated ahead at the head" : "at the end");
    const std::string ahead = record(1, kNow + 100'000) + record(2, kNow + 119'000);
    write_text(log(), ahead_first ? ahead + padding : padding + ahead);
    SeenNonces s = SeenNonces::load(dir_, kNow, false, kCap);
    EXPECT_TRUE(s.forgotten(kNow + 100'000) || s.contains(nonce(1)));
    EXPECT_TRUE(s.forgotten(kNow + 119'000) || s.contains(nonce(2)));
    EXPECT_TRUE(s.forgotten(kNow - 1'000));
    EXPECT_LE(fs::file_size(log()), kCap) << "written again with only what matters";
    SeenNonces next = SeenNonces::load(dir_, kNow + 60'000, false);
    EXPECT_TRUE(next.forgotten(kNow + 100'000) || next.contains(nonce(1)));
    EXPECT_TRUE(next.forgotten(kNow + 119'000) || next.contains(nonce(2)));
    EXPECT_FALSE(next.forgotten(kNow + remote::kFreshnessMs + 1));
  }
}

// Spans are of time stamps, not of the clock that forgot them: a run an
// hour fast forgets its own envelopes' times, and a run on the right clock
// accepts envelopes dated now.
TEST_F(SeenLog, SpansFollowTimeStampsNotTheClock) {
  constexpr int64_t kFast = kNow + 3'600'000;
  {
    SeenNonces fast = SeenNonces::load(dir_, kFast, true);
    for (uint8_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(fast.persist(nonce(i), kFast + i * 1'000));
      fast.remember(nonce(i), kFast + i * 1'000);
    }
    fast.forget_stale(kFast + 600'000);
    EXPECT_EQ(known(fast), std::set<int>());
    EXPECT_EQ(fast.spans(), (std::vector<remote::Span>{{kFast + 1'000, kFast + 3'000}}));
  }
  // Loaded with the fast clock: the log is written again with the span.
  SeenNonces::load(dir_, kFast + 600'000, false);
  EXPECT_NE(read_text(log()).find(R"({"span":[)"), std::string::npos) << read_text(log());
  SeenNonces right = SeenNonces::load(dir_, kNow, false);
  for (int64_t ts : {kNow, kNow + 100'000, kNow + 119'000}) EXPECT_FALSE(right.forgotten(ts)) << ts;
  for (int64_t ts : {kFast + 1'000, kFast + 2'000, kFast + 3'000}) EXPECT_TRUE(right.forgotten(ts)) << ts;
}

// Spans stay few: close time stamps join, and past the limit the oldest
// spans join into one.
TEST_F(SeenLog, SpansStayFew) {
  SeenNonces s = SeenNonces::load(dir_, kNow, true);
  // 200 pauses of ten minutes, three envelopes a second apart after each.
  uint32_t serial = 0;
  for (int pause = 0; pause < 200; ++pause)
    for (int i = 0; i < 3; ++i) {
      remote::Nonce n{};
      ++serial;
      std::memcpy(n.data(), &serial, sizeof serial);
      s.remember(n, kNow + pause * 600'000 + i * 1'000);
    }
  s.forget_stale(kNow + 200 * 600'000 + remote::kFreshnessMs);
  ASSERT_LE(s.spans().size(), 64u);
  EXPECT_EQ(s.spans().front().lo, kNow);
  EXPECT_EQ(s.spans().back(), (remote::Span{kNow + 199 * 600'000, kNow + 199 * 600'000 + 2'000}));
  for (int pause = 0; pause < 200; ++pause)
    EXPECT_TRUE(s.forgotten(kNow + pause * 600'000 + 1'000)) << pause;
  EXPECT_FALSE(s.forgotten(kNow + 199 * 600'000 - 1)) << "a gap between the newest spans";
}

// A record the disk takes only part of is refused and cut off again: the
// next record is read back whole.
TEST_F(SeenLog, APartlyWrittenRecordLeavesNothingBehind) {
  SeenNonces s = SeenNonces::load(dir_, kNow, true);
  ASSERT_TRUE(s.persist(nonce(1), kNow));
  s.remember(nonce(1), kNow);
  {
    // Room for ten more bytes: the next write is cut short, then refused.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = fs::file_size(log()) + 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_FALSE(s.persist(nonce(2), kNow).ok());
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  EXPECT_TRUE(whole_log(log()));
  ASSERT_TRUE(s.persist(nonce(3), kNow));
  s.remember(nonce(3), kNow);
  EXPECT_TRUE(whole_log(log()));
  EXPECT_EQ(known(SeenNonces::load(dir_, kNow, false)), (std::set<int>{1, 3}));
}

class ReplayGuard : public remote_test::RemoteApp {
 protected:
  void restart() { app_ = zk_test::TestApp::make<remote::RemoteState>(); }
};

// A long run forgets old nonces and, now and then, rewrites the log without
// them; a clock stepped back afterwards, in the same run or in the next,
// must not let the forgotten envelopes through.
TEST_F(ReplayGuard, ForgottenNoncesStayRefusedWhenTheClockGoesBack) {
  Phone phone;
  pair(phone);
  const int64_t t0 = now_;
  const std::string early = phone.seal(command("term_input", t0), mac_pub_).dump();
  ASSERT_EQ(outcome(unseal(early)), "ok");

  // Five minutes on, enough envelopes for the log to be rewritten.
  set_clock(t0 + 300'000);
  for (int i = 0; i < 1200; ++i)
    ASSERT_EQ(outcome(unseal(phone.seal(command("tabs", now_ + i % 100), mac_pub_))), "ok") << i;
  const std::string log = zk_test::slurp(remote_dir() / remote::kSeenLogFile);
  EXPECT_EQ(log.find(Json::parse(early)["n"].get<std::string>()), std::string::npos)
      << "the early nonce was written out of the log";

  set_clock(t0);
  EXPECT_EQ(outcome(unseal(early)), "timestamp out of range") << "the same run";
  restart();
  set_clock(t0);
  EXPECT_EQ(outcome(unseal(early)), "timestamp out of range") << "the next run";
  EXPECT_EQ(outcome(unseal(phone.seal(command("tabs", t0 + 1), mac_pub_))), "ok")
      << "a time above every forgotten one passes";
}

// Twenty runs of 500 envelopes, ten minutes apart: each start forgets the
// runs before it, so the log holds one run's records and a few spans, and
// no envelope of an earlier run opens again, whatever the clock reads.
TEST_F(ReplayGuard, TheLogFollowsTheWindowNotTheHistory) {
  Phone phone;
  pair(phone);
  const int64_t t0 = now_;
  const fs::path file = remote_dir() / remote::kSeenLogFile;
  std::vector<std::pair<int64_t, std::string>> first_run;
  for (int run = 0; run < 20; ++run) {
    restart();
    set_clock(t0 + run * 600'000);
    for (int i = 0; i < 500; ++i) {
      const std::string env = phone.seal(command("term_input", now_ + i % 200 - 100), mac_pub_).dump();
      ASSERT_EQ(outcome(unseal(env)), "ok") << run << " " << i;
      if (run == 0 && i % 50 == 0) first_run.emplace_back(now_ + i % 200 - 100, env);
    }
  }
  const std::string text = zk_test::slurp(file);
  const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  const size_t record_bytes = record(1, now_).size();
  EXPECT_LE(records, 500u + 20u) << "one run's records and at most a span per run";
  EXPECT_LE(text.size(), 500 * record_bytes + 20 * 40) << "one run's worth";
  EXPECT_TRUE(whole_log(file));

  restart();
  for (const auto& [ts, env] : first_run) {
    set_clock(ts);
    EXPECT_NE(outcome(unseal(env)), "ok") << "an envelope of the first run at its own time";
  }
}

// A run with the clock an hour fast, then one with the clock set right:
// phones on the right clock are accepted at once, and nothing of the fast
// run opens again, now or when the clock reaches its time.
TEST_F(ReplayGuard, AFastClockDoesNotShutOutTheRightOne) {
  const int64_t right = now_ - 3'600'000;  // the fixture's clock runs an hour ahead
  Phone phone;
  pair(phone);
  std::vector<std::pair<int64_t, std::string>> fast_run;
  auto accept = [&](int64_t skew) {
    const std::string env = phone.seal(command("term_input", now_ + skew), mac_pub_).dump();
    ASSERT_EQ(outcome(unseal(env)), "ok");
    fast_run.emplace_back(now_ + skew, env);
  };
  for (int i = 0; i < 300; ++i) accept(i % 240 * 1'000 - 119'000);
  // Five minutes on the log is written again without them, and a start on
  // the fast clock forgets the rest.
  advance(300'000);
  for (int i = 0; i < 1200; ++i) accept(i % 200);
  restart();
  set_clock(now_ + 300'000);
  for (int i = 0; i < 10; ++i) accept(i * 1'000);
  EXPECT_EQ(zk_test::slurp(remote_dir() / remote::kSeenLogFile).find(R"({"floor")"), std::string::npos)
      << "nothing forgotten reaches back past the fast run's own envelopes";

  restart();
  set_clock(right);
  for (int64_t skew : {0, 100'000, 119'000})
    EXPECT_EQ(outcome(unseal(phone.seal(command("term_input", right + skew), mac_pub_))), "ok") << skew;
  size_t reopened = 0;
  for (const auto& [ts, env] : fast_run) reopened += outcome(unseal(env)) == "ok";
  EXPECT_EQ(reopened, 0u) << "on the right clock";
  for (const auto& [ts, env] : fast_run) {
    set_clock(ts);
    reopened += outcome(unseal(env)) == "ok";
  }
  EXPECT_EQ(reopened, 0u) << "each at its own time";
}

// Accepting an envelope dated ahead of the clock appends one record, as one
// on time does; neither rewrites the file.
TEST_F(ReplayGuard, EveryAcceptanceAppendsOneRecord) {
  Phone phone;
  pair(phone);
  const fs::path file = remote_dir() / remote::kSeenLogFile;
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string text = zk_test::slurp(file);
  for (int64_t skew : {0, 100'000, -100'000, 100'000, 0}) {
    ASSERT_EQ(outcome(unseal(phone.seal(command("term_input", now_ + skew), mac_pub_))), "ok") << skew;
    const std::string next = zk_test::slurp(file);
    ASSERT_EQ(next.compare(0, text.size(), text), 0) << "only appended to";
    EXPECT_EQ(Json::parse(next.substr(text.size()))["ts"], now_ + skew);
    text = next;
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file throughout";
}

// A folder an earlier version used: its list of nonces dated ahead is read,
// and what it accepted without writing down (dated before this start) is
// refused for this run, as it was then.
TEST_F(ReplayGuard, AnUpgradeKeepsTheEarlierVersionsGuard) {
  Phone phone;
  pair(phone);
  const Json ahead = phone.seal(command("term_input", now_ + 60'000), mac_pub_);
  const Json earlier = phone.seal(command("term_input", now_ - 1'000), mac_pub_);
  fs::remove(remote_dir() / remote::kSeenLogFile);
  write_text(remote_dir() / remote::kOldSeenFile,
             Json{{"nonces", Json::array({{{"n", ahead["n"]}, {"ts", now_ + 60'000}}})}}.dump());
  restart();
  set_clock(now_ + 5'000);
  EXPECT_EQ(outcome(unseal(ahead)), "replayed nonce");
  EXPECT_EQ(outcome(unseal(earlier)), "timestamp out of range");
  EXPECT_EQ(outcome(unseal(phone.seal(command("tabs", now_), mac_pub_))), "ok");
  EXPECT_FALSE(fs::exists(remote_dir() / remote::kOldSeenFile));
  // The next start has the log and needs the start rule no more.
  restart();
  set_clock(now_);
  EXPECT_EQ(outcome(unseal(ahead)), "replayed nonce");
  EXPECT_EQ(outcome(unseal(phone.seal(command("tabs", now_ - 3'000), mac_pub_))), "ok");
}

// --- the same through the harness, one process per run -------------------

struct Home : remote_test::HarnessHome {
  fs::path remote_dir() const { return dir / ".local/share/com.zeb-works.korvane/remote"; }
  // A harness on this HOME with its remote clock stopped at `clock_ms`.
  std::unique_ptr<IpcClient> start(int64_t clock_ms) const {
    auto ipc = HarnessHome::start();
    EXPECT_EQ(ipc->call("test_remote_clock", {{"nowMs", clock_ms}}).value("ok", Json()), clock_ms);
    return ipc;
  }
};

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string outcome_of(const Json& answer) {
  if (answer.contains("ok")) return "ok";
  return answer.value("err", answer.dump());
}

// Pairs the phone through the harness; the Mac's public key.
remote::Key pair_phone(IpcClient& ipc, const Phone& phone, int64_t ts) {
  Json id = ipc.call("remote_identity");
  auto mac = remote::decode_key(id["ok"]["macPub"].get<std::string>());
  const std::string code = ipc.call("remote_pair_begin")["ok"]["code"];
  Json paired = ipc.call("remote_unseal",
                         {{"data", phone.seal({{"kind", "pair"}, {"code", code}, {"ts", ts}}, *mac).dump()}});
  EXPECT_EQ(outcome_of(paired), "ok");
  return *mac;
}

std::string command_envelope(const Phone& phone, const remote::Key& mac, const std::string& op, int64_t ts) {
  return phone.seal({{"kind", "cmd"}, {"cmd", op}, {"id", "r"}, {"args", Json::object()}, {"ts", ts}}, mac).dump();
}

// Run 1 with the Mac's clock ahead, run 2 with it set right: what run 1
// accepted stays refused, each for its own reason, and a fresh envelope
// opens.
TEST(ReplayGuardIpc, AClockSetBackBetweenRunsReplaysNothing) {
  struct Sent {
    int64_t offset;  // from run 1's clock
    std::string op;
    std::string in_run_2;
  };
  struct Row {
    std::string what;
    int64_t step_ms;  // how far run 1's clock ran ahead of run 2's
    std::vector<Sent> sent;
  };
  const Row rows[] = {
      {"5 s",
       5'000,
       {{-2'000, "term_input", "replayed nonce"},
        {-1'000, "question_answer", "replayed nonce"},
        {0, "screen_input", "replayed nonce"},
        {-119'999, "term_input", "replayed nonce"}}},
      {"200 s",
       200'000,
       {{-119'999, "term_input", "replayed nonce"},
        {-2'000, "term_input", "timestamp out of range"},
        {-1'000, "question_answer", "timestamp out of range"},
        {0, "screen_input", "timestamp out of range"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Home home;
    Phone phone;
    // Run 2's clock is the system clock as the row starts.
    const int64_t right = wall_ms(), ahead = right + row.step_ms;
    remote::Key mac;
    std::vector<std::string> accepted;
    {
      auto ipc = home.start(ahead);
      mac = pair_phone(*ipc, phone, ahead);
      for (const auto& s : row.sent) {
        accepted.push_back(command_envelope(phone, mac, s.op, ahead + s.offset));
        ASSERT_EQ(outcome_of(ipc->call("remote_unseal", {{"data", accepted.back()}})), "ok") << s.offset;
      }
    }
    auto ipc = home.start(right);
    for (size_t i = 0; i < row.sent.size(); ++i)
      EXPECT_EQ(outcome_of(ipc->call("remote_unseal", {{"data", accepted[i]}})), row.sent[i].in_run_2)
          << row.sent[i].offset;
    EXPECT_EQ(outcome_of(ipc->call("remote_unseal", {{"data", command_envelope(phone, mac, "term_input", right)}})),
              "ok");
  }
}

// The harness is killed with SIGKILL right after it answers an acceptance,
// with more envelopes in flight. Every envelope it answered "ok" is refused
// by the next run, and the log stays readable: records cut short by the
// kill are dropped, never glued to the next one.
TEST(ReplayGuardIpc, AKillRightAfterAnAcceptanceLosesNoNonce) {
  Home home;
  Phone phone;
  const int64_t clock = wall_ms();
  remote::Key mac = pair_phone(*home.start(clock), phone, clock);
  std::vector<std::string> accepted;
  for (int round = 0; round < 4; ++round) {
    auto ipc = home.start(clock);
    std::vector<std::pair<int64_t, std::string>> calls;
    for (int i = 0; i < 40; ++i) {
      std::string env = command_envelope(phone, mac, i % 2 ? "term_input" : "screen_input", clock + i);
      calls.emplace_back(ipc->send("remote_unseal", {{"data", env}}), std::move(env));
    }
    const size_t last = 3 + 9 * round;
    ASSERT_EQ(outcome_of(ipc->wait_answer(calls[last].first)), "ok");
    ASSERT_EQ(::kill(ipc->pid(), SIGKILL), 0);
    for (size_t i = 0; i < calls.size(); ++i) {
      if (i == last) {
        accepted.push_back(calls[i].second);
        continue;
      }
      try {
        if (outcome_of(ipc->wait_answer(calls[i].first, std::chrono::seconds(5))) == "ok")
          accepted.push_back(calls[i].second);
      } catch (const std::runtime_error&) {
        // killed before it answered
      }
    }
    const int status = ipc->shutdown();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  ASSERT_GE(accepted.size(), 4u);
  auto ipc = home.start(clock);
  for (const auto& env : accepted)
    EXPECT_EQ(outcome_of(ipc->call("remote_unseal", {{"data", env}})), "replayed nonce");
  EXPECT_EQ(outcome_of(ipc->call("remote_unseal", {{"data", command_envelope(phone, mac, "tabs", clock)}})), "ok");
  EXPECT_TRUE(whole_log(home.remote_dir() / remote::kSeenLogFile));
}

}  // namespace
