// The push sender against a loopback push service: refusals, the repeat
// window, retries, tickets, revoked phones, notify_kind and notify_plain,
// and the transcript look-up over stand-in sources.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "remote/phone_push.h"
#include "testing/push_fake.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using push_test::PushService;
using zk_test::slurp;
using zk_test::TempHome;
using zk_test::TestApp;

// Builds one push-tokens.json entry by joining text. Several tests compare the stored file with
// this output byte for byte, so key order and the absence of spaces must match what the sender
// writes back. Device and token go in unescaped and must hold no quotes or backslashes.
std::string registration(const std::string& device, const std::string& token, bool waiting, bool done, bool blocked,
                         bool hide) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return R"({"deviceId":")" + device + R"(","token":")" + token +
         R"(","platform":"ios","deviceName":"P","preferences":{"waiting":)" + b(waiting) + R"(,"done":)" + b(done) +
         R"(,"blocked":)" + b(blocked) + R"(,"hidePreview":)" + b(hide) + "}}";
}

// Wants all three kinds and leaves hidePreview off, for tests where the preferences must not be
// the reason a phone is left out.
std::string all_on(const std::string& device, const std::string& token) {
  return registration(device, token, true, true, true, false);
}

// The certificates are made once for the suite, while home, push service and app are new for every
// test, so tokens, the repeat window and scripted answers do not leak between tests.
class PushSender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array. The
    // path copies the text before tmpl goes out of scope.
    certs_ = new fsys::path(::mkdtemp(tmpl));
    push_test::make_certificates(*certs_);
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed clean-up from throwing out of the suite's tear-down.
    std::error_code ec;
    fsys::remove_all(*certs_, ec);
    delete certs_;
  }

  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    // Only ph-A and ph-B are paired. Tests use another id, such as ph-gone, for a registration
    // whose phone is no longer paired.
    home_->write_data("remote/devices.json", R"([
      {"deviceId":"ph-A","name":"A","pub":"cA==","pairedAt":1},
      {"deviceId":"ph-B","name":"B","pub":"cB==","pairedAt":2}])");
    // The service has to exist before the next lines, since its origin is put into the environment
    // the sender reads.
    service_ = std::make_unique<PushService>(home_->dir() / "fake", *certs_);
    ::setenv("ZK_TEST_PUSH_ORIGIN", service_->origin().c_str(), 1);
    ::setenv("ZK_TEST_PUSH_CA", (*certs_ / "ca.pem").c_str(), 1);
    app_ = TestApp::make<remote::RemoteState, phone_push::PushState>();
    hooks();  // forget pauses of earlier tests
  }
  void TearDown() override {
    // The app goes first, while the service and the home directory it uses still exist; the home
    // goes last because the service was given a directory inside it.
    app_.reset();
    service_.reset();
    ::unsetenv("ZK_TEST_PUSH_ORIGIN");
    ::unsetenv("ZK_TEST_PUSH_CA");
    home_.reset();
  }

  // Replaces the whole token file with the entries in the given order, which is also the order the
  // tests expect phones to be served in. An empty list gives "[]".
  void tokens(const std::vector<std::string>& entries) {
    std::string text = "[";
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    home_->write_data("push-tokens.json", text + "]");
  }
  std::string tokens_file() const { return slurp(home_->data_dir() / "push-tokens.json"); }

  zk_test::Answer push(const std::string& panel, const std::string& kind, const std::string& title = "빌드") {
    return app_->call("phone_push", fw::Json{{"panelId", panel}, {"title", title}, {"kind", kind}});
  }
  // Each call uses a fresh panel so that the repeat window stays out of the way.
  zk_test::Answer push_fresh(const std::string& kind) { return push("p" + std::to_string(++panel_), kind); }
  // Called without arguments it just reads the hook state. The retry table expects each read to
  // show only the pauses since the one before, so reading has to empty the list as well.
  fw::Json hooks(fw::Json args = fw::Json::object()) {
    auto a = app_->call("test_push_hooks", args);
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  // Parses the request bodies the service recorded since the last clear(), in their recorded
  // order. Tests that care about the exact text use bodies() instead.
  std::vector<fw::Json> sent() const {
    std::vector<fw::Json> out;
    for (const auto& b : service_->bodies()) out.push_back(fw::Json::parse(b));
    return out;
  }

  // Static because SetUpTestSuite runs before any fixture object exists; allocated there and
  // deleted in TearDownTestSuite.
  static fsys::path* certs_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<PushService> service_;
  std::unique_ptr<TestApp> app_;
  // gtest builds a new fixture for each test, so the first push_fresh of a test uses panel "p1".
  // The revoked-phone test relies on that id in its expected data.
  int panel_ = 0;
};

fsys::path* PushSender::certs_ = nullptr;

TEST_F(PushSender, RefusesBadKindsAndPanelIdsBeforeAnything) {
  // This phone wants every kind, so an empty request list below can only come from the refusals.
  tokens({all_on("ph-A", "ExpoPushToken[a]")});
  const struct {
    std::string panel, kind, error;
  } cases[] = {
      {"p1", "paused", "알림 종류 오류"},
      {"p1", "", "알림 종류 오류"},
      {"p1", "Waiting", "알림 종류 오류"},
      {"has space", "done", "탭 id 오류"},
      {std::string(201, 'a'), "done", "탭 id 오류"},
      {"", "done", "탭 id 오류"},
      {"term:p1", "done", "탭 id 오류"},
      {"p.1", "done", "탭 id 오류"},
  };
  // Each row has a single bad field, which ties the error to it: kinds are matched exactly, with
  // case, and ids fail on a space, a colon, a full stop, no characters, or 201 of them.
  for (const auto& c : cases) EXPECT_EQ(push(c.panel, c.kind).error(), c.error) << c.panel << " " << c.kind;
  // The arguments are valid here, so the refusal can only come from the page address passed as the
  // third argument.
  auto foreign = app_->call("phone_push", fw::Json{{"panelId", "p1"}, {"title", "t"}, {"kind", "done"}},
                            "https://evil.example/");
  EXPECT_EQ(foreign.error(), "Command phone_push not allowed by ACL");
  EXPECT_TRUE(service_->requests().empty());
  // 200 bytes of every allowed character pass.
  std::string longest;
  while (longest.size() < 200) longest += "aZ9_-";
  // Forty rounds of the five characters give exactly 200, the longest accepted id; the
  // 201-character row above is one past it. The push uses an id no earlier call recorded, so the
  // repeat window cannot swallow it.
  ASSERT_TRUE(push(longest.substr(0, 200), "done").ok);
  EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(PushSender, SendsTheCompactMessageToThePushServicePath) {
  // Previews are hidden and the title is empty, so the message must fall back to the default title
  // and the fixed text for "done".
  tokens({registration("ph-A", "ExpoPushToken[a]", false, true, false, true)});
  ASSERT_TRUE(push("p1", "done", "").ok);
  auto reqs = service_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/--/api/v2/push/send");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Compared as text, which pins key order and compact form too. A "done" message has no
  // categoryId, and its data holds the panel id alone.
  EXPECT_EQ(reqs[0].body,
            R"({"to":"ExpoPushToken[a]","title":"Zeb Korvane","body":"응답 끝","sound":"default","channelId":"tabs",)"
            R"("data":{"panelId":"p1"},"ttl":3600})");
}

TEST_F(PushSender, OnlyPairedPhonesThatWantTheKindInFileOrder) {
  // ph-gone wants every kind and comes first in the file, so it would show up in each row if
  // pairing were not checked. The other two want opposite kinds, so each row has exactly one
  // receiver.
  tokens({registration("ph-gone", "ExpoPushToken[g]", true, true, true, true),
          registration("ph-B", "ExpoPushToken[b]", false, true, false, true),
          registration("ph-A", "ExpoPushToken[a]", true, false, true, true)});
  const struct {
    const char* kind;
    std::vector<std::string> to;
  } cases[] = {
      {"done", {"ExpoPushToken[b]"}},
      {"blocked", {"ExpoPushToken[a]"}},
      {"waiting", {"ExpoPushToken[a]"}},
  };
  for (const auto& c : cases) {
    service_->clear();
    ASSERT_TRUE(push_fresh(c.kind).ok) << c.kind;
    std::vector<std::string> to;
    for (const auto& m : sent()) to.push_back(m["to"]);
    EXPECT_EQ(to, c.to) << c.kind;
  }
  // Now both phones want "blocked", which makes the sending order visible: two messages, in the
  // order of the file.
  tokens({registration("ph-A", "ExpoPushToken[a]", true, false, true, true),
          registration("ph-B", "ExpoPushToken[b]", true, false, true, true)});
  service_->clear();
  ASSERT_TRUE(push_fresh("blocked").ok);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0]["to"], "ExpoPushToken[a]");
  EXPECT_EQ(sent()[1]["to"], "ExpoPushToken[b]");
  EXPECT_EQ(sent()[1]["body"], "막힘 · 확인해 주세요");
}

TEST_F(PushSender, RepeatWindowPerPanelAndKind) {
  // No phone at all: nothing is sent, and the pair is still recorded.
  ASSERT_TRUE(push("p1", "done").ok);
  // The phone registers only after the pair was recorded, so the next push is still swallowed. A
  // swallowed push answers with success, not an error.
  tokens({all_on("ph-A", "ExpoPushToken[a]")});
  ASSERT_TRUE(push("p1", "done").ok);
  EXPECT_TRUE(service_->requests().empty());

  // Same panel with another kind, then another panel with the same kind: each pair has its own
  // window, so both go out.
  ASSERT_TRUE(push("p1", "blocked").ok);
  ASSERT_TRUE(push("p2", "done").ok);
  EXPECT_EQ(service_->requests().size(), 2u);

  // At 59,000 ms p1/done is still held back, and at 60,000 ms it goes out, so the window is 60
  // seconds. The held-back attempt must not restart it, or the push one second later would be
  // swallowed too.
  hooks({{"advanceMs", 59'000}});
  ASSERT_TRUE(push("p1", "done").ok);
  EXPECT_EQ(service_->requests().size(), 2u);
  hooks({{"advanceMs", 1'000}});
  ASSERT_TRUE(push("p1", "done").ok);
  EXPECT_EQ(service_->requests().size(), 3u);
  // Sent again just now: the window starts over.
  ASSERT_TRUE(push("p1", "done").ok);
  EXPECT_EQ(service_->requests().size(), 3u);
}

TEST_F(PushSender, PoisonedLocks) {
  tokens({all_on("ph-A", "ExpoPushToken[a]")});
  auto& state = app_->app().state<phone_push::PushState>();
  // Each lock is poisoned on its own and cleared before the next step. Both give the same message,
  // so a lock left poisoned would hide whether the other one is checked.
  state.file_lock.lock_ignore_poison().poison();
  EXPECT_EQ(push_fresh("done").error(), "알림 잠금 실패");
  state.file_lock.clear_poison();
  state.recent.lock_ignore_poison().poison();
  EXPECT_EQ(push_fresh("done").error(), "알림 잠금 실패");
  state.recent.clear_poison();
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(PushSender, FileAndDeviceErrorsEndTheCommand) {
  home_->write_data("push-tokens.json", "[oops");
  EXPECT_EQ(push_fresh("done").error(), "알림 저장 파일을 읽지 못했습니다");
  // The token file is still broken at this point, yet the devices.json error is expected, so the
  // device list has to be read first. A second app is built so that it starts from the changed
  // list.
  home_->write_data("remote/devices.json", R"([{"deviceId":"ph-A"}])");
  auto app = TestApp::make<remote::RemoteState, phone_push::PushState>();
  auto a = app->call("phone_push", fw::Json{{"panelId", "x"}, {"title", "t"}, {"kind", "done"}});
  // rfind with position 0 tests for the prefix only; the rest of the message is left open.
  EXPECT_EQ(a.error().rfind("devices.json: ", 0), 0u) << a.error();
}

TEST_F(PushSender, RetriesOnceForBusyAndServerErrors) {
  tokens({all_on("ph-A", "ExpoPushToken[a]")});
  // 429 and 500 to 599 are worth a second try; 302, 400, 404 and 600 fail at once. The rows 599
  // and 600 mark the upper edge of the range.
  const struct {
    int first;
    size_t requests;
    bool ok;
  } cases[] = {
      {503, 2, true}, {500, 2, true}, {599, 2, true}, {429, 2, true},
      {400, 1, false}, {404, 1, false}, {302, 1, false}, {600, 1, false},
  };
  for (const auto& c : cases) {
    service_->clear();
    // The second answer is reached only by a retry, so a row that succeeds proves that the retry's
    // reply decides the outcome.
    service_->script({{{"status", c.first}, {"body", "busy"}}, PushService::ok_ticket()});
    auto a = push_fresh("done");
    EXPECT_EQ(a.ok, c.ok) << c.first;
    if (!c.ok) EXPECT_EQ(a.error(), "일부 기기에 알림을 보내지 못했습니다");
    EXPECT_EQ(service_->requests().size(), c.requests) << c.first;
    auto pauses = hooks()["pausesMs"];
    // One retry means one pause of 500 ms; a status that is not retried must leave no pause at
    // all.
    EXPECT_EQ(pauses, c.requests == 2 ? fw::Json::array({500}) : fw::Json::array()) << c.first;
  }
  // Two failures in a row: two attempts, then the phone counts as failed.
  service_->clear();
  // Only one answer is scripted, and the service has to give it to the second attempt as well. No
  // pause follows the last failure, so a single 500 is expected.
  service_->script({{{"status", 503}}});
  EXPECT_EQ(push_fresh("done").error(), "일부 기기에 알림을 보내지 못했습니다");
  EXPECT_EQ(service_->requests().size(), 2u);
  EXPECT_EQ(hooks()["pausesMs"], fw::Json::array({500}));
}

TEST_F(PushSender, TicketsAndReplyBodies) {
  // A reply counts as success only if the body has at most 16384 bytes and parses to an object
  // whose "data" is an object with status "ok". The last two rows check that the limit holds both
  // for a chunked body and for an announced length, even if the body itself is short.
  const struct {
    const char* name;
    fw::Json answer;
    bool ok;
  } cases[] = {
      {"ok ticket", PushService::ok_ticket(), true},
      {"error ticket", PushService::ticket({{"status", "error"}}), false},
      {"ticket without status", PushService::ticket({{"id", "x"}}), false},
      {"data not an object", {{"body", R"({"data":[{"status":"ok"}]})"}}, false},
      {"not JSON", {{"body", "{"}}, false},
      {"empty body", {{"body", ""}}, false},
      {"a 2xx body over 16384 bytes",
       {{"body", fw::Json{{"data", {{"status", "ok"}, {"pad", std::string(16384, 'x')}}}}.dump()}}, false},
      {"a 2xx body of 16384 bytes", {{"body", [] {
         // Measures the body with an empty pad, then fills up the rest. Written compactly it takes
         // 33 bytes, so 16351 padding characters bring it to exactly 16384, the largest accepted
         // size.
         std::string b = fw::Json{{"data", {{"status", "ok"}, {"pad", ""}}}}.dump();
         return fw::Json{{"data", {{"status", "ok"}, {"pad", std::string(16384 - b.size(), 'x')}}}}.dump();
       }()}},
       true},
      {"a chunked 2xx reply growing past 16384 bytes",
       {{"body", fw::Json{{"data", {{"status", "ok"}, {"pad", std::string(20000, 'x')}}}}.dump()}, {"chunked", true}},
       false},
      {"a 2xx reply announcing more than 16384 bytes",
       {{"body", fw::Json{{"data", {{"status", "ok"}}}}.dump()}, {"length", 100000}}, false},
  };
  tokens({all_on("ph-A", "ExpoPushToken[a]")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clear();
    service_->script({c.answer});
    auto a = push_fresh("done");
    EXPECT_EQ(a.ok, c.ok);
    if (!c.ok) EXPECT_EQ(a.error(), "일부 기기에 알림을 보내지 못했습니다");
    // A reply, whatever it holds, is never retried.
    EXPECT_EQ(service_->requests().size(), 1u);
  }
}

TEST_F(PushSender, NotRegisteredTicketRemovesTheTokenAndIsNoFailure) {
  tokens({all_on("ph-A", "ExpoPushToken[a]"), all_on("ph-B", "ExpoPushToken[b]")});
  // Answers are used in sending order, so ph-A gets the not-registered ticket and ph-B the good
  // one. ph-A's entry is dropped and the command still succeeds.
  service_->script({PushService::ticket({{"status", "error"}, {"details", {{"error", "DeviceNotRegistered"}}}}),
                    PushService::ok_ticket()});
  auto a = push_fresh("done");
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(service_->requests().size(), 2u);
  EXPECT_EQ(tokens_file(), "[" + all_on("ph-B", "ExpoPushToken[b]") + "]");

  // The second phone still gets its message when the first one failed.
  service_->clear();
  service_->script({PushService::ticket({{"status", "error"}}), PushService::ok_ticket()});
  // The file is written again because ph-A was removed above. This time its error ticket has no
  // details, so the command reports a failure but both tokens stay.
  tokens({all_on("ph-A", "ExpoPushToken[a]"), all_on("ph-B", "ExpoPushToken[b]")});
  EXPECT_EQ(push_fresh("done").error(), "일부 기기에 알림을 보내지 못했습니다");
  EXPECT_EQ(service_->requests().size(), 2u);
  EXPECT_EQ(tokens_file(), "[" + all_on("ph-A", "ExpoPushToken[a]") + "," + all_on("ph-B", "ExpoPushToken[b]") + "]");
}

TEST_F(PushSender, APhoneRevokedWhileTheLookUpRunsIsSkipped) {
  tokens({all_on("ph-A", "ExpoPushToken[a]"), all_on("ph-B", "ExpoPushToken[b]")});
  // ph-A is paired when the command starts and gone when the look-up ends, so pairing has to be
  // checked again after the look-up, just before sending.
  hooks({{"revokeDuringLookup", "ph-A"}});
  // "waiting" always runs the look-up (here without a tab: a permission wait).
  ASSERT_TRUE(push_fresh("waiting").ok);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["to"], "ExpoPushToken[b]");
  EXPECT_EQ(messages[0]["body"], "승인을 기다려요");
  EXPECT_EQ(messages[0]["categoryId"], "zeb_permission");
  // Unlike a "done" message, a waiting one also names its kind in the data, here next to the panel
  // id of the first push_fresh call.
  EXPECT_EQ(messages[0]["data"], (fw::Json{{"panelId", "p1"}, {"kind", "permission"}}));
}

TEST_F(PushSender, RegistrationsAreReadAgainBeforeEachPhone) {
  // A file written by hand holds one token twice: the first reply says it is
  // gone, which removes both registrations, so the second phone is skipped.
  tokens({all_on("ph-A", "ExpoPushToken[same]"), all_on("ph-B", "ExpoPushToken[same]")});
  // Removal goes by token, not by device, so this one reply empties the file. A sender working
  // from the list it read at the start would make a second request for ph-B.
  service_->script({PushService::ticket({{"status", "error"}, {"details", {{"error", "DeviceNotRegistered"}}}})});
  ASSERT_TRUE(push_fresh("done").ok);
  EXPECT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(tokens_file(), "[]");
}

TEST_F(PushSender, ACertificateTheAuthorityDidNotSignIsRefused) {
  tokens({all_on("ph-A", "ExpoPushToken[a]")});
  // The authority file in the environment is unchanged, so only this service's certificate
  // differs. The origin changes after the app was built, which works only if the sender reads it
  // at push time.
  PushService stranger(home_->dir() / "stranger-fake", *certs_, "stranger");
  stranger.script({PushService::ok_ticket()});
  ::setenv("ZK_TEST_PUSH_ORIGIN", stranger.origin().c_str(), 1);
  EXPECT_EQ(push_fresh("done").error(), "일부 기기에 알림을 보내지 못했습니다");
  // The handshake fails before any HTTP request is sent, so nothing is recorded even though two
  // attempts were made.
  EXPECT_TRUE(stranger.requests().empty());
  // A failed handshake counts as a failure before any status: tried twice.
  EXPECT_EQ(hooks()["pausesMs"], fw::Json::array({500}));

  // An address that is not HTTPS, or an authority file that is missing, makes no client.
  ::setenv("ZK_TEST_PUSH_ORIGIN", "http://127.0.0.1:9", 1);
  // Without a client the whole command fails with its own error, different from the one for phones
  // that could not be reached.
  EXPECT_EQ(push_fresh("done").error(), "알림 연결 실패");
  ::setenv("ZK_TEST_PUSH_ORIGIN", service_->origin().c_str(), 1);
  ::setenv("ZK_TEST_PUSH_CA", (home_->dir() / "none.pem").c_str(), 1);
  EXPECT_EQ(push_fresh("done").error(), "알림 연결 실패");
}

TEST_F(PushSender, NotifyKindGoesToBlockedPhonesWithTextsUnchanged) {
  // Only ph-B qualifies: ph-A has "blocked" off and ph-gone is not paired. ph-B also hides
  // previews, yet the given text must reach it in full.
  tokens({registration("ph-A", "ExpoPushToken[a]", true, true, false, false),
          registration("ph-B", "ExpoPushToken[b]", false, false, true, true),
          registration("ph-gone", "ExpoPushToken[g]", true, true, true, false)});
  // Texts the sanitiser would cut (a figure with a full stop, "=") go out as given.
  auto s = phone_push::notify_kind(app_->app(), "서버 web-1", "메모리 91.5% · load=3", "monitor");
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(service_->bodies().size(), 1u);
  EXPECT_EQ(service_->bodies()[0],
            R"({"to":"ExpoPushToken[b]","title":"서버 web-1","body":"메모리 91.5% · load=3","sound":"default",)"
            R"("channelId":"tabs","data":{"kind":"monitor"},"ttl":3600})");

  service_->clear();
  // notify_plain differs in the kind it puts into the data; there is no panel id and no
  // categoryId.
  ASSERT_TRUE(phone_push::notify_plain(app_->app(), "요금", "예산을 넘었어요").ok());
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["data"], (fw::Json{{"kind", "apiCost"}}));
  EXPECT_FALSE(sent()[0].contains("categoryId"));

  // No repeat window: the same alert goes out again.
  service_->clear();
  ASSERT_TRUE(phone_push::notify_plain(app_->app(), "요금", "예산을 넘었어요").ok());
  EXPECT_EQ(sent().size(), 1u);

  service_->clear();
  service_->script({{{"status", 400}}});
  EXPECT_EQ(phone_push::notify_plain(app_->app(), "요금", "x").error(), "일부 기기에 알림을 보내지 못했습니다");
  service_->script({PushService::ticket({{"status", "error"}, {"details", {{"error", "DeviceNotRegistered"}}}})});
  ASSERT_TRUE(phone_push::notify_kind(app_->app(), "t", "b", "monitor").ok());
  // ph-gone stays in the file although it is not paired: sending removes the expired token only.
  // Dropping entries of revoked devices happens at the next registration.
  EXPECT_EQ(tokens_file(), "[" + registration("ph-A", "ExpoPushToken[a]", true, true, false, false) + "," +
                               registration("ph-gone", "ExpoPushToken[g]", true, true, true, false) + "]");
  // Nobody left who wants alerts: success without a request.
  service_->clear();
  ASSERT_TRUE(phone_push::notify_kind(app_->app(), "t", "b", "monitor").ok());
  EXPECT_TRUE(service_->requests().empty());
}

// ---- the look-up over stand-in sources ---------------------------------------------

using Sources = phone_push::TranscriptSources;

// Each item is the question, the multi-select flag and the options, in that order.
Sources::Prompt prompt(const std::string& id, std::vector<Sources::Prompt::Item> items) { return {id, std::move(items)}; }

TEST(TranscriptLookup, PreviewAndWaitingState) {
  const fsys::path conf = "/conf";
  std::vector<Sources::Entry> entries;
  std::optional<std::vector<Sources::Prompt>> pending;
  bool resolves = true;
  Sources s;
  s.resolve_target = [&](const std::string& tab, uint32_t pid, const fsys::path& dir) -> fw::Result<Sources::Target> {
    EXPECT_EQ(tab, "term:p");
    EXPECT_EQ(pid, 42u);
    EXPECT_EQ(dir, conf);
    if (!resolves) return fw::err("에이전트가 돌고 있지 않습니다");
    return Sources::Target{"sess", "/t.jsonl"};
  };
  s.initial_page = [&](const fsys::path&) -> std::optional<std::vector<Sources::Entry>> { return entries; };
  s.pending_questions = [&](const fsys::path&) { return pending; };

  using phone_push::Lookup;
  using phone_push::NotWaiting;
  using phone_push::Permission;
  using phone_push::Question;
  auto look = [&](bool waiting, bool preview, std::optional<fsys::path> dir = fsys::path("/conf")) {
    return phone_push::transcript_lookup(s, "term:p", 42, dir, waiting, preview);
  };

  // The preview comes from the last assistant entry, passing over the newer user and tool entries
  // and ignoring the older answer.
  entries = {{"assistant", "먼저 쓴 답"}, {"assistant", "테스트를 모두 통과했어요"}, {"user", "고마워"}, {"tool", "ls"}};
  EXPECT_EQ(look(false, true), (Lookup{"테스트를 모두 통과했어요", NotWaiting{}}));
  EXPECT_EQ(look(false, false), (Lookup{"", NotWaiting{}}));
  EXPECT_EQ(look(true, true), (Lookup{"테스트를 모두 통과했어요", Permission{}}));
  // The newest assistant line is made safe; mostly Latin lines are left out.
  entries = {{"assistant", "읽을 파일은 /etc/hosts 입니다\n둘째 줄"}};
  // The path is cut out with its space, and the text after the line break is dropped.
  EXPECT_EQ(look(false, true).preview, "읽을 파일은 입니다");
  entries = {{"assistant", "The build finished and every test passed"}};
  EXPECT_EQ(look(false, true).preview, "");
  entries = {};
  EXPECT_EQ(look(false, true).preview, "");

  // Questions: the newest record counts.
  pending = std::vector<Sources::Prompt>{
      prompt("old", {{"예전 질문", false, {"A"}}}),
      prompt("toolu_1", {{"어느 쪽으로 할까요?", false, {"첫째 안 (추천)", "둘째 안"}}})};
  // The last record wins over "old", and only its first option is carried. The final flag is true
  // here because there is exactly one question, it is single-select and it has an option.
  EXPECT_EQ(look(true, false).waiting,
            phone_push::Waiting(Question{"toolu_1", "어느 쪽으로 할까요?", "첫째 안 (추천)", true}));
  // The first four rows each break one condition for the flag, which turns false while the texts
  // are kept as far as they exist. In the last row the sanitiser empties the question and trims
  // the option, and the flag stays true.
  const struct {
    const char* name;
    Sources::Prompt p;
    Question q;
  } questions[] = {
      {"two questions", prompt("t", {{"하나?", false, {"A"}}, {"둘?", false, {"B"}}}), {"t", "하나?", "A", false}},
      {"multi-select", prompt("t", {{"고르세요", true, {"A", "B"}}}), {"t", "고르세요", "A", false}},
      {"no options", prompt("t", {{"이름은?", false, {}}}), {"t", "이름은?", "", false}},
      {"no questions", prompt("t", {}), {"t", "", "", false}},
      {"made safe", prompt("t", {{"토큰 값을 넣을까요?", false, {"see /tmp/x 네"}}}), {"t", "", "see 네", true}},
  };
  for (const auto& c : questions) {
    pending = std::vector<Sources::Prompt>{c.p};
    EXPECT_EQ(look(true, false).waiting, phone_push::Waiting(c.q)) << c.name;
  }
  pending = std::vector<Sources::Prompt>{};
  // An empty list and no list at all mean the same: waiting without a question is a permission
  // wait.
  EXPECT_EQ(look(true, false).waiting, phone_push::Waiting(Permission{}));
  pending = std::nullopt;
  EXPECT_EQ(look(true, false).waiting, phone_push::Waiting(Permission{}));

  // Nothing resolved: a permission wait when waiting, else nothing.
  resolves = false;
  EXPECT_EQ(look(true, true), (Lookup{"", Permission{}}));
  EXPECT_EQ(look(false, true), (Lookup{"", NotWaiting{}}));
  resolves = true;
  // The resolver expects the given directory, so calling it with a made-up one would fail the
  // test; a missing directory has to end the look-up before that.
  EXPECT_EQ(look(true, true, std::nullopt), (Lookup{"", Permission{}}));
  EXPECT_EQ(look(false, true, std::nullopt), (Lookup{"", NotWaiting{}}));
}

TEST(Enabled, KindsMapToTheirPreferences) {
  // The flags stand in the order waiting, done, blocked, hidePreview. Kinds outside the first
  // three give false even with "blocked" on, so notify_kind cannot pick its phones by passing its
  // own kind here.
  phone_push::Token t{"ph-A", "x", "ios", "", {true, false, true, true}};
  EXPECT_TRUE(phone_push::enabled(t, "waiting"));
  EXPECT_FALSE(phone_push::enabled(t, "done"));
  EXPECT_TRUE(phone_push::enabled(t, "blocked"));
  EXPECT_FALSE(phone_push::enabled(t, "monitor"));
  EXPECT_FALSE(phone_push::enabled(t, "apiCost"));
}

}  // namespace
