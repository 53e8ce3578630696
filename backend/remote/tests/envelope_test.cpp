// remote_seal and remote_unseal through the command edge, against a phone
// that seals and opens with libsodium.
#include "remote/envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "framework/command.h"
#include "remote/tests/remote_fixture.h"

namespace {

using remote_test::b64;
using remote_test::Json;
using remote_test::Phone;
using remote_test::unb64;

// Each test gets its own fixture state: the Mac's key, the clock held in now_, and the remote
// state that core() exposes. Envelopes are sealed by a phone with libsodium and sent in by
// unseal(), and outcome() turns the answer into "ok" or the error text. A phone must be paired
// before its commands count, and pairing itself leaves one nonce in the seen set, which the size
// checks below have to allow for.
class Unseal : public remote_test::RemoteApp {};

// One row per check, in the order the checks run; rows share the state they
// build (the paired phone, accepted nonces, the clock).
struct Row {
  // Printed when the row fails, since a mismatch inside the loop would otherwise not say which row
  // it came from.
  std::string what;
  // A function rather than a ready string, so the envelope is built when its row runs: now_ is
  // read after the clock has moved, and text stored by an earlier row is there to be picked up.
  std::function<std::string()> data;
  std::string want;  // the error text, or "ok"
  int64_t advance_ms = 0;  // the clock moves on first
};

// Since the rows follow the order of the checks, an envelope for one check must satisfy every
// check before it; otherwise it is refused earlier with another text. Keep a new row at the place
// of its check.
TEST_F(Unseal, EachCheckInOrder) {
  // The stranger is never paired: its envelopes decrypt properly, so they reach the device lookup
  // and are refused there.
  Phone phone, stranger;
  pair(phone);
  auto env = [&](const Json& payload) { return phone.seal(payload, mac_pub_); };
  auto cmd = [&](int64_t ts) { return env(command("tabs", ts)); };
  // Changes one field of a properly sealed envelope and leaves the rest intact. A null value
  // removes the field instead of sending null, which is how the "v missing" row is made.
  auto with = [](Json e, const char* key, Json value) {
    if (value.is_null()) e.erase(key);
    else e[key] = value;
    return e.dump();
  };
  // JSON allows spaces after the value, so the padded text remains a good envelope and size alone
  // decides: 524,288 bytes pass, one more is refused.
  auto padded = [&](size_t size) {
    std::string text = cmd(now_).dump();
    text.resize(size, ' ');
    return text;
  };
  // The bit is flipped in the decoded bytes and the result encoded again, so the base64 stays well
  // formed and the refusal must come from the authenticator, not from decoding.
  auto flipped = [&] {
    Json e = cmd(now_);
    std::string c = unb64(e["c"]);
    c[c.size() / 2] ^= 0x01;
    e["c"] = b64(c);
    return e.dump();
  };
  // Filled by the "a cmd is accepted" row and sent again by the row after it, so those two must
  // stay in this order.
  std::string accepted;
  // Shared by two rows: first with a command off the list, then, in the last row, with an allowed
  // one. The second can succeed only if the refusal did not record the nonce. It is random so that
  // no other row has used it.
  remote::Nonce refused_nonce;
  randombytes_buf(refused_nonce.data(), refused_nonce.size());
  std::string id64(64, 'i'), id65(65, 'i');

  // The lambdas capture by reference and run only in the loop below. Limits are tested on both
  // sides, for example a ts 120,000 ms old passes and one 120,001 ms old does not; 2^63 is one
  // more than an int64_t can hold, so it counts as no ts at all.
  const Row rows[] = {
      {"524,288 bytes are read", [&] { return padded(524'288); }, "ok"},
      {"524,289 bytes", [&] { return padded(524'289); }, "envelope too large"},
      {"not JSON", [] { return std::string("{\"v\":1,"); }, "bad envelope"},
      {"a JSON array", [] { return std::string("[1,\"n\",\"c\",\"p\"]"); }, "bad envelope"},
      {"v missing", [&] { return with(cmd(now_), "v", nullptr); }, "bad envelope"},
      {"v negative", [&] { return with(cmd(now_), "v", -1); }, "bad envelope"},
      {"n a number", [&] { return with(cmd(now_), "n", 24); }, "bad envelope"},
      {"v 2", [&] { return with(cmd(now_), "v", 2); }, "unsupported envelope version"},
      {"pub of 3 bytes", [&] { return with(cmd(now_), "pub", "AAAA"); }, "bad key length"},
      {"pub not base64", [&] { return with(cmd(now_), "pub", "!!!!"); }, "bad key encoding"},
      {"n not base64", [&] { return with(cmd(now_), "n", "AAA"); }, "bad nonce"},
      {"a 23-byte nonce", [&] { return with(cmd(now_), "n", b64(std::string(23, 'n'))); }, "bad nonce length"},
      {"c not base64", [&] { return with(cmd(now_), "c", "A==="); }, "bad ciphertext"},
      {"one flipped bit of c", flipped, "decrypt failed"},
      {"c shorter than the authenticator", [&] { return with(cmd(now_), "c", b64("short")); }, "decrypt failed"},
      {"sealed for another key", [&] { return stranger.seal(command("tabs", now_), stranger.pub).dump(); },
       "decrypt failed"},
      {"plaintext not JSON", [&] { return phone.seal_text("{\"ts\":", mac_pub_).dump(); }, "bad payload"},
      {"payload nested 200 deep", [&] { return phone.seal_text(std::string(200, '[') + std::string(200, ']'), mac_pub_).dump(); },
       "bad payload"},
      {"an array payload", [&] { return env(Json::array({now_})).dump(); }, "missing ts"},
      {"no ts", [&] { return env({{"kind", "cmd"}, {"cmd", "tabs"}}).dump(); }, "missing ts"},
      {"ts 1.5", [&] { return env({{"kind", "cmd"}, {"cmd", "tabs"}, {"ts", 1.5}}).dump(); }, "missing ts"},
      {"ts 2^63", [&] { return phone.seal_text(R"({"kind":"cmd","cmd":"tabs","ts":9223372036854775808})", mac_pub_).dump(); },
       "missing ts"},
      {"ts as text", [&] { return env({{"kind", "cmd"}, {"cmd", "tabs"}, {"ts", std::to_string(now_)}}).dump(); },
       "missing ts"},
      {"ts now - 120,000", [&] { return cmd(now_ - 120'000).dump(); }, "ok"},
      {"ts now - 120,001", [&] { return cmd(now_ - 120'001).dump(); }, "timestamp out of range"},
      {"ts now + 120,000", [&] { return cmd(now_ + 120'000).dump(); }, "ok"},
      {"ts now + 120,001", [&] { return cmd(now_ + 120'001).dump(); }, "timestamp out of range"},
      {"ts the smallest i64", [&] { return cmd(INT64_MIN).dump(); }, "timestamp out of range"},
      {"kind missing", [&] { return env({{"cmd", "tabs"}, {"ts", now_}}).dump(); }, "missing kind"},
      {"kind a number", [&] { return env({{"kind", 1}, {"cmd", "tabs"}, {"ts", now_}}).dump(); }, "missing kind"},
      {"a cmd is accepted", [&] { return accepted = cmd(now_).dump(); }, "ok"},
      {"the same cmd again 10 s later", [&] { return accepted; }, "replayed nonce", 10'000},
      {"an unknown key sending cmd", [&] { return stranger.seal(command("tabs", now_), mac_pub_).dump(); },
       "unknown device"},
      {"an unknown key sending another kind", [&] { return stranger.seal({{"kind", "hello"}, {"ts", now_}}, mac_pub_).dump(); },
       "unknown device"},
      {"a paired phone sending pair", [&] { return env({{"kind", "pair"}, {"code", "000000"}, {"ts", now_}}).dump(); },
       "registered device may only send cmd"},
      {"a paired phone sending autopair", [&] { return env({{"kind", "autopair"}, {"name", "x"}, {"ts", now_}}).dump(); },
       "registered device may only send cmd"},
      {"cmd missing", [&] { return env({{"kind", "cmd"}, {"ts", now_}}).dump(); }, "missing cmd"},
      {"cmd a number", [&] { return env({{"kind", "cmd"}, {"cmd", 3}, {"ts", now_}}).dump(); }, "missing cmd"},
      {"cmd off the list",
       [&] { return phone.seal(command("rm_rf", now_), mac_pub_, refused_nonce).dump(); }, "cmd not allowed"},
      {"cmd in another case", [&] { return env(command("Tabs", now_)).dump(); },
       "cmd not allowed"},
      {"id of 64 bytes", [&] { return env({{"kind", "cmd"}, {"cmd", "term_input"}, {"id", id64}, {"ts", now_}}).dump(); },
       "ok"},
      {"id of 65 bytes", [&] { return env({{"kind", "cmd"}, {"cmd", "term_input"}, {"id", id65}, {"ts", now_}}).dump(); },
       "bad request id"},
      {"id 7", [&] { return env({{"kind", "cmd"}, {"cmd", "term_input"}, {"id", 7}, {"ts", now_}}).dump(); },
       "bad request id"},
      {"no id", [&] { return env({{"kind", "cmd"}, {"cmd", "term_input"}, {"ts", now_}}).dump(); }, "ok"},
      {"a refused envelope's nonce stays usable",
       [&] { return phone.seal(command("tabs", now_), mac_pub_, refused_nonce).dump(); }, "ok"},
  };
  for (const auto& row : rows) {
    // The move is not undone, so later rows seal at the later time. The replayed command is then
    // 10 s old, well inside the 120 s window, which leaves its nonce as the only reason to refuse
    // it.
    if (row.advance_ms) advance(row.advance_ms);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, though rows that rely
    // on an earlier one may then fail with it.
    EXPECT_EQ(outcome(unseal(row.data())), row.want) << row.what;
  }
}

TEST_F(Unseal, AnAcceptedCommandComesBackWhole) {
  Phone phone;
  const std::string id = pair(phone);
  // The "extra" field is unknown to the command, and the nested args hold a carriage return; both
  // must come back unchanged.
  Json payload{{"kind", "cmd"}, {"cmd", "term_input"}, {"id", "req-9"},
               {"args", {{"tab", "term:a"}, {"text", "ls\r"}}}, {"ts", now_}, {"extra", true}};
  auto r = unseal(phone.seal(payload, mac_pub_));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, (Json{{"deviceId", id}, {"kind", "cmd"}, {"payload", payload}}));
  // Fourteen characters reach just past the opening quote of the id, to the "p" that device ids
  // begin with.
  EXPECT_EQ(r.value.dump().substr(0, 14), R"({"deviceId":"p)") << "keys in the order deviceId, kind, payload";
}

TEST_F(Unseal, EveryListedOperationAndNoOther) {
  Phone phone;
  pair(phone);
  // Written out here rather than taken from the code under test, so dropping or renaming an
  // operation there fails this test. A new operation has to be added by hand.
  const char* listed[] = {"tabs", "usage", "agents", "handoff", "term_attach", "term_input", "term_detach",
                          "term_transcript", "question_answer", "term_claude_queue", "open_tab", "compact",
                          "rc_refresh", "switch_account", "term_attach_file", "file_fetch", "file_text", "vav_ask",
                          "push_register", "push_unregister", "screen_start", "screen_stop", "screen_ack",
                          "screen_input", "screen_displays"};
  for (const char* op : listed) EXPECT_EQ(outcome(unseal(phone.seal(command(op, now_), mac_pub_))), "ok") << op;
  // Near misses that a loose comparison would let through. The explicit length 13 keeps the NUL
  // after the 12 letters of screen_start; a comparison that stops at the NUL would take it for the
  // listed name.
  for (const std::string op : {std::string(), std::string("tabs "), std::string("term_write"),
                               std::string("remote_revoke"), std::string("screen_start\0", 13)})
    EXPECT_EQ(outcome(unseal(phone.seal(command(op, now_), mac_pub_))), "cmd not allowed") << op;
}

// An envelope may carry a time up to two minutes ahead; its nonce must be
// kept until that time, too, has left the window, or it could be opened
// again once its acceptance is two minutes old.
TEST_F(Unseal, ReplaysStayRefusedWhileTheirTimeCouldStillPass) {
  Phone phone;
  pair(phone);
  // The clock moves below and now_ with it, so the start is kept to count every later time from.
  const int64_t t0 = now_;
  const std::string ahead = phone.seal(command("term_input", t0 + 119'000), mac_pub_).dump();
  const std::string behind = phone.seal(command("term_input", t0 - 119'000), mac_pub_).dump();
  ASSERT_EQ(outcome(unseal(ahead)), "ok");
  ASSERT_EQ(outcome(unseal(behind)), "ok");

  // The first envelope is now only 2 s old by its own time, so the time check passes and just the
  // remembered nonce stops it. The second is 240 s old.
  set_clock(t0 + 121'000);
  EXPECT_EQ(outcome(unseal(ahead)), "replayed nonce") << "121 s after its acceptance";
  EXPECT_EQ(outcome(unseal(behind)), "timestamp out of range");
  // Exactly 120,000 ms past the envelope's time, the last moment at which the window still admits
  // it; 1 ms later the time check takes over.
  set_clock(t0 + 239'000);
  EXPECT_EQ(outcome(unseal(ahead)), "replayed nonce") << "239 s after its acceptance";
  set_clock(t0 + 239'001);
  EXPECT_EQ(outcome(unseal(ahead)), "timestamp out of range");

  // Once neither time can pass, the nonces are forgotten.
  EXPECT_EQ(outcome(unseal(phone.seal(command("tabs", now_), mac_pub_))), "ok");
  // Accepting the last command drops the stale nonces, those of the pairing and of both envelopes
  // above, and leaves its own.
  EXPECT_EQ(core().seen.size(), 1u);
}

// A run that starts again within an envelope's window knows the nonce of
// every envelope the last run accepted, dated ahead of the clock or behind.
TEST_F(Unseal, NoncesOutliveARestart) {
  Phone phone;
  pair(phone);
  const std::string ahead = phone.seal(command("term_input", now_ + 119'000), mac_pub_).dump();
  const std::string behind = phone.seal(command("term_input", now_ - 5'000), mac_pub_).dump();
  ASSERT_EQ(outcome(unseal(behind)), "ok");
  ASSERT_EQ(outcome(unseal(ahead)), "ok");
  struct stat sb {};
  // The log must exist as soon as envelopes have been accepted, without waiting for a shutdown.
  // The mask below strips the file type bits, leaving the permissions: read and write for the
  // owner alone.
  ASSERT_EQ(::stat((remote_dir() / remote::kSeenLogFile).c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // The same HOME in a fresh application: the clock has moved on 10 s.
  app_ = zk_test::TestApp::make<remote::RemoteState>();
  set_clock(now_ + 10'000);
  EXPECT_EQ(outcome(unseal(ahead)), "replayed nonce");
  EXPECT_EQ(outcome(unseal(behind)), "replayed nonce");
  // Dated before the restart and earlier than both recorded envelopes, yet accepted: a log that
  // was read whole must not make the new run refuse every time before its start.
  EXPECT_EQ(outcome(unseal(phone.seal(command("tabs", now_ - 20'000), mac_pub_))), "ok");
}

// Opening and sealing wait on the remote state's lock and may write a state
// file: they never run on the page's own thread.
TEST(RemoteCommands, SealAndUnsealRunAsTasks) {
  zk_test::TestApp::make<remote::RemoteState>();
  for (const char* name : {"remote_seal", "remote_unseal"}) {
    const run::CommandSpec* spec = run::find_command(name);
    // ASSERT, because the next check dereferences the pointer.
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->mode, run::RunMode::Task) << name;
  }
}

TEST_F(Unseal, PairingRecordsItsNonce) {
  Phone phone;
  const std::string code = begin_pairing();
  const Json env = phone.seal({{"kind", "pair"}, {"code", code}, {"ts", now_}}, mac_pub_);
  ASSERT_EQ(outcome(unseal(env)), "ok");
  // By now the phone is registered, so its pair envelope would also be refused for its kind.
  // Getting "replayed nonce" shows that the nonce is checked first.
  EXPECT_EQ(outcome(unseal(env)), "replayed nonce");
}

class Seal : public remote_test::RemoteApp {
 protected:
  // Takes any Json, not just objects, so that Refusals can send text and arrays through the same
  // path.
  zk_test::Answer seal(const std::string& device, Json payload) {
    return call("remote_seal", {{"deviceId", device}, {"payload", payload}});
  }
};

TEST_F(Seal, OpensForThePhoneWithSortedKeysAndTheMacsTime) {
  Phone phone;
  const std::string id = pair(phone);
  // Keys are out of order at every depth, including objects inside an array, and the ts of 5 must
  // give way to the Mac's clock.
  Json payload = Json::parse(R"({"z":1,"é":2,"Z":3,"ts":5,"a":{"y":[{"d":1,"c":{"f":0,"e":"x"}}],"b":null}})");
  auto r = seal(id, payload);
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string text = r.value.get<std::string>();

  Json env = Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = env.begin(); it != env.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "n", "pub", "v"}));
  // Parsing and dumping again must give the very same text, so a stray space in the sealed
  // envelope would show.
  EXPECT_EQ(text, env.dump()) << "compact";
  EXPECT_EQ(env["v"], 1);
  EXPECT_EQ(unb64(env["n"]).size(), 24u);
  EXPECT_EQ(env["pub"], remote::encode_base64(mac_pub_.data(), 32));

  auto plain = phone.open(text);
  ASSERT_TRUE(plain);
  // Keys sort by their bytes: "Z" (0x5A) before "a" (0x61), and "é", whose UTF-8 form starts with
  // 0xC3, after "z" (0x7A).
  EXPECT_EQ(*plain, R"({"Z":3,"a":{"b":null,"y":[{"c":{"e":"x","f":0},"d":1}]},"ts":)" + std::to_string(now_) +
                        R"(,"z":1,"é":2})");
}

TEST_F(Seal, EachSealIsFreshAndRecordsNothing) {
  Phone phone;
  const std::string id = pair(phone);
  auto a = seal(id, {{"kind", "tabs"}}), b = seal(id, {{"kind", "tabs"}});
  ASSERT_TRUE(a.ok && b.ok);
  Json ea = Json::parse(a.value.get<std::string>()), eb = Json::parse(b.value.get<std::string>());
  EXPECT_NE(ea["n"], eb["n"]);
  EXPECT_NE(ea["c"], eb["c"]);
  // The plaintexts include the ts put in by the Mac, so they are equal only because the test clock
  // stands still between the two calls.
  EXPECT_EQ(phone.open(a.value.get<std::string>()), phone.open(b.value.get<std::string>()));
  EXPECT_EQ(core().seen.size(), 1u) << "only the pairing envelope";
}

TEST_F(Seal, Refusals) {
  Phone phone;
  const std::string id = pair(phone);
  EXPECT_EQ(seal(id, "text").error(), "payload must be an object");
  EXPECT_EQ(seal(id, Json::array({1})).error(), "payload must be an object");
  // Both arguments are wrong here, and the answer shows that the device is looked up before the
  // payload is looked at.
  EXPECT_EQ(seal("ph-nobody", "text").error(), "unknown device");
  // A device whose stored key no longer decodes.
  core().devices[0].pub = "cHVi";
  // The four base64 characters do decode, but to 3 bytes instead of a 32-byte key, so it is the
  // length that is refused.
  EXPECT_EQ(seal(id, {{"kind", "tabs"}}).error(), "bad key length");
}

}  // namespace
