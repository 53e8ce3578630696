/*
 * Checks how push registrations are stored, parsed and removed. The first tests call the
 * phone_push functions directly on a file in a temporary home; the later ones send commands
 * through a test app or the zebk-ipc program, with a device list written beforehand. Both routes
 * meet in push-tokens.json, so the tests compare its exact bytes, and after refusals its
 * modification time too, to tell a rewrite from no write at all.
 */
#include "remote/phone_push.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using zk_test::slurp;
using zk_test::TempHome;
using zk_test::TestApp;

// Key order and the lack of blanks matter: the text is compared byte for byte with what the
// serialiser writes.
constexpr const char* kPrefs = R"({"waiting":true,"done":false,"blocked":true,"hidePreview":false})";

// Builds one record exactly as the writer lays it out, so it serves both as input and as expected
// output. Nothing is escaped, so the arguments must not contain quotes or backslashes; prefs is
// pasted in as it is, which lets a test supply a malformed object.
std::string token_json(const std::string& device, const std::string& token, const char* prefs = kPrefs) {
  return R"({"deviceId":")" + device + R"(","token":")" + token +
         R"(","platform":"ios","deviceName":"Phone","preferences":)" + prefs + "}";
}

// A file that cannot be examined gives 0, which never equals the expected 0600. The mask keeps the
// set-id and sticky bits, so an unwanted one would show as well.
unsigned mode_of(const fsys::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ---- the token file ----------------------------------------------------------

TEST(TokenFile, WritesCompactRecordsInFieldOrderAndReadsThemBack) {
  TempHome home;
  const auto path = home.dir() / "push-tokens.json";
  // The two records have opposite preferences, so a swapped or constant flag would show, and the
  // empty device name must still be written as a field.
  std::vector<phone_push::Token> tokens = {
      {"ph-A", "ExponentPushToken[abc]", "ios", "Pixel 8", {true, false, true, false}},
      {"ph-B", "ExpoPushToken[x-y_z]", "android", "", {false, true, false, true}},
  };
  ASSERT_TRUE(phone_push::write(path, tokens).ok());
  EXPECT_EQ(slurp(path),
            R"([{"deviceId":"ph-A","token":"ExponentPushToken[abc]","platform":"ios","deviceName":"Pixel 8",)"
            R"("preferences":{"waiting":true,"done":false,"blocked":true,"hidePreview":false}},)"
            R"({"deviceId":"ph-B","token":"ExpoPushToken[x-y_z]","platform":"android","deviceName":"",)"
            R"("preferences":{"waiting":false,"done":true,"blocked":false,"hidePreview":true}}])");
  // Only the owner may read or write the file, as it holds the push tokens.
  EXPECT_EQ(mode_of(path), 0600u);
  auto back = phone_push::read(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, tokens);

  // An empty list is written as an empty array; the file is not removed.
  ASSERT_TRUE(phone_push::write(path, {}).ok());
  EXPECT_EQ(slurp(path), "[]");
}

TEST(TokenFile, MissingIsEmptyAndAnythingElseBadIsRefused) {
  TempHome home;
  const auto path = home.dir() / "push-tokens.json";
  auto missing = phone_push::read(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  // One bad record refuses the whole file. An existing empty file is an error, unlike a missing
  // one, and the records are strict: a missing deviceName, a missing or extra preference, 1 in
  // place of true, or a number as the device id is enough.
  const std::string bad[] = {
      "",
      "{}",
      "[1]",
      "[" + token_json("ph-A", "t") + ",",
      R"([{"deviceId":"ph-A","token":"t","platform":"ios","preferences":{"waiting":true,"done":true,"blocked":true,"hidePreview":true}}])",
      "[" + token_json("ph-A", "t", R"({"waiting":true,"done":true,"blocked":true})") + "]",
      "[" + token_json("ph-A", "t", R"({"waiting":true,"done":true,"blocked":true,"hidePreview":true,"sound":true})") + "]",
      "[" + token_json("ph-A", "t", R"({"waiting":1,"done":true,"blocked":true,"hidePreview":true})") + "]",
      R"([{"deviceId":7,"token":"t","platform":"ios","deviceName":"n","preferences":{"waiting":true,"done":true,"blocked":true,"hidePreview":true}}])",
  };
  for (const auto& text : bad) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto r = phone_push::read(path);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "알림 저장 파일을 읽지 못했습니다");
  }
}

TEST(TokenFile, SizeLimitIs16384Bytes) {
  TempHome home;
  const auto path = home.dir() / "push-tokens.json";
  std::string text = "[" + token_json("ph-A", "ExpoPushToken[a]") + "]";
  // Blanks after the array are valid JSON, so the padding brings the file to exactly 16384 bytes
  // without changing its meaning. The one blank appended later can then fail only because of the
  // size.
  text += std::string(16384 - text.size(), ' ');
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_TRUE(phone_push::read(path).ok());
  std::ofstream(path, std::ios::binary | std::ios::app) << ' ';
  EXPECT_EQ(phone_push::read(path).error(), "알림 저장 파일을 읽지 못했습니다");
}

TEST(TokenFile, TextThatIsNotUtf8CannotBeWritten) {
  TempHome home;
  const auto path = home.dir() / "push-tokens.json";
  // The byte 0xff cannot occur in UTF-8, so this name has no JSON form. The failure must come
  // before a file appears at the path.
  std::vector<phone_push::Token> tokens = {{"ph-A", "t", "ios", "bad \xff", {}}};
  auto r = phone_push::write(path, tokens);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "알림 저장 실패");
  EXPECT_FALSE(fsys::exists(path));
}

TEST(Preferences, ExactlyFourBooleans) {
  auto ok = phone_push::preferences_from_json(fw::Json::parse(kPrefs));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (phone_push::Preferences{true, false, true, false}));
  EXPECT_EQ(phone_push::preferences_to_json(*ok).dump(), kPrefs);
}

// No device is paired here, yet the error is about the preferences: the arguments are parsed
// before the command looks at anything else.
TEST(Preferences, CommandArgumentIsRefusedBeforeTheBody) {
  // phone_push_register reads its preferences before any file is touched.
  zk_test::TempHome home;
  auto app = TestApp::make<remote::RemoteState, phone_push::PushState>();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"waiting":true,"done":false,"blocked":true})", "missing field `hidePreview`"},
      {R"({"waiting":true,"done":false,"blocked":true,"hidePreview":false,"sound":true})",
       "unknown field `sound`, expected one of `waiting`, `done`, `blocked`, `hidePreview`"},
      {R"({"waiting":true,"done":false,"blocked":true,"hidePreview":null})", "invalid type: null, expected a boolean"},
      {R"([])", "invalid type: sequence, expected struct Preferences"},
  };
  // The same reason is expected twice: bare from the parser, and from the command behind a prefix
  // that names the argument and the command.
  for (auto [prefs, reason] : cases) {
    EXPECT_EQ(phone_push::preferences_from_json(fw::Json::parse(prefs)).error(), reason);
    auto a = app->call("phone_push_register", fw::Json{{"deviceId", "ph-A"},
                                                       {"token", "ExpoPushToken[a]"},
                                                       {"platform", "ios"},
                                                       {"deviceName", "n"},
                                                       {"preferences", fw::Json::parse(prefs)}});
    EXPECT_EQ(a.error(), std::string("invalid args `preferences` for command `phone_push_register`: ") + reason);
  }
  // Even the data directory must not have been created by the refused calls.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

// ---- phone_push_unregister ---------------------------------------------------------

class Unregister : public ::testing::Test {
 protected:
  // Pairs two devices but leaves push-tokens.json absent; each test writes the token file it
  // needs.
  void SetUp() override {
    home_.write_data("remote/devices.json", R"([
      {"deviceId":"ph-A","name":"A","pub":"cA==","pairedAt":1},
      {"deviceId":"ph-B","name":"B","pub":"cB==","pairedAt":2}])");
    app_ = TestApp::make<remote::RemoteState, phone_push::PushState>();
  }
  fsys::path tokens_path() const { return home_.data_dir() / "push-tokens.json"; }
  void write_tokens(const std::string& text) { home_.write_data("push-tokens.json", text); }
  // The default origin is one the command accepts; a test passes another to see the call refused.
  zk_test::Answer unregister(const std::string& device, std::string origin = "zk://localhost/") {
    return app_->call("phone_push_unregister", fw::Json{{"deviceId", device}}, origin);
  }

  // Declared before app_ so that it is destroyed after it: the app goes first, while its directory
  // still exists.
  TempHome home_;
  std::unique_ptr<TestApp> app_;
};

// A device can hold several registrations. Both of ph-A's go, on either side of ph-B's, whose text
// stays the same to the byte.
TEST_F(Unregister, RemovesEveryRegistrationOfThatDevice) {
  write_tokens("[" + token_json("ph-A", "ExpoPushToken[1]") + "," + token_json("ph-B", "ExpoPushToken[2]") + "," +
               token_json("ph-A", "ExpoPushToken[3]") + "]");
  auto a = unregister("ph-A");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(slurp(tokens_path()), "[" + token_json("ph-B", "ExpoPushToken[2]") + "]");
  EXPECT_EQ(mode_of(tokens_path()), 0600u);
}

TEST_F(Unregister, NoRegistrationStillRewritesTheFile) {
  // Written by hand with blanks: the rewrite makes it compact.
  write_tokens("[ " + token_json("ph-B", "ExpoPushToken[2]") + " ]\n");
  auto a = unregister("ph-A");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(slurp(tokens_path()), "[" + token_json("ph-B", "ExpoPushToken[2]") + "]");

  // With no file at all, unregistering a paired device still succeeds and creates an empty list.
  fsys::remove(tokens_path());
  ASSERT_TRUE(unregister("ph-B").ok);
  EXPECT_EQ(slurp(tokens_path()), "[]");
}

TEST_F(Unregister, RefusalsLeaveTheFileUntouched) {
  // The blanks inside the brackets would vanish in a rewrite, so the bytes alone already reveal
  // one.
  const std::string original = "[ " + token_json("ph-A", "ExpoPushToken[1]") + " ]";
  write_tokens(original);
  auto stamp = fsys::last_write_time(tokens_path());

  EXPECT_EQ(unregister("ph-Z").error(), "짝지은 기기가 아닙니다");
  // Device ids are compared with case.
  EXPECT_EQ(unregister("PH-A").error(), "짝지은 기기가 아닙니다");
  EXPECT_EQ(unregister("ph-A", "https://evil.example/").error(), "Command phone_push_unregister not allowed by ACL");
  // The key is spelled deviceId in commands; device_id counts as missing.
  auto missing = app_->call("phone_push_unregister", fw::Json{{"device_id", "ph-A"}});
  EXPECT_EQ(missing.error(),
            "invalid args `deviceId` for command `phone_push_unregister`: command phone_push_unregister missing "
            "required key deviceId");

  EXPECT_EQ(slurp(tokens_path()), original);
  EXPECT_EQ(fsys::last_write_time(tokens_path()), stamp);
  EXPECT_FALSE(fsys::exists(home_.data_dir() / "push-tokens.json.tmp"));
}

TEST_F(Unregister, BrokenOrOversizedFileBlocksAndIsKept) {
  // One text is cut off in the middle, the other is 16385 blanks, one byte over the limit.
  // Treating either as an empty list would replace whatever the user had stored.
  for (std::string text : {std::string("[{\"deviceId\":"), std::string(16385, ' ')}) {
    write_tokens(text);
    EXPECT_EQ(unregister("ph-A").error(), "알림 저장 파일을 읽지 못했습니다");
    EXPECT_EQ(slurp(tokens_path()), text);
  }
}

TEST_F(Unregister, PoisonedFileLock) {
  write_tokens("[]");
  auto& push = app_->app().state<phone_push::PushState>();
  {
    // The guard's own block releases the lock before the command runs, which takes the same lock.
    // The poisoned mark outlives the guard, and the command reports it.
    auto g = push.file_lock.lock();
    g->poison();
  }
  EXPECT_EQ(unregister("ph-A").error(), "알림 저장 잠금 실패");
}

TEST(UnregisterRemoteState, DeviceListFailurePassesThrough) {
  TempHome home;
  // The record lacks its name, key and pairing time, so the device list itself cannot be read.
  home.write_data("remote/devices.json", R"([{"deviceId":"ph-A"}])");
  auto app = TestApp::make<remote::RemoteState, phone_push::PushState>();
  auto a = app->call("phone_push_unregister", fw::Json{{"deviceId", "ph-A"}});
  // A search with rfind from position 0 can match only at the start, so this tests the prefix and
  // leaves the parser's wording open.
  EXPECT_EQ(a.error().rfind("devices.json: ", 0), 0u) << a.error();
  EXPECT_FALSE(fsys::exists(home.data_dir() / "push-tokens.json"));
}

TEST(UnregisterHarness, ThroughZebkIpc) {
  // The test needs the separate program, so it is skipped where that was not built.
  if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built";
  TempHome home;
  home.write_data("remote/devices.json", R"([{"deviceId":"ph-A","name":"A","pub":"cA==","pairedAt":1}])");
  home.write_data("push-tokens.json", "[" + token_json("ph-A", "ExpoPushToken[1]") + "]");
  // One request per line, answered by id. ph-B is not paired in this home, and its refusal must
  // not stop the second request from being served.
  auto r = zk_test::run_ipc(R"({"id":1,"cmd":"phone_push_unregister","args":{"deviceId":"ph-B"}})"
                            "\n"
                            R"({"id":2,"cmd":"phone_push_unregister","args":{"deviceId":"ph-A"}})"
                            "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answer(1)["err"], "짝지은 기기가 아닙니다");
  EXPECT_EQ(r.answer(2), fw::Json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(slurp(home.data_dir() / "push-tokens.json"), "[]");
}

}  // namespace
