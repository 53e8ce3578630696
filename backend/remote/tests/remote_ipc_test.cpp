// The remote commands through the zebk-ipc harness on a temporary HOME,
// across a restart of the process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "remote/tests/phone.h"
#include "remote/tests/remote_fixture.h"
#include "testing/ipc_client.h"

namespace {

namespace fs = std::filesystem;
using remote_test::Json;
using remote_test::Phone;
using zk_test::IpcClient;

using Home = remote_test::HarnessHome;

// A missing "ok" is recorded as a failure without stopping the test; the caller then gets a null
// Json and goes on with it.
Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : Json();
}

// Collects the command's standard output only. The exit status is dropped and a failed popen gives
// an empty string, so the caller has to check the length of what comes back.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// These tests leave the harness's remote clock alone, so envelopes are dated from the system clock
// to fall inside its window.
int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(RemoteIpc, TheMacIdIsTheKeysHashAndStaysAcrossRestarts) {
  Home home;
  // The client is a temporary, destroyed at the end of this statement, so the second harness
  // starts only after the first is gone.
  Json first = ok(home.start()->call("remote_identity"));
  auto ipc = home.start();
  Json again = ok(ipc->call("remote_identity"));
  EXPECT_EQ(ok(ipc->call("remote_identity")), again);
  EXPECT_EQ(again, first);
  const std::string mac_pub = first["macPub"];
  // A 32-byte key takes 44 base64 characters: ten groups of three bytes give 40, and the last two
  // bytes give three more and one "=".
  ASSERT_EQ(mac_pub.size(), 44u);
  // The hash is taken over the decoded key bytes, not over their base64 text. An independent tool
  // computes it, so the expected id does not rest on the code under test.
  const std::string digest =
      shell("printf '%s' '" + mac_pub + "' | base64 -d | openssl dgst -sha256 -binary | basenc --base64url");
  ASSERT_GE(digest.size(), 16u) << digest;
  EXPECT_EQ(first["macId"], "mac-" + digest.substr(0, 16));
}

// Whatever the previous run accepted must not open in the next one.
TEST(RemoteIpc, AnEnvelopeFromBeforeARestartIsRefused) {
  Home home;
  Phone phone;
  std::string accepted;
  remote::Key mac{};
  {
    auto ipc = home.start();
    mac = *remote::decode_key(ok(ipc->call("remote_identity"))["macPub"].get<std::string>());
    const std::string code = ok(ipc->call("remote_pair_begin"))["code"];
    Json paired = ok(ipc->call("remote_unseal", {{"data", phone.seal({{"kind", "pair"}, {"code", code}, {"ts", wall_ms()}}, mac).dump()}}));
    ASSERT_EQ(paired["kind"], "paired");
    accepted = phone.seal({{"kind", "cmd"}, {"cmd", "term_input"}, {"id", "1"}, {"ts", wall_ms()}}, mac).dump();
    ASSERT_EQ(ok(ipc->call("remote_unseal", {{"data", accepted}}))["kind"], "cmd");
    // Refused within the same run first, so that the check after the restart shows the same answer
    // coming from what was kept on disk.
    EXPECT_EQ(ipc->call("remote_unseal", {{"data", accepted}})["err"], "replayed nonce");
  }
  auto ipc = home.start();
  ok(ipc->call("remote_identity"));
  EXPECT_EQ(ipc->call("remote_unseal", {{"data", accepted}})["err"], "replayed nonce");
  // The phone is still paired and what it seals now opens.
  const std::string fresh = phone.seal({{"kind", "cmd"}, {"cmd", "tabs"}, {"ts", wall_ms()}}, mac).dump();
  EXPECT_EQ(ok(ipc->call("remote_unseal", {{"data", fresh}}))["kind"], "cmd");
}

TEST(RemoteIpc, ACommandSealedAheadOfTheClockIsRefusedAfterARestart) {
  Home home;
  Phone phone;
  std::string ahead;
  remote::Key mac{};
  {
    auto ipc = home.start();
    mac = *remote::decode_key(ok(ipc->call("remote_identity"))["macPub"].get<std::string>());
    const std::string code = ok(ipc->call("remote_pair_begin"))["code"];
    ok(ipc->call("remote_unseal", {{"data", phone.seal({{"kind", "pair"}, {"code", code}, {"ts", wall_ms()}}, mac).dump()}}));
    // At 119 seconds ahead the envelope is still accepted, and it stays dated in the future when
    // the second run starts. Its time stamp alone would let it in again, so only the recorded
    // nonce can refuse it.
    ahead = phone.seal({{"kind", "cmd"}, {"cmd", "term_input"}, {"id", "1"}, {"ts", wall_ms() + 119'000}}, mac).dump();
    ASSERT_EQ(ok(ipc->call("remote_unseal", {{"data", ahead}}))["kind"], "cmd");
  }
  auto ipc = home.start();
  ok(ipc->call("remote_identity"));
  EXPECT_EQ(ipc->call("remote_unseal", {{"data", ahead}})["err"], "replayed nonce");
}

TEST(RemoteIpc, AForeignPageLoadsNothing) {
  Home home;
  auto ipc = home.start();
  // One set of arguments serves all the commands, so none is turned away for lacking its own.
  for (const char* cmd : {"remote_identity", "remote_seal", "remote_unseal", "remote_pair_begin", "remote_devices",
                          "remote_settings", "remote_set_autopair", "remote_revoke"}) {
    // The preview scheme passes the window's ACL but is not the application's page.
    Json a = ipc->call(cmd, {{"deviceId", "x"}, {"payload", Json::object()}, {"data", "{}"}, {"enabled", true}},
                       std::string("zebview://localhost/0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(a["err"], "blocked: terminal is available to the local app bundle only") << cmd;
  }
  // The refusal has to come before the state is loaded, since a first load would create this
  // folder and an identity in it.
  EXPECT_FALSE(fs::exists(home.dir / ".local/share/com.zeb-works.korvane/remote"));
}

}  // namespace
