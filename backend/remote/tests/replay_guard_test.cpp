// The replay guard across restarts: the seen-nonce log as each kind of file
// leaves it, a wall clock that goes back between runs or within one, and a
// harness killed with SIGKILL while it accepts envelopes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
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
  struct Row {
    std::string what;
    std::optional<std::string> log, old;
    bool fresh;  // the identity was made by this load
    std::set<int> want;
    bool refuses_earlier;  // an envelope dated before the load is refused
  };
  const Row rows[] = {
      {"whole records", record(1, kNow) + record(2, kNow - 5'000), std::nullopt, false, {1, 2}, false},
      {"a torn last record", record(1, kNow) + record(2, kNow) + torn, std::nullopt, false, {1, 2}, false},
      {"a last record cut before its brace", record(1, kNow) + record(2, kNow).substr(0, record(2, kNow).size() - 2),
       std::nullopt, false, {1}, false},
      {"an unreadable line between records", record(1, kNow) + "{\"n\": garbage\n" + record(2, kNow),
       std::nullopt, false, {1, 2}, true},
      {"an empty log", std::string(), std::nullopt, false, {}, false},
      {"only the list an earlier version wrote", std::nullopt, old_list, false, {1}, true},
      {"both files", record(2, kNow), old_list, false, {1, 2}, false},
      {"an earlier version's list that does not parse", std::nullopt, std::string("not json"), false, {}, true},
      {"no log beside an identity made earlier", std::nullopt, std::nullopt, false, {}, true},
      {"no log in a new folder", std::nullopt, std::nullopt, true, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(log());
    fs::remove(old_file());
    if (row.log) write_text(log(), *row.log);
    if (row.old) write_text(old_file(), *row.old);

    SeenNonces s = SeenNonces::load(dir_, kNow, row.fresh);
    EXPECT_EQ(known(s), row.want);
    EXPECT_EQ(s.forgotten(kNow - 1), row.refuses_earlier);
    EXPECT_FALSE(s.forgotten(kNow)) << "an envelope dated now passes";
    EXPECT_FALSE(fs::exists(old_file())) << "the earlier list is folded into the log";

    ASSERT_TRUE(s.persist(nonce(9), kNow));
    s.remember(nonce(9), kNow);
    EXPECT_TRUE(whole_log(log()));
    std::set<int> after = row.want;
    after.insert(9);
    EXPECT_EQ(known(SeenNonces::load(dir_, kNow, false)), after) << read_text(log());
    EXPECT_EQ(read_text(log()).find("garbage"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
